/*
 * Splits the text into lines, replaces or inserts one `key = value` line, and publishes the joined
 * result with an atomic write. No TOML parser takes part: sections and keys are recognised by
 * their first characters and plain comparison. The first [controller] header is the one edited;
 * without one, the section is appended to the existing text.
 */
#include "config/game_toml_upsert.h"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/atomic_file.h"

namespace fs = std::filesystem;

namespace TessivaneV4 {

namespace {

// Reads the whole file. A missing file is empty text; any other failure is false, so a file we
// could not read is never replaced by a partial copy.
bool upsert_read_all(const fs::path& path, std::string& text) {
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    // Tested before `ec`, because status may set the error code for a missing file as well.
    if (st.type() == fs::file_type::not_found) {
        text.clear();
        return true;
    }
    if (ec || fs::is_directory(st)) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

size_t first_content(const std::string& line) { return line.find_first_not_of(" \t"); }

bool is_blank(const std::string& line) { return first_content(line) == std::string::npos; }

bool is_header(const std::string& line) {
    const size_t i = first_content(line);
    return i != std::string::npos && line[i] == '[';
}

// Takes the text between the first '[' and the first ']', so a comment after the header does no
// harm, while "[[controller]]" yields "[controller" and does not match.
std::string header_name(const std::string& line) {
    const size_t open = line.find('['), close = line.find(']');
    if (open == std::string::npos || close == std::string::npos || close <= open + 1) return "";
    return line.substr(open + 1, close - open - 1);
}

// Requiring '=' after the key and optional blanks keeps a key from matching a longer one: "mouse"
// does not match "mouse_capture = true".
bool is_key_line(const std::string& line, const std::string& key) {
    const size_t i = first_content(line);
    if (i == std::string::npos || line.compare(i, key.size(), key) != 0) return false;
    size_t j = i + key.size();
    while (j < line.size() && (line[j] == ' ' || line[j] == '\t')) j++;
    return j < line.size() && line[j] == '=';
}

}  // namespace

bool upsert_game_toml_controller_bool(const fs::path& path, const char* key, bool value) {
    if (!key || !*key) return false;
    std::string text;
    if (!upsert_read_all(path, text)) return false;
    const std::string new_line = std::string(key) + " = " + (value ? "true" : "false");

    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        // The lines are joined with '\n' alone later, so a CRLF file with a [controller] section
        // comes out with LF endings.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    // The split cannot show this: "a\nb" and "a\nb\n" both give two lines.
    const bool ends_with_newline = !text.empty() && text.back() == '\n';

    // An index of lines.size() stands for "no such section".
    size_t header = lines.size();
    for (size_t i = 0; i < lines.size(); i++) {
        if (is_blank(lines[i]) || !is_header(lines[i])) continue;
        if (header_name(lines[i]) == "controller") {
            header = i;
            break;
        }
    }

    std::string out;
    if (header < lines.size()) {
        size_t body_end = header + 1;
        while (body_end < lines.size() && !is_header(lines[body_end])) body_end++;
        // Follows the last non-blank line of the section, so a new key lands before the blank
        // lines that separate the next header. With the header at 0, a key at 1, a blank at 2 and
        // the next header at 3, it ends at 2.
        size_t insert_at = header + 1;
        bool replaced = false;
        for (size_t i = header + 1; i < body_end; i++) {
            if (is_blank(lines[i])) continue;
            if (lines[i][first_content(lines[i])] == '#') {
                insert_at = i + 1;
                continue;
            }
            if (is_key_line(lines[i], key)) {
                lines[i] = new_line;
                replaced = true;
                break;
            }
            insert_at = i + 1;
        }
        if (!replaced) lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insert_at), new_line);
        for (size_t i = 0; i < lines.size(); i++) {
            if (i) out += '\n';
            out += lines[i];
        }
        if (ends_with_newline) out += '\n';
    } else {
        out = text;
        // Without this, the blank line meant to precede the new header would only finish an
        // unterminated last line.
        if (!out.empty() && out.back() != '\n') out += '\n';
        out += "\n[controller]\n" + new_line + "\n";
    }
    return psx::atomic_write_file(path.string(), out.data(), out.size());
}

}  // namespace TessivaneV4
