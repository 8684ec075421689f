// game.toml: the game's configuration, read once at start-up into one plain record.
//
// load_game_config either returns a complete record or throws (configuration errors are
// std::runtime_error with the texts of config/toml_read.h's style; TOML type and missing-key
// errors are the library's own). Members are named by their game.toml key path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "config/netplay_disc_expect.h"

namespace TessivaneV4 {

// One word to replace in the game's code. In a loaded config the id is not empty and is unique,
// the address is a multiple of 4, and no two patches share a physical address.
struct RecompilerPatch {
    std::string id;
    uint32_t address = 0;  // as written (not masked)
    // The loader stores this word and the replacement without comparing either with the
    // executable.
    uint32_t expected = 0;
    uint32_t replacement = 0;
    std::string note;
};

// Several site types here have the same fields. Keeping them as distinct types lets the compiler
// refuse a site pushed into the wrong list.
struct WidescreenSignedBoundSite {
    uint32_t address = 0;
    uint32_t expected = 0;
};

struct WidescreenMaskedRejectSite {
    uint32_t address = 0, expected = 0, reject_mask = 0;
};

struct WidescreenPackedXSite {
    uint32_t address = 0, expected = 0;
};

struct WidescreenCullKeepSite {
    uint32_t address = 0, expected = 0, result = 0;
};

// The default kind of 0 is neither of the two listed shapes, so kind has to be set before the
// record means anything. The three vectors are sized separately, and an index valid in one is not
// bound by this type to be valid in another.
struct WidescreenSxyCullSite {
    uint32_t kind = 0;  // 3 "tri", 4 "quad"
    std::vector<uint32_t> fold_addresses, fold_expected, vertex_regs;
    uint32_t consumer_address = 0, consumer_expected = 0;
};

struct WidescreenCullScaleSite {
    uint32_t address = 0, expected = 0;
    // The default equals the code for "rs", so an operand that was never set looks the same as
    // "rs".
    uint32_t operand = 0;  // 0 "rs", 1 "rt"
    int32_t half_extent = 0;
};

struct WidescreenAngleSite {
    uint32_t address = 0, expected = 0;
};

struct WidescreenAspectConeSite {
    uint32_t address = 0, expected = 0;
    int32_t cosine_threshold = 0;
    // The order is x, z, y, the same as forward_offsets in the aspect_cone group, which also has
    // register fields with these names.
    int32_t object_reg = 0, x_reg = 0, z_reg = 0, y_reg = 0;
    // Starts true, so a site has the guard unless it is switched off explicitly.
    bool queue_guard = true;
};

struct DrawDistanceClampSite {
    uint32_t address = 0, expected = 0;
    // Usable values of reg are 1 to 31, as draw_distance_clamp_reads requires. The default of 0 is
    // the MIPS register that always reads as zero, so it marks an unfilled site.
    int32_t reg = 0, max = 0;
};

// mod_immediate_site_error judges a site and returns an empty string for a valid one, so a
// non-empty result is the failure case.
struct ModImmediateSite {
    uint32_t address = 0, expected = 0, group = 0;
    // Sixteen bits is the width of a MIPS immediate field. These are bit patterns, so a signed -1
    // is held as 0xFFFF.
    std::vector<uint16_t> values;
};

// Settings for the running game, held inside GameConfig and handed on its own to the runtime and
// video readers. Where a field has a has_ partner, the flag tells a supplied value from the
// initial one; read the flag first, because the initial value is often a plausible setting.
struct RuntimeConfig {
    struct LanguageOption {
        std::string code, label;
    };
    struct WarmCdRoute {
        uint32_t arm_lba = 0;
        std::vector<uint32_t> lbas;
        // Belongs to this route and starts at 32, unlike the runtime field of the same name, which
        // starts at 0 and has a has_ flag.
        uint32_t instant_max_per_frame = 32;
    };
    struct GuestCycleScaleGatePred {
        // The starting mask of 0xFFFFFFFF keeps all bits of a four-byte value, in line with the
        // starting size of 4.
        uint32_t addr = 0, size = 4, mask = 0xFFFFFFFF, value = 0;
    };

