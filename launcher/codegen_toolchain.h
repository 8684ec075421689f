// The tools generating and building need: a Python interpreter for the generator, and native build
// tools. The system toolchain is whatever the search path offers (what the launcher's readiness and
// toolchain jobs and every build check); the portable toolchain is a folder of its own (bin/ with
// cmake, clang and ld.lld, and ostrevo-toolchain.json at its root) found through variables, a pointer
// file in the project and per-user cache folders, which the self-check reports on.
//
// Tool checks start the tool with "--version" from an argument vector, output discarded. Searches
// fail quietly; only the ensure job has messages.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "launcher/tessivane_codegen_host.h"

extern std::string g_python;          // a path or a bare name, at most 511 bytes
extern std::string g_cmake;           // "cmake" once the readiness check found it
extern std::string g_toolchain_bin;   // the portable toolchain's bin folder, empty when not found
extern std::string g_tc_repair_note;  // nothing fills it here

// 1 when an executable file `name` lies in a folder of PATH; out gets the bare name.
int find_on_path(const char* name, std::string* out);
// 1 when `program --version` exits with status 0.
int cmake_path_runs(const char* program);
// OSTREVO_PYTHON, then PYTHON, when it names a regular file; else python3, then python, on PATH.
int find_python(std::string* out);

// The system toolchain: python3 (or python), ninja, cc/gcc/clang and c++/g++/clang++ on PATH, each
// running.
int host_system_toolchain_ready();
// 0 without a project root; else cmake on PATH runs and the system toolchain is ready.
int host_toolchain_is_ready();
// The toolchain job: reports "Checking native build tools…" and answers as the readiness check,
// with a message when it fails. The int and text arguments are not read.
int host_ensure_toolchain_with_progress(int unused, const char* unused_text, char* error, size_t error_size,
                                        CodegenProgressFn progress, void* user);
// The repair note, or null when empty.
const char* host_toolchain_repair_note();
// No updates are offered: both texts emptied, 0.
int host_toolchain_update_available(char* out, size_t out_size, char* out2, size_t out2_size);

// The portable bin folder into g_toolchain_bin, first hit wins: the bin the generator last reported;
// OSTREVO_TOOLCHAIN_DIR, TESSIVANE_TOOLCHAIN_DIR (the reported folder first), TOOLCHAIN_DIR,
// QRV_TOOLCHAIN_DIR searched as folders; the first line of toolchain/.tessivane-bin in the project;
// the cache bases.
int resolve_toolchain_bin();
// folder/bin when it holds cmake, else the first entry (directory order, dot names skipped) whose
// bin holds cmake.
int resolve_toolchain_bin_under(const char* folder, std::string* out);
int toolchain_bin_has_cmake(const char* folder);
// OSTREVO_TOOLCHAIN_CACHE; OSTREVO_DATA_HOME/toolchains/cmake-clang-v1; <root>/toolchain;
// XDG_DATA_HOME/{ostrevo,tessivane}/toolchains/cmake-clang-v1;
// HOME/.local/share/{ostrevo,tessivane}/toolchains/cmake-clang-v1; duplicates dropped. The count.
int collect_toolchain_cache_bases(std::vector<std::string>* list);
// Each cache base's latest/, offline/ and itself, searched as folders; the hit into g_toolchain_bin.
int resolve_shared_toolchain_cache();

// Where a scratch file `name` goes: ".<name>" in the project's toolchain folder when that is the
// writable cache (TESSIVANE_TOOLCHAIN_READONLY off, no other cache named, not a symbolic link);
// otherwise in a private folder made with mkdtemp under TMPDIR (or /tmp), shared by the calls that
// pass the same `temp_folder`, which the caller removes when it is not empty.
int toolchain_scratch_file(std::string* out, const char* name, std::string* temp_folder);
// Whether `installed` satisfies `minimum`: dot-separated decimal components compared from the left
// (a leading v before a digit skipped); a longer installed version passes, a longer minimum fails.
int toolchain_version_satisfies(const char* installed, const char* minimum);
// The portable toolchain is complete, new enough (OSTREVO_TOOLCHAIN_MIN_VERSION, default 1.0.14;
// "0", "off" or "none" skip it) and links a program with clang and lld.
int host_portable_toolchain_ready();
