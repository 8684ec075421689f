// config.yaml of an XXH3-named pack: a line-oriented subset of YAML with top-level settings and an
// "Aliases" section. Nothing in it fails the load; everything not understood becomes a note.
#include <fstream>
#include <system_error>

#include "textures/xxh_texture_pack_internal.h"

namespace fs = std::filesystem;

namespace {

// Reads config.yaml from the pack root line by line and writes what it recognises straight into
// the pack. An unindented line sets an option through the member tables or opens the "Aliases"
// section; an indented line inside that section becomes a replacement entry. Indentation and the
// current section decide the route, so the raw line is kept beside its trimmed copy. Aliases yield
// to names already registered, so entries that should win must be added before this runs.
constexpr uint64_t kConfigMaxBytes = 1ull << 20;
constexpr size_t kLineMaxBytes = 4096;

// Pairs a key with a pointer to member, so one loop in top_level serves every row and a new
// setting of this type needs only a new row.
struct U16Setting {
  const char* key;
  uint16_t XxhTexturePackConfig::*member;
};
constexpr U16Setting kU16[] = {
    {"MaxVRAMWriteSplits", &XxhTexturePackConfig::MaxVRAMWriteSplits},
    {"MaxVRAMWriteCoalesceWidth", &XxhTexturePackConfig::MaxVRAMWriteCoalesceWidth},
    {"MaxVRAMWriteCoalesceHeight", &XxhTexturePackConfig::MaxVRAMWriteCoalesceHeight},
    {"DumpTextureWidthThreshold", &XxhTexturePackConfig::DumpTextureWidthThreshold},
    {"DumpTextureHeightThreshold", &XxhTexturePackConfig::DumpTextureHeightThreshold},
    {"DumpVRAMWriteWidthThreshold", &XxhTexturePackConfig::DumpVRAMWriteWidthThreshold},
    {"DumpVRAMWriteHeightThreshold", &XxhTexturePackConfig::DumpVRAMWriteHeightThreshold},
};

struct BoolSetting {
  const char* key;
  bool XxhTexturePackConfig::*member;
};
constexpr BoolSetting kBool[] = {
    {"DumpTexturePages", &XxhTexturePackConfig::DumpTexturePages},
    {"DumpFullTexturePages", &XxhTexturePackConfig::DumpFullTexturePages},
    {"DumpTextureForceAlphaChannel", &XxhTexturePackConfig::DumpTextureForceAlphaChannel},
    {"DumpVRAMWriteForceAlphaChannel", &XxhTexturePackConfig::DumpVRAMWriteForceAlphaChannel},
    {"DumpC16Textures", &XxhTexturePackConfig::DumpC16Textures},
    {"ReducePaletteRange", &XxhTexturePackConfig::ReducePaletteRange},
    {"ConvertCopiesToWrites", &XxhTexturePackConfig::ConvertCopiesToWrites},
    {"ReplacementScaleLinearFilter", &XxhTexturePackConfig::ReplacementScaleLinearFilter},
};

// The three cache limits are kept converted: entries capped at 4096, MiB to bytes capped at 64 MiB.
uint64_t cache_limit(const std::string& key, uint32_t value) {
  // 5000 entries become 4096, while 0 stays 0, which makes page_phase stop storing rectangle
  // hashes.
  if (key == "MaxHashCacheEntries") return value < 4096 ? value : 4096;
  // 16 becomes 16777216 bytes; 100 is held at 64 MiB.
  return value <= 64 ? uint64_t(value) << 20 : 64ull << 20;
}

// Needs the raw line, since trimming has already removed the indentation it looks for.
bool starts_blank(const std::string& line) { return !line.empty() && (line[0] == ' ' || line[0] == '\t'); }

// An unknown word adds a note and leaves the member at its previous value. The value is taken by
// copy because it is lowercased in place.
void set_bool(XxhTexturePack* pack, const std::string& key, std::string value, bool* member) {
  for (char& c : value)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  if (value == "true" || value == "1" || value == "yes" || value == "on") *member = true;
  else if (value == "false" || value == "0" || value == "no" || value == "off") *member = false;
  else xxh_texture_pack_note(pack, "invalid config.yaml boolean: " + key);
}

// Keys are compared exactly, including case. The first table that knows the key ends the search,
// even when its value is bad, so a line yields at most one note here.
void top_level(XxhTexturePack* pack, const std::string& key, const std::string& value) {
  for (const U16Setting& s : kU16)
    if (key == s.key) {
      // Left unset on purpose: it is read only after the parse has succeeded.
      uint16_t v;
      if (xxh_texture_number(value, &v)) pack->config.*s.member = v;
      else xxh_texture_pack_note(pack, "invalid config.yaml integer: " + key);
      return;
    }
  for (const BoolSetting& s : kBool)
    if (key == s.key) return set_bool(pack, key, value, &(pack->config.*s.member));
  if (key == "MaxHashCacheEntries" || key == "MaxHashCacheVRAMUsageMB" || key == "MaxReplacementCacheVRAMUsage") {
    uint32_t v;
    if (!xxh_texture_number(value, &v)) return xxh_texture_pack_note(pack, "invalid config.yaml cache limit: " + key);
    const uint64_t stored = cache_limit(key, v);
    if (key == "MaxHashCacheEntries") pack->max_hash_cache_entries = stored;
    else if (key == "MaxHashCacheVRAMUsageMB") pack->max_hash_cache_vram_bytes = stored;
    else pack->decode_budget_bytes = stored;
    return;
  }
  xxh_texture_pack_note(pack, "unsupported config.yaml option: " + key);
}

// Judges the path text alone, before the disk is touched: "sub/a.png" can pass, while "/a.png" and
// "sub/../a.png" are refused.
bool alias_path_ok(const fs::path& p) {
  if (p.empty() || p.has_root_name() || p.has_root_directory()) return false;
  for (const fs::path& part : p)
    if (part == "..") return false;
  return xxh_texture_image_extension(p);
}

// Checks run from cheap to costly: key, value form, path text, then the file itself. A failure
// adds a note and drops just this alias.
void alias(XxhTexturePack* pack, std::istream& in, const std::string& key, std::string value) {
  XxhTextureKey k;
  if (!xxh_texture_parse_name(key.c_str(), &k)) return xxh_texture_pack_note(pack, "invalid alias key");
  // A block marker means the path stands on the following line. That line is taken from the
  // caller's stream, so the main loop does not see it as a setting.
  if (value == "|" || value == "|-" || value == ">" || value == ">-") {
    std::string next;
    if (!std::getline(in, next)) return xxh_texture_pack_note(pack, "unsupported alias block");
    const size_t first = next.find_first_not_of(" \t");
    // Block text must be indented by at least four characters. A blank line gets past this test,
    // but its empty path then fails alias_path_ok.
    if (first != std::string::npos && first < 4) return xxh_texture_pack_note(pack, "unsupported alias block");
    value = xxh_texture_trim(next);
  }
  const fs::path relative(value);
  if (!alias_path_ok(relative)) return xxh_texture_pack_note(pack, "unsupported alias path");
  const fs::path target = pack->replacement_dir / relative;
  // The error_code overload reports disk errors without throwing, and such an error is treated
  // like a missing file.
  std::error_code ec;
  if (!fs::is_regular_file(target, ec) || ec) return xxh_texture_pack_note(pack, "alias target missing");
  // The name is rebuilt from the parsed key, and an entry already held under it stays, without a
  // note.
  if (pack->entry_by_name.count(xxh_texture_stem(k))) return;
  xxh_texture_pack_add_entry(pack, k, target.string());
}

}  // namespace