    struct {
        std::string language = "en";
        std::vector<LanguageOption> languages;
    } localization;

    struct {
        // With this flag false, the 0 in debug_port is only the initial value and not a chosen
        // port.
        bool has_debug_port = false;
        uint16_t debug_port = 0;
        bool has_window_title = false;
        std::string window_title;
        bool has_controller = false;
        std::string controller;  // "digital" or "dualshock"
        bool has_memcard_dir = false;
        std::filesystem::path memcard_dir;
        bool has_disc_speed = false;
        std::string disc_speed;
        bool has_instant_max_per_frame = false;
        uint32_t instant_max_per_frame = 0;
        std::vector<WarmCdRoute> warm_cd_routes;
        bool fast_boot = false, homebios = true, bios_hle = true, bios_hle_keep_intro = false;
        bool hide_hidden_mod_features = false, hle_scheduler = true, overlay_cache = false;
        bool overlay_capture_history = false;
        std::string overlay_capture_persist_dir;
        // The flag beside turbo_loads matters because false is also its default: only
        // has_turbo_loads can separate an explicit "off" from silence.
        bool turbo_loads = false, has_turbo_loads = false, fast_loading_optout = false;
        bool offer_turbo_loads = false, has_offer_turbo_loads = false, turbo_audio_sink = false;
        bool idle_skip = false, idle_skip_store_counters = false;
        std::vector<uint32_t> idle_skip_store_counter_sites;
        bool has_overlay_autocompile_cmd = false;
        std::string overlay_autocompile_cmd;
        bool has_overlay_autocompile_cmd_tcc = false;
        std::string overlay_autocompile_cmd_tcc;
        std::string overlay_backend;
        bool has_overlay_region_floor = false;
        uint32_t overlay_region_floor = 0;  // as written, segment bits kept
        std::vector<uint32_t> overlay_native_block;
    } runtime;

    struct {
        // The defaults below also describe a stock setup, so they alone could not show whether the
        // block was given.
        bool present = false;
        std::string mode = "stock";
        int32_t extra_early = 0, extra_late = 0;
    } tamblor_timing;

    // Enumerations as signed codes; resolutions as resolution codes (see setting_values.h).
    struct {
        int32_t supersampling = 1;
        int32_t depth24_trailing_margin = 8;
        bool has_depth24_trailing_margin = false;
        bool fmv_crop_to_picture = false;
        int32_t internal_resolution = 0;
        bool dynamic_resolution = false;
        int32_t dynamic_resolution_min = 720;
        int32_t resolution_reference_lines = 240;
        int32_t match_display_max_lines = 0;
        int32_t supersample_disable_at_lines = 0;
        int32_t window_width = 0;
        bool antialiasing = true;
        // Separate from the antialiasing flag above: by default that flag is true while this mode
        // is 0, so neither can be worked out from the other.
        int32_t antialiasing_mode = 0;  // 0 off, 1 fxaa, 2 fxaa_hq
        float bloom = 0.0f;
        std::filesystem::path post_shader;
        // Fixed-point, so 1000 means 1.0 and 1500 would mean 1.5. Do not mix it up with
        // supersampling above, a plain integer that starts at 1.
        int32_t supersample = 1000;     // thousandths
        // Code 2 is not in the list, so a simple 0 to 3 range test would let through a value
        // without a meaning here.
        int32_t texture_filtering = 0;  // 0 nearest, 1 bilinear, 3 xbr
        int32_t fmv_filter = 0;         // 0 nearest, 1 bilinear, 2 sharp, 3 bicubic
        int32_t renderer = 1;           // 0 software, 1 opengl, 2 vulkan
        bool geometry_correction = false, perspective_texturing = false, pgxp_cpu_mode = false;
        double pgxp_tolerance = 0.5;
        bool has_pgxp_tolerance = false;
        bool pgxp_position_fallback = true, has_pgxp_position_fallback = false;
        bool pgxp_preserve_projection = false, pgxp_depth_buffer = false, fmv_chroma_smoothing = false;
        int32_t texture_lod = 0;  // 0 off, 1 mipmap
        int32_t anisotropic_filtering = 1;
        bool accurate_blending = true;
        int32_t dithering = 1;  // 0 off, 1 on, 2 fine
        bool pgxp_color_correction = false;
        int32_t pgxp_seam = 0;  // 0 off, 1 fine, 2 wide
        double pgxp_depth_threshold = 4096.0;
        bool pgxp_mod_only = false, offer_vulkan = false, offer_render_pipeline = true;
        bool texture_window_batching = false, render_thread = false, frame_generation = false;
        int32_t frame_generation_method = 0;  // 0 redraw, 1 reprojection
        bool present_thread = false, low_latency_input = true;
        // Not a boolean: a nonzero test is also true for -1 and 2, so code that means plain "on"
        // has to compare with 1.
        int32_t vsync = 1;  // 1 on, 0 off, -1 adaptive, 2 vrr
        bool frame_interpolation = false;
        int32_t frame_interpolation_fps = 0;
        bool offer_frame_interpolation = true;
        int32_t crt_filter = 0;  // 0 raw, 1 crt, 2 composite, 3 trinitron
        bool scanlines = false;
        double scanline_strength = 0.5;
        bool auto_skip_fmv = false, offer_skip_fmv = true;
        int32_t fmv_skip_total_table = 0, fmv_skip_movie_id = 0, fmv_skip_end_total = 0;
        bool fmv_skip_no_xa = false;
        int32_t fmv_skip_no_xa_hold = 4;  // VBlanks
        // Width first, then height: 16:9 would be {16, 9}.
        int32_t aspect_ratio[2] = {4, 3};
    } video;

