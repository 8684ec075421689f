// The memory-card service the launcher's card manager works through (`KeshLauncherCCardService`,
// version 1): one draft per card slot, edited in memory; a card file changes only on Save or Save As,
// after the draft passed the directory check and the file's current content was copied into both
// backup folders and read back. Backups are named "<card name>-<CRC-32 of the content>.mcd", so an
// existing backup of the same content is verified and reused. The two backup folders must be on
// distinct devices; they are kept for the process, so every manager run after the first finds them.
// Save As publishes a new file and never replaces one. UI thread only.
#pragma once

#include "launcher/launcher_interface.h"

// The table the host puts into the game information; never null.
const KeshLauncherCCardService* psx_card_service_table();

// Forgets the backup folders (tests).
void psx_card_service_reset_backups();
