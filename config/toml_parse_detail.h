// The fast reader behind toml_parse (config/toml_parse.h), for its one source and its tests.
//
// The library's table loop tries an array-table key and a table key before every key line, and
// its key reader tries a basic string and a literal string before every bare key; each failed try
// formats a full error message that is thrown away. What can start a table key, an array-table key
// or a quoted key is known from the next characters, so the fast reader asks them first and tries
// only where the library's try can succeed. Blanks, comments, line ends, bare keys and the plain
// values (basic strings without escapes, booleans, short decimal integers) are read by hand into
// the regions the library's lexers would give; everything else goes to the library's own readers,
// in the library's order.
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

inline bool at(const location& loc, char c) { return loc.iter() != loc.end() && *loc.iter() == c; }

// Blanks (the library's lex_ws); true when there was one.
inline bool skip_ws(location& loc) {
  auto it = loc.iter();
  while (it != loc.end() && (*it == ' ' || *it == '\t')) ++it;
  const auto n = it - loc.iter();
  loc.advance(n);
  return n != 0;
}

// A comment to its line end (lex_comment). Bytes past ASCII are left to the library.
inline bool skip_comment(location& loc) {
  if (!at(loc, '#')) return false;
  auto it = loc.iter() + 1;
  for (; it != loc.end(); ++it) {
    const auto c = static_cast<unsigned char>(*it);
    if (c == '\n' || c == '\r') break;
    if (c != '\t' && (c < 0x20 || c > 0x7E)) throw NotFast{};
  }
  loc.advance(it - loc.iter());
  return true;
}

// One line end (lex_newline).
inline bool skip_newline(location& loc) {
  if (at(loc, '\n')) {
    loc.advance();
    return true;
  }
  if (starts(loc, '\r', '\n')) {
    loc.advance(2);
    return true;
  }
  return false;
}

// Blank, comment and line end, at least once (the table loop's skip_line).
inline bool skip_lines(location& loc) {
  bool any = false;
  for (;;) {
    const auto before = loc.iter();
    skip_ws(loc);
    skip_comment(loc);
    if (!skip_newline(loc)) {
      loc.reset(before);
      return any;
    }
    any = true;
  }
}

inline bool bare_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// A bare key (lex_unquoted_key) and its region; false, with loc unmoved, when there is none.
inline bool bare_key(location& loc, std::string* key) {
  auto it = loc.iter();
  while (it != loc.end() && bare_key_char(*it)) ++it;
  if (it == loc.iter()) return false;
  key->assign(loc.iter(), it);
  loc.advance(it - loc.iter());
  return true;
}

// Bare keys joined by dots (lex_dotted_key or lex_unquoted_key), with the token's region; nothing,
// with loc unmoved, when the key does not start bare or a part is quoted.
inline std::optional<std::pair<std::vector<toml::key>, region>> bare_keys(location& loc) {
  const auto first = loc.iter();
  std::vector<toml::key> keys(1);
  if (!bare_key(loc, &keys.back())) return std::nullopt;
  for (;;) {
    const auto end = loc.iter();
    skip_ws(loc);
    if (!at(loc, '.')) {
      loc.reset(end);
      break;
    }
    loc.advance();
    skip_ws(loc);
    if (at(loc, '"') || at(loc, '\'')) {
      loc.reset(first);
      return std::nullopt;
    }
    keys.emplace_back();
    if (!bare_key(loc, &keys.back())) throw NotFast{};
  }
  return std::make_pair(std::move(keys), region(loc, first, loc.iter()));
}

