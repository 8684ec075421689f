// The program's own enhancements as plug-ins of the mod packages shipped beside it: activation
// callbacks that read their feature's options and hand them to the subsystem that does the work, and
// option-changed callbacks for the four whose options take effect while the game runs. The host
// registers them by id (host/builtin_plugins.cpp).
#pragma once

void builtin_fast_loading_activate();
void builtin_cd_speed_activate();
void builtin_debug_server_activate();
void builtin_pgxp_activate();
void builtin_bezel_activate();
void builtin_8mb_ram_activate();
void builtin_hd_textures_activate();
void builtin_crt_filter_activate();
void builtin_image_filtering_activate();
void builtin_enhanced_audio_activate();
void builtin_rewind_activate();
void builtin_internal_resolution_activate();
void post_request();
// Option-changed callbacks ignore the option and value: they re-request the whole group and return
// the live applier's result.
int builtin_crt_filter_option_changed(const char* option, const char* value);
int builtin_image_filtering_option_changed(const char* option, const char* value);
int builtin_internal_resolution_option_changed(const char* option, const char* value);
int post_changed(const char* option, const char* value);