    struct {
        bool quick_controls = false;
    } launcher;

    struct {
        uint32_t guest_cycle_scale = 1;
        bool guest_cycle_scale_gated = false, guest_cycle_scale_batch = false;
        std::vector<GuestCycleScaleGatePred> guest_cycle_scale_gate;
    } timing;

    struct {
        int32_t buffer_ms = 180;
        bool spu_hq = false;
    } audio;

    struct {
        // A single flag stands beside both mode fields, while each device string has a flag of its
        // own.
        bool has_pad_mode = false;
        int32_t p1_mode = 1, p2_mode = 1;  // 1 analog, 2 digital
        bool has_p1_device = false, has_p2_device = false;
        std::string p1_device, p2_device;
        bool lock_mode = false, lock_device = false;
        bool has_deadzone = false;
        int32_t deadzone = 0;
        bool has_multitap_port = false;
        int32_t multitap_port = 1;
        std::string direct_shortcut, direct_shortcut_button;
        bool select_shortcuts = true;
        bool experimental_jogcon_force_feedback = false, experimental_jogcon_force_feedback_invert = false;
        // Both multitap values start true, so the flags are what separates a configured "on" from
        // the default.
        bool has_multitap_analog = false, multitap_analog = true;
        bool has_multitap = false, multitap = true;
        bool legacy_pad_config = false;
        bool has_anti_deadzone = false;
        int32_t anti_deadzone = 0;
    } controller;
};

// The whole configuration as plain values. Its strings, paths and vectors own their contents, so
// the record can be kept after the parsed TOML tree is gone. The checks live in the loader and not
// in the type, so code that builds or edits a record by hand has to keep the rules itself.
struct GameConfig {
    std::filesystem::path config_path;   // absolute
    std::filesystem::path project_root;  // absolute

    struct {
        std::string name, id, region;
        int32_t players = 1;
        std::filesystem::path exe;  // empty when not given
        // text_size is sure to be a multiple of 4 KiB only when it came from the EXE header; a
        // value written in game.toml is stored as given.
        uint32_t load_address = 0, entry_pc = 0, text_size = 0, stack_base = 0;
        std::vector<std::filesystem::path> discs;
        std::vector<std::string> disc_serials;
        // Distinct and in the order written. Subtract 1 to index discs: an entry of 2 means
        // discs[1].
        std::vector<int32_t> program_discs;  // 1-based positions in discs
        bool has_disc_crc = false;
        uint32_t disc_crc = 0;
        std::string disc_sha1;  // lower case
        // Each entry is 64 lower-case hexadecimal digits. An empty list means the key was absent,
        // since the loader refuses a list written empty.
        std::vector<std::string> required_disc_sha256, required_disc_fps;
    } game;

