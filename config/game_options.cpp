/*
 * Keeps a table of guest variables in parallel arrays indexed by option: game_options_configure
 * fills it and then reads the saved `name=value` lines over it. During the run the store hook
 * looks an address up in that table and swaps in the loaded value; the save reads the current
 * bytes back from the guest and rewrites the file whole. All of it shares file-scope state without
 * a lock, so configure has to come first and calls must not overlap. Guest memory is reached only
 * through g_guest, so a save made before a host table is installed sees zeros.
 */
#include "config/game_options.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/atomic_file.h"
#include "common/json_text.h"
#include "common/port_table.h"

namespace {

uint32_t zero_byte(uint32_t) { return 0; }
// Starting on this table lets guest_value call through g_guest without a null check.
constexpr GameOptionsGuest kNoGuest = {sizeof(GameOptionsGuest), zero_byte};
const GameOptionsGuest* g_guest = &kNoGuest;

constexpr int kMaxOptions = 32;
constexpr int kFormatVersion = 1;

int g_count;
char g_path[1024];
uint32_t g_addr[kMaxOptions];
uint8_t g_size[kMaxOptions];
char g_name[kMaxOptions][32];
int32_t g_vmin[kMaxOptions], g_vmax[kMaxOptions];
uint32_t g_loaded[kMaxOptions];
uint8_t g_loaded_valid[kMaxOptions];
int g_have_file;
int g_dbg_fopen, g_dbg_matched, g_dbg_rejected, g_dbg_ver_bad;

void copy_text(char* dst, size_t cap, const char* src) {
    // strncpy leaves no terminator when the source fills the space, hence the forced last byte: a
    // 40-character option name is kept as its first 31.
    std::strncpy(dst, src, cap - 1);
    dst[cap - 1] = '\0';
}

// Builds the value little-endian, one byte per read: 0x34 then 0x12 gives 0x1234. There is no sign
// extension, so a 2-byte option is saved as 0..65535.
uint32_t guest_value(int i) {
    uint32_t v = 0;
    for (int b = 0; b < g_size[i]; b++) v |= (g_guest->read_byte(g_addr[i] + b) & 0xFF) << (8 * b);
    return v;
}

void load_file() {
    std::FILE* f = std::fopen(g_path, "r");
    if (!f) return;
    g_dbg_fopen = 1;
    char line[256];
    int matched = 0;
    while (std::fgets(line, sizeof line, f)) {
        if (line[0] == '#' || line[0] == '\n' || line[0] == '\r') continue;
        char* eq = std::strchr(line, '=');
        if (!eq) continue;
        *eq = '\0';
        // Base 0 takes hexadecimal too: "0x10" is 16. Text without a number reads as 0, which then
        // faces the range check like any other value.
        const long long value = std::strtoll(eq + 1, nullptr, 0);
        if (std::strcmp(line, "format_version") == 0) {
            // Returning here leaves g_have_file at 0, so values already taken from lines above
            // this one are ignored by the store hook.
            if (value > kFormatVersion) {
                g_dbg_ver_bad = 1;
                std::fclose(f);
                return;
            }
            continue;
        }
        for (int i = 0; i < g_count; i++) {
            if (std::strcmp(line, g_name[i]) != 0) continue;
            // Compared as long long, before the narrowing below: 4294967296 is rejected instead of
            // wrapping to 0.
            if (value < g_vmin[i] || value > g_vmax[i]) {
                g_dbg_rejected++;
            } else {
                g_loaded[i] = static_cast<uint32_t>(value);
                g_loaded_valid[i] = 1;
                matched++;
            }
            break;
        }
    }
    std::fclose(f);
    g_dbg_matched = matched;
    // Means that at least one option was accepted, not that the file exists.
    g_have_file = matched != 0;
}

// JSON string body: quotes, backslashes and control characters escaped.
std::string json_text(const char* text) {
    std::string out;
    psx::json_escape_append(&out, text);
    return out;
}

// snprintf at the end of what was meant so far; `used` keeps counting past the buffer.
void json_append(char* buf, int size, int& used, const char* format, ...) {
    // Past the end of the buffer vsnprintf gets a null pointer with room 0, which it permits, and
    // still returns the length it would have written.
    char* at = used < size ? buf + used : nullptr;
    const size_t room = used < size ? static_cast<size_t>(size - used) : 0;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(at, room, format, args);
    va_end(args);
    if (n > 0) used += n;
}

}  // namespace

