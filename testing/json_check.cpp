#include "testing/json_check.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

// A JSON type (and string type) of this file's own, so that the lexer, the parser and the string
// they fill are instantiations of their own too: with the default types, the linker may keep a test
// source's unoptimised copy of them instead.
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
using String = std::basic_string<char, std::char_traits<char>, Allocator<char>>;
using Json = nlohmann::basic_json<std::map, std::vector, String, bool, std::int64_t, std::uint64_t, double, Allocator>;

}  // namespace

bool tv_json_accept(std::string_view text) { return Json::accept(text); }
