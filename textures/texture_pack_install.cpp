// The install check of a texture pack the user selected: find the one XXH3-layout pack for the
// game at or below the selection, load it and decode every image once. The live session is not
// touched; every failure is a status text.
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>
#include <toml.hpp>

#include "config/toml_parse.h"

#include "common/psx_path.h"
#include "textures/gpu_hd_textures.h"
#include "textures/texture_image.h"
#include "textures/xxh_texture_pack_internal.h"

namespace fs = std::filesystem;

namespace {

// The first two bound the folder search, the other three the images of one pack.
constexpr int kSearchEntries = 4096;
constexpr int kSearchDepth = 3;
constexpr uint64_t kMaxImages = 65536;
constexpr uint64_t kMaxImageBytes = 64ull << 20;
constexpr uint64_t kMaxTotalBytes = 1ull << 32;

// Longer text is cut but still terminated; a null or zero-sized buffer is left alone.
void put_text(char* buf, size_t size, const std::string& text) {
  if (buf && size) std::snprintf(buf, size, "%s", text.c_str());
}

// Reduces an ID to its letters and digits in upper case, so slus_012.34 and SLUS-01234 both become
// SLUS01234. The unsigned char matters, as the character functions are undefined for negative
// values.
std::string normalized(const std::string& text) {
  std::string out;
  for (unsigned char c : text)
    if (std::isalnum(c)) out += char(std::toupper(c));
  return out;
}

// replacements: the folder's replacement images when the user selected them directly (any case).
bool candidate(const fs::path& folder, const std::string& target, const fs::path& replacements = {}) {
  std::error_code ec;
  // Without a folder of replacement images nothing else is looked at, not even a matching name.
  if (!fs::is_directory(replacements.empty() ? folder / "replacements" : replacements, ec)) return false;
  const fs::path toml_path = folder / "texture-pack.toml";
  // A description file decides alone: when its game_ids do not list the target, a matching folder
  // name does not help. A parse error or a missing list throws, and the text ends up in the
  // status.
  if (fs::is_regular_file(toml_path, ec)) {
    const toml::value doc = TessivaneV4::toml_parse(toml_path.string());
    for (const std::string& id : toml::find<std::vector<std::string>>(doc, "game_ids"))
      if (normalized(id) == normalized(target)) return true;
    return false;
  }
  return normalized(folder.filename().string()) == normalized(target);
}

fs::path find_pack(const fs::path& root, const std::string& target, const fs::path& selected_replacements) {
  // A root that matches wins at once, so packs nested below it cannot make the choice ambiguous.
  if (candidate(root, target, selected_replacements)) return root;
  std::vector<fs::path> found;
  fs::recursive_directory_iterator it(root), end;
  int seen = 0;
  for (; it != end; ++it) {
    // Files count as well as folders: 4096 entries are accepted, the next one ends the search.
    if (++seen > kSearchEntries) throw std::runtime_error("Folder scan limit reached; select the pack folder itself.");
    const fs::directory_entry& e = *it;
    // Links are passed over, which keeps the search inside the selected folder.
    if (e.is_symlink() || !e.is_directory()) continue;
    const std::string name = e.path().filename().string();
    // Direct children have depth 0, so folders down to depth 3 are tested, four levels below the
    // root. Image and dump folders are not entered, which saves their many files from the entry
    // limit.
    if (it.depth() > kSearchDepth || name == "replacements" || name == "dumps") {
      it.disable_recursion_pending();
      continue;
    }
    if (candidate(e.path(), target)) found.push_back(e.path());
  }
  if (found.empty())
    throw std::runtime_error("Incompatible or unidentified pack: no target for " + target +
                             ". Select a matching game-ID folder or a pack declaring game_ids in texture-pack.toml.");
  // The scan goes on after the first match just to detect this; picking one would depend on
  // directory order.
  if (found.size() > 1) throw std::runtime_error("Several compatible packs found; select the desired pack folder.");
  return found.front();
}

// Number of images checked in the pack's replacement folder.
uint64_t check_images(const fs::path& replacements) {
  uint64_t count = 0, total = 0;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(replacements)) {
    // Any link ends the check, even one that is not an image.
    if (e.is_symlink()) throw std::runtime_error("Linked replacement files are not supported.");
    if (!e.is_regular_file() || !xxh_texture_image_extension(e.path())) continue;
    const std::string name = e.path().filename().string();
    XxhTextureKey key;
    // An image whose name gives no key is an error, while files with other extensions are merely
    // ignored.
    if (!xxh_texture_parse_name(name.c_str(), &key)) throw std::runtime_error("Invalid replacement filename: " + name);
    const uint64_t size = e.file_size();
    total += size;
    ++count;
    // Count and total already include this file, so exactly 65536 images or 4 GiB still pass. The
    // test comes before the file is read into memory.
    if (size == 0 || size > kMaxImageBytes || total > kMaxTotalBytes || count > kMaxImages)
      throw std::runtime_error("Replacement image exceeds installer limits.");
    std::ifstream in(e.path(), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    DecodedTextureImage image;
    std::string error;
    if (!in.good() && !in.eof()) throw std::runtime_error("Invalid image " + name + ": ");
    if (!texture_image_decode(bytes.data(), bytes.size(), kMaxImageBytes, &image, &error))
      throw std::runtime_error("Invalid image " + name + ": " + error);
    // The image must be the key's rectangle enlarged by one whole factor on both sides. For a 64 x
    // 32 rectangle, 256 x 128 gives n = 4 and passes; 256 x 120 fails because 4 x 32 is 128. An
    // image narrower than the rectangle gives n = 0.
    const uint32_t n = image.width / key.rect_width;
    if (n == 0 || image.width != n * key.rect_width || image.height != n * key.rect_height)
      throw std::runtime_error("Replacement image has an incompatible scale: " + name);
  }
  return count;
}

// Destroys the pack on every way out of validate, including the exceptions thrown after it was
// created.
struct PackGuard {
  XxhTexturePack* pack = nullptr;
  ~PackGuard() { xxh_texture_pack_destroy(pack); }
};

// Returns 1 with path and status filled, or 0 with a status when there is no pack to speak of.
// Other failures are thrown and worded by the caller.
int validate(const char* root_text, const std::string& target, char* path_out, size_t path_out_size, char* status,
             size_t status_size) {
  fs::path root(root_text);
  std::error_code ec;
  if (!fs::is_directory(root, ec))
    return put_text(status, status_size, "No texture pack installed - selected folder is missing."), 0;
  // A selected replacements folder (any case) is the pack's own, as the catalogue and the session take it.
  fs::path selected_replacements;
  // The search then starts from the parent, since that folder carries the name or the description
  // file that identifies the pack.
  if (xxh_texture_is_replacements_name(root.filename())) selected_replacements = root, root = root.parent_path();
  const fs::path pack_dir = find_pack(root, target, selected_replacements);
  // True only if the parent itself is the match. If the search found another pack below it, that
  // pack's own replacements folder is used.
  const bool selected = pack_dir == root && !selected_replacements.empty();
  const fs::path replacements_dir = selected ? selected_replacements : pack_dir / "replacements";
  PackGuard guard;
  char error[1024] = {};
  if (!xxh_texture_pack_create(psx_path::utf8(selected ? replacements_dir : pack_dir).c_str(), &guard.pack, error,
                               sizeof error))
    throw std::runtime_error(error);
  XxhTexturePackInfo info{};
  xxh_texture_pack_get_info(guard.pack, &info);
  // Ambiguous names or a loader diagnostic end the check before the costly decoding of every
  // image.
  if (info.ambiguous != 0 || (info.diagnostic && *info.diagnostic))
    throw std::runtime_error(info.diagnostic && *info.diagnostic ? info.diagnostic : "Ambiguous replacement names.");
  const uint64_t images = check_images(replacements_dir);
  if (images == 0) return put_text(status, status_size, "No texture pack installed"), 0;
  // One number comes from the pack loader, the other from the walk over the files. If they differ,
  // some file would not be used as its own replacement.
  if (images != info.replacement_count)
    throw std::runtime_error("Incomplete or aliased pack: replacement/image counts differ.");
  const std::string path = psx_path::utf8(fs::absolute(pack_dir));
  // The extra byte is for the terminating zero. Checking here matters because put_text would
  // silently cut the path.
  if (!path_out || path_out_size < path.size() + 1) throw std::runtime_error("Selected path is too long.");
  put_text(path_out, path_out_size, path);
  put_text(status, status_size,
           "Installed - " + std::to_string(images) + " validated images; target " + target +
               ". Asset coverage depends on the pack.");
  return 1;
}

}  // namespace

int gpu_hd_textures_validate_install(const char* root, const char* target, char* path_out, size_t path_out_size,
                                     char* status, size_t status_size) {
  // Emptied first, so the early return below leaves no stale path for the caller to use.
  if (path_out && path_out_size) path_out[0] = 0;
  if (!root || !*root) return put_text(status, status_size, "No texture pack installed"), 0;
  try {
    // A null target is treated as an empty one.
    return validate(root, target ? target : "", path_out, path_out_size, status, status_size);
  } catch (const std::exception& e) {
    // Cleared again, because validate may have stored the path before building the status text ran
    // out of memory.
    if (path_out && path_out_size) path_out[0] = 0;
    put_text(status, status_size, std::string("Not installed - ") + e.what());
  } catch (...) {
    put_text(status, status_size, "Not installed - unexpected failure");
  }
  return 0;
}
