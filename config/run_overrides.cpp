/*
 * Keeps `--set` values in a process-wide list, lays them over a parsed settings document and takes
 * them out of generated settings text again. An argument is split, checked against the known keys
 * and given a TOML type before it enters the list; apply_run_overrides then writes the list into a
 * document, and run_overrides_filter edits text line by line to restore what the file held.
 * run_overrides_apply_to tells whether a path is the one file concerned, and answers no until that
 * path has been set. The list and both paths are globals without locking.
 */
#include "config/run_overrides.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <sstream>
#include <system_error>
#include <vector>

#include "config/toml_parse.h"
#include "config/user_settings.h"

namespace fs = std::filesystem;

namespace TessivaneV4 {

namespace {

struct UserSettingsRunOverride {
    std::string section;
    std::string key;
    toml::value value;
};

// Holds at most one entry per section and key, because an equal pair is erased before a new one is
// appended.
std::vector<UserSettingsRunOverride> g_run_overrides;
fs::path g_run_override_path;
fs::path g_user_settings_install_root;

// Wraps the text in a one-line document so that the TOML parser chooses the type: 4 becomes an
// integer, true a boolean and "4" with its quotes a string. A bare word such as borderless does
// not parse and ends up as a plain string.
toml::value override_value(const std::string& text) {
    try {
        std::istringstream in("value = " + text + "\n");
        const toml::value doc = TessivaneV4::toml_parse(in, "--set");
        if (doc.is_table() && doc.contains("value")) return doc.at("value");
    } catch (const std::exception&) {
    }
    return toml::value(text);
}

size_t first_non_blank(const std::string& line) {
    const size_t at = line.find_first_not_of(" \t");
    return at == std::string::npos ? line.size() : at;
}

bool is_header(const std::string& line) {
    const size_t at = first_non_blank(line);
    return at < line.size() && line[at] == '[';
}

// A final newline yields no extra empty line, so "a\nb\n" and "a\nb" both give two lines.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// The on-disk value as one TOML assignment; a table is kept inline so that it stays one value.
std::string replacement_text(const std::string& key, const toml::value& value) {
    std::string formatted;
    if (value.is_table())
        formatted = toml::visit(toml::serializer<toml::value>(std::numeric_limits<size_t>::max(), 17, true), value);
    else
        formatted = toml::format(value, 80, 17);
    while (!formatted.empty() && (formatted.back() == '\n' || formatted.back() == '\r')) formatted.pop_back();
    return key + " = " + formatted;
}

// Edits the lines directly, so unrelated lines keep their wording, order and comments. An empty
// replacement means that the file did not have the key, and restoring it then comes down to
// deleting its line.
void filter_one(std::vector<std::string>& lines, const UserSettingsRunOverride& o, const toml::value& on_disk) {
    std::vector<std::string> replacement;
    if (on_disk.is_table() && on_disk.contains(o.section)) {
        const toml::value& section = on_disk.at(o.section);
        if (section.is_table() && section.contains(o.key))
            replacement = split_lines(replacement_text(o.key, section.at(o.key)));
    }
    const std::string header = "[" + o.section + "]";
    size_t h = 0;
    // A prefix match after leading blanks, so a header with a comment behind it is found too. The
    // closing bracket is part of the comparison, which keeps [video] from matching [video.extra].
    for (; h < lines.size(); h++)
        if (is_header(lines[h]) && lines[h].compare(first_non_blank(lines[h]), header.size(), header) == 0) break;
    // The generated text may lack the section. A value from the disk then gets a new section at
    // the end; with nothing to restore, the text stays as it is.
    if (h == lines.size()) {
        if (replacement.empty()) return;
        lines.push_back("");
        lines.push_back(header);
        lines.insert(lines.end(), replacement.begin(), replacement.end());
        return;
    }
    size_t end = h + 1;
    while (end < lines.size() && !is_header(lines[end])) end++;
    for (size_t i = h + 1; i < end; i++) {
        const std::string& line = lines[i];
        const size_t at = first_non_blank(line);
        if (at >= line.size() || line[at] == '#') continue;
        const size_t eq = line.find('=', at);
        if (eq == std::string::npos) continue;
        std::string name = line.substr(at, eq - at);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
        if (name != o.key) continue;
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(i), replacement.begin(), replacement.end());
        return;
    }
    // The section exists but does not mention the key. Inserting right below the header keeps the
    // value from landing in a later section, and an empty replacement inserts nothing.
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(h + 1), replacement.begin(), replacement.end());
}

// Canonical where the path exists, lexically normal beyond that; a folder loses a trailing '/'.
bool canonical_form(const fs::path& path, fs::path& out) {
    std::error_code ec;
    out = fs::weakly_canonical(path, ec);
    if (ec) return false;
    // A trailing slash shows as an empty file name: /games/a/ becomes /games/a. The bare root has
    // no relative part and is left alone.
    if (out.has_relative_path() && out.filename().empty()) out = out.parent_path();
    return true;
}

}  // namespace

