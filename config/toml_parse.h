// toml::parse with the same values, regions and comments, made cheaper; text the fast reader
// cannot take is parsed again by the library, so every error is the library's own.
//
// The library's table loop tries an array-table key and a table key before every key line, and
// its key reader tries a basic string and a literal string before every bare key; each failed try
// formats a full error message that is thrown away (most of a manifest's parse). What can start
// a table key, an array-table key or a quoted key is known from the next characters, so the fast
// reader asks them first and tries only where the library's try can succeed. On the way to a
// result it calls the library's own readers in the library's order.
#pragma once

#include <toml.hpp>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <istream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace TessivaneV4::toml_parse_detail {

using namespace toml::detail;

// Anything the fast reader does not take; the library then parses the text itself.
struct NotFast {};

using Keys = std::pair<std::vector<toml::key>, region>;

// The text at loc starts with c0 (and c1 when not 0).
inline bool starts(const location& loc, char c0, char c1 = 0) {
  auto it = loc.iter();
  if (it == loc.end() || *it != c0) return false;
  if (c1 == 0) return true;
  ++it;
  return it != loc.end() && *it == c1;
}

inline std::pair<toml::key, region> simple_key(location& loc) {
  if (starts(loc, '"')) {
    if (const auto s = parse_basic_string(loc)) return {s.unwrap().first.str, s.unwrap().second};
  } else if (starts(loc, '\'')) {
    if (const auto s = parse_literal_string(loc)) return {s.unwrap().first.str, s.unwrap().second};
  } else if (const auto bare = lex_unquoted_key::invoke(loc)) {
    const auto reg = bare.unwrap();
    return {reg.str(), reg};
  }
  throw NotFast{};
}

inline bool bare_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// A bare key followed by no '.' cannot be a dotted key.
inline bool plain_bare_key(const location& loc) {
  auto it = loc.iter();
  if (it == loc.end() || !bare_key_char(*it)) return false;
  while (it != loc.end() && bare_key_char(*it)) ++it;
  while (it != loc.end() && (*it == ' ' || *it == '\t')) ++it;
  return it == loc.end() || *it != '.';
}

inline Keys key(location& loc) {
  const auto first = loc.iter();
  if (plain_bare_key(loc)) {
    auto one = simple_key(loc);
    return {std::vector<toml::key>(1, one.first), one.second};
  }
  if (const auto token = lex_dotted_key::invoke(loc)) {
    const auto reg = token.unwrap();
    location inner_loc(loc.name(), reg.str());
    std::vector<toml::key> keys;
    while (inner_loc.iter() != inner_loc.end()) {
      lex_ws::invoke(inner_loc);
      keys.push_back(simple_key(inner_loc).first);
      lex_ws::invoke(inner_loc);
      if (inner_loc.iter() == inner_loc.end()) break;
      if (*inner_loc.iter() != '.') throw NotFast{};
      inner_loc.advance();
    }
    return {keys, reg};
  }
  loc.reset(first);
  auto one = simple_key(loc);
  return {std::vector<toml::key>(1, one.first), one.second};
}

// [key] (Open/Close one bracket) or [[key]] (two); nothing when the line is no such key.
template <typename Lexer, typename Open, typename Close>
std::optional<Keys> table_key(location& loc) {
  const auto token = Lexer::invoke(loc);
  if (!token) return std::nullopt;
  location inner_loc(loc.name(), token.unwrap().str());
  if (!Open::invoke(inner_loc) || inner_loc.iter() == inner_loc.end()) throw NotFast{};
  lex_ws::invoke(inner_loc);
  auto keys = key(inner_loc);
  lex_ws::invoke(inner_loc);
  if (!Close::invoke(inner_loc)) throw NotFast{};
  if (loc.iter() != loc.end()) {
    using lex_newline_after_table_key = sequence<maybe<lex_ws>, maybe<lex_comment>, lex_newline>;
    if (!lex_newline_after_table_key::invoke(loc)) throw NotFast{};
  }
  return Keys(std::move(keys.first), token.unwrap());
}

inline std::optional<Keys> array_table_key(location& loc) {
  if (!starts(loc, '[', '[')) return std::nullopt;
  return table_key<lex_array_table, lex_array_table_open, lex_array_table_close>(loc);
}