extern "C" {

void game_options_configure(const char* path, const uint32_t* addrs, const uint8_t* sizes, const char* const* names,
                            const int32_t* vmin, const int32_t* vmax, int count) {
    // Cleared before the checks, so a refused call also disarms an earlier configuration.
    g_count = 0;
    if (!path || count <= 0) return;
    const int n = count < kMaxOptions ? count : kMaxOptions;
    copy_text(g_path, sizeof g_path, path);
    for (int i = 0; i < n; i++) {
        g_addr[i] = addrs[i];
        g_size[i] = sizes[i] == 2 ? 2 : 1;
        copy_text(g_name[i], sizeof g_name[i], names[i] ? names[i] : "f");
        g_vmin[i] = vmin ? vmin[i] : INT32_MIN;
        g_vmax[i] = vmax ? vmax[i] : INT32_MAX;
    }
    g_have_file = g_dbg_fopen = g_dbg_matched = g_dbg_rejected = g_dbg_ver_bad = 0;
    // load_file matches names against the first g_count entries, so the count must be set before
    // it runs, and the valid flags cleared so that no value from an earlier configuration
    // survives.
    g_count = n;
    std::memset(g_loaded_valid, 0, sizeof g_loaded_valid);
    load_file();
}

uint32_t psx_game_option_store(uint32_t addr, uint32_t value) {
    if (!g_have_file || g_count == 0) return value;
    // The mask drops the top three address bits, so 0x80012340 and 0xA0012340 find the same
    // option. The first match decides, even when it has no loaded value.
    for (int i = 0; i < g_count; i++)
        if ((g_addr[i] & 0x1FFFFFFF) == (addr & 0x1FFFFFFF)) return g_loaded_valid[i] ? g_loaded[i] : value;
    return value;
}

void game_options_save_now(void) {
    if (g_count == 0) return;
    // A file of a newer format belongs to a newer program: keep it rather than downgrade it.
    if (g_dbg_ver_bad) return;
    uint32_t values[kMaxOptions];
    bool any = false;
    for (int i = 0; i < g_count; i++) {
        values[i] = guest_value(i);
        any = any || values[i] != 0;
    }
    if (!any && !g_have_file) return;
    std::string text = "# Persistent game options (issue #5). Written by the runtime on exit.\n";
    text += "format_version=" + std::to_string(kFormatVersion) + "\n";
    for (int i = 0; i < g_count; i++) text += std::string(g_name[i]) + "=" + std::to_string(values[i]) + "\n";
    psx::atomic_write_file(g_path, text.data(), text.size());
}

int game_options_debug_json(char* buf, int size) {
    if (!buf || size < 0) size = 0;
    if (size > 0) buf[0] = '\0';
    std::string path(g_path);
    for (char& c : path)
        if (c == '\\') c = '/';
    int used = 0;
    json_append(buf, size, used,
                "{\"count\":%d,\"have_file\":%d,\"fopen\":%d,\"matched\":%d,\"rejected\":%d,\"version_rejected\":%d,"
                "\"format_version\":%d,\"path\":\"%s\",\"fields\":[",
                g_count, g_have_file, g_dbg_fopen, g_dbg_matched, g_dbg_rejected, g_dbg_ver_bad, kFormatVersion,
                json_text(path.c_str()).c_str());
    for (int i = 0; i < g_count; i++) {
        json_append(buf, size, used,
                    "%s{\"name\":\"%s\",\"addr\":\"0x%08X\",\"size\":%d,\"min\":%d,\"max\":%d,\"loaded\":%u,"
                    "\"valid\":%d,\"cur\":%u}",
                    i ? "," : "", json_text(g_name[i]).c_str(), g_addr[i], g_size[i], g_vmin[i], g_vmax[i],
                    g_loaded[i], g_loaded_valid[i], guest_value(i));
    }
    json_append(buf, size, used, "]}");
    return used;
}

}  // extern "C"

int game_options_install_guest(const GameOptionsGuest* guest) { return port_install(g_guest, guest, &kNoGuest); }
