// The launcher's mod provider table over the mod session (the launcher's mod screens reach mods only
// through it).
#pragma once

struct KeshLauncherCModProvider;

namespace TessivaneV4 {
// One process-wide table (36 slots) that lives for the whole run; never null.
KeshLauncherCModProvider* mod_runtime_launcher_provider();
}  // namespace TessivaneV4