inline std::optional<Keys> std_table_key(location& loc) {
  if (!starts(loc, '[')) return std::nullopt;
  return table_key<lex_std_table, lex_std_table_open, lex_std_table_close>(loc);
}

template <typename Value>
typename Value::table_type table_body(location& loc) {
  using table_type = typename Value::table_type;
  if (loc.iter() == loc.end()) return table_type{};

  using skip_line = repeat<sequence<maybe<lex_ws>, maybe<lex_comment>, lex_newline>, at_least<1>>;
  skip_line::invoke(loc);
  lex_ws::invoke(loc);

  table_type tab;
  while (loc.iter() != loc.end()) {
    lex_ws::invoke(loc);
    const auto before = loc.iter();
    if (array_table_key(loc) || std_table_key(loc)) {  // next table found
      loc.reset(before);
      return tab;
    }
    const Keys keys = key(loc);
    if (!lex_keyval_sep::invoke(loc)) throw NotFast{};
    const auto val = parse_value<Value>(loc);
    if (!val) throw NotFast{};
    if (!insert_nested_key(tab, val.unwrap(), keys.first.begin(), keys.first.end(), keys.second)) throw NotFast{};

    lex_ws::invoke(loc);
    lex_comment::invoke(loc);
    if (!skip_line::invoke(loc) && loc.iter() != loc.end()) throw NotFast{};
    lex_ws::invoke(loc);
    lex_comment::invoke(loc);
  }
  return tab;
}

template <typename Value>
Value whole_file(location& loc) {
  using table_type = typename Value::table_type;
  const auto first = loc.iter();
  if (first == loc.end()) return Value(table_type{}, region(loc, first, first), {});

  const region file(loc, first, std::next(loc.iter()));

  // The first comments, when an empty line parts them from the first value, are the file's.
  std::vector<std::string> comments;
  using lex_first_comments =
      sequence<repeat<sequence<maybe<lex_ws>, lex_comment, lex_newline>, at_least<1>>,
               sequence<maybe<lex_ws>, lex_newline>>;
  if (const auto token = lex_first_comments::invoke(loc)) {
    location inner_loc(loc.name(), token.unwrap().str());
    while (inner_loc.iter() != inner_loc.end()) {
      maybe<lex_ws>::invoke(inner_loc);
      if (lex_newline::invoke(inner_loc)) break;  // the empty line
      auto com = lex_comment::invoke(inner_loc).unwrap().str();
      com.erase(com.begin());
      comments.push_back(std::move(com));
      lex_newline::invoke(inner_loc);
    }
  }

  table_type data = table_body<Value>(loc);
  while (loc.iter() != loc.end()) {
    std::optional<Keys> tk = array_table_key(loc);
    const bool is_array = tk.has_value();
    if (!is_array) tk = std_table_key(loc);
    if (!tk) throw NotFast{};
    const table_type tab = table_body<Value>(loc);
    if (!insert_nested_key(data, Value(tab, tk->second, tk->second.comments()), tk->first.begin(), tk->first.end(),
                           tk->second, is_array))
      throw NotFast{};
  }
  return Value(std::move(data), file, comments);
}

// The whole text read as toml::parse reads it; NotFast (or the library's exception) when the
// fast reader does not take it.
inline toml::value fast(const std::string& raw, const std::string& fname) {
  std::vector<char> letters(raw.begin(), raw.end());
  // The library appends a LF to text that ends without a line end.
  if (!letters.empty() && letters.back() != '\n' && letters.back() != '\r') letters.push_back('\n');
  location loc(fname, std::move(letters));
  if (loc.source()->size() >= 3) {
    std::array<unsigned char, 3> bom;
    std::memcpy(bom.data(), loc.source()->data(), 3);
    if (bom[0] == 0xEF && bom[1] == 0xBB && bom[2] == 0xBF) loc.advance(3);
  }
  return whole_file<toml::value>(loc);
}

}  // namespace TessivaneV4::toml_parse_detail

namespace TessivaneV4 {

// As toml::parse(is, fname).
inline toml::value toml_parse(std::istream& is, const std::string& fname = "unknown file") {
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
inline toml::value toml_parse(const std::filesystem::path& path) {
  std::ifstream ifs(path, std::ios_base::binary);
  if (!ifs.good()) throw std::runtime_error("toml::parse: file open error -> " + path.string());
  return toml_parse(ifs, path.string());
}

}  // namespace TessivaneV4
