/*
 * Finds, builds and loads a native back-end for a BIOS image the user supplies. The image's CRC-32
 * and size must match a row of a fixed table; that row names both the registry entry and the cache
 * file. Acquiring tries the registry first, then a shared library in the cache, then an external
 * build whose output lines drive the progress callback. Loading checks the library's exports and
 * versions, hands it tables of host functions and variables, and registers its descriptor last.
 * The progress callback and the last message are file-wide state shared by these steps.
 */
#include "runtime/core/psx_bios_module.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "diag/diag_services.h"
#include "diag/dispatch_rings.h"
#include "diag/guest_trace.h"
#include "runtime/core/bios_hle.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/dispatch_hooks.h"
#include "runtime/core/gte_precision.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/kernel_bless.h"
#include "runtime/core/load_accel.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_abi.h"
#include "runtime/core/psx_bios_registry.h"
#include "runtime/core/psx_cpu_timing.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_threads.h"
#include "runtime/core/traps.h"
#include "runtime/exec/autocompile.h"
#include "runtime/exec/bios_rom_dispatch.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/func_override.h"
#include "runtime/exec/overlay_loader.h"
#include "runtime/exec/overlay_posix.h"
#include "runtime/exec/overlay_shadow.h"
#include "runtime/exec/precise_slice.h"


namespace {

// Upper limit for a BIOS image, inclusive: 0x800000 is 8,388,608 bytes.
constexpr uint32_t kImageReadMax = 0x800000;
constexpr size_t kCachePathMax = 1400;
constexpr size_t kMkdirPathMax = 1200;
constexpr size_t kCommandMax = 6143;
constexpr size_t kLineMax = 1023;
constexpr size_t kReportedLineMax = 199;

// A null callback means nobody is listening; bm_progress and bm_report_line test for it before
// doing anything.
PsxBiosModuleProgressFn s_progress = nullptr;
void* s_progress_ctx = nullptr;
char s_last_message[512];

// Keeps the text in s_last_message, cut to 511 characters, and prints that same copy. Failures
// reported through bm_fail do not pass here, so they leave the last message as it was.
void bm_note(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(s_last_message, sizeof s_last_message, fmt, ap);
  va_end(ap);
  std::printf("psx_bios_module: %s\n", s_last_message);
  std::fflush(stdout);
}

// Returns null in every case so that a caller can write the message and leave in one return
// statement. A null or zero-sized buffer drops the text but still gives the null result.
const PsxBiosBackend* bm_fail(char* err, size_t err_size, const char* fmt, ...) {
  if (err && err_size > 0) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(err, err_size, fmt, ap);
    va_end(ap);
  }
  return nullptr;
}

void bm_progress(const char* text, float fraction) {
  if (s_progress) s_progress(s_progress_ctx, text, fraction);
}

// stat follows symbolic links, so a link to a regular file passes, while a directory or a dangling
// link does not.
bool bm_regular_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whole file, 1 to 8 MiB; its CRC-32 and size.
bool bm_read_identity(const char* path, uint32_t* crc, uint32_t* size) {
  if (!path) return false;
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  bool ok = std::fseek(f, 0, SEEK_END) == 0;
  const long len = ok ? std::ftell(f) : -1;
  // ftell at the end gives the length, so the position has to go back to the start before the
  // read. An empty file, or one a single byte over kImageReadMax, is refused before any memory is
  // reserved.
  ok = ok && len >= 1 && len <= static_cast<long>(kImageReadMax) && std::fseek(f, 0, SEEK_SET) == 0;
  std::vector<uint8_t> data;
  if (ok) {
    data.resize(static_cast<size_t>(len));
    ok = std::fread(data.data(), 1, data.size(), f) == data.size();
  }
  std::fclose(f);
  // The outputs are written only after a complete read; on failure the caller's values stay
  // untouched.
  if (!ok) return false;
  *crc = crc32_compute(data.data(), data.size());
  *size = static_cast<uint32_t>(len);
  return true;
}

// Filled by bm_probe and turned into the build command by psx_bios_module_acquire. The compiler
// field is either "gcc" or "tcc"; system_cc stays empty unless compiler.txt names an existing
// file.
struct BmToolchain {
  std::string dir, python, script, generator, tcc, system_cc;
  bool tcc_present = false;
  const char* compiler = "tcc";
};

