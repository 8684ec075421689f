// What the mod runtime calls of other parts and of the host (idle for test programs in
// host/tests/fakes/idle/).
#pragma once

#include <cstdint>
#include <string>

#include "mods/mod_packages.h"

namespace TessivaneV4 {
// True when the HD texture pack folder of the feature validates (answered from the cache unless
// `refresh`); else false with `error`. mods/mod_texture_packs.cpp.
bool texture_install_check(const std::string& package, const std::string& feature, std::string* error, bool refresh);
}  // namespace TessivaneV4

// Render passes' projection captures are render/pass/projection_capture.h's (whether a local view is
// being drawn is render/pass/render_pass.h's; the widescreen engine's manual view anchor is
// gpu/gpu_ws_layers.h's).
