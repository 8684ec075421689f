/*
 * Answers a request for help from the raw command line, before other option parsing is needed.
 * cli_help_requested scans the arguments, using a list of options that consume the next one, and
 * cli_print_usage prints the text under the name that exe_file_from_argv extracts. The functions
 * keep no state, and the caller decides whether to exit.
 */
#include "host/cli_help.h"

#include <cstdio>
#include <cstring>

namespace {

// Options whose next argument is a value, never an option of its own.
const char* const kValueOptions[] = {
    "--disc",    "--bios",      "--game",   "--renderer", "--window-title",     "--data-dir",
    "--memcard-dir", "--set",   "--debug-port", "--debug-dir", "--replay", "--replay-verdict", "--net-slot",
    "--net-input-player", "--net-bind", "--net-peer", "--net-delay", "--net-session-id", "--netplay-query",
};

// Matches the whole argument, case included. An option written together with its value, such as
// "--disc=game.cue", is not in the list, so the argument after it is examined as an option.
bool cli_takes_value(const char* arg) {
  for (const char* option : kValueOptions)
    if (std::strcmp(arg, option) == 0) return true;
  return false;
}

// Used as a printf format with one %s, the program name. A literal percent sign added to this text
// must be doubled, or printf would look for an argument that is not passed.
const char kUsage[] =
    "Usage: %s [options] [bios-path]\n"
    "\n"
    "Start:\n"
    "  --disc <path>             mount this disc image (.cue/.bin/.chd/.iso)\n"
    "  --bios <path>             use this BIOS image instead of the remembered one\n"
    "  --game <toml>             load this game config instead of the bundled one\n"
    "  --launcher                show the launcher (wins over skip_launcher)\n"
    "  --no-launcher             skip the launcher and boot straight in\n"
    "  --resume-game             resume the game \"Return to launcher\" kept\n"
    "  --game-mode               fullscreen, no launcher once a disc is set up\n"
    "  --no-game-mode            never use game mode\n"
    "  --fullscreen              this run in fullscreen (not saved)\n"
    "  --windowed                this run in a window (not saved)\n"
    "  --renderer <name>         software | opengl | vulkan for this run\n"
    "  --window-title <text>     window title for this run\n"
    "\n"
    "Files:\n"
    "  --data-dir <dir>          keep settings.toml, bios.cfg, disc.cfg, memory\n"
    "                            cards, saves, key bindings and cache/ in <dir>\n"
    "                            instead of beside the program (created if missing;\n"
    "                            a relative <dir> is taken from the program folder)\n"
    "  --memcard-dir <dir>       memory cards and game options in <dir> (wins over\n"
    "                            --data-dir for cards)\n"
    "  --set SECTION.KEY=VALUE   override one settings.toml value for this run only,\n"
    "                            never saved; repeatable (e.g. --set audio.volume=50);\n"
    "                            also a feature of the mods: FEATURE.enabled=true or\n"
    "                            FEATURE.OPTION=VALUE (e.g. --set rewind.enabled=true)\n"
    "\n"
    "Netplay:\n"
    "  --netplay                 enable delay-sync LAN play (also PSX_NETPLAY=1)\n"
    "  --net-slot <0|1>          local player slot\n"
    "  --net-input-player <n>    host device to sample (0=P1, 1=P2)\n"
    "  --net-bind <host:port>    local UDP bind (default 0.0.0.0:7777)\n"
    "  --net-peer <host:port>    peer address\n"
    "  --net-delay <n>           input delay in ticks (default 2)\n"
    "  --net-session-id <n>      session id, must match the peer\n"
    "  --netplay-query <request> answer a netplay query and exit\n"
    "\n"
    "Testing and tools:\n"
    "  --headless                no window or audio; driven over the debug port\n"
    "  --headless-opengl         hidden OpenGL context, no audio or controllers\n"
    "  --hidden-window           full presenter in a window that is never shown\n"
    "  --debug-port <n>          TCP debug-server port (1-65535)\n"
    "  --debug-dir <dir>         the one folder the debug server writes dumps and\n"
    "                            screenshots to (default: debug/ in the data folder)\n"
    "  --frame-log <file>        per VBlank: guest cycle, pc, CRC-32 of RAM and VRAM\n"
    "  --replay <file>           play a recorded input replay\n"
    "  --replay-verdict <file>   write the replay verdict to <file>\n"
    "  --replay-fast             play the replay unthrottled\n"
    "  --launcher-disc-check     check the launcher's disc choice and exit\n"
    "  --audit-mod-plugins <dir>...  check the mod manifests and exit\n"
    "  -h, --help                print this help and exit\n";

}  // namespace

// "/opt/games/tessivane" gives "tessivane", and a name without a slash comes back whole. The
// result points into argv0 or at a literal, so nothing is to be freed and argv0 must stay alive
// while it is used.
const char* exe_file_from_argv(const char* argv0) {
  // A program can be started with no argv[0] or an empty one; the fixed name keeps the usage line
  // readable.
  if (!argv0 || !*argv0) return "tessivane";
  const char* slash = std::strrchr(argv0, '/');
  return slash ? slash + 1 : argv0;
}

// Starts at 1 to pass over the program name.
bool cli_help_requested(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (cli_takes_value(argv[i])) {
      // Steps over the value, so with "--window-title --help" the second word is a title and no
      // help is shown. If the option is the last argument, the index just runs past argc and the
      // loop ends.
      ++i;
      continue;
    }
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
  }
  return false;
}

// exe_file goes straight to %s and must not be null; exe_file_from_argv never returns null.
void cli_print_usage(const char* exe_file) {
  std::printf(kUsage, exe_file);
  // Pushes the text out at once, so it does not sit in the buffer when stdout is a pipe or file.
  std::fflush(stdout);
}