// First line of compiler.txt with trailing CR, LF and spaces cut; kept only for a regular file.
std::string bm_compiler_txt(const std::string& dir) {
  std::FILE* f = std::fopen((dir + "/compiler.txt").c_str(), "r");
  if (!f) return {};
  char line[1024];
  std::string text;
  if (std::fgets(line, sizeof line, f)) text = line;
  std::fclose(f);
  // The newline goes first so that a carriage return before it becomes the last character and the
  // loop can reach it: "/usr/bin/gcc \r\n" becomes "/usr/bin/gcc \r", then "/usr/bin/gcc".
  const size_t nl = text.find('\n');
  if (nl != std::string::npos) text.resize(nl);
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return (!text.empty() && bm_regular_file(text)) ? text : std::string();
}

// Python, the build script and the generator must all be present whichever compiler is used. The
// paths are filled in even when the result is false, so only a true result makes them usable.
bool bm_probe(const char* program_dir, BmToolchain* tc) {
  if (!program_dir || !*program_dir) return false;
  tc->dir = std::string(program_dir) + "/overlay_toolchain";
  tc->python = tc->dir + "/python/bin/python3";
  tc->script = tc->dir + "/bios_module_build.py";
  tc->generator = tc->dir + "/tessivane-bios";
  tc->tcc = tc->dir + "/tcc/tcc";
  if (!bm_regular_file(tc->python) || !bm_regular_file(tc->script) || !bm_regular_file(tc->generator)) return false;
  tc->tcc_present = bm_regular_file(tc->tcc);
  tc->system_cc = bm_compiler_txt(tc->dir);
  // A system compiler is preferred, found either through compiler.txt or by the autocompile check.
  // In the second case system_cc is empty and the build command carries no compiler path. The tcc
  // under the toolchain directory is the fallback, and without it the probe fails.
  if (!tc->system_cc.empty() || autocompile_toolchain_available()) {
    tc->compiler = "gcc";
    return true;
  }
  tc->compiler = "tcc";
  return tc->tcc_present;
}

// Creates each directory above the file, outermost first, since mkdir makes one level at a time:
// "/a/b/c.so" gives "/a", then "/a/b". Results are ignored because existing levels fail
// harmlessly; a directory that is really missing shows up later as a failed build. Starting at
// index 1 skips the root slash.
void bm_make_parents(const std::string& path) {
  if (path.size() >= kMkdirPathMax) return;
  for (size_t i = 1; i < path.size(); ++i)
    if (path[i] == '/' || path[i] == '\\') ::mkdir(path.substr(0, i).c_str(), 0755);
}

// Progress fraction and text for one build-output line (already stripped of leading spaces).
void bm_report_line(const char* line) {
  if (!s_progress) return;
  char cut[kReportedLineMax + 1];
  size_t n = std::strlen(line);
  while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) --n;
  if (n > kReportedLineMax) n = kReportedLineMax;
  std::memcpy(cut, line, n);
  cut[n] = '\0';
  // The prefixes are the builder's output protocol, so a change to its wording must be matched
  // here. A line with no known prefix is passed on as text with fraction -1, which is outside the
  // 0 to 1 range and marks no known position.
  auto starts = [&](const char* p) { return std::strncmp(line, p, std::strlen(p)) == 0; };
  if (starts("dump:")) bm_progress(cut, 0.05f);
  else if (starts("emit:")) bm_progress("Recompiling your BIOS image\xE2\x80\xA6", 0.15f);
  else if (starts("compile:")) bm_progress("Compiling the BIOS backend (this is the long step)\xE2\x80\xA6", 0.30f);
  else if (starts("self-check:")) bm_progress("Checking the built backend\xE2\x80\xA6", 0.90f);
  else if (starts("PSX_BIOS_MODULE_PUBLISHED")) bm_progress("BIOS backend ready.", 1.0f);
  else bm_progress(cut, -1.0f);
}

