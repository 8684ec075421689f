// The tables through which the layers below reach the session and the app: installed once the
// machine is set up, before it runs (machine_setup_devices), so the program and the tools answer
// the machine alike.
#pragma once

// The machine port (runtime/core/machine_port.h): the safe-point polls in the order they run (save
// and load requests, the netplay snapshot, the self-check, rewind), the session's answers and the
// debug server's hooks; the mod runtime's guest hooks and the translator's dispatch note
// (runtime/core/guest_hooks.h); the GPU's hardware renderer tables (gpu/gpu_render.h) and its
// observer (gpu/gpu_observer.h); the replay session's and the save-state service's host
// (state/replay_host.h, state/savestate_host.h); the OpenGL presents' pacing and screenshot answers
// (render/gl/gl_present_host.h). The plug-ins' host (mods/mod_host.h) comes earlier, before the mod
// runtime starts (mod_host_setters_install).
void host_ports_install();
