// The setup jobs the launcher runs on its setup-job thread, and that the
// headless prepare calls directly: generate the game and BIOS sources from the
// user's disc, build the product (plain, with profile-guided optimisation on
// the game's movies, or the diagnostic product), each through the code
// generator's command line. Around them: the generate stamp, the note that
// breaks a Generate loop and the refused-disc marker the disc verifier reports.
//
// Every job returns 1 on success, or 0 with one line in the error buffer;
// nothing is undone.
#pragma once

#include <cstddef>
#include <string>

#include "launcher/tessivane_codegen_host.h"
#include "state/launcher_interface.h"

// Output: the disc path.
int host_prepare_generate(const char *disc, char *out, size_t out_size,
                          char *error, size_t error_size,
                          CodegenProgressFn progress, void *user);
// Disc optional; output: the product path.
int host_rebuild_game(const char *disc, char *out, size_t out_size, char *error,
                      size_t error_size, CodegenProgressFn progress,
                      void *user);
// Disc required; output: the product path.
int host_pgo_optimize(const char *disc, char *out, size_t out_size, char *error,
                      size_t error_size, CodegenProgressFn progress,
                      void *user);
// The common build routine: plain, PGO or diagnostic.
int host_rebuild_game_ex(const char *disc, int pgo, int diagnostic, char *out,
                         size_t out_size, char *error, size_t error_size,
                         CodegenProgressFn progress, void *user);

// The disc verifier the wrapper calls (the host's); null: the wrapper answers
// 0.
typedef int (*CodegenDiscVerifyFn)(const char *path,
                                   KeshLauncherCDiscVerify *out);
void codegen_set_inner_disc_verify(CodegenDiscVerifyFn fn);
CodegenDiscVerifyFn codegen_inner_disc_verify();
// The inner verifier's answer; a disc the generator refused (either kind of
// slash) becomes verdict 3 with a disc note, another disc forgets the refusal.
int host_disc_verify(const char *path, KeshLauncherCDiscVerify *out);
// The refused disc, empty when none (under codegen_host_lock()).
std::string codegen_refused_disc();

// When a Generate succeeded within six hours yet the sources are still missing:
// the note saying what is missing (also printed on stderr); else null. The text
// lives until the next call.
const char *host_loop_breaker_note();
// Removes ".tessivane_last_generate" from the project root.
void host_clear_generate_stamp();