// Runs the build command; its exit code, or -1 for a failed start or a child ended by a signal.
int bm_run_build(const std::string& cmd) {
  // popen runs the command through the shell and captures its standard output only. The calling
  // thread stays in this loop until the builder closes that output, and progress callbacks run on
  // the same thread.
  std::FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return -1;
  char line[kLineMax + 1];
  while (std::fgets(line, sizeof line, p)) {
    std::fputs(line, stdout);
    const size_t len = std::strlen(line);
    // A line longer than the buffer arrives in pieces of up to 1023 characters. Each piece gets
    // its own line break in the log and is reported separately.
    if (len == 0 || line[len - 1] != '\n') std::fputc('\n', stdout);
    const char* s = line;
    while (*s == ' ') ++s;
    // Blank lines and those with the opcode text below are still echoed to the log; they are only
    // kept from the progress callback.
    if (*s == '\0' || *s == '\n' || (*s == '\r' && s[1] == '\n')) continue;
    if (std::strstr(s, "opcode 0x2F")) continue;
    bm_report_line(s);
  }
  std::fflush(stdout);
  // pclose waits for the child and returns a wait status, not an exit code: exit code 2 has to be
  // extracted with WEXITSTATUS. A child killed by a signal has no exit code, hence -1.
  const int status = ::pclose(p);
  if (status == -1 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace

// CRC and size must both match a row. The CRC also becomes part of the cache file name, so
// changing one here makes an existing module for that row unreachable.
const PsxKnownBiosImage psx_known_bios_images[kPsxKnownBiosImageCount] = {
    {"SCPH1001", "SCPH-1001", 0x37157331u, kPsxBiosModuleImageSize},
    {"SCPH5500", "SCPH-5500", 0xFF3EEB8Cu, kPsxBiosModuleImageSize},
    {"SCPH5501", "SCPH-5501", 0x8D8CB7E4u, kPsxBiosModuleImageSize},
    {"SCPH5552", "SCPH-5552", 0xD786F0B9u, kPsxBiosModuleImageSize},
};

// The result points into the static table and must not be freed; null means the image is not
// recognised.
const char* psx_bios_module_known_id(uint32_t crc, uint32_t size) {
  for (const PsxKnownBiosImage& k : psx_known_bios_images)
    if (k.crc32 == crc && k.size == size) return k.model;
  return nullptr;
}

const char* psx_bios_module_known_stem(uint32_t crc, uint32_t size) {
  for (const PsxKnownBiosImage& k : psx_known_bios_images)
    if (k.crc32 == crc && k.size == size) return k.image_id;
  return nullptr;
}

// The ABI number and codegen hash are part of the directory, so a host with different values looks
// elsewhere instead of finding an incompatible module. The f0 part corresponds to the "--flavor 0"
// build argument. For CRC 0xFF3EEB8C the name ends in "_FF3EEB8C.so".
int psx_bios_module_cache_path(const char* program_dir, const char* stem, uint32_t crc, char* buf, size_t size) {
  if (!program_dir || !stem || !buf || size == 0) return 0;
  const int n = std::snprintf(buf, size, "%s/cache/bios/%s/bm%d_%08x_f%d/%s_%08X.so", program_dir,
                              overlay_loader_arch_abi(), static_cast<int>(PSX_BIOS_MODULE_ABI),
                              PSX_BIOS_MODULE_CODEGEN_HASH, 0, stem, crc);
  // snprintf returns the length without the terminator, so a result equal to the buffer size
  // already means the path was cut. The buffer may then hold a partial path that must not be used.
  return (n >= 0 && static_cast<size_t>(n) < size) ? 1 : 0;
}

// Tells whether a build could be attempted; it looks at files and compiler availability without
// running anything.
int psx_bios_module_supported(const char* program_dir) {
  BmToolchain tc;
  return psx_bios_bundled() != nullptr && program_dir && *program_dir && bm_probe(program_dir, &tc) ? 1 : 0;
}

// Reads the whole image to identify it, then checks only that the cache file exists. The library
// is not opened, so loading can still reject a module counted as cached here.
int psx_bios_module_is_cached(const char* bios_path, const char* program_dir) {
  uint32_t crc = 0, size = 0;
  if (!bm_read_identity(bios_path, &crc, &size)) return 0;
  const char* stem = psx_bios_module_known_stem(crc, size);
  char path[kCachePathMax];
  if (!stem || !psx_bios_module_cache_path(program_dir, stem, crc, path, sizeof path)) return 0;
  return bm_regular_file(path) ? 1 : 0;
}

namespace {

// A module's dispatch of `target` and its probe at `address` (the second word is the module's own and
// is not kept) reach the debug traces as the dispatcher's would, while a client traces entries.
void bm_trace_dispatch(CPUState* cpu, uint32_t target) {
  if (psx_dispatch_hook_up(kDispatchHookTrace)) [[unlikely]]
    guest_trace_entry(cpu, target, 0);
}
void bm_log_probe(uint32_t address, uint32_t) {
  // A probe comes without CPU state, so the trace receives a null CPU pointer and must accept one.
  if (psx_dispatch_hook_up(kDispatchHookTrace)) [[unlikely]]
    guest_trace_entry(nullptr, address, 0);
}
// A module asks for a plug-in guest function through whichever table is installed when it asks.
int bm_mod_guest_function(CPUState* cpu, uint32_t number) { return guest_hooks().dispatch_guest_function(cpu, number); }

}  // namespace

// The slots are untyped and hold two kinds of pointer: functions, cast to void*, and addresses of
// host variables. Variables go by address so that the module sees later changes, such as a hook
// installed after loading. Slot indices are shared with generated code and must keep their meaning
// within one ABI number.
void psx_bios_module_fill_callbacks(PsxBiosModuleCallbacks* t) {
  if (!t) return;
  t->size = sizeof(PsxBiosModuleCallbacks);
  t->reserved = 0;
  void** s = t->slots;
  s[PSX_BIOS_CB_ARITH_OVERFLOW] = reinterpret_cast<void*>(&psx_arith_overflow);
  s[PSX_BIOS_CB_BREAK] = reinterpret_cast<void*>(&psx_break);
  s[PSX_BIOS_CB_UNALIGNED_ACCESS] = reinterpret_cast<void*>(&psx_unaligned_access);
  s[PSX_BIOS_CB_RFE_ESCAPE_CHECK] = reinterpret_cast<void*>(&psx_rfe_escape_check);
  // ROM addresses too: a module without native code for its ROM has the interpreter run it.
  s[PSX_BIOS_CB_DIRTY_RAM_DISPATCH] = reinterpret_cast<void*>(&psx_bios_interp_dispatch);
  s[PSX_BIOS_CB_DIRTY_RAM_IS_DIRTY] = reinterpret_cast<void*>(&dirty_ram_is_dirty);
  s[PSX_BIOS_CB_TEXT_NATIVE_OK] = reinterpret_cast<void*>(&dirty_ram_text_native_ok);
  s[PSX_BIOS_CB_KERNEL_BLESS_DISPATCHABLE] = reinterpret_cast<void*>(&psx_kernel_bless_dispatchable);
  s[PSX_BIOS_CB_GAME_ADDRESS_IN_TEXT] = reinterpret_cast<void*>(&psx_game_address_in_text);
  s[PSX_BIOS_CB_GAME_STARTED] = reinterpret_cast<void*>(&fntrace_is_game_started);
  s[PSX_BIOS_CB_FNTRACE_RECORD] = reinterpret_cast<void*>(&fntrace_record);
  s[PSX_BIOS_CB_TRACE_DISPATCH] = reinterpret_cast<void*>(&bm_trace_dispatch);
  s[PSX_BIOS_CB_LOG_PROBE] = reinterpret_cast<void*>(&bm_log_probe);
  s[PSX_BIOS_CB_SEGMENT_MISS] = reinterpret_cast<void*>(&psx_segment_miss_record_kind);
  s[PSX_BIOS_CB_HLE_HOOK] = &g_psx_bios_hle_hook;
  s[PSX_BIOS_CB_DISPATCH_DEPTH] = &g_psx_dispatch_depth;
  s[PSX_BIOS_CB_STATIC_HITS] = &g_dispatch_static_hits;
  s[PSX_BIOS_CB_CURRENT_FUNC] = &g_debug_current_func_addr;
  s[PSX_BIOS_CB_BAIL_FLATTENED] = &g_psx_bail_flattened;
  s[PSX_BIOS_CB_RAM_MASK] = &g_psx_ram_mask;
  s[PSX_BIOS_CB_FRAME_COUNT] = &s_frame_count;
  s[PSX_BIOS_CB_MOD_GUEST_FUNCTIONS] = &g_psx_mod_guest_functions;
  s[PSX_BIOS_CB_MOD_DISPATCH_GUEST_FUNCTION] = reinterpret_cast<void*>(&bm_mod_guest_function);
  s[PSX_BIOS_CB_FUNC_OVERRIDE_HOOK] = &g_psx_func_override_hook;
}

const PsxBiosBackend* psx_bios_module_load(const char* module_path, char* err, size_t err_size) {
  if (!module_path || !bm_regular_file(module_path)) return bm_fail(err, err_size, "module file missing");
  // The loader's message gets its own buffer because it is then formatted into err, and vsnprintf
  // must not read from the buffer it writes.
  char open_err[512] = "";
  void* h = psx_overlay_posix_library_open(module_path, open_err, sizeof open_err);
  if (!h) return bm_fail(err, err_size, "%s", open_err);
  using AbiFn = uint32_t (*)();
  using InitFn = int (*)(PsxOverlayCallbacks*, PsxBiosModuleCallbacks*);
  using BackendFn = const PsxBiosBackend* (*)();
  auto abi = reinterpret_cast<AbiFn>(psx_overlay_posix_library_symbol(h, "psx_bios_module_abi"));
  auto hash = reinterpret_cast<AbiFn>(psx_overlay_posix_library_symbol(h, "psx_bios_module_codegen_hash"));
  auto init = reinterpret_cast<InitFn>(psx_overlay_posix_library_symbol(h, "psx_bios_module_init"));
  auto backend_fn = reinterpret_cast<BackendFn>(psx_overlay_posix_library_symbol(h, "psx_bios_module_backend"));
  if (!abi || !hash || !init || !backend_fn) {
    psx_overlay_posix_library_close(h);
    return bm_fail(err, err_size, "not a BIOS module (exports missing)");
  }
  const uint32_t module_abi = abi();
  // The version checks come before init, which is the first call to receive the tables: a module
  // built for another layout would read the wrong slots.
  if (module_abi != PSX_BIOS_MODULE_ABI) {
    psx_overlay_posix_library_close(h);
    return bm_fail(err, err_size, "ABI tag %08x != host %08x", module_abi, PSX_BIOS_MODULE_ABI);
  }
  const uint32_t module_hash = hash();
  if (module_hash != PSX_BIOS_MODULE_CODEGEN_HASH) {
    psx_overlay_posix_library_close(h);
    return bm_fail(err, err_size, "codegen hash %08x != host %08x", module_hash, PSX_BIOS_MODULE_CODEGEN_HASH);
  }
  // This table lives on the stack, so init has to copy what it needs; a pointer kept to it would
  // dangle once loading returns.
  PsxBiosModuleCallbacks table;
  psx_bios_module_fill_callbacks(&table);
  if (init(overlay_loader_callbacks(), &table) == 0) {
    psx_overlay_posix_library_close(h);
    return bm_fail(err, err_size, "module init refused the callback tables");
  }
  const PsxBiosBackend* b = backend_fn();
  // Only these members are required. The kernel tables and is_entry may be null, so their users
  // must check them.
  if (!b || !b->identity || !b->dispatch || !b->dispatch_call) {
    psx_overlay_posix_library_close(h);
    return bm_fail(err, err_size, "module descriptor incomplete");
  }
  // Registration comes last so that every failure before it can close the library without leaving
  // the registry a pointer into unloaded code. On success the handle is deliberately left open,
  // because the descriptor's functions must stay mapped.
  if (!psx_bios_register(b)) {
    psx_overlay_posix_library_close(h);
    return bm_fail(err, err_size, "backend registry full");
  }
  bm_note("loaded %s (%s, CRC %08X)", module_path, b->identity->image_id ? b->identity->image_id : "?",
          b->identity->crc32);
  return b;
}

// Tries the cheapest source first and returns the first back-end that works; null comes with a
// reason in err. When a build is needed the call blocks until it ends. With build_allowed zero,
// only an already registered or cached module can be returned.
const PsxBiosBackend* psx_bios_module_acquire(const char* bios_path, const char* program_dir, int build_allowed,
                                              char* err, size_t err_size) {
  if (!psx_bios_bundled()) return bm_fail(err, err_size, "no bundled backend (setup host)");
  uint32_t crc = 0, size = 0;
  if (!bm_read_identity(bios_path, &crc, &size)) return bm_fail(err, err_size, "cannot read the BIOS file");
  const char* stem = psx_bios_module_known_stem(crc, size);
  if (!stem) return bm_fail(err, err_size, "no shipped profile matches this image (size/CRC)");
  // A recognised image's model names it in the registry; the identity must still match.
  if (const PsxBiosBackend* b = psx_bios_find(psx_bios_module_known_id(crc, size)))
    if (b->identity->crc32 == crc && b->identity->size == kPsxBiosModuleImageSize) return b;
  char cache[kCachePathMax];
  if (!program_dir || !psx_bios_module_cache_path(program_dir, stem, crc, cache, sizeof cache))
    return bm_fail(err, err_size, "cache path too long");
  if (bm_regular_file(cache)) {
    // A rejected cache file is not yet a failure of the whole call, so its reason goes to the log
    // and not to err.
    char load_err[512] = "";
    if (const PsxBiosBackend* b = psx_bios_module_load(cache, load_err, sizeof load_err)) return b;
    bm_note("cached module %s rejected: %s (rebuilding)", cache, load_err);
    // Removing the rejected file also makes the check after the build meaningful: a file found
    // there must be a new one. It is removed even when building is not allowed.
    std::remove(cache);
  }
  if (!build_allowed) return bm_fail(err, err_size, "not built yet");
  BmToolchain tc;
  if (!*program_dir || !bm_probe(program_dir, &tc))
    return bm_fail(err, err_size, "no overlay toolchain beside the executable (or no compiler)");
  bm_make_parents(cache);

  // The command goes through a shell, so paths are quoted to keep spaces and special characters
  // within one argument. The stem and compiler name stay bare because they come from the fixed
  // table and two literals.
  std::string cmd = shell_quote(tc.python) + " " + shell_quote(tc.script) + " --dump " + shell_quote(bios_path) +
                    " --toolchain " + shell_quote(tc.dir) + " --stem " + stem + " --out " + shell_quote(cache) +
                    " --flavor 0 --arch-abi " + shell_quote(overlay_loader_arch_abi()) + " --compiler " + tc.compiler;
  if (std::strcmp(tc.compiler, "tcc") == 0) cmd += " --tcc " + shell_quote(tc.tcc);
  else if (!tc.system_cc.empty()) cmd += " --gcc " + shell_quote(tc.system_cc);
  if (cmd.size() > kCommandMax) return bm_fail(err, err_size, "build command too long");

  bm_note("building %s backend from %s with %s (one-time; this can take a while)", stem, bios_path, tc.compiler);
  bm_progress("Starting the BIOS build\xE2\x80\xA6", 0.02f);
  std::printf("psx_bios_module: %s\n", cmd.c_str());
  std::fflush(stdout);
  const int code = bm_run_build(cmd);
  // A shell that cannot find the program exits with 127, while -1 is bm_run_build's own value for
  // a failed start or a signal.
  if (code != 0) return bm_fail(err, err_size, "bios_module_build.py exited %d (see log above)", code);
  if (!bm_regular_file(cache)) return bm_fail(err, err_size, "builder reported success but wrote no module");
  char load_err[512] = "";
  const PsxBiosBackend* b = psx_bios_module_load(cache, load_err, sizeof load_err);
  // The progress text may already have reached 1.0 by now, since that follows the builder's
  // output; only this load decides whether the back-end is usable. A module rejected here stays on
  // disk and is tried, then removed, by the next call.
  if (!b) return bm_fail(err, err_size, "freshly built module rejected: %s", load_err);
  return b;
}

// The context is stored as given and passed back on every report, so it must stay valid until
// another call replaces it. A null function turns reports off.
void psx_bios_module_set_progress(PsxBiosModuleProgressFn fn, void* context) {
  s_progress = fn;
  s_progress_ctx = context;
}

// Returns the shared buffer itself, so the text changes with the next note; copy it to keep it. It
// is empty before the first note.
const char* psx_bios_module_last_message() { return s_last_message; }
