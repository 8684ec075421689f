// The XXH3-named pack's catalogue: the root check, the scan of its replacement folder, the entry
// indexes, the notes of what was ignored, the statistics query and destruction.
#include <algorithm>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <system_error>

#include "common/psx_path.h"
#include "textures/xxh_texture_pack_internal.h"

namespace fs = std::filesystem;

// Builds a pack's catalogue and answers questions about it. xxh_texture_pack_create runs build,
// which settles the folders, collects candidate files with scan, sorts them, turns each parsable
// name into an entry and reads the configuration last. A single bad file only leaves a note, while
// a thrown error discards the whole pack and becomes the caller's error text. The name, upload and
// page indexes store positions in the entries vector, so entries must not be removed or reordered.
XxhTextureScanLimits g_xxh_texture_scan_limits;

namespace {

constexpr size_t kNotesCap = 2047;
constexpr int kMaxNesting = 16;

void error_text(char* error, size_t size, const char* text) {
  if (error && size) std::snprintf(error, size, "%s", text);
}

// Names starting with vram-write- pass here although the parser refuses them, so they end up in
// the notes instead of being skipped silently.
bool named_prefix(const std::string& name) {
  return name.rfind("texupload-", 0) == 0 || name.rfind("texpage-", 0) == 0 || name.rfind("vram-write-", 0) == 0;
}

// Paths of candidate image files below the replacement folder, unsorted.
std::vector<fs::path> scan(XxhTexturePack* pack) {
  std::vector<fs::path> found;
  std::error_code ec;
  const fs::file_status st = fs::status(pack->replacement_dir, ec);
  if (!fs::is_directory(st)) {
    // A missing folder may also set ec, so it is told apart by its type and yields an empty list.
    if (ec && st.type() != fs::file_type::not_found)
      throw std::runtime_error("cannot inspect replacement directory: " + ec.message());
    return found;
  }
  fs::recursive_directory_iterator it(pack->replacement_dir, fs::directory_options::skip_permission_denied, ec);
  if (ec) throw std::runtime_error("cannot scan replacement directory: " + ec.message());
  uint64_t seen = 0;
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (++seen > g_xxh_texture_scan_limits.scan_entries)
      throw std::runtime_error("texture replacement directory scan limit exceeded");
    const fs::directory_entry& entry = *it;
    // Direct children have depth 0. At depth 16 folders are no longer entered, but image files
    // there are still collected.
    if (it.depth() >= kMaxNesting) {
      xxh_texture_pack_note(pack, "replacement nesting exceeds 16 levels");
      std::error_code dir_ec;
      if (entry.is_directory(dir_ec)) it.disable_recursion_pending();
    }
    std::error_code file_ec;
    if (!entry.is_regular_file(file_ec)) continue;
    if (!named_prefix(entry.path().filename().string())) continue;
    if (!xxh_texture_image_extension(entry.path())) {
      xxh_texture_pack_note(pack, "unsupported replacement image format");
      continue;
    }
    if (found.size() >= g_xxh_texture_scan_limits.files)
      throw std::runtime_error("texture replacement file limit (" + std::to_string(g_xxh_texture_scan_limits.files) +
                               ") exceeded");
    found.push_back(entry.path());
  }
  // A failed increment turns the iterator into the end one, so the loop can finish without
  // reaching its own check.
  if (ec) throw std::runtime_error("cannot scan replacement directory: " + ec.message());
  return found;
}

void build(XxhTexturePack* pack, const char* root_text) {
  std::error_code ec;
  fs::path root = fs::absolute(fs::path(root_text), ec);
  if (ec) throw std::runtime_error("texture pack root is not a directory");
  root = root.lexically_normal();
  const fs::file_status st = fs::status(root, ec);
  // A root that does not exist passes; only an existing non-folder is refused.
  if (fs::exists(st) && !fs::is_directory(st)) throw std::runtime_error("texture pack root is not a directory");
  if (xxh_texture_is_replacements_name(root.filename())) {
    pack->replacement_dir = root;
    root = root.parent_path();
  } else {
    pack->replacement_dir = root / "replacements";
  }
  pack->root = psx_path::utf8(root);
  pack->dump_dir = root / "dumps";
  std::vector<fs::path> files = scan(pack);
  // Directory order is unspecified; sorting makes entry numbers, and which of two duplicates keeps
  // its path, repeatable.
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    XxhTextureKey key;
    if (xxh_texture_parse_name(file.filename().c_str(), &key)) xxh_texture_pack_add_entry(pack, key, file.string());
    else xxh_texture_pack_note(pack, "invalid or unsupported replacement filename");
  }
  xxh_texture_pack_read_config(pack);
}

}  // namespace

bool xxh_texture_is_replacements_name(const fs::path& component) {
  std::string name = component.string();
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return name == "replacements";
}

