// What the save-state service tells the host and asks of it: refusals and results of slot requests,
// a load that replaced the machine (through a slot, rewind or the self-check's reload), and the disc
// a slot needs mounted before it loads. The host installs its table at machine set-up; until then,
// and in the service's own tests, the idle host shows nothing and swaps no disc.
#pragma once

#include <cstdint>

struct SavestateHost {
  uint32_t size;  // sizeof(SavestateHost): a table of another size is refused
  void (*refused)(int is_load, int slot, const char* message);
  void (*notify)(int is_load, int slot, int ok);
  void (*loaded)();
  // A snapshot was loaded behind the frame loop's back (its pacing and presentation start over).
  void (*rb_snap_loaded)();
  // 1 when disc `disc` (1-based) is in the drive for the load; else 0 with the reason in `message`.
  int (*mount_disc)(int disc, char* message, uint32_t size);
  void (*mount_result)(int disc, int ok);
};
// Installs `host` (null: the idle host); 0, keeping the installed one, when its size differs.
int savestate_host_install(const SavestateHost* host);

// The service's calls, answered by the installed host.
void savestate_host_refused(int is_load, int slot, const char* message);
void savestate_host_notify(int is_load, int slot, int ok);
void savestate_host_loaded();
void savestate_host_rb_snap_loaded();
int savestate_host_mount_disc(int disc, char* message, uint32_t size);
void savestate_host_mount_result(int disc, int ok);
