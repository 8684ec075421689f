// The game's front cover, fetched on request by disc serial from a public cover collection through
// the system's curl (run as a child, HTTPS only), checked to be a picture of sensible size and put in
// place atomically, on one background job so the launcher keeps drawing. Results are small codes
// with fixed texts (launcher_cover_state_text).
#pragma once

#include <cstddef>
#include <string>

// The collection's root ("https://.../", chosen at configure time, empty when none was): the cover of
// a serial is the root + "covers/default/<serial>.jpg". Without a root every fetch fails (code 4).
// The answer is a copy: a tool or test may replace the root (null brings back the configured one).
std::string launcher_cover_base_url();
void launcher_cover_set_base_url(const char* url);
// How many 50 ms checks a curl run gets before it is killed (601, about 30 s); tests shorten it.
void launcher_cover_set_wait_checks(int checks);

// A download step: 0 downloaded (HTTP 200), 1 the server answered 404, 2 any other failure, 3 no
// download tool.
using LauncherCoverFetchFn = int (*)(void* user, const char* url, const char* out_path);

// "ABCD-12345" from abcd12345, ABCD_123.45, ...; 1 when valid (out holds 11 bytes).
int launcher_cover_serial(const char* text, char* out);
int launcher_cover_url(const char* serial, char* out, size_t capacity);
int launcher_cover_tool_available();
// 1 when the file is a PNG or JPEG of 1 KiB..8 MiB and 64..4096 pixels a side; the size goes to the
// outputs (set to 0 first; either may be null).
int launcher_cover_check_file(const char* path, int* width, int* height);
int launcher_cover_fetch_curl(void* user, const char* url, const char* out_path);
// The whole fetch on the calling thread: a result code 2..8; `serial_out` (11 bytes or null) gets the
// serial whose cover was saved.
int launcher_cover_fetch_sync(const char* const* serials, int count, const char* destination,
                              LauncherCoverFetchFn fetch, void* user, char* serial_out);
// The background job: 1 when started; 0 for a bad destination, a job already running or no thread.
int launcher_cover_job_start(const char* const* serials, int count, const char* destination,
                             LauncherCoverFetchFn fetch, void* user);
// 0 no job yet, 1 running, else the finished job's code (serial_out: 16 bytes or null).
int launcher_cover_job_poll(char* serial_out);
// 1 exactly once after each finished job.
int launcher_cover_job_take_finished();
const char* launcher_cover_state_text(int code);
