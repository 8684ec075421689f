// Replacement names of the XXH3-named layout: what an image replaces, its hashes, sizes, covered
// rectangle and palette range, and the canonical text of each key.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>

#include "textures/xxh_texture_pack_internal.h"

namespace {

// Converts between replacement file names and keys. Parsing cuts a name at its dashes, fills a
// local key field by field and hands it on only after key_valid accepts it. Formatting applies the
// same key_valid before it prints, so both directions agree on which keys exist. Several spellings
// can give one key, since hash digits may have either case and numbers may have leading zeros;
// xxh_texture_stem folds them into one text.
constexpr size_t kMaxNameLength = 192;

// Texels packed into one 16-bit VRAM halfword: four 4-bit, two 8-bit or one 16-bit.
int scale_of(uint8_t format) { return format == 0 ? 4 : format == 1 ? 2 : 1; }

bool key_valid(const XxhTextureKey& k) {
  if (k.kind > 1 || k.format > 2 || k.semi_transparent > 1) return false;
  if (k.source_width < 1 || k.source_width > 1024 || k.source_height < 1 || k.source_height > 512) return false;
  if (k.rect_width == 0 || k.rect_height == 0) return false;
  const int scale = scale_of(k.format);
  // The rectangle is in texels but must start and end on whole halfwords: P4 refuses rect_x 6,
  // since 6 % 4 is 2.
  if (k.format < 2 && (k.rect_x % scale != 0 || k.rect_width % scale != 0)) return false;
  // The source width is in halfwords, so it is scaled first: a P4 source 64 wide has 256 texels,
  // and rect_x 192 with width 64 just fits.
  if (uint32_t(k.rect_x) + k.rect_width > uint32_t(k.source_width) * scale) return false;
  if (uint32_t(k.rect_y) + k.rect_height > k.source_height) return false;
  if (k.kind == 1 && (k.source_height != 256 || k.source_width != 256 / scale ||
                      uint32_t(k.rect_x) + k.rect_width > 256 || uint32_t(k.rect_y) + k.rect_height > 256))
    return false;
  // A C16 name prints no palette fields, so non-zero ones would be lost without notice.
  if (k.format == 2) return k.palette_hash == 0 && k.palette_min == 0 && k.palette_max == 0;
  return k.palette_min <= k.palette_max && (k.format != 0 || k.palette_max <= 15);
}

template <typename T>
bool number_base10(std::string_view text, T* out) {
  if (text.empty()) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + uint64_t(c - '0');
    // Checked after every digit, so v stays small enough that the next step cannot wrap. This
    // holds only for T narrower than 64 bits.
    if (v > std::numeric_limits<T>::max()) return false;
  }
  *out = T(v);
  return true;
}

bool dimensions(std::string_view text, uint16_t* w, uint16_t* h) {
  const size_t x = text.find('x');
  if (x == std::string_view::npos) return false;
  uint16_t a, b;
  if (!xxh_texture_number(text.substr(0, x), &a) || !xxh_texture_number(text.substr(x + 1), &b) || !a || !b)
    return false;
  *w = a, *h = b;
  return true;
}

// Demands all 16 digits, though the hex parser itself accepts fewer.
bool hash_field(std::string_view text, uint64_t* out) { return text.size() == 16 && xxh_texture_number_hex(text, out); }

bool palette_bound(std::string_view text, uint8_t* out) {
  uint32_t v;
  if (!xxh_texture_number(text, &v) || v > 255) return false;
  *out = uint8_t(v);
  return true;
}

