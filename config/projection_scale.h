// The field-of-view scale a game's configuration asks for: [video] fov_scale of a game.toml.
#pragma once

// 1.0 without a [video] fov_scale; a value that is not a number in (0, 8], or a file that does not
// parse, gives 1.0 with one line on stderr.
double psx_projection_scale_load_config(const char* game_toml_path);
