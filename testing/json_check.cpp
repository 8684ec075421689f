#include "testing/json_check.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

// A JSON type of this file's own, so that its lexer and parser are instantiations of their own too:
// with the library's default type, the linker may keep a test source's unoptimised copy instead.
template <class T>
struct Allocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = Allocator<U>;
  };
  Allocator() = default;
  template <class U>
  Allocator(const Allocator<U>&) noexcept {}
};
using Json = nlohmann::basic_json<std::map, std::vector, std::string, bool, std::int64_t, std::uint64_t, double, Allocator>;

}  // namespace

bool tv_json_accept(std::string_view text) { return Json::accept(text); }
