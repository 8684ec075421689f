/*
 * Reads and writes INI keys through one table, kSettings, where each row ties a section and key to
 * a byte offset in the settings block, a value kind, a range and an optional gate in the game
 * info. Loading walks the file line by line, remembers the current section and passes each
 * matching value to apply, which leaves the field alone when the text does not parse. Saving walks
 * the table instead and compares two settings blocks field by field. Both directions check the
 * console and the gate first, so a setting the game does not offer is neither read nor written.
 */
#include "launcher/launcher_settings_file.h"

#include <strings.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/launcher_ini.h"

namespace {

// kText rows address a char array inside the settings block; the other kinds all address an
// int32_t, which is why int_field and text_field must be picked by kind.
enum class Kind { kInt, kFlag, kText, kOutput, kAspect, kVSync };

struct Row {
  const char* section;
  const char* key;
  size_t field;  // offset in the settings block
  Kind kind;
  int low, high;  // the range; for text, high is the capacity
  int32_t KeshLauncherCGameInfo::*gate;  // null: always
};

#define F(name) offsetof(KeshLauncherCSettings, name)
using G = KeshLauncherCGameInfo;
// The rows for the second seat reach the next array element by adding its size to the offset, 4
// bytes for a number and 40 for a GUID text. A text row's high is taken as the array's capacity
// when loading and saving, so it has to change together with the array.
const Row kSettings[] = {
    {"Graphics", "WindowScale", F(WindowScale), Kind::kInt, 1, 8, nullptr},
    {"Graphics", "Fullscreen", F(Fullscreen), Kind::kInt, 0, 2, nullptr},
    {"Graphics", "IgnoreAspectRatio", F(IgnoreAspectRatio), Kind::kFlag, 0, 1, nullptr},
    {"Graphics", "LinearFiltering", F(LinearFiltering), Kind::kFlag, 0, 1, nullptr},
    {"Graphics", "OutputMethod", F(OutputMethod), Kind::kOutput, 0, 2, nullptr},
    {"Graphics", "Shader", F(Shader), Kind::kText, 0, 512, &G::offers_shader},
    {"Graphics", "DisplayAspect", F(DisplayAspect), Kind::kAspect, 0, 2, &G::offers_display_aspect},
    {"Graphics", "FrameBlend", F(FrameBlend), Kind::kFlag, 0, 1, &G::offers_frame_blend},
    {"Graphics", "VSync", F(VSync), Kind::kVSync, 1, 3, &G::offers_vsync},
    {"Graphics", "Renderer", F(Renderer), Kind::kText, 0, 64, &G::offers_renderer_choice},
    {"Sound", "EnableAudio", F(EnableAudio), Kind::kFlag, 0, 1, nullptr},
    {"Sound", "AudioFreq", F(AudioFreq), Kind::kInt, 8000, 96000, nullptr},
    {"Sound", "Volume", F(Volume), Kind::kInt, 0, 100, nullptr},
    {"Sound", "Msu1Enabled", F(Msu1Enabled), Kind::kFlag, 0, 1, &G::offers_msu1},
    {"Sound", "Msu1Dir", F(Msu1Dir), Kind::kText, 0, 512, &G::offers_msu1},
    {"General", "SkipLauncher", F(SkipLauncher), Kind::kFlag, 0, 1, nullptr},
    {"General", "RunAhead", F(RunAhead), Kind::kInt, 0, 4, &G::offers_run_ahead},
    {"Rewind", "Enabled", F(RewindEnabled), Kind::kFlag, 0, 1, &G::offers_rewind},
    {"Rewind", "Depth", F(RewindDepth), Kind::kInt, 1, 600, &G::offers_rewind},
    {"Rewind", "Interval", F(RewindInterval), Kind::kInt, 1, 60, &G::offers_rewind},
    {"Controller", "SourceP1", F(Source), Kind::kInt, 0, 2, nullptr},
    {"Controller", "SourceP2", F(Source) + sizeof(int32_t), Kind::kInt, 0, 2, nullptr},
    {"GamepadMap", "Deadzone", F(Deadzone), Kind::kInt, 0, 100, nullptr},
    {"GamepadMap", "DeadzoneP2", F(Deadzone) + sizeof(int32_t), Kind::kInt, 0, 100, nullptr},
    {"Controller", "GuidP1", F(PadGuid), Kind::kText, 0, 40, nullptr},
    {"Controller", "GuidP2", F(PadGuid) + 40, Kind::kText, 0, 40, nullptr},
};
#undef F

struct Word {
  const char* text;
  int value;
};
// value_text indexes this table by value, so entry n must hold value n.
const Word kOutputWords[] = {{"SDL", 0}, {"SDL-Software", 1}, {"OpenGL", 2}};
// Several spellings load as the same value; value_text writes back just one of them, so "CRT"
// loads as 0 and a later change back to 0 is stored as "4:3".
const Word kAspectWords[] = {{"4:3", 0}, {"CRT", 0}, {"0", 0}, {"8:7", 1}, {"SquarePixels", 1},
                             {"1", 1},   {"1:1", 2}, {"SquareFrame", 2}, {"2", 2}};
// The file and the field number this differently: "0" in the file is 2 in the field (off), "1" is
// 1 (on).
const Word kVSyncWords[] = {{"adaptive", 3}, {"0", 2}, {"false", 2}, {"1", 1}, {"true", 1}};

const char* config_file(const KeshLauncherCGameInfo* info) {
  return info->config_path && *info->config_path ? info->config_path : "config.ini";
}

bool gated_off(const Row& r, const KeshLauncherCGameInfo* info) { return r.gate && !(info->*(r.gate)); }

int32_t* int_field(KeshLauncherCSettings* s, const Row& r) {
  return reinterpret_cast<int32_t*>(reinterpret_cast<char*>(s) + r.field);
}
const int32_t* int_field(const KeshLauncherCSettings* s, const Row& r) {
  return reinterpret_cast<const int32_t*>(reinterpret_cast<const char*>(s) + r.field);
}
char* text_field(KeshLauncherCSettings* s, const Row& r) { return reinterpret_cast<char*>(s) + r.field; }
const char* text_field(const KeshLauncherCSettings* s, const Row& r) {
  return reinterpret_cast<const char*>(s) + r.field;
}

// Accepts a value only if the whole string is a decimal number in range: "12x", an empty string
// and an overflowing number all fail and leave *out alone. errno is cleared first because strtol
// sets it on overflow but does not reset it on success.
bool number_in(const std::string& v, int low, int high, int* out) {
  if (v.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long n = std::strtol(v.c_str(), &end, 10);
  if (errno || *end || n < low || n > high) return false;
  *out = static_cast<int>(n);
  return true;
}

template <size_t N>
bool word_in(const Word (&words)[N], const std::string& v, int* out) {
  for (const Word& w : words)
    if (strcasecmp(w.text, v.c_str()) == 0) return *out = w.value, true;
  return false;
}

// Text is taken raw, so a path may contain '#' or ';'. Text that does not fit with its terminator
// is refused, not cut: a capacity of 40 takes at most 39 characters.
void apply(KeshLauncherCSettings* s, const Row& r, const std::string& raw) {
  if (r.kind == Kind::kText) {
    if (raw.size() < static_cast<size_t>(r.high)) std::memcpy(text_field(s, r), raw.c_str(), raw.size() + 1);
    return;
  }
  // Drops a trailing comment, so "48000 ; note" is parsed as "48000"; without a comment sign the
  // whole value stays.
  const std::string v = launcher_files::ini_trim(raw.substr(0, raw.find_first_of("#;")));
  int value = 0;
  bool ok = false;
  switch (r.kind) {
    case Kind::kInt: ok = number_in(v, r.low, r.high, &value); break;
    case Kind::kFlag:
      ok = strcasecmp(v.c_str(), "true") == 0   ? (value = 1, true)
           : strcasecmp(v.c_str(), "false") == 0 ? (value = 0, true)
                                                 : number_in(v, r.low, r.high, &value);
      break;
    case Kind::kOutput: ok = word_in(kOutputWords, v, &value); break;
    case Kind::kAspect: ok = word_in(kAspectWords, v, &value); break;
    case Kind::kVSync: ok = word_in(kVSyncWords, v, &value); break;
    case Kind::kText: break;
  }
  if (ok) *int_field(s, r) = value;
}

// The value must already be within the row's range, since kOutput uses it as an array index. Flags
// and plain numbers are written as digits.
std::string value_text(const Row& r, int v) {
  switch (r.kind) {
    case Kind::kOutput: return kOutputWords[v].text;
    case Kind::kAspect: return v == 0 ? "4:3" : v == 1 ? "8:7" : "1:1";
    case Kind::kVSync: return v == 2 ? "0" : v == 3 ? "adaptive" : "1";
    default: return std::to_string(v);
  }
}

}  // namespace

int32_t launcher_settings_supported(const KeshLauncherCGameInfo* info) {
  return info && info->platform_name && strcasecmp(info->platform_name, "SUPER NINTENDO") == 0 ? 1 : 0;
}

// A missing file or an unparsable value leaves the settings as the caller filled them, so defaults
// have to be in place before this call. If a key occurs twice, the later valid value wins.
void launcher_settings_load(KeshLauncherCSettings* settings, const KeshLauncherCGameInfo* info) {
  if (!settings || !launcher_settings_supported(info)) return;
  std::FILE* f = std::fopen(config_file(info), "rb");
  if (!f) return;
  std::string section;
  char buf[2048];
  while (launcher_files::ini_next_line(f, buf, sizeof buf)) {
    const std::string line = launcher_files::ini_trim(buf);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      // "[ Sound ]" gives "Sound". A header without its closing bracket empties the section name,
      // so the keys below it match no row instead of landing in the previous section.
      section = close == std::string::npos ? std::string() : launcher_files::ini_trim(line.substr(1, close - 1)).substr(0, 63);
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // Splits at the first '=', so the value itself may contain more of them.
    const std::string key = launcher_files::ini_trim(line.substr(0, eq)), value = launcher_files::ini_trim(line.substr(eq + 1));
    for (const Row& r : kSettings) {
      if (strcasecmp(r.section, section.c_str()) != 0 || strcasecmp(r.key, key.c_str()) != 0) continue;
      if (!gated_off(r, info)) apply(settings, r, value);
      break;
    }
  }
  std::fclose(f);
}

void launcher_settings_save(const KeshLauncherCSettings* current, const KeshLauncherCSettings* baseline,
                            const KeshLauncherCGameInfo* info) {
  if (!current || !baseline || !launcher_settings_supported(info)) return;
  const char* path = config_file(info);
  for (const Row& r : kSettings) {
    if (gated_off(r, info)) continue;
    if (r.kind == Kind::kText) {
      const char* now = text_field(current, r);
      const char* before = text_field(baseline, r);
      const size_t cap = static_cast<size_t>(r.high);
      // strcmp needs both texts to end inside their arrays, so an unterminated one is skipped
      // before it is compared.
      if (!std::memchr(now, 0, cap) || !std::memchr(before, 0, cap) || std::strcmp(now, before) == 0) continue;
      // A line break inside a value would start a new line in the INI file and be read back as
      // something else.
      if (std::strpbrk(now, "\r\n")) continue;
      launcher_ini_kv_write(path, r.section, r.key, now);
      continue;
    }
    const int32_t now = *int_field(current, r);
    // Values outside the range stay unwritten, which also keeps the table lookup in value_text
    // within bounds.
    if (now == *int_field(baseline, r) || now < r.low || now > r.high) continue;
    launcher_ini_kv_write(path, r.section, r.key, value_text(r, now).c_str());
  }
  // Each seat's source is also mirrored as an on/off key, "true" only for source 2. These two keys
  // have no row in kSettings, so loading ignores them.
  for (int seat = 0; seat < 2; ++seat) {
    if (current->Source[seat] == baseline->Source[seat]) continue;
    launcher_ini_kv_write(path, "GamepadMap", seat == 0 ? "EnableGamepad1" : "EnableGamepad2",
                          current->Source[seat] == 2 ? "true" : "false");
  }
}
