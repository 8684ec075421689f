// Shared by the game.toml block readers; not part of the configuration API.
#pragma once

#include <string>

#include <toml.hpp>

#include "config/config_loader.h"

namespace TessivaneV4 {

struct GameTomlContext {
    const toml::value& root;
    std::string path;  // absolute path of game.toml, the "{}: " prefix of messages
    std::filesystem::path project_root;
};

// [widescreen] with its cull, bg2d, backdrop and dome tables.
void game_toml_read_widescreen(const GameTomlContext& ctx, GameConfig& cfg);
// [localization], [runtime], [tamblor_timing], [timing].
void game_toml_read_runtime(const GameTomlContext& ctx, RuntimeConfig& rc);
// [video] into the runtime record.
void game_toml_read_video(const GameTomlContext& ctx, RuntimeConfig& rc);
// [launcher], [audio], [controller], then [draw_distance], the [quality] guard and [mod_immediate].
void game_toml_read_tail(const GameTomlContext& ctx, GameConfig& cfg);

// Physical guest address: KUSEG, KSEG0 and KSEG1 forms of one address are one site.
inline uint32_t phys_addr(uint32_t addr) { return addr & 0x1FFFFFFFu; }

}  // namespace TessivaneV4
