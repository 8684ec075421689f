// Which retail BIOS dump the generator gets: the one staged in the setup wizard, one recorded in a
// bios.cfg, one found by its expected name near the project or the product, or one kept in the
// shared per-user BIOS folder; and the copy kept there so that the next game finds it. Without one
// the generator works without a retail BIOS and the product uses HomeBIOS.
//
// The expected image, its file names, search folders and the shared folder are the host's
// (host/bios_selection.h). Unreadable files, folders and bios.cfg lines count as absent.
#pragma once

#include <string>

// A regular file of exactly the expected size whose CRC-32 is the expected image's.
int retail_bios_file_ok_c(const char* path);
// A retail image in the shared folder (first under the expected names, then any entry other than
// dot names and ".part" files), as an absolute path.
int shared_bios_find(std::string* out);
// Copies the staged BIOS into the shared folder under the expected label, through a ".part" name,
// when it is the retail image and the folder holds none yet.
void shared_bios_store();
// The BIOS for generate, first hit wins: the staged one (restaged absolute); bios.cfg's line in the
// project root, beside the product, in the working directory; nothing after an explicit wizard
// choice or when a bios.cfg exists there (its file gone); a retail image found near the project
// root or the product (each and five of its parents, in the search folders) or in the shared folder,
// which is then adopted (staged and written as bios.cfg). 0 with out empty when none.
int resolve_bios_arg(std::string* out);