// A basic string without escapes, a boolean or a decimal integer without underscores, read as
// parse_value reads it; nothing, with loc unmoved, for any other value.
template <typename Value>
std::optional<Value> plain_value(location& loc) {
  const auto first = loc.iter();
  const auto end = loc.end();
  const auto made = [&](auto v, decltype(first) last) {
    loc.advance(last - first);
    std::pair<decltype(v), region> result(std::move(v), region(loc, first, last));
    auto comments = result.second.comments();
    return std::optional<Value>(Value(std::move(result), std::move(comments)));
  };
  if (first == end) return std::nullopt;
  const char c = *first;
  if (c == '"') {
    auto it = first + 1;
    if (it != end && *it == '"' && it + 1 != end && it[1] == '"') return std::nullopt;  // multi-line
    for (; it != end && *it != '"'; ++it) {
      const auto u = static_cast<unsigned char>(*it);
      if (u == '\\' || (u != '\t' && (u < 0x20 || u > 0x7E))) return std::nullopt;
    }
    if (it == end) return std::nullopt;
    return made(toml::string(std::string(first + 1, it)), it + 1);
  }
  if (c == 't' || c == 'f') {
    const char* word = c == 't' ? "true" : "false";
    const std::size_t n = c == 't' ? 4 : 5;
    if (static_cast<std::size_t>(end - first) < n || !std::equal(word, word + n, first)) return std::nullopt;
    return made(toml::boolean(c == 't'), first + static_cast<std::ptrdiff_t>(n));
  }
  // Digits up to a blank, line end, comment or separator: nothing but an integer reads so.
  auto it = first;
  if (c == '+' || c == '-') ++it;
  const auto digits = it;
  while (it != end && *it >= '0' && *it <= '9') ++it;
  const auto n = it - digits;
  if (n == 0 || n > 18 || (n > 1 && *digits == '0')) return std::nullopt;
  if (it != end && *it != ' ' && *it != '\t' && *it != '\n' && *it != '\r' && *it != '#' && *it != ',' &&
      *it != ']' && *it != '}')
    return std::nullopt;
  toml::integer v = 0;
  for (auto d = digits; d != it; ++d) v = v * 10 + (*d - '0');
  return made(c == '-' ? -v : v, it);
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

inline Keys key(location& loc) {
  if (auto bare = bare_keys(loc)) return std::move(*bare);
  const auto first = loc.iter();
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
// The blanks, comment and line end after a table key.
inline void table_key_line_end(location& loc) {
  if (loc.iter() == loc.end()) return;
  skip_ws(loc);
  skip_comment(loc);
  if (!skip_newline(loc)) throw NotFast{};
}

// [key] (Open/Close one bracket) or [[key]] (two); nothing when the line is no such key.
template <typename Lexer, typename Open, typename Close>
std::optional<Keys> table_key(location& loc, std::ptrdiff_t brackets) {
  const auto first = loc.iter();
  loc.advance(brackets);
  skip_ws(loc);
  if (auto keys = bare_keys(loc)) {
    skip_ws(loc);
    if (brackets == 2 ? starts(loc, ']', ']') : at(loc, ']')) {
      loc.advance(brackets);
      region token(loc, first, loc.iter());
      table_key_line_end(loc);
      return Keys(std::move(keys->first), std::move(token));
    }
  }
  loc.reset(first);
  const auto token = Lexer::invoke(loc);
  if (!token) return std::nullopt;
  location inner_loc(loc.name(), token.unwrap().str());
  if (!Open::invoke(inner_loc) || inner_loc.iter() == inner_loc.end()) throw NotFast{};
  lex_ws::invoke(inner_loc);
  auto keys = key(inner_loc);
  lex_ws::invoke(inner_loc);
  if (!Close::invoke(inner_loc)) throw NotFast{};
  table_key_line_end(loc);
  return Keys(std::move(keys.first), token.unwrap());
}

inline std::optional<Keys> array_table_key(location& loc) {
  if (!starts(loc, '[', '[')) return std::nullopt;
  return table_key<lex_array_table, lex_array_table_open, lex_array_table_close>(loc, 2);
}

inline std::optional<Keys> std_table_key(location& loc) {
  if (!starts(loc, '[')) return std::nullopt;
  return table_key<lex_std_table, lex_std_table_open, lex_std_table_close>(loc, 1);
}

template <typename Value>
typename Value::table_type table_body(location& loc) {
  using table_type = typename Value::table_type;
  if (loc.iter() == loc.end()) return table_type{};

  skip_lines(loc);
  skip_ws(loc);

  table_type tab;
  while (loc.iter() != loc.end()) {
    skip_ws(loc);
    const auto before = loc.iter();
    if (array_table_key(loc) || std_table_key(loc)) {  // next table found
      loc.reset(before);
      return tab;
    }
    const Keys keys = key(loc);
    skip_ws(loc);
    if (!at(loc, '=')) throw NotFast{};
    loc.advance();
    skip_ws(loc);
    std::optional<Value> val = plain_value<Value>(loc);
    if (!val) {
      auto parsed = parse_value<Value>(loc);
      if (!parsed) throw NotFast{};
      val.emplace(std::move(parsed.unwrap()));
    }
    if (!insert_nested_key(tab, *val, keys.first.begin(), keys.first.end(), keys.second)) throw NotFast{};

    skip_ws(loc);
    skip_comment(loc);
    if (!skip_lines(loc) && loc.iter() != loc.end()) throw NotFast{};
    skip_ws(loc);
    skip_comment(loc);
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
  for (;;) {
    const auto line = loc.iter();
    skip_ws(loc);
    const auto hash = loc.iter();
    if (!skip_comment(loc)) {
      loc.reset(line);
      break;
    }
    std::string text(hash + 1, loc.iter());
    if (!skip_newline(loc)) {
      loc.reset(line);
      break;
    }
    comments.push_back(std::move(text));
  }
  if (!comments.empty()) {
    skip_ws(loc);
    if (!skip_newline(loc)) {  // no empty line: the comments belong to the first value
      comments.clear();
      loc.reset(first);
    }
  }

  table_type data = table_body<Value>(loc);
  while (loc.iter() != loc.end()) {
    std::optional<Keys> tk = array_table_key(loc);
    const bool is_array = tk.has_value();
    if (!is_array) tk = std_table_key(loc);
    if (!tk) throw NotFast{};
    table_type tab = table_body<Value>(loc);
    // The library's table constructor copies the table; the body is moved in instead.
    Value section(table_type{}, tk->second, tk->second.comments());
    section.as_table().swap(tab);
    if (!insert_nested_key(data, section, tk->first.begin(), tk->first.end(), tk->second, is_array)) throw NotFast{};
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
