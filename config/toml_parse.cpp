#include "config/toml_parse.h"

#include "config/toml_parse_detail.h"

namespace TessivaneV4 {

// As toml::parse(is, fname).
toml::value toml_parse(std::istream& is, const std::string& fname) {
  const auto beg = is.tellg();
  is.seekg(0, std::ios::end);
  const auto end = is.tellg();
  is.seekg(beg);
  std::string raw(static_cast<std::size_t>(end - beg), '\0');
  is.read(raw.data(), static_cast<std::streamsize>(raw.size()));

  try {
    return toml_parse_detail::fast(raw, fname);
  } catch (...) {
  }
  std::istringstream again(raw);
  return toml::parse(again, fname);
}

// As toml::parse(path), with its open failure.
toml::value toml_parse(const std::filesystem::path& path) {
  std::ifstream ifs(path, std::ios_base::binary);
  if (!ifs.good()) throw std::runtime_error("toml::parse: file open error -> " + path.string());
  return toml_parse(ifs, path.string());
}

}  // namespace TessivaneV4
