/*
 * Turns paths written in configuration files into usable ones, answering file-system trouble with
 * an error code or a fallback result. A reader can find the project root by climbing from its
 * configuration file, then resolve relative entries against that root. BIOS look-up reduces file
 * names to a model token and scans up to two folders for an image with the same token. No state is
 * kept between calls.
 */
#include "config/config_paths.h"

#include <cctype>

namespace fs = std::filesystem;

namespace TessivaneV4 {

fs::path host_absolute(const fs::path& path, std::error_code& ec) {
    ec.clear();
    if (path.has_root_directory()) return path;
    return fs::absolute(path, ec);
}

// If fs::absolute fails, the joined but still relative path is returned, so the caller gets no
// error signal.
fs::path host_resolve(const fs::path& base, const fs::path& path) {
    fs::path out = path.has_root_directory() ? path : base / path;
    if (!out.has_root_directory()) {
        std::error_code ec;
        fs::path abs = fs::absolute(out, ec);
        if (!ec) out = abs;
    }
    return out;
}

namespace {

bool path_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

}  // namespace

fs::path find_project_root(const fs::path& file) {
    const fs::path dir = file.parent_path();
    if (path_exists(dir / "licenses" / "tessivane-LICENSE")) return dir;
    static const char* const kMarkers[] = {".gitignore", ".git", "CMakeLists.txt"};
    fs::path cur = dir;
    // At most eight folders are tested, the file's own included. For /a/b/game.toml these are
    // /a/b, /a and /, whose parent is itself.
    for (int searched = 0; searched < 8; searched++) {
        for (const char* marker : kMarkers)
            if (path_exists(cur / marker)) return cur;
        fs::path parent = cur.parent_path();
        if (parent == cur) break;  // the file-system root has been searched
        cur = parent;
    }
    return dir;
}

std::string bios_model_token(const fs::path& path) {
    std::string stem = path.filename().stem().string();
    size_t dash = stem.rfind('-');
    if (dash != std::string::npos) stem = stem.substr(dash + 1);
    for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return stem;
}

namespace {

bool bios_ext(const fs::path& p) {
    std::string ext = p.extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".bin" || ext == ".rom";
}

fs::path bios_scan_folder(const fs::path& folder, const std::string& token) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return {};
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return {};
        const fs::path& candidate = it->path();
        std::error_code fec;
        if (!fs::is_regular_file(candidate, fec) || !bios_ext(candidate)) continue;
        if (bios_model_token(candidate) == token) return candidate;
    }
    return {};
}

}  // namespace

fs::path resolve_bios_rom(const fs::path& path) {
    if (path.empty()) return path;
    std::error_code ec;
    fs::file_status st = fs::status(path, ec);
    if (!ec && fs::exists(st) && !fs::is_directory(st)) return path;
    const std::string token = bios_model_token(path);
    // For x-12b.BIN the token is 12B, and a stem without a dash is used whole. A stem ending in a
    // dash gives an empty token, which would match any other such file, so the search is skipped.
    if (token.empty()) return path;
    const fs::path parent = path.parent_path();
    if (!parent.empty()) {
        fs::path hit = bios_scan_folder(parent, token);
        if (!hit.empty()) return hit;
    }
    fs::path hit = bios_scan_folder(parent.empty() ? fs::path("bios") : parent / "bios", token);
    if (!hit.empty()) return hit;
    return path;
}

}  // namespace TessivaneV4