    struct {
        NetplayDiscExpect disc;
        // Lower-cased on loading. Unlike the list of the same name in game, it may be written
        // empty, which then reads the same as leaving the key out.
        std::vector<std::string> required_disc_fps;
        // An empty string means unset. The aspect and the renderer can be non-empty only when
        // local_viewport is, so testing local_viewport alone tells whether any of this applies.
        std::string local_viewport, local_viewport_aspect, local_viewport_renderer;
        // At most 16 word-aligned addresses with distinct physical locations, kept as written. If
        // the list is not empty, the renderer is "projection".
        std::vector<uint32_t> local_viewport_width_sites;
        // There is no has_ flag: when the key is given, the values list below is never empty, so
        // test that list and not this address for 0.
        uint32_t local_viewport_state_addr = 0;
        std::vector<uint32_t> local_viewport_state_values;
        bool content_negotiation = false;
    } netplay;

    struct {
        // The first three are empty when not given; out_dir always has a value, "generated" under
        // the project root by default.
        std::filesystem::path seeds, bios_thunks, bios_config, out_dir;
        bool strict = true;
        std::string discovery = "whole-image";
        // Can be empty when a [set] file gives neither a stem nor an executable.
        std::string out_stem;
        std::vector<RecompilerPatch> patch;
        std::vector<uint32_t> mod_function_entry_funcs, mod_instruction_sites, hot_funcs;
        bool load_charge_batch = false;
        // Check load_charge_batch before using this list. A list written in the file is kept even
        // when the flag is off, and with the flag on an omitted list becomes a copy of hot_funcs.
        std::vector<uint32_t> load_charge_batch_funcs;
    } recompiler;

    RuntimeConfig runtime_config;

    struct {
        // Stays empty when the file has no [data_shards] block.
        std::vector<uint32_t> funcs;
    } data_shards;

    struct {
        struct {
            // Either all five come from the file or all stay 0. In the second case the two
            // event_horizon lists are empty too, because the loader stops before reading them.
            uint32_t func = 0, counter_addr = 0, gpustat_ptr_addr = 0, timer1_ptr_addr = 0, timer1_cache_addr = 0;
            std::vector<uint32_t> event_horizon_sites, event_horizon_extra_sites;
            bool event_horizon_any = false;
        } vsync_query;
    } load_accel;

    // First read of [video] offer_vulkan; the same value as runtime_config.video.offer_vulkan.
    struct {
        bool offer_vulkan = false;
    } video;

    struct {
        std::vector<uint32_t> sprite_tag_funcs;
        uint32_t sprite_anchor_addr = 0;
        bool hud_sprt_squash = false, auto_ui_squash = false;
        bool auto_ui_anchor = false;  // true for "in_place"
        bool auto_ui_size = false;    // true for "proportional"
        bool full_2d = false, gte_game_mode = false, precise_nclip = false;
        uint32_t gameplay_state_addr = 0;
        std::vector<uint32_t> gameplay_state_values;
        // The switches at this level do not share one default: native_wide here and offer below
        // start true, the others false.
        bool native_wide = true, nw_hud_corners = false;
        uint32_t nw_left_hud_packet_lo = 0, nw_left_hud_packet_hi = 0;
        bool nw_backdrop = false, clear_reveal = false, nw_flat_backdrop = false, nw_phase_backdrop = false;
        bool nw_textured_edges = false;
        int32_t nw_textured_edge_scale = 0;
        bool nw_full_mirror = false;
        std::vector<WidescreenSignedBoundSite> signed_x_bound;
        bool offer = true, adaptive_view = false, offer_ultrawide = false;

