// Background compilation of native shards: one external compile command at a time in a child
// process (own process group, nice 10), its output watched on a thread of its own, the result line
// read back, a shard-cache rescan when the run ends, exponential back-off after failures.
//
// Emulator thread: configure, request, poll, shutdown, status. The watch thread only streams output
// under the output lock and publishes the end of the run through the state word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t kAutocompileCmdMax = 8191;
constexpr int kAutocompileFailClassMax = 8;

enum : int { kAutocompileIdle = 0, kAutocompileRunning = 1, kAutocompileDone = 2 };

struct PsxCodeProvider {
  const char* name;
  int (*configured)();
  int (*request)();
  int (*busy)();
  void (*poll)();
};

void autocompile_set_cache_paths(const char* cache_dir, const char* captures_path);
void autocompile_configure(const char* cmd, const char* cwd);
int autocompile_check_toolchain_hash(const char* toolchain_dir, uint32_t expected_hash);
int autocompile_toolchain_available();
int autocompile_configured();
int autocompile_busy();
int autocompile_request();
void autocompile_poll_main();
void autocompile_shutdown();
const char* autocompile_degraded_reason();
void autocompile_status_json(char* buf, int size);
int autocompile_report_json(char* buf, int size);
void code_provider_init(const char* backend_name, int gcc_toolchain_present);
PsxCodeProvider* code_provider_active();

// "PSX_SHARD_RESULT ok=%u failed=%u skipped=%u" with optional key=digits tokens; 1 when valid.
int shard_result_values(const char* line, unsigned* ok, unsigned* failed, unsigned* skipped);
// Milliseconds of back-off after n consecutive failures (n >= 1).
uint64_t autocompile_backoff_ms(uint32_t n);

// One POSIX shell word that reaches the program unchanged whatever it holds.
std::string shell_quote(const std::string& text);
