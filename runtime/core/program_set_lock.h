// The program-set lock: keeps two processes from running programs of one game out of the same
// folder at once, since they share its memory cards. An advisory flock on "<folder>/.program-set.lock",
// held until the process ends. Emulator thread only; guards against other processes only.
#pragma once

// 1 locked (or already held by this process), 0 held by another process, -1 error (bad path, the
// file cannot be opened or locked).
int psx_program_set_lock_acquire(const char* folder);