bool user_settings_parse_file(const fs::path& path, toml::value& out, std::string* error) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        if (error) *error = path.string() + ": " + std::strerror(errno);
        return false;
    }
    std::string text;
    char chunk[65536];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) text.append(chunk, n);
    // fread returns 0 both at the end and on an error, so ferror has to tell them apart, and it
    // must be asked before the stream is closed.
    const bool read_ok = !std::ferror(f);
    std::fclose(f);
    if (!read_ok) {
        if (error) *error = path.string() + ": cannot be read";
        return false;
    }
    try {
        std::istringstream in(text);
        out = TessivaneV4::toml_parse(in, path.string());
        return true;
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
}

bool split_run_override(const std::string& argument, std::string* section, std::string* key, std::string* value,
                        std::string* error) {
    // The first '=' splits, so a value may contain more of them: a.b=x=y gives a, b and x=y. The
    // dot rule looks only at the part before it, which must have exactly one dot with text on both
    // sides; a.b.c=1 is refused.
    const size_t eq = argument.find('=');
    if (eq == std::string::npos) {
        if (error) *error = "expected SECTION.KEY=VALUE";
        return false;
    }
    const std::string path = argument.substr(0, eq);
    const size_t dot = path.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == path.size() || path.find('.', dot + 1) != std::string::npos) {
        if (error) *error = "expected SECTION.KEY=VALUE, got key '" + path + "'";
        return false;
    }
    *section = path.substr(0, dot);
    *key = path.substr(dot + 1);
    *value = argument.substr(eq + 1);
    return true;
}

bool add_user_settings_run_override(const std::string& argument, std::string* error) {
    UserSettingsRunOverride o;
    std::string value;
    if (!split_run_override(argument, &o.section, &o.key, &value, error)) return false;
    if (!user_settings_known_key(o.section, o.key)) {
        if (error) *error = "unknown settings.toml key '" + o.section + "." + o.key + "'";
        return false;
    }
    o.value = override_value(value);
    std::erase_if(g_run_overrides, [&](const UserSettingsRunOverride& r) {
        return r.section == o.section && r.key == o.key;
    });
    g_run_overrides.push_back(std::move(o));
    return true;
}

void set_user_settings_run_override_path(const fs::path& path) {
    g_run_override_path = path;
}

void set_user_settings_install_root(const fs::path& root) {
    g_user_settings_install_root = root;
}

const fs::path& user_settings_install_root() {
    return g_user_settings_install_root;
}

void clear_user_settings_run_overrides() {
    g_run_overrides.clear();
    g_run_override_path.clear();
}

// Compares spelling only, without touching the disk: cfg/./s.toml equals cfg/s.toml, but a
// relative and an absolute path to one file do not match.
bool run_overrides_apply_to(const fs::path& path) {
    if (g_run_overrides.empty() || g_run_override_path.empty() || path.empty()) return false;
    return path.lexically_normal() == g_run_override_path.lexically_normal();
}

// A section that is missing comes back from the index as an empty value, and the same test that
// replaces a non-table turns it into a table.
void apply_run_overrides(toml::value& document) {
    if (!document.is_table()) document = toml::table{};
    for (const UserSettingsRunOverride& o : g_run_overrides) {
        toml::value& section = document[o.section];
        if (!section.is_table()) section = toml::table{};
        section[o.key] = o.value;
    }
}

// The overrides are undone one after another on the same lines, so a section appended for one is
// found by the next.
std::string run_overrides_filter(const std::string& text, const toml::value& on_disk) {
    std::vector<std::string> lines = split_lines(text);
    for (const UserSettingsRunOverride& o : g_run_overrides) filter_one(lines, o, on_disk);
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return out;
}

// With folder /t/config and root /t, the path /t/config/a.bin gives a.bin and /t/roms/a.bin gives
// ../roms/a.bin. A result that starts with ".." is kept only if folder is a direct child of root
// and the path lies inside root; with root /u the second path comes back unchanged. Both sides are
// canonicalised first, as lexically_relative itself does not resolve links.
fs::path relative_to_folder(const fs::path& path, const fs::path& folder, const fs::path& root) {
    if (path.empty() || folder.empty() || !path.has_root_directory()) return path;
    fs::path cfolder, cpath;
    if (!canonical_form(folder, cfolder) || !canonical_form(path, cpath)) return path;
    const fs::path rel = cpath.lexically_relative(cfolder);
    if (rel.empty() || rel.has_root_directory()) return path;
    if (*rel.begin() != "..") return rel;
    fs::path croot;
    if (root.empty() || !canonical_form(root, croot)) return path;
    if (cfolder.parent_path() != croot) return path;
    const fs::path in_root = cpath.lexically_relative(croot);
    if (in_root.empty() || in_root.has_root_directory() || *in_root.begin() == "..") return path;
    return rel;
}

}  // namespace TessivaneV4
