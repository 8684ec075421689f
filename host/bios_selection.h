// The console's BIOS: what the user typed or picked turned into a file, the per-user shared BIOS
// folder, matching an image against the back-ends this build can run, the last check before
// launch, and the launcher's BIOS callbacks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "state/launcher_interface.h"

struct PsxBiosBackend;

// Whether the launcher offers Generate & rebuild here, whether HomeBIOS may be offered
// (game.toml's runtime.homebios), and the folder where BIOS modules are built and cached.
extern bool g_lnch_can_regen;
extern bool s_homebios_allowed;
extern std::filesystem::path s_bios_exe_dir;

// The build's expected image: its file label ("SCPH5552.BIN"), model, size and CRC-32.
const char* psx_expected_bios_label();
constexpr const char* kExpectedBiosModel = "SCPH-5552";
// Its file stem: the generated back-end's file and symbol names, the generator's --bios-stem.
constexpr const char* kExpectedBiosStem = "SCPH5552";
constexpr uint32_t kExpectedBiosSize = 524288;
constexpr uint32_t kExpectedBiosCrc = 0xD786F0B9u;
// The file names under which a retail dump of the expected image is looked for, in this order
// (both hand-off and setup host use the same list: Linux tells them apart).
const std::vector<std::string>& psx_retail_bios_file_names();
// The folders under a searched folder where those names are tried, in this order ("." is the
// folder itself).
const std::vector<std::string>& psx_retail_bios_search_subfolders();
// The per-user folder for a retail image: TESSIVANE_BIOS_DIR, else XDG_DATA_HOME/tessivane/bios,
// else HOME/.local/share/tessivane/bios; empty when none can be formed.
std::filesystem::path shared_bios_folder();


// (The model token and the sibling search: config/config_paths.h.)
// The file the user meant; empty for a null or empty text.
std::filesystem::path resolve_bios_path(const char* text, const char* argv0);
// Size and CRC-32 of a whole file; false when it cannot be opened or read. A file read before that
// keeps its stamp (common/file_stamp.h) is not read again.
bool bios_file_crc(const std::filesystem::path& path, uint32_t* crc, uint64_t* size);
// The 512 KiB of a BIOS image of exactly that size that bios_file_crc last read whole, handed over
// (the machine's memory takes them instead of reading the file again) while the file keeps the
// stamp it had then; null otherwise.
std::unique_ptr<uint8_t[]> bios_take_known_image(const std::filesystem::path& path);
// The registered back-end for this image (by size and CRC-32), or null; `crc` is stored once the
// whole file was read, `size` as soon as it opened.
const PsxBiosBackend* bios_backend_for_file(const std::filesystem::path& path, uint32_t* crc = nullptr,
                                            uint64_t* size = nullptr);
// Keeps a copy of an accepted retail image in the shared folder (once, under the expected label).
void store_shared_retail_bios(const std::filesystem::path& path);
// The human list of accepted images.
std::string bios_accepted_images();
// True when a back-end for the image is active afterwards; warns otherwise, naming the file and what
// is wrong with it, followed by `instead` (what the start does about it) when given.
bool validate_bios_for_launch(const std::filesystem::path& path, const char* instead = nullptr);

// The launcher's callbacks: 0 only for a null record, else 1 after filling it.
int ae_bios_verify(const char* path, KeshLauncherCBiosVerify* out);
// The launcher's setup progress form: (user, text, fraction).
using AeBiosProgressFn = KeshSetupProgressFn;
// Builds (or finds) the image's back-end module; 1 when one exists afterwards, else 0 with the
// reason in `error`. The launcher's setup-job thread.
int ae_bios_prepare(const char* path, char* error, size_t error_size, AeBiosProgressFn progress, void* user);
struct AeBiosProgressRelay {
  AeBiosProgressFn fn;
  void* user;
};
void ae_bios_prepare_progress(const AeBiosProgressRelay* relay, const char* text, float fraction);

// An information box with no parent window (SDL); host/host_message_box_info.cpp.
void host_message_box_info(const char* title, const char* text);
