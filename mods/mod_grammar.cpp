// Identifiers, digests, byte texts, canonical integers, versions, requirements and channel names.
#include <charconv>
#include <cstring>

#include "mods/mod_packages.h"

namespace TessivaneV4 {

namespace {

// Checks and converts short texts without touching shared state. The parsers answer false for bad
// input, except parse_semver, which returns a SemVer without valid set. Versions build up in
// layers: parse_semver feeds compare_semver, and version_satisfies uses both for its range
// operators. Characters are tested against explicit ASCII ranges, so the locale has no influence.
bool mod_is_digit(char c) { return c >= '0' && c <= '9'; }

int mod_hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// string_view::compare promises only the sign of its result; this reduces it to the -1, 0 and 1
// that compare_semver returns elsewhere.
int mod_sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// Plain byte order (unsigned bytes, a proper prefix first).
int mod_bytes_compare(std::string_view a, std::string_view b) { return mod_sign(a.compare(b)); }

// The digit test comes first because from_chars would accept a leading minus. A number beyond
// int64_t fails through ec. Leading zeros pass, so "01" reads as 1.
bool mod_parse_component(std::string_view text, int64_t* out) {
  if (text.empty()) return false;
  for (char c : text)
    if (!mod_is_digit(c)) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

uint32_t mod_value_encoding_width(ModValueEncoding encoding) {
  switch (encoding) {
    case ModValueEncoding::u8: return 1;
    case ModValueEncoding::u16le: return 2;
    case ModValueEncoding::u32le: return 4;
    // A lui and ori pair is two four-byte instructions that carry one 32-bit value in halves,
    // which is why the width is 8 while the maximum stays that of u32le.
    case ModValueEncoding::mips_lui_ori_u32: return 8;
  }
  return 1;
}

int64_t mod_value_encoding_max(ModValueEncoding encoding) {
  switch (encoding) {
    case ModValueEncoding::u8: return 255;
    case ModValueEncoding::u16le: return 65535;
    case ModValueEncoding::u32le:
    case ModValueEncoding::mips_lui_ori_u32: return 4294967295;
  }
  return 255;
}

bool parse_value_encoding(std::string_view word, ModValueEncoding* out) {
  static const struct {
    const char* word;
    ModValueEncoding encoding;
  } kTable[] = {{"u8", ModValueEncoding::u8},
                {"u16le", ModValueEncoding::u16le},
                {"u32le", ModValueEncoding::u32le},
                {"mips_lui_ori_u32", ModValueEncoding::mips_lui_ori_u32}};
  for (const auto& row : kTable)
    if (word == row.word) {
      *out = row.encoding;
      return true;
    }
  return false;
}

bool parse_integer_predicate_op(std::string_view word, ModIntegerPredicateOp* out) {
  static const struct {
    const char* word;
    ModIntegerPredicateOp op;
  } kTable[] = {{"eq", ModIntegerPredicateOp::eq}, {"ne", ModIntegerPredicateOp::ne},
                {"lt", ModIntegerPredicateOp::lt}, {"le", ModIntegerPredicateOp::le},
                {"gt", ModIntegerPredicateOp::gt}, {"ge", ModIntegerPredicateOp::ge}};
  for (const auto& row : kTable)
    if (word == row.word) {
      *out = row.op;
      return true;
    }
  return false;
}

// One to 96 characters from lower-case letters, digits, "-", "." and "_", with no dot at either
// end. Upper case is refused, so ids can be compared byte by byte.
bool valid_id(std::string_view text) {
  if (text.empty() || text.size() > 96 || text.front() == '.' || text.back() == '.') return false;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || mod_is_digit(c) || c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Upper-case digits are refused, so equal digests are also equal as text.
bool valid_sha256(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!mod_is_digit(c) && !(c >= 'a' && c <= 'f')) return false;
  return true;
}

// Separators are removed before pairing, so they may even split a byte: "de_a dBE" gives de ad be.
// An odd digit count fails before out is touched, but a bad digit fails after out was cleared and
// perhaps partly filled.
bool parse_hex_bytes(std::string_view text, std::vector<uint8_t>* out) {
  std::string digits;
  digits.reserve(text.size());
  for (char c : text) {
    if (c == '_' || c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') continue;
    digits.push_back(c);
  }
  if (digits.size() % 2 != 0) return false;
  out->clear();
  out->reserve(digits.size() / 2);
  for (size_t i = 0; i < digits.size(); i += 2) {
    const int hi = mod_hex_value(digits[i]), lo = mod_hex_value(digits[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return true;
}

// Accepts only the spelling that to_chars would produce, so one number has one text. "007" parses
// as 7 and prints as "7", which differs and is refused; "-0" fails the same way, and "+5" already
// fails in from_chars.
bool parse_canonical_int64(std::string_view text, int64_t* out) {
  if (text.empty()) return false;
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  char canonical[32];
  const auto written = std::to_chars(canonical, canonical + sizeof canonical, value);
  if (std::string_view(canonical, static_cast<size_t>(written.ptr - canonical)) != text) return false;
  *out = value;
  return true;
}

SemVer parse_semver(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  // The first dash ends the numeric part, so "1.2.3-rc-1" has the pre-release "rc-1".
  const size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    core = text.substr(0, dash);
    v.prerelease = std::string(text.substr(dash + 1));
  }
  int64_t* parts[3] = {&v.major, &v.minor, &v.patch};
  size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    const size_t dot = core.find('.', start);
    const bool last = i == 2;
    if (last != (dot == std::string_view::npos)) return SemVer{};
    const std::string_view component = core.substr(start, last ? std::string_view::npos : dot - start);
    if (!mod_parse_component(component, parts[i])) return SemVer{};
    start = dot + 1;
  }
  v.valid = true;
  return v;
}

// Returns -1, 0 or 1. If either side is no version, both are ordered as plain bytes.
int compare_semver(std::string_view left, std::string_view right) {
  const SemVer a = parse_semver(left), b = parse_semver(right);
  if (!a.valid || !b.valid) return mod_bytes_compare(left, right);
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // An empty pre-release ("1.2.3-") counts as none.
  const bool a_pre = !a.prerelease.empty(), b_pre = !b.prerelease.empty();
  // With equal numbers the pre-release comes first: 1.2.3-rc is older than 1.2.3.
  if (a_pre != b_pre) return a_pre ? -1 : 1;
  // Pre-releases are compared as whole byte strings, so "rc.10" sorts before "rc.9".
  return mod_bytes_compare(a.prerelease, b.prerelease);
}

bool version_satisfies(std::string_view version, std::string_view requirement) {
  if (requirement.empty() || requirement == "*") return true;
  // The two-character operators must stand before their one-character prefixes; otherwise
  // ">=1.0.0" would match ">" and leave "=1.0.0" as the bound.
  static const struct {
    const char* op;
    bool (*holds)(int order);
  } kOrdered[] = {{">=", [](int o) { return o >= 0; }},
                  {"<=", [](int o) { return o <= 0; }},
                  {">", [](int o) { return o > 0; }},
                  {"<", [](int o) { return o < 0; }}};
  for (const auto& row : kOrdered) {
    if (!requirement.starts_with(row.op)) continue;
    const std::string_view rest = requirement.substr(std::strlen(row.op));
    // A bound that is no version (">= 1.0", ">abc") matches nothing rather than ordering by bytes.
    if (!parse_semver(rest).valid) return false;
    return row.holds(compare_semver(version, rest));
  }
  if (requirement.front() == '^') {
    const std::string_view rest = requirement.substr(1);
    const SemVer v = parse_semver(version), r = parse_semver(rest);
    // Same major number and not older than the bound: "^1.2.0" takes 1.9.3 but neither 2.0.0 nor
    // 1.2.0-rc. Major 0 gets no special treatment, so "^0.2.0" takes 0.9.0.
    return v.valid && r.valid && v.major == r.major && compare_semver(version, rest) >= 0;
  }
  // Without an operator the texts must match exactly; no numbers are compared.
  return version == requirement;
}

const char* mod_channel_name(ModChannel channel) {
  switch (channel) {
    case ModChannel::experimental: return "experimental";
    case ModChannel::developer: return "developer";
    default: return "stable";
  }
}

// Compares against mod_channel_name, so both directions share one spelling. An unknown name leaves
// out unchanged.
bool mod_channel_from_name(std::string_view text, ModChannel* out) {
  static const ModChannel kChannels[] = {ModChannel::stable, ModChannel::experimental, ModChannel::developer};
  for (ModChannel c : kChannels)
    if (text == mod_channel_name(c)) {
      *out = c;
      return true;
    }
  return false;
}

}  // namespace TessivaneV4
