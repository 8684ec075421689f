// game.toml [video]: the title's own picture settings.
#include <climits>
#include <cmath>

#include "config/config_loader_internal.h"
#include "config/config_paths.h"
#include "config/setting_values.h"
#include "config/toml_read.h"

namespace TessivaneV4 {

namespace {

// Pairs a spelling with the code stored in the record. Codes may repeat, for aliases, and need not
// be consecutive or positive.
struct EnumName {
    const char* name;
    int32_t code;
};

// Integer key within [lo, hi] (tested unsigned, so negatives fail); "<text>: <value>" otherwise.
int32_t video_int(const toml::value& t, const char* key, int32_t fallback, uint64_t lo, uint64_t hi, const char* text) {
    // The fallback skips the range check, which window_width relies on: its 0 lies outside
    // 640..7680, so it can only mean that the key is absent. A negative value turns into a huge
    // unsigned one and fails against hi.
    if (!toml_has(t, key)) return fallback;
    const int64_t v = toml::find<int64_t>(t, key);
    if (static_cast<uint64_t>(v) < lo || static_cast<uint64_t>(v) > hi) config_fail("{}: {}", text, v);
    return static_cast<int32_t>(v);
}

// 0, or within [lo, hi].
int32_t video_int_or_zero(const toml::value& t, const char* key, uint64_t lo, uint64_t hi, const char* text) {
    if (!toml_has(t, key)) return 0;
    const int64_t v = toml::find<int64_t>(t, key);
    // Zero is let through before the range test, so with 240..8640 both 0 and 240 pass but 1..239
    // fail. An absent key also gives 0, so the record does not show which of the two happened.
    if (v != 0 && (static_cast<uint64_t>(v) < lo || static_cast<uint64_t>(v) > hi)) config_fail("{}: {}", text, v);
    return static_cast<int32_t>(v);
}

// The table size N is deduced, so adding a spelling needs no count. Matching is exact and
// case-sensitive, and the first match wins. Without a match both paths end in config_fail, which
// must not return, as no value follows it; with_value selects whether the rejected text is
// appended.
template <size_t N>
int32_t video_enum(const toml::value& t, const char* key, int32_t fallback, const EnumName (&names)[N],
                   const char* text, bool with_value = true) {
    if (!toml_has(t, key)) return fallback;
    const std::string s = toml::find<std::string>(t, key);
    for (const EnumName& n : names)
        if (s == n.name) return n.code;
    if (with_value) config_fail("{}: {}", text, s);
    config_fail("{}", text);
}

// Text goes through psx_ir_parse, and its result -2 is refused unless allow_auto is set; integers
// must be 2..8640 and are stored as they are. Booleans, floats and tables leave ok false and get
// the same message. The fallback is returned unchecked, which lets internal_resolution default to
// 0 although a written integer 0 fails.
int32_t video_resolution(const toml::value& t, const char* key, int32_t fallback, bool allow_auto, const char* text) {
    if (!toml_has(t, key)) return fallback;
    const toml::value& v = t.at(key);
    int code = 0;
    bool ok = false;
    if (v.is_string()) {
        ok = psx_ir_parse(v.as_string().str.c_str(), &code) && (allow_auto || code != -2);
    } else if (v.is_integer()) {
        const int64_t n = v.as_integer();
        ok = static_cast<uint64_t>(n) >= 2 && static_cast<uint64_t>(n) <= 8640;
        code = static_cast<int>(n);
    }
    if (!ok) config_fail("{}", text);
    return code;
}

// Inclusive range; NaN fails.
double video_number(const toml::value& t, const char* key, double fallback, double lo, double hi, const char* text) {
    if (!toml_has(t, key)) return fallback;
    const double v = toml_number(t, key);
    if (!(v >= lo && v <= hi)) config_fail("{}: {}", text, v);
    return v;
}

// Keeps the low 32 bits and does no range check, so a value with bit 31 set fits the signed
// member: 0x80010000 is stored as -2147418112, the same bit pattern. An absent key gives 0.
int32_t low32(const toml::value& t, const char* key) {
    return static_cast<int32_t>(static_cast<uint32_t>(toml_opt<int64_t>(t, key, 0)));
}

}  // namespace

// With no [video] table the record stays as it was; with one, even an empty one, the defaults
// passed to toml_opt and the helpers overwrite it. Keys guarded by toml_has write only when
// present, so their initial values in the record remain.
void game_toml_read_video(const GameTomlContext& ctx, RuntimeConfig& rc) {
    if (!toml_has(ctx.root, "video")) return;
    const toml::value& t = ctx.root.at("video");
    auto& v = rc.video;
    v.supersampling = video_int(t, "supersampling", 1, 1, 32, "[video] supersampling out of range (1..32)");
    // Tells a written 8 from the default 8, since the stored margin is the same in both cases.
    v.has_depth24_trailing_margin = toml_has(t, "depth24_trailing_margin");
    v.depth24_trailing_margin =
        video_int(t, "depth24_trailing_margin", 8, 0, 64, "[video] depth24_trailing_margin out of range (0..64)");
    v.fmv_crop_to_picture = toml_opt<bool>(t, "fmv_crop_to_picture", false);
    v.internal_resolution = video_resolution(t, "internal_resolution", 0, true,
                                             "[video] internal_resolution must be 1x..32x, native, 720p, 1080p, 1440p, "
                                             "4k, 5k, 8k, display, auto, or a number of lines");
    v.dynamic_resolution = toml_opt<bool>(t, "dynamic_resolution", false);
    // allow_auto is off here, in line with the message, which does not list auto.
    v.dynamic_resolution_min = video_resolution(t, "dynamic_resolution_min", 720, false,
                                                "[video] dynamic_resolution_min must be 1x..32x, native, 720p, 1080p, "
                                                "1440p, 4k, 5k, 8k, display, or a number of lines");
    v.resolution_reference_lines = video_int(t, "resolution_reference_lines", 240, 120, 1024,
                                             "[video] resolution_reference_lines out of range (120..1024)");
    v.match_display_max_lines = video_int_or_zero(t, "match_display_max_lines", 240, 8640,
                                                  "[video] match_display_max_lines must be 0 (no cap) or 240..8640");
    v.supersample_disable_at_lines = video_int_or_zero(t, "supersample_disable_at_lines", 240, 8640,
                                                       "[video] supersample_disable_at_lines must be 0 or 240..8640");
    v.window_width = video_int(t, "window_width", 0, 640, 7680, "[video] window_width out of range (640..7680)");
    v.antialiasing = toml_opt<bool>(t, "antialiasing", true);
    static const EnumName kAa[] = {{"off", 0}, {"fxaa", 1}, {"fxaa_hq", 2}};
    v.antialiasing_mode =
        video_enum(t, "antialiasing_mode", 0, kAa, "[video] antialiasing_mode must be \"off\", \"fxaa\" or \"fxaa_hq\"");
    v.bloom = static_cast<float>(video_number(t, "bloom", 0.0, 0.0, 2.0, "[video] bloom out of range (0.0..2.0)"));
    const std::string shader = toml_opt<std::string>(t, "post_shader", "");
    // A relative shader path is resolved against the project root, not the working folder; an
    // empty or absent key leaves post_shader as it was.
    if (!shader.empty()) v.post_shader = host_resolve(ctx.project_root, shader);
    const double supersample =
        video_number(t, "supersample", 1.0, 1.0, 4.0, "[video] supersample out of range (1.0..4.0)");
    // Stored in thousandths, rounded to nearest by adding 0.5 before truncation: 1.5 becomes 1500
    // and 1.2346 becomes 1235. The result lies in 1000..4000.
    v.supersample = static_cast<int32_t>(1000.0 * supersample + 0.5);
    // Here xbr is 3 and no name maps to 2; in kFmv below the same 3 stands for bicubic, so the
    // codes of the two settings are not interchangeable.
    static const EnumName kTex[] = {{"nearest", 0}, {"bilinear", 1}, {"xbr", 3}};
    v.texture_filtering = video_enum(t, "texture_filtering", 0, kTex,
                                     "[video] texture_filtering must be \"nearest\", \"bilinear\" or \"xbr\"");
    static const EnumName kFmv[] = {{"nearest", 0}, {"bilinear", 1}, {"sharp", 2}, {"bicubic", 3}};
    v.fmv_filter = video_enum(t, "fmv_filter", 0, kFmv,
                              "[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\"");
    static const EnumName kRenderer[] = {{"software", 0}, {"opengl", 1}, {"vulkan", 2}};
    v.renderer =
        video_enum(t, "renderer", 1, kRenderer, "[video] renderer must be \"software\", \"opengl\" or \"vulkan\"");
    v.offer_vulkan = toml_opt<bool>(t, "offer_vulkan", false);
    v.geometry_correction = toml_opt<bool>(t, "geometry_correction", false);
    v.perspective_texturing = toml_opt<bool>(t, "perspective_texturing", false);
    v.pgxp_cpu_mode = toml_opt<bool>(t, "pgxp_cpu_mode", false);
    // No range is checked here: the number toml_number returns is stored, and the flag records
    // that the key was given.
    if (toml_has(t, "pgxp_tolerance")) {
        v.pgxp_tolerance = toml_number(t, "pgxp_tolerance");
        v.has_pgxp_tolerance = true;
    }
    if (toml_has(t, "pgxp_position_fallback")) {
        v.pgxp_position_fallback = toml::find<bool>(t, "pgxp_position_fallback");
        v.has_pgxp_position_fallback = true;
    }
    v.pgxp_preserve_projection = toml_opt<bool>(t, "pgxp_preserve_projection", false);
    v.fmv_chroma_smoothing = toml_opt<bool>(t, "fmv_chroma_smoothing", false);
    static const EnumName kLod[] = {{"off", 0}, {"mipmap", 1}};
    v.texture_lod = video_enum(t, "texture_lod", 0, kLod, "[video] texture_lod must be \"off\" or \"mipmap\"");
    v.anisotropic_filtering =
        video_int(t, "anisotropic_filtering", 1, 1, 16, "[video] anisotropic_filtering must be 1..16");
    v.accurate_blending = toml_opt<bool>(t, "accurate_blending", true);
    // The spelling scaled is an alias of on that the message does not list; both store 1, which is
    // also the default.
    static const EnumName kDither[] = {{"off", 0}, {"on", 1}, {"scaled", 1}, {"fine", 2}};
    v.dithering = video_enum(t, "dithering", 1, kDither, "[video] dithering must be \"on\", \"fine\" or \"off\"");
    v.pgxp_depth_buffer = toml_opt<bool>(t, "pgxp_depth_buffer", false);
    v.pgxp_color_correction = toml_opt<bool>(t, "pgxp_color_correction", false);
    if (toml_has(t, "pgxp_depth_threshold")) v.pgxp_depth_threshold = toml_number(t, "pgxp_depth_threshold");
    static const EnumName kSeam[] = {{"off", 0}, {"fine", 1}, {"wide", 2}};
    v.pgxp_seam = video_enum(t, "pgxp_seam", 0, kSeam, "[video] pgxp_seam must be \"off\", \"fine\" or \"wide\"", false);
    v.pgxp_mod_only = toml_opt<bool>(t, "pgxp_mod_only", false);
    static const EnumName kCrt[] = {{"raw", 0}, {"crt", 1}, {"composite", 2}, {"trinitron", 3}};
    v.crt_filter =
        video_enum(t, "crt_filter", 0, kCrt, "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\"");
    v.scanlines = toml_opt<bool>(t, "scanlines", false);
    if (toml_has(t, "scanline_strength")) {
        const double s = toml_number(t, "scanline_strength");
        // Clamped, not refused: -0.5 becomes 0 and 1.7 becomes 1, unlike bloom, where a value
        // outside its range goes to config_fail.
        v.scanline_strength = s < 0.0 ? 0.0 : (s > 1.0 ? 1.0 : s);
    }
    v.auto_skip_fmv = toml_opt<bool>(t, "auto_skip_fmv", false);
    v.offer_skip_fmv = toml_opt<bool>(t, "offer_skip_fmv", true);
    v.fmv_skip_total_table = low32(t, "fmv_skip_total_table");
    v.fmv_skip_movie_id = low32(t, "fmv_skip_movie_id");
    v.fmv_skip_end_total = low32(t, "fmv_skip_end_total");
    v.fmv_skip_no_xa = toml_opt<bool>(t, "fmv_skip_no_xa", false);
    if (toml_has(t, "fmv_skip_no_xa_hold")) {
        const int64_t hold = toml::find<int64_t>(t, "fmv_skip_no_xa_hold");
        if (static_cast<uint64_t>(hold) < 4 || static_cast<uint64_t>(hold) > 3600)
            config_fail("[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks");
        v.fmv_skip_no_xa_hold = static_cast<int32_t>(hold);
    }
    v.low_latency_input = toml_opt<bool>(t, "low_latency_input", true);
    v.texture_window_batching = toml_opt<bool>(t, "texture_window_batching", false);
    v.render_thread = toml_opt<bool>(t, "render_thread", false);
    v.offer_render_pipeline = toml_opt<bool>(t, "offer_render_pipeline", true);
    v.present_thread = toml_opt<bool>(t, "present_thread", false);
    v.frame_generation = toml_opt<bool>(t, "frame_generation", false);
    static const EnumName kFg[] = {{"redraw", 0}, {"reprojection", 1}};
    v.frame_generation_method = video_enum(t, "frame_generation_method", 0, kFg,
                                           "[video] frame_generation_method must be \"redraw\"|\"reprojection\"");
    // Aliases share a code, so vsync equals on and immediate equals off. With -1 and 2 also in
    // use, the stored value cannot be treated as a plain on/off flag.
    static const EnumName kVsync[] = {{"on", 1}, {"vsync", 1}, {"off", 0}, {"immediate", 0}, {"adaptive", -1}, {"vrr", 2}};
    v.vsync = video_enum(t, "vsync", 1, kVsync, "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\"|\"vrr\"");
    v.frame_interpolation = toml_opt<bool>(t, "frame_interpolation", false);
    if (toml_has(t, "frame_interpolation_fps")) {
        const int64_t fps = toml::find<int64_t>(t, "frame_interpolation_fps");
        // Rates beyond the 32-bit member are refused rather than wrapped.
        if (fps != 0 && (fps < 90 || fps > INT32_MAX))
            config_fail("[video] frame_interpolation_fps must be 0 (display) or >= 90");
        // The value is 0 or 90..2147483647 at this point, so the narrowing keeps it exactly.
        v.frame_interpolation_fps = static_cast<int32_t>(fps);
    }
    v.offer_frame_interpolation = toml_opt<bool>(t, "offer_frame_interpolation", true);
    if (toml_has(t, "aspect_ratio")) {
        const std::string ar = toml::find<std::string>(t, "aspect_ratio");
        // Both halves of the ratio are written through the pointers; with the key absent, the
        // record keeps the pair it held.
        if (!parse_aspect_ratio(ar, &v.aspect_ratio[0], &v.aspect_ratio[1]))
            config_fail("[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. "
                        "\"4:3\", \"16:9\"): {}",
                        ar);
    }
}

}  // namespace TessivaneV4