        struct {
            std::vector<uint32_t> bias_sites, bias_lower_sites, range_sites, a1_sites, screen_x_sites, slti_sites,
                slti_lower_sites, bltz_sites, negsub_sites, vxrange_sites, depth_sites, plane_nx_sites,
                xclip_load_sites, nclip_keep_sites, nclip_exact_sites, branch_keep_sites;
            std::vector<WidescreenCullKeepSite> keep;
            std::vector<WidescreenSxyCullSite> sxy;
            std::vector<WidescreenCullScaleSite> scale;
            std::vector<WidescreenAngleSite> angle;
            struct {
                std::vector<WidescreenAspectConeSite> sites;
                uint32_t forward_addr = 0;
                // Mind the order: index 1, offset 2, is Z, and index 2, offset 4, is Y.
                uint32_t forward_offsets[3] = {0, 2, 4};  // X, Z, Y
                int32_t object_type_offset = 0, object_reg = 0, x_reg = 0, z_reg = 0, y_reg = 0;
                int32_t hysteresis_pixels = 0, queue_reserve = 0;
                // The empty braces set all three elements of each array to 0; without them the
                // elements would be indeterminate in a default-initialised record.
                uint32_t queue_count_addrs[3] = {}, queue_capacities[3] = {}, queue_type_masks[3] = {};
            } aspect_cone;
            int32_t guard_pixels = 0, activation_guard_pixels = 0;
            // The defaults are 320 and 321 for width, 224 and 241 for height. The vectors start
            // filled, so a reader that means to replace them must assign or clear, as push_back
            // would add to these values.
            std::vector<uint32_t> screen_w_imms{0x140, 0x141}, screen_h_imms{0xE0, 0xF1};
            bool auto_screen_x = false, auto_backdrop = false;
            std::vector<uint32_t> bgez_sites, clip_edge_x_load_sites;
            uint32_t clip_edge_width = 0;
            std::vector<WidescreenMaskedRejectSite> masked_reject;
            std::vector<WidescreenPackedXSite> packed_x;
        } cull;

        struct {
            uint32_t count_site = 0, startcol_site = 0, startx_site = 0, stream_left_site = 0,
                     stream_right_site = 0, bufbase_site = 0, cap_site = 0;
            // These start with real KSEG0 addresses, unlike the site fields above, so a nonzero
            // value does not show that the file supplied it. 0x800971F8, for example, is physical
            // 0x000971F8.
            uint32_t layer_base = 0x800971F8, ring_base = 0x800A21B8, map_size_addr = 0x800CD338,
                     layer_stride_addr = 0x8008EC10;
            uint32_t ring_cols = 64, layer_count = 3, layer_struct_stride = 84, init_func = 0, packet_cap = 1000;
            uint32_t layer_begin_site = 0, layer_end_site = 0;  // where a layer's packets start and end
            uint32_t refill_site = 0;                           // where the game rebuilds its whole ring
            uint32_t host_base = 0, host_size = 0;              // host packet arena; size 0 = none
        } bg2d;

        // Guest addresses of the camera x, the level's minimum and maximum x and the byte that says a
        // camera view applies: all four or none.
        struct {
            uint32_t camera_addr = 0, min_addr = 0, max_addr = 0, active_addr = 0;
        } view;

        struct {
            std::vector<uint32_t> x_sites, unsquash_funcs;
        } backdrop;

        struct {
            std::vector<uint32_t> call_sites;
        } dome;
    } widescreen;

    struct {
        // Each entry pairs an instruction word with a register; draw_distance_clamp_reads tells
        // whether that instruction really reads it.
        std::vector<DrawDistanceClampSite> clamp;
    } draw_distance;

    struct {
        std::vector<ModImmediateSite> sites;
    } mod_immediate;
};

// May open the PS1 executable besides the config file, when the load address, entry point, text
// size or stack base is not written. The result can then change with that executable although
// game.toml stays the same.
GameConfig load_game_config(const std::filesystem::path& file);

// A file name without a final ".bin" or ".exe" (either case); otherwise unchanged.
std::string derive_out_stem(const std::string& file_name);

// True when `reg` is 1..31 and `expected` is an ALU instruction that reads it.
bool draw_distance_clamp_reads(uint32_t expected, uint32_t reg);

// Empty when the site is valid, else the first reason it is not.
std::string mod_immediate_site_error(const ModImmediateSite& site);

}  // namespace TessivaneV4
