// Regional builds: a package holding several executables, one per regional release of the disc,
// names each with the identity of its disc in "regional-launch.toml". Without that catalog all of
// this is off. The last accepted choice is kept in "europe-selection.toml" beside the catalog.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace TessivaneV4::regional {

struct Profile {
  std::string id;      // the disc's boot serial
  std::string sha256;  // of the disc image's data file, lower-case hex
  int64_t size = 0;    // of the data file
  std::filesystem::path backend;  // canonical path of the executable for this disc
};

// Reads the catalog found in the executable's folder or up to three folders above; a missing
// catalog leaves no profiles. Throws std::runtime_error on a broken catalog.
void load(const char* argv0);
// -1: the start goes on; otherwise the status with which main ends at once.
int startup(int argc, char** argv);
// The profile whose disc is at `disc` (and whose backend exists, when required).
std::optional<Profile> identify(const std::string& disc, bool require_backend);
// Writes the selection record; throws on failure.
void remember(const Profile& profile, const std::string& disc);
// 0: no catalog, or the disc is this executable's (remembered); 1: another build's; -1: unknown.
int picked(const std::string& disc);

// Whether a regional catalog with profiles is loaded, and the folder of this regional executable.
bool profiles_loaded();
std::filesystem::path executable_folder();
// The disc this executable was started for; empty when none.
std::string selected_disc();
// Handed to the launcher to lock its disc choice.
bool disc_selection_locked();
const std::vector<Profile>& profiles();

}  // namespace TessivaneV4::regional