std::string xxh_texture_trim(std::string_view text) {
  const size_t a = text.find_first_not_of(" \t\r\n");
  // Without this return, substr would be called with npos and throw.
  if (a == std::string_view::npos) return {};
  const size_t b = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(a, b - a + 1));
}

std::string xxh_texture_unquote(std::string_view text) {
  const std::string t = xxh_texture_trim(text);
  // The length test keeps a lone quote character from counting as both ends. Text inside quotes is
  // returned untouched, including any " #".
  if (t.size() >= 2 && t.front() == t.back() && (t.front() == '"' || t.front() == '\''))
    return t.substr(1, t.size() - 2);
  // A comment needs a space before the hash: "4 # note" gives "4", while "a#b.png" stays whole.
  if (const size_t hash = t.find(" #"); hash != std::string::npos) return xxh_texture_trim(t.substr(0, hash));
  return t;
}

void xxh_texture_pack_read_config(XxhTexturePack* pack) {
  const fs::path path = fs::path(pack->root) / "config.yaml";
  std::error_code ec;
  // A pack without the file is normal and gets no note.
  if (!fs::exists(path, ec) || ec) return;
  const uintmax_t size = fs::file_size(path, ec);
  if (ec || size > kConfigMaxBytes) return xxh_texture_pack_note(pack, "config.yaml exceeds 1 MiB");
  std::ifstream in(path);
  std::string raw;
  bool in_aliases = false;
  while (std::getline(in, raw)) {
    const std::string content = xxh_texture_trim(raw);
    // Skipped before the length test and without touching in_aliases, so blank lines and comments
    // may stand inside the section.
    if (content.empty() || content[0] == '#') continue;
    if (raw.size() > kLineMaxBytes) {
      xxh_texture_pack_note(pack, "oversized config.yaml line");
      continue;
    }
    // Only the first colon splits the line, so a value may contain more of them.
    const size_t colon = content.find(':');
    if (colon == std::string::npos) {
      xxh_texture_pack_note(pack, "unsupported config.yaml syntax");
      continue;
    }
    const std::string key = xxh_texture_unquote(std::string_view(content).substr(0, colon));
    const std::string value = xxh_texture_unquote(std::string_view(content).substr(colon + 1));
    if (starts_blank(raw)) {
      if (in_aliases) alias(pack, in, key, value);
      else xxh_texture_pack_note(pack, "unsupported nested config.yaml option: " + key);
      continue;
    }
    // Any unindented key closes the section unless it is "Aliases" itself, whose own value is
    // ignored.
    in_aliases = key == "Aliases";
    if (!in_aliases) top_level(pack, key, value);
  }
}
