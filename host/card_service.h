// The memory-card service the launcher's card manager works through (`KeshLauncherCCardService`,
// version 1): one draft per card slot, edited in memory; a card file changes only on Save or Save As,
// after the draft passed the directory check and the file's current content was copied into both
// backup folders and read back. Backups are named "<card name>-<CRC-32 of the content>.<the card's
// extension>", so an existing backup of the same content is verified and reused. The two backup folders
// must be two different folders (any drive); they are kept for the process and, through the settings
// file, between runs (psx_card_service_restore_backups at start, psx_card_service_backup_folder at the
// end). KESH_CARD_OP_SKIP_BACKUPS, confirmed, is the player's choice to save this instance's cards
// without backups; choosing a folder afterwards asks for backups again.
// Save As publishes a new file and never replaces one. UI thread only.
#pragma once

#include <string>

#include "state/launcher_interface.h"

// The table the host puts into the game information; never null.
const KeshLauncherCCardService* psx_card_service_table();

// The backup folders saved from an earlier run: each kept only while it is still a writable folder
// and the two are different folders; otherwise that one is left to be chosen again.
void psx_card_service_restore_backups(const std::string& primary, const std::string& secondary);
// The chosen backup folder: 0 primary, 1 secondary; empty when none.
std::string psx_card_service_backup_folder(int which);

// Forgets the backup folders (tests).
void psx_card_service_reset_backups();