void xxh_texture_pack_note(XxhTexturePack* pack, std::string_view text) {
  ++pack->ignored_count;
  // Tested before appending, so the last note may run past the cap but is not cut. Later ones
  // still count as ignored.
  if (pack->notes.size() > kNotesCap) return;
  if (!pack->notes.empty()) pack->notes += "; ";
  pack->notes += text;
}

void xxh_texture_pack_add_entry(XxhTexturePack* pack, const XxhTextureKey& key, const std::string& path) {
  const std::string name = xxh_texture_stem(key);
  // Files with the same canonical name, such as one key as both .png and .jpg, share the first
  // one's entry. It is flagged once, so three such files raise ambiguous_count by 1.
  if (auto it = pack->entry_by_name.find(name); it != pack->entry_by_name.end()) {
    XxhReplacementEntry& existing = pack->entries[it->second];
    if (!existing.ambiguous) existing.ambiguous = true, ++pack->ambiguous_count;
    return;
  }
  if (pack->entries.size() >= g_xxh_texture_scan_limits.entries)
    throw std::runtime_error("texture replacement entry limit (" + std::to_string(g_xxh_texture_scan_limits.entries) +
                             ") exceeded");
  const uint64_t index = pack->entries.size();
  pack->entry_by_name[name] = index;
  if (key.kind == 1) {
    // Sixteen bits per value, so different rectangles never share a number: x 64, y 0, size 32x16
    // packs to 0x0040000000200010.
    const uint64_t rect = uint64_t(key.rect_x) << 48 | uint64_t(key.rect_y) << 32 | uint64_t(key.rect_width) << 16 |
                          key.rect_height;
    XxhPageGeometry& g = pack->page_index[key.format][rect];
    g.rect_x = key.rect_x, g.rect_y = key.rect_y, g.rect_width = key.rect_width, g.rect_height = key.rect_height;
    g.by_hash[key.texture_hash].push_back(index);
  } else {
    pack->upload_index[key.format][key.texture_hash].push_back(index);
  }
  // Appended last, at the position that index already recorded above.
  pack->entries.push_back({key, path, false});
}

int xxh_texture_pack_create(const char* root, XxhTexturePack** out, char* error, size_t error_size) {
  if (out) *out = nullptr;
  if (!out || !root || !*root) return error_text(error, error_size, "texture pack root is unset"), 0;
  XxhTexturePack* pack = nullptr;
  try {
    pack = new XxhTexturePack;
    build(pack, root);
  } catch (const std::bad_alloc&) {
    delete pack;
    return error_text(error, error_size, "texture pack allocation failed"), 0;
  } catch (const std::exception& e) {
    delete pack;
    return error_text(error, error_size, e.what()), 0;
  }
  *out = pack;
  return 1;
}

void xxh_texture_pack_destroy(XxhTexturePack* pack) {
  if (!pack) return;
  // Usage records must become dump jobs before the destructor runs, which only writes what is
  // already queued.
  xxh_texture_pack_flush_dumps(pack, nullptr, 0);
  delete pack;
}

void xxh_texture_pack_get_info(XxhTexturePack* pack, XxhTexturePackInfo* info) {
  if (!info) return;
  *info = {};
  if (!pack) return;
  pack->diagnostic = pack->notes;
  if (!pack->last_error.empty()) pack->diagnostic += "; " + pack->last_error;
  {
    // The decode counters and worker_error are shared with the worker, so they are read under its
    // mutex; the remaining fields are read without it.
    std::lock_guard<std::mutex> lock(pack->mutex);
    info->decoded_images = pack->decoded_images;
    info->decode_evictions = pack->decode_evictions;
    info->decoded_bytes = pack->decoded_bytes;
    if (!pack->worker_error.empty()) pack->diagnostic += "; " + pack->worker_error;
  }
  info->root = pack->root.c_str();
  // Taken after the last append, since growing the string could move its buffer.
  info->diagnostic = pack->diagnostic.c_str();
  info->replacement_count = pack->entries.size();
  info->ambiguous = pack->ambiguous_count;
  info->ignored = pack->ignored_count;
  info->dumped_textures = pack->dumped_textures;
  info->snapshot_bytes = pack->snapshot_bytes;
  for (const std::shared_ptr<XxhSource>& s : pack->sources)
    if (s->owner == pack && s->pending && !s->records.empty()) {
      ++info->pending_dump_sources;
      info->pending_palette_records += s->records.size();
    }
}

// A null pack gives all zeros, not a pack's starting values: DumpTextureWidthThreshold is 0
// instead of 16.
void xxh_texture_pack_get_config(XxhTexturePack* pack, XxhTexturePackConfig* out) {
  if (!out) return;
  *out = pack ? pack->config : XxhTexturePackConfig{};
}

int xxh_texture_pack_linear_filter(XxhTexturePack* pack) {
  return pack && pack->config.ReplacementScaleLinearFilter ? 1 : 0;
}

// A pack's revision starts at 1, which sets it apart from the 0 given for null.
uint64_t xxh_texture_pack_revision(XxhTexturePack* pack) { return pack ? pack->revision : 0; }