bool parse(const char* name, XxhTextureKey* out) {
  std::string_view text(name);
  if (text.size() > kMaxNameLength || text.find_first_of("/\\") != std::string_view::npos) return false;
  if (const size_t dot = text.find('.'); dot != std::string_view::npos) {
    // The extension comes from the last dot but the text is cut at the first, so anything between
    // them is dropped.
    if (!xxh_texture_image_extension(std::filesystem::path(std::string(text)))) return false;
    text = text.substr(0, dot);
  }
  std::vector<std::string_view> f;
  for (size_t start = 0;;) {
    const size_t dash = text.find('-', start);
    f.push_back(text.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  if (f.size() != 10 && f.size() != 7) return false;
  XxhTextureKey k{};
  if (f[0] == "texupload") k.kind = 0;
  else if (f[0] == "texpage") k.kind = 1;
  else return false;
  std::string_view format = f[1];
  if (format.size() > 2 && format.substr(0, 2) == "ST") k.semi_transparent = 1, format.remove_prefix(2);
  if (format == "P4") k.format = 0;
  else if (format == "P8") k.format = 1;
  else if (format == "C16") k.format = 2;
  else return false;
  // Ties the field count to the format, which keeps every f[i] below in range.
  if (f.size() != (k.format == 2 ? 7u : 10u)) return false;
  size_t i = 2;
  if (!hash_field(f[i++], &k.texture_hash)) return false;
  if (k.format != 2 && !hash_field(f[i++], &k.palette_hash)) return false;
  if (!dimensions(f[i++], &k.source_width, &k.source_height)) return false;
  if (!xxh_texture_number(f[i++], &k.rect_x) || !xxh_texture_number(f[i++], &k.rect_y)) return false;
  if (!dimensions(f[i++], &k.rect_width, &k.rect_height)) return false;
  if (k.format != 2) {
    // i is 8 here: f[8] holds the lower bound with its letter, as in P0, and f[9] the upper one as
    // a bare number.
    if (f[i].size() < 2 || f[i][0] != 'P' || !palette_bound(f[i].substr(1), &k.palette_min)) return false;
    if (!palette_bound(f[i + 1], &k.palette_max)) return false;
  }
  if (!key_valid(k)) return false;
  *out = k;
  return true;
}

}  // namespace

bool xxh_texture_number(std::string_view text, uint16_t* out) { return number_base10(text, out); }
bool xxh_texture_number(std::string_view text, uint32_t* out) { return number_base10(text, out); }

bool xxh_texture_number_hex(std::string_view text, uint64_t* out) {
  if (text.empty()) return false;
  uint64_t v = 0;
  for (char c : text) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    // A set top nibble would be shifted out. Leading zeros do not count towards this limit.
    if (v >> 60) return false;
    v = v << 4 | uint64_t(d);
  }
  *out = v;
  return true;
}

bool xxh_texture_image_extension(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".webp";
}

int xxh_texture_parse_name(const char* name, XxhTextureKey* key) {
  if (!name || !key) return 0;
  // Strings, vectors and paths can throw; catching here turns that into a failed parse.
  try {
    return parse(name, key) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

int xxh_texture_format_name(const XxhTextureKey* key, char* buffer, size_t size) {
  if (!key || !buffer || !size || !key_valid(*key)) return 0;
  const char* prefix = key->kind ? "texpage" : "texupload";
  const char* st = key->semi_transparent ? "ST" : "";
  static const char* const kFormats[] = {"P4", "P8", "C16"};
  int n;
  if (key->format == 2)
    n = std::snprintf(buffer, size, "%s-%s%s-%016" PRIX64 "-%ux%u-%u-%u-%ux%u", prefix, st, kFormats[2],
                      key->texture_hash, key->source_width, key->source_height, key->rect_x, key->rect_y,
                      key->rect_width, key->rect_height);
  else
    n = std::snprintf(buffer, size, "%s-%s%s-%016" PRIX64 "-%016" PRIX64 "-%ux%u-%u-%u-%ux%u-P%u-%u", prefix, st,
                      kFormats[key->format], key->texture_hash, key->palette_hash, key->source_width,
                      key->source_height, key->rect_x, key->rect_y, key->rect_width, key->rect_height,
                      key->palette_min, key->palette_max);
  // snprintf returns the full length without the terminator, so n equal to size already means a
  // cut name.
  return n >= 0 && size_t(n) < size ? 1 : 0;
}

std::string xxh_texture_stem(const XxhTextureKey& key) {
  // The longest valid name has 84 characters, so this buffer never cuts one.
  char buffer[kMaxNameLength];
  return xxh_texture_format_name(&key, buffer, sizeof buffer) ? std::string(buffer) : std::string();
}
