// launcher_probe [--game T] [--data-dir D] [--disc F] [--bios F] [--do "OP ARGS; ..."]
//
// Fills the launcher's records through the program's own start-up and launcher hand-off, builds the
// launcher model from them, then runs each named model operation. After the model is built and after
// every operation it prints one JSON line of what the screens would show: the disc verdict and note,
// the ROM headline, the BIOS status, the gates, and the settings that changed. Only these lines go to
// standard output; the program's own messages go to standard error.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/host_main.h"
#include "host/session_start.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_rom.h"
#include "launcher/launcher_settings_ops.h"
#include "launcher/launcher_sidecars.h"
#include "launcher_probe_ops.h"

namespace {

using json = nlohmann::json;

// The kind decides how a member is split into elements and how a changed element is printed. A
// kBytes member is never decoded, only marked as changed.
enum FieldKind { kInt, kFloat, kText, kBytes };

// One member of the settings block, described by bytes: size covers the whole member, elem is the
// unit that gets compared and printed.
struct Field {
  const char* name;
  size_t offset, size, elem;
  FieldKind kind;
};

// Gives the size of one printable element. For text declared as char[8][33] it returns 33, so each
// string is one unit, and for a plain char[260] it returns 260. For numbers the array extents are
// stripped, so an int[8] gives 4.
template <typename T>
constexpr size_t probe_elem(FieldKind kind) {
  if (kind == kText) return std::rank_v<T> == 2 ? sizeof(std::remove_extent_t<T>) : sizeof(T);
  return sizeof(std::remove_all_extents_t<T>);
}

// The member name is needed as a string, for offsetof and for decltype, so a macro builds the
// entry. A renamed member then fails to compile instead of printing under a stale name.
#define F(name, kind)                                                                                  \
  Field {                                                                                              \
    #name, offsetof(KeshLauncherCSettings, name), sizeof(KeshLauncherCSettings::name),                 \
        probe_elem<decltype(KeshLauncherCSettings::name)>(kind), kind                                  \
  }
// Only members listed here are compared, so a setting left out can change without appearing in the
// output. The kind must fit the member: kInt and kFloat are read as exactly 4 bytes.
const Field kFields[] = {
    F(OutputMethod, kInt),
    F(WindowScale, kInt),
    F(Fullscreen, kInt),
    F(IgnoreAspectRatio, kInt),
    F(LinearFiltering, kInt),
    F(Widescreen, kInt),
    F(WidescreenCopy, kInt),
    F(EnableAudio, kInt),
    F(AudioFreq, kInt),
    F(Volume, kInt),
    F(Source, kInt),
    F(Deadzone, kInt),
    F(SkipLauncher, kInt),
    F(Msu1Enabled, kInt),
    F(Msu1Dir, kText),
    F(PadMode, kInt),
    F(DisplayAspect, kInt),
    F(WindowWidth, kInt),
    F(RendererIndex, kInt),
    F(Supersampling, kInt),
    F(AntiAliasing, kInt),
    F(TextureFilter, kInt),
    F(ScreenKind, kInt),
    F(FrameInterpolation, kInt),
    F(InterpolationFps, kInt),
    F(SpuHighQuality, kInt),
    F(SkipFmv, kInt),
    F(TurboLoads, kInt),
    F(Language, kInt),
    F(BiosPath, kText),
    F(Memcard1Path, kText),
    F(Memcard2Path, kText),
    F(Memcard1Enabled, kInt),
    F(Memcard2Enabled, kInt),
    F(AudioDevice, kText),
    F(PakRomPath, kText),
    F(PakSavePath, kText),
    F(PakEnabled, kInt),
    F(KeyboardMouse, kInt),
    F(MouseSensitivity, kFloat),
    F(MouseInvertX, kInt),
    F(MouseInvertY, kInt),
    F(MouseBinds, kInt),
    F(IntegerScale, kInt),
    F(HdPack, kInt),
    F(HdPackDir, kText),
    F(WidescreenCells, kInt),
    F(AdaptiveView, kInt),
    F(NetplayName, kText),
    F(MatchBlock, kBytes),
    F(PadGuid, kText),
    F(GyroSensitivity, kFloat),
    F(SharpFractional, kInt),
    F(AffineFilter, kInt),
    F(SolarZip, kText),
    F(SolarCountry, kText),
    F(SolarSource, kInt),
    F(SolarManualStep, kInt),
    F(SolarFullSun, kInt),
    F(DisplayLayout, kInt),
    F(Multitap, kInt),
    F(MultitapAnalog, kInt),
    F(AssistTools, kInt),
    F(KeyBinds, kInt),
    F(PadBinds, kInt),
    F(FastForward, kInt),
    F(AssistKeyBinds, kInt),
    F(AssistPadBinds, kInt),
    F(RewindDepth, kInt),
    F(RewindInterval, kInt),
    F(IdentityName, kText),
    F(Shader, kText),
    F(FmvFilter, kInt),
    F(VSync, kInt),
    F(RomPatchEnabled, kInt),
    F(RomPatch, kText),
    F(PatchSourceRom, kText),
    F(PatchedSha1, kText),
    F(PatchedCrc, kText),
    F(RewindEnabled, kInt),
    F(SelectedDisc, kInt),
    F(VirtualStylus, kInt),
    F(FrameBlend, kInt),
    F(RunAhead, kInt),
    F(Renderer, kText),
    F(PadSlot, kInt),
    F(Scanlines, kInt),
    F(ScanlineStrength, kInt),
    F(NetplaySeat, kInt),
    F(InternalResolution, kInt),
    F(ZapperMouse, kInt),
    F(ZapperCrosshair, kInt),
    F(RenderThread, kInt),
    F(PresentThread, kInt),
    F(FrameGeneration, kInt),
    F(FastForwardToggle, kInt),
    F(AutomaticQuality, kInt),
    F(RecordReplay, kInt),

};
#undef F

// Here `at` is the byte offset from the start of the block, not from the member. The numbers are
// copied out with memcpy because p is a byte pointer, and strnlen stops at the element's end so
// text that fills its array without a terminator is not read past it.
json probe_value(const uint8_t* p, const Field& f, size_t at) {
  switch (f.kind) {
    case kInt: {
      int32_t v;
      std::memcpy(&v, p + at, 4);
      return v;
    }
    case kFloat: {
      float v;
      std::memcpy(&v, p + at, 4);
      return v;
    }
    case kText:
      return std::string(reinterpret_cast<const char*>(p + at), strnlen(reinterpret_cast<const char*>(p + at), f.elem));
    default:
      return "(changed)";
  }
}

// The settings that differ between two blocks, element by element.
json probe_changes(const KeshLauncherCSettings& before, const KeshLauncherCSettings& after) {
  // The comparison is by raw bytes, so text counts as changed even when only the bytes after its
  // terminator differ.
  json out = json::object();
  const auto* a = reinterpret_cast<const uint8_t*>(&before);
  const auto* b = reinterpret_cast<const uint8_t*>(&after);
  for (const Field& f : kFields) {
    if (std::memcmp(a + f.offset, b + f.offset, f.size) == 0) continue;
    if (f.kind == kBytes) {
      out[f.name] = "(changed)";
      continue;
    }
    // For an array of eight 4-byte ints, size 32 over elem 4 gives count 8. Element 3 then lies at
    // offset + 12 and is named with "[3]", while a member with a single element keeps its bare
    // name.
    const size_t count = f.size / f.elem;
    for (size_t i = 0; i < count; ++i) {
      const size_t at = f.offset + i * f.elem;
      if (std::memcmp(a + at, b + at, f.elem) == 0) continue;
      const std::string name = count > 1 ? std::string(f.name) + "[" + std::to_string(i) + "]" : f.name;
      out[name] = probe_value(b, f, at);
    }
  }
  return out;
}

// Where the JSON lines go. It starts as standard output and main replaces it with a duplicate
// before descriptor 1 is redirected.
int s_json_fd = 1;

// Writes straight to the descriptor, past stdio. The flushes come first so that messages buffered
// earlier appear before this line when both streams share a terminal or file. write may take only
// part of the text, hence the loop; on an error the rest of the line is dropped.
void probe_emit(const json& line) {
  const std::string text = line.dump() + "\n";
  std::fflush(stdout);
  std::fflush(stderr);
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(s_json_fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

int probe_usage() {
  std::fprintf(stderr,
               "usage: launcher_probe [--game T] [--data-dir D] [--disc F] [--bios F] [--do \"OP ARGS; ...\"]\n"
               "operations:\n%s",
               probe_ops_help().c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // The host's start-up gets its own argument list with --launcher always set; the options
  // accepted below are passed on as they are.
  std::vector<std::string> host_args = {argv[0], "--launcher"};
  std::string script;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    // An option that comes last without its value matches no branch and ends in the usage text.
    if ((a == "--game" || a == "--data-dir" || a == "--disc" || a == "--bios") && has_value) {
      host_args.push_back(a);
      host_args.push_back(argv[++i]);
    } else if (a == "--do" && has_value) {
      // The added semicolon lets several --do options join into one script, run in the order
      // given.
      script += std::string(argv[++i]) + ";";
    } else {
      return probe_usage();
    }
  }
  // The script is parsed before the start-up, so a misspelled operation ends the run before the
  // program has done any work.
  std::vector<ProbeOp> ops;
  std::string error;
  if (!probe_parse_script(script, &ops, &error)) {
    std::fprintf(stderr, "launcher_probe: %s\n", error.c_str());
    return probe_usage();
  }
  // Standard output carries only the JSON lines.
  s_json_fd = dup(1);
  // The duplicate must be taken before this call. From here on descriptor 1 leads to standard
  // error, so a plain printf inside the program cannot mix with the JSON.
  dup2(2, 1);
  // These pointers refer into the strings of host_args, which must not grow or change from here
  // on. The closing null is not counted, so size() - 1 is passed as argc.
  std::vector<char*> host_argv;
  for (std::string& s : host_args) host_argv.push_back(s.data());
  host_argv.push_back(nullptr);
  LauncherHandoffInputs inputs;
  // A result of 0 or more means the start-up ended by itself and there is no launcher to probe.
  // Status 0 becomes 1, since a run that printed no state must not look successful.
  if (const int end = tessivane_launcher_inputs(static_cast<int>(host_argv.size() - 1), host_argv.data(), &inputs);
      end >= 0) {
    std::fprintf(stderr, "launcher_probe: the start-up ended with status %d\n", end);
    return end == 0 ? 1 : end;
  }
  // Static storage keeps the records alive to the end of the process, so the pointers handed to
  // the model stay valid.
  static LauncherHandoffRecords records;
  launcher_handoff_records(inputs, false, &records);
  static LauncherModel model;
  launcher_model_init(&model, &records.settings, &records.info, records.disc.c_str());
  // This copy holds the settings as last reported. For the first line it is the state before the
  // model was built, so "changed" shows what the initialisation altered; later lines show only the
  // effect of their own operation.
  KeshLauncherCSettings shown = records.settings;
  json line = probe_state(&model);
  line["op"] = "init";
  line["changed"] = probe_changes(shown, model.settings);
  shown = model.settings;
  probe_emit(line);
  int status = 0;
  for (const ProbeOp& op : ops) {
    std::vector<json> extra;
    // The first operation that fails stops the script with status 1, because later operations may
    // depend on it. The lines already printed stand.
    if (!probe_run(&model, op, &error, [&](const json& j) { probe_emit(j); })) {
      std::fprintf(stderr, "launcher_probe: %s: %s\n", op.text.c_str(), error.c_str());
      status = 1;
      break;
    }
    line = probe_state(&model);
    line["op"] = op.text;
    line["changed"] = probe_changes(shown, model.settings);
    shown = model.settings;
    probe_emit(line);
  }
  // _exit does not flush stdio, so buffered messages would be lost without this call.
  std::fflush(nullptr);
  // The program's exit paths (run report, worker joins) are not this tool's to run.
  _exit(status);
}
