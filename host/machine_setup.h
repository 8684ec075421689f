// The emulated console built around a chosen BIOS image and disc: memory and the timeline, the
// devices, the CD-ROM drive and its roster, the memory cards, then the guest CPU record. The program
// and the developer tools set the machine up through these calls, in this order.
#pragma once

#include "input/memcard.h"
#include "runtime/core/cpu_state.h"

struct MachineSetupInputs {
  const char* bios_path = nullptr;           // handed to memory_init (a bad image ends the process)
  const uint8_t* bios_image = nullptr;       // its first 512 KiB already read (bios_take_known_image), or null
  const char* disc_path = nullptr;           // null: the game boots with an empty drive
  const char* const* disc_roster = nullptr;  // the launch disc list, in order
  int disc_count = 0;
  int selected_disc = 1;             // 1-based; used when the mounted image is not in the roster
  int renderer_backend = 0;          // what the renderer request answered (0 = software)
  bool enhanced_audio = false;       // the SPU float shadow
  // Run right after gpu_init, before the other devices: the run's video and enhancement settings;
  // the answer replaces `enhanced_audio`. Null: nothing is composed.
  bool (*compose_settings)(const void* context) = nullptr;
  // Run once the devices are up, before sound: the local player and the emulated pad (the pad port
  // is ready after sio_init). Null: the pad keeps its power-on state. Gets `compose_context`.
  void (*local_player)(const void* context) = nullptr;
  const void* compose_context = nullptr;
  const char* memcard_dir = nullptr;  // null: each card names its own file
  MemcardSlotConfig cards[2] = {{nullptr, 0}, {nullptr, 0}};
  // A debug server will listen: the drive's register trace records from power-on (its first record is
  // the reset), where otherwise only a server started later or a route capture's stream turns it on.
  bool debug_server = false;
};

enum MachineSetupStatus {
  kMachineReady = 0,
  kMachineDiscNotMounted = 1,  // a disc path was given but the drive has no disc after cdrom_init
};

// Memory, timeline, devices, CD-ROM (with its exception probe and roster; a set of several discs
// gets the mod runtime's mounted-disc resolver) and the memory cards.
// Stops at the CD-ROM step when the disc could not be mounted; the caller refuses the start.
MachineSetupStatus machine_setup_devices(const MachineSetupInputs& in);

// The guest CPU record from zero, at the BIOS reset vector with the bootstrap vectors, wired to the
// bus, the instruction cache reset and the status and cause registers shared with the devices.
void machine_setup_cpu(CPUState* cpu);

// A texture-pack folder for the run, after the machine is set up, as the texture-pack plug-in does:
// replacements on, dumping as asked. False with the reason on standard error.
bool machine_setup_texture_pack(const char* folder, bool dump);
// Ends the texture-pack session (dumps flushed) before the process exits.
void machine_texture_pack_end();
