// game.toml: [localization], [runtime], [tamblor_timing], [timing], [launcher], [audio],
// [controller], [draw_distance], the retired [quality] tables and [mod_immediate].
#include <climits>
#include <cstdio>
#include <set>
#include <utility>

#include "config/config_loader_internal.h"
#include "config/config_paths.h"
#include "config/setting_values.h"
#include "config/toml_read.h"

namespace TessivaneV4 {

namespace {

// The pointer refers into the parsed document, so it is valid only while root lives. Null means
// the key is absent and lets callers leave the record's existing values alone.
const toml::value* table_or_null(const toml::value& root, const char* key) {
    return toml_has(root, key) ? &root.at(key) : nullptr;
}

// Three keys can set the language and the last one read wins: language, then default here, then
// [runtime] language in read_runtime_table. A languages value that is not an array is ignored
// without an error, as are entries whose code is missing or empty.
void read_localization(const toml::value& root, RuntimeConfig& rc) {
    const toml::value* t = table_or_null(root, "localization");
    if (!t) return;
    if (toml_has(*t, "language")) rc.localization.language = toml::find<std::string>(*t, "language");
    if (toml_has(*t, "default")) rc.localization.language = toml::find<std::string>(*t, "default");
    if (!toml_has(*t, "languages") || !t->at("languages").is_array()) return;
    for (const toml::value& e : t->at("languages").as_array()) {
        if (!toml_has(e, "code")) continue;
        RuntimeConfig::LanguageOption opt;
        opt.code = toml::find<std::string>(e, "code");
        opt.label = toml_has(e, "label") ? toml::find<std::string>(e, "label") : opt.code;
        if (!opt.code.empty()) rc.localization.languages.push_back(std::move(opt));
    }
}

// Checks one route completely before appending it to routes; ctx is the table or entry name that
// starts each message. The list grows across calls, so a route is also compared with those from
// earlier calls.
void read_warm_route(const toml::value& t, const std::string& ctx, std::vector<RuntimeConfig::WarmCdRoute>& routes) {
    if (!toml_has(t, "arm_lba") || !toml_has(t, "lbas")) config_fail("{} arm_lba and lbas are required", ctx);
    RuntimeConfig::WarmCdRoute route;
    const int64_t arm = toml::find<int64_t>(t, "arm_lba");
    // The unsigned cast makes one comparison cover both ends: -1 becomes 2^64-1 and fails, while
    // 0x7FFFFFFF is the largest value accepted.
    if (static_cast<uint64_t>(arm) > 0x7FFFFFFF) config_fail("{} arm_lba out of range: {}", ctx, arm);
    route.arm_lba = static_cast<uint32_t>(arm);
    const auto lbas = toml::find<std::vector<int64_t>>(t, "lbas");
    if (lbas.empty() || lbas.size() > 64) config_fail("{} lbas must contain 1..64 entries", ctx);
    for (int64_t lba : lbas) {
        if (static_cast<uint64_t>(lba) >= 0x80000000ull) config_fail("{} LBA out of range: {}", ctx, lba);
        route.lbas.push_back(static_cast<uint32_t>(lba));
    }
    if (toml_has(t, "instant_max_per_frame")) {
        const int64_t v = toml::find<int64_t>(t, "instant_max_per_frame");
        // Subtracting 1 shifts 1..4096 to 0..4095, so 0 wraps to a huge unsigned value and fails,
        // while 4096 gives 4095 and passes.
        if (static_cast<uint64_t>(v - 1) > 4095)
            config_fail("{} instant_max_per_frame out of range (1..4096): {}", ctx, v);
        route.instant_max_per_frame = static_cast<uint32_t>(v);
    }
    // A route is identified by its arm LBA and first LBA together: arm 100 with lbas [200, 201]
    // clashes with arm 100 and [200], but not with arm 100 and [201]. Reading lbas[0] relies on
    // the non-empty check above.
    for (const auto& other : routes)
        if (other.arm_lba == route.arm_lba && other.lbas[0] == route.lbas[0])
            config_fail("{} duplicates route arm {} / first LBA {}", ctx, route.arm_lba, route.lbas[0]);
    routes.push_back(std::move(route));
}

// Judges the text by its characters and not through std::filesystem, so drive letters and
// backslashes are refused on every host. An empty string passes; it is also the default the caller
// supplies.
void check_persist_dir(const std::string& dir) {
    const char* key = "runtime.overlay_capture_persist_dir";
    if (dir.find('\0') != std::string::npos) config_fail("{} must not contain a NUL byte", key);
    const bool drive = dir.size() >= 2 && ((dir[0] >= 'a' && dir[0] <= 'z') || (dir[0] >= 'A' && dir[0] <= 'Z')) &&
                       dir[1] == ':';
    if ((!dir.empty() && (dir[0] == '/' || dir[0] == '\\')) || drive) config_fail("{} must be project-relative", key);
    size_t start = 0;
    // Walks the segments between slashes of either kind. In cache/../x the second segment is
    // exactly .. and fails, while a..b is one longer segment and passes. The <= lets the last
    // segment be empty, as after a trailing slash; start then becomes size + 1 and ends the loop.
    while (start <= dir.size()) {
        size_t end = dir.find_first_of("/\\", start);
        if (end == std::string::npos) end = dir.size();
        if (dir.compare(start, end - start, "..") == 0 && end - start == 2)
            config_fail("{} must stay inside the project", key);
        start = end + 1;
    }
}

// A has_ flag records that a key was given, so an explicit value can be told from a default. Keys
// read through toml_opt write their default whenever [runtime] exists; without that table this
// function is not run and the record keeps what it held.
void read_runtime_table(const GameTomlContext& ctx, const toml::value& t, RuntimeConfig& rc) {
    auto& r = rc.runtime;
    if (toml_has(t, "language")) rc.localization.language = toml::find<std::string>(t, "language");
    if (toml_has(t, "debug_port")) {
        const int64_t v = toml::find<int64_t>(t, "debug_port");
        if (static_cast<uint64_t>(v) > 65535) config_fail("[runtime] debug_port out of range (0..65535): {}", v);
        r.has_debug_port = true;
        r.debug_port = static_cast<uint16_t>(v);
    }
    if (toml_has(t, "window_title")) {
        r.has_window_title = true;
        r.window_title = toml::find<std::string>(t, "window_title");
    }
    if (toml_has(t, "controller")) {
        r.controller = ascii_lower(toml::find<std::string>(t, "controller"));
        if (r.controller != "digital" && r.controller != "dualshock")
            config_fail("[runtime] controller must be 'digital' or 'dualshock', got '{}'", r.controller);
        r.has_controller = true;
    }
    if (toml_has(t, "memcard_dir")) {
        r.has_memcard_dir = true;
        r.memcard_dir = host_resolve(ctx.project_root, toml::find<std::string>(t, "memcard_dir"));
    }
    if (toml_has(t, "disc_speed")) {
        r.has_disc_speed = true;
        r.disc_speed = toml::find<std::string>(t, "disc_speed");
    }
    if (toml_has(t, "instant_max_per_frame")) {
        const int64_t v = toml::find<int64_t>(t, "instant_max_per_frame");
        if (static_cast<uint64_t>(v - 1) > 4095)
            config_fail("[runtime] instant_max_per_frame out of range (1..4096): {}", v);
        r.has_instant_max_per_frame = true;
        r.instant_max_per_frame = static_cast<uint32_t>(v);
    }
    // The older single table is read before the list, so a list entry repeating its arm and first
    // LBA fails as a duplicate. Both forms may appear in one file.
    if (toml_has(t, "warm_cd_route")) {
        std::fputs("tessivane: warning: [runtime.warm_cd_route] is deprecated; use [[runtime.warm_cd_routes]]\n",
                   stderr);
        read_warm_route(t.at("warm_cd_route"), "[runtime.warm_cd_route]", r.warm_cd_routes);
    }
    if (toml_has(t, "warm_cd_routes")) {
        const toml::value& v = t.at("warm_cd_routes");
        // The order of the tests matters: as_array() is called only once the value is known to be
        // an array, since toml11 throws its own type error otherwise.
        if (!v.is_array() || v.as_array().empty() || v.as_array().size() > 16)
            config_fail("[[runtime.warm_cd_routes]] must contain 1..16 routes");
        size_t index = 0;
        for (const toml::value& e : v.as_array()) {
            if (!e.is_table()) config_fail("[[runtime.warm_cd_routes]] entries must be tables");
            read_warm_route(e, fmt::format("[[runtime.warm_cd_routes]] entry {}", index++), r.warm_cd_routes);
        }
    }
    r.fast_boot = toml_opt<bool>(t, "fast_boot", false);
    r.homebios = toml_opt<bool>(t, "homebios", true);
    r.bios_hle = toml_opt<bool>(t, "bios_hle", true);
    r.bios_hle_keep_intro = toml_opt<bool>(t, "bios_hle_keep_intro", false);
    r.hide_hidden_mod_features = toml_opt<bool>(t, "hide_hidden_mod_features", false);
    r.hle_scheduler = toml_opt<bool>(t, "hle_scheduler", true);
    r.overlay_cache = toml_opt<bool>(t, "overlay_cache", false);
    r.overlay_capture_history = toml_opt<bool>(t, "overlay_capture_history", false);
    r.overlay_capture_persist_dir = toml_opt<std::string>(t, "overlay_capture_persist_dir", "");
    check_persist_dir(r.overlay_capture_persist_dir);
    // A written turbo_loads = false still sets the flag. The autocompile commands below differ:
    // their flags depend on non-empty text, so an empty string counts as not given.
    r.has_turbo_loads = toml_has(t, "turbo_loads");
    r.turbo_loads = toml_opt<bool>(t, "turbo_loads", false);
    r.fast_loading_optout = toml_opt<bool>(t, "fast_loading_optout", false);
    r.has_offer_turbo_loads = toml_has(t, "offer_turbo_loads");
    r.offer_turbo_loads = toml_opt<bool>(t, "offer_turbo_loads", false);
    r.turbo_audio_sink = toml_opt<bool>(t, "turbo_audio_sink", false);
    r.idle_skip_store_counters = toml_opt<bool>(t, "idle_skip_store_counters", false);
    toml_hex32_list(t, "idle_skip_store_counter_sites", "runtime.idle_skip_store_counter_sites",
                    r.idle_skip_store_counter_sites);
    r.idle_skip = toml_opt<bool>(t, "idle_skip", false);
    r.overlay_autocompile_cmd = toml_opt<std::string>(t, "overlay_autocompile_cmd", "");
    r.has_overlay_autocompile_cmd = !r.overlay_autocompile_cmd.empty();
    r.overlay_autocompile_cmd_tcc = toml_opt<std::string>(t, "overlay_autocompile_cmd_tcc", "");
    r.has_overlay_autocompile_cmd_tcc = !r.overlay_autocompile_cmd_tcc.empty();
    r.overlay_backend = toml_opt<std::string>(t, "overlay_backend", "");
    // Accepts hexadecimal text or a TOML integer. The range test is made on the physical address,
    // while the value is stored with its segment bits kept: 0x80098000 is tested as 0x98000,
    // passes, and stays 0x80098000 in the record.
    if (toml_has(t, "overlay_region_floor")) {
        const toml::value& v = t.at("overlay_region_floor");
        uint32_t floor;
        if (v.is_string()) {
            floor = parse_hex32(v.as_string().str, "runtime.overlay_region_floor");
        } else {
            const int64_t n = v.as_integer();
            if (static_cast<uint64_t>(n) > 0xFFFFFFFFull)
                config_fail("[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 "
                            "prefix allowed): {}",
                            n);
            floor = static_cast<uint32_t>(n);
        }
        if (phys_addr(floor) < 0x10000 || phys_addr(floor) > 0x7FFFFF)
            config_fail("[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix "
                        "allowed): 0x{:08X}",
                        floor);
        r.overlay_region_floor = floor;
        r.has_overlay_region_floor = true;
    }
    toml_hex32_list(t, "overlay_native_block", "runtime.overlay_native_block", r.overlay_native_block);
}

// An empty [tamblor_timing] table still sets present and gives mode stock with both extras 0. The
// mode text is lower-cased, but its spelling is not checked here.
void read_tamblor(const toml::value& t, RuntimeConfig& rc) {
    auto& tt = rc.tamblor_timing;
    tt.present = true;
    tt.mode = ascii_lower(toml_opt<std::string>(t, "mode", "stock"));
    const std::pair<const char*, int32_t*> keys[] = {{"extra_early", &tt.extra_early}, {"extra_late", &tt.extra_late}};
    for (const auto& [key, dest] : keys) {
        const int64_t v = toml_opt<int64_t>(t, key, 0);
        if (static_cast<uint64_t>(v) > 60) config_fail("[tamblor_timing] {} out of range (0..60): {}", key, v);
        *dest = static_cast<int32_t>(v);
    }
}

// The gate is optional and may be one table or an array of tables; both are flattened into
// elements so that one loop handles them. Each predicate is appended after its own checks, in file
// order.
void read_timing(const toml::value& t, RuntimeConfig& rc) {
    auto& tm = rc.timing;
    const int64_t scale = toml_opt<int64_t>(t, "guest_cycle_scale", 1);
    if (static_cast<uint64_t>(scale - 1) > 63) config_fail("[timing] guest_cycle_scale must be 1..64");
    tm.guest_cycle_scale = static_cast<uint32_t>(scale);
    tm.guest_cycle_scale_gated = toml_opt<bool>(t, "guest_cycle_scale_gated", false);
    tm.guest_cycle_scale_batch = toml_opt<bool>(t, "guest_cycle_scale_batch", false);
    if (!toml_has(t, "guest_cycle_scale_gate")) return;
    const toml::value& gate = t.at("guest_cycle_scale_gate");
    std::vector<const toml::value*> elements;
    if (gate.is_array()) {
        for (const toml::value& e : gate.as_array()) elements.push_back(&e);
    } else {
        elements.push_back(&gate);
    }
    if (elements.size() > 8) config_fail("[timing] guest_cycle_scale_gate: at most 8 predicates");
    for (const toml::value* e : elements) {
        RuntimeConfig::GuestCycleScaleGatePred pred;
        struct Field {
            const char* key;
            uint32_t* dest;
            bool required;
        };
        const Field fields[] = {{"addr", &pred.addr, true},
                                {"value", &pred.value, true},
                                {"size", &pred.size, false},
                                {"mask", &pred.mask, false}};
        // addr and value are looked up even when absent, so toml::find throws for a predicate
        // lacking either; a missing size or mask keeps the struct's initial value.
        for (const Field& f : fields) {
            if (!f.required && !toml_has(*e, f.key)) continue;
            const int64_t v = toml::find<int64_t>(*e, f.key);
            if (static_cast<uint64_t>(v) > 0xFFFFFFFFull)
                config_fail("[timing] guest_cycle_scale_gate: {} must be 0..0xFFFFFFFF", f.key);
            *f.dest = static_cast<uint32_t>(v);
        }
        // Size is tested first because a size of 0 would otherwise reach the modulo as a zero
        // divisor. The mask covers physical bits 23 to 28, so the address must lie in the first 8
        // MB while the segment bits are ignored. 0x80010002 passes with size 2, fails on alignment
        // with size 4, and 0x1F800000 fails on the mask.
        if ((pred.size != 1 && pred.size != 2 && pred.size != 4) || pred.addr % pred.size != 0 ||
            (pred.addr & 0x1F800000u))
            config_fail("[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4");
        tm.guest_cycle_scale_gate.push_back(pred);
    }
}

// Pad-mode text or boolean of [controller]; sets one or both players.
void set_pad_mode(RuntimeConfig& rc, int mode, bool p1, bool p2) {
    if (p1) rc.controller.p1_mode = mode;
    if (p2) rc.controller.p2_mode = mode;
    rc.controller.has_pad_mode = true;
}

// Sets present only when the key exists and never clears it; the fallback is returned without a
// range check.
int32_t controller_u15(const toml::value& t, const char* key, bool& present, int32_t fallback) {
    if (!toml_has(t, key)) return fallback;
    const int64_t v = toml::find<int64_t>(t, key);
    if (static_cast<uint64_t>(v) > 32767) config_fail("[controller] {} out of range (0..32767): {}", key, v);
    present = true;
    return static_cast<int32_t>(v);
}

void read_controller(const toml::value& t, RuntimeConfig& rc) {
    auto& c = rc.controller;
    struct PadKey {
        const char* key;
        bool p1, p2, is_bool;
    };
    // Table order is precedence, since a later key overwrites an earlier one. The mode keys follow
    // the boolean ones, so default_mode replaces even p1_analog, and p1_mode has the last word for
    // player 1. With p1_analog = false and default_mode given, player 1 goes to 2 and then to the
    // default_mode result.
    static const PadKey kPadKeys[] = {
        {"default_analog", true, true, true}, {"p1_analog", true, false, true}, {"p2_analog", false, true, true},
        {"default_mode", true, true, false},  {"p1_mode", true, false, false},  {"p2_mode", false, true, false},
    };
    for (const PadKey& k : kPadKeys) {
        if (!toml_has(t, k.key)) continue;
        const int mode = k.is_bool ? (toml::find<bool>(t, k.key) ? 1 : 2)
                                   : pad_mode_from_string(toml::find<std::string>(t, k.key), 1);
        set_pad_mode(rc, mode, k.p1, k.p2);
    }
    c.p1_device = toml_opt<std::string>(t, "p1_device", "");
    c.has_p1_device = !c.p1_device.empty();
    c.p2_device = toml_opt<std::string>(t, "p2_device", "");
    c.has_p2_device = !c.p2_device.empty();
    c.lock_mode = toml_opt<bool>(t, "lock_mode", false);
    c.lock_device = toml_opt<bool>(t, "lock_device", false);
    c.deadzone = controller_u15(t, "deadzone", c.has_deadzone, 0);
    if (toml_has(t, "multitap_port")) {
        const int64_t v = toml::find<int64_t>(t, "multitap_port");
        if (v != 1 && v != 2) config_fail("[controller] multitap_port must be 1 or 2, got {}", v);
        c.has_multitap_port = true;
        c.multitap_port = static_cast<int32_t>(v);
    }
    if (toml_has(t, "multitap")) {
        c.has_multitap = true;
        c.multitap = toml::find<bool>(t, "multitap");
    }
    if (toml_has(t, "multitap_analog")) {
        c.has_multitap_analog = true;
        c.multitap_analog = toml::find<bool>(t, "multitap_analog");
    }
    c.legacy_pad_config = toml_opt<bool>(t, "legacy_pad_config", false);
    if (toml_has(t, "direct_shortcut")) {
        c.direct_shortcut = toml::find<std::string>(t, "direct_shortcut");
        const std::string& s = c.direct_shortcut;
        if (s != "rewind" && s != "save_state_menu" && s != "fast_forward" && s != "fast_forward_toggle")
            config_fail("[controller] direct_shortcut must be rewind, save_state_menu, fast_forward or "
                        "fast_forward_toggle, got '{}'",
                        s);
        // The pair is enforced in this direction only: a button given without a shortcut is not
        // read.
        if (!toml_has(t, "direct_shortcut_button")) config_fail("[controller] direct_shortcut needs direct_shortcut_button");
        c.direct_shortcut_button = toml::find<std::string>(t, "direct_shortcut_button");
    }
    c.select_shortcuts = toml_opt<bool>(t, "select_shortcuts", true);
    c.experimental_jogcon_force_feedback = toml_opt<bool>(t, "experimental_jogcon_force_feedback", false);
    c.experimental_jogcon_force_feedback_invert = toml_opt<bool>(t, "experimental_jogcon_force_feedback_invert", false);
    c.anti_deadzone = controller_u15(t, "anti_deadzone", c.has_anti_deadzone, 0);
}

// Collects into a local vector and moves it into cfg after the last entry has passed, so a failing
// entry never leaves a partial list. Without the clamp key cfg keeps its existing sites; an empty
// array replaces them with none.
void read_draw_distance(const GameTomlContext& ctx, const toml::value& t, GameConfig& cfg) {
    if (!toml_has(t, "clamp")) return;
    std::vector<DrawDistanceClampSite> sites;
    std::set<uint32_t> seen;
    const std::string& p = ctx.path;
    for (const toml::value& e : toml::find(t, "clamp").as_array()) {
        const uint32_t address = toml_hex32(e, "address", "draw_distance.clamp.address");
        const uint32_t expected = toml_hex32(e, "expected", "draw_distance.clamp.expected");
        const int64_t reg = toml::find<int64_t>(e, "reg");
        const int64_t max = toml::find<int64_t>(e, "max");
        if (address & 3) config_fail("{}: draw-distance clamp address 0x{:08X} is not instruction-aligned", p, address);
        // Two spellings of one address clash here: 0x80010000 and 0xA0010000 both reduce to
        // 0x00010000. The stored address keeps its segment bits as written.
        if (!seen.insert(phys_addr(address)).second)
            config_fail("{}: duplicate draw-distance clamp address 0x{:08X}", p, address);
        if (static_cast<uint64_t>(reg - 1) > 30)
            config_fail("{}: draw-distance clamp at 0x{:08X}: reg must be 1..31", p, address);
        // Tested on the 64-bit value before narrowing, so 2147483648 is refused and does not
        // become -2147483648.
        if (max < INT32_MIN || max > INT32_MAX)
            config_fail("{}: draw-distance clamp at 0x{:08X}: max is not a signed 32-bit value", p, address);
        if (!draw_distance_clamp_reads(expected, static_cast<uint32_t>(reg)))
            config_fail("{}: draw-distance clamp at 0x{:08X}: expected 0x{:08X} must be an ALU instruction that reads "
                        "reg {}",
                        p, address, expected, reg);
        sites.push_back({address, expected, static_cast<int32_t>(reg), static_cast<int32_t>(max)});
    }
    cfg.draw_distance.clamp = std::move(sites);
}

void read_mod_immediate(const GameTomlContext& ctx, const toml::value& t, GameConfig& cfg) {
    if (!toml_has(t, "sites")) return;
    std::vector<ModImmediateSite> sites;
    std::set<std::pair<uint32_t, uint32_t>> seen;
    const std::string& p = ctx.path;
    for (const toml::value& e : toml::find(t, "sites").as_array()) {
        ModImmediateSite s;
        s.address = toml_hex32(e, "address", "mod_immediate.sites.address");
        s.expected = toml_hex32(e, "expected", "mod_immediate.sites.expected");
        const int64_t group = toml::find<int64_t>(e, "group");
        for (const toml::value& v : toml::find(e, "values").as_array()) {
            const int64_t n = v.as_integer();
            // Signed and unsigned spellings of 16 bits are both allowed: -1 and 65535 store the
            // same 0xFFFF.
            if (n < -32768 || n > 65535)
                config_fail("{}: mod_immediate site 0x{:08X}: value {} does not fit 16 bits", p, s.address, n);
            s.values.push_back(static_cast<uint16_t>(n));
        }
        // The group is judged on the value as read, not on its 32-bit narrowing.
        s.group = (group >= 0 && group <= 63) ? static_cast<uint32_t>(group) : 64u;
        // Must follow the group substitution above, which replaces an out-of-range group by 64 for
        // this check to refuse; a group of 4294967296 would otherwise narrow to 0 and pass.
        const std::string reason = mod_immediate_site_error(s);
        if (!reason.empty()) config_fail("{}: mod_immediate site 0x{:08X}: {}", p, s.address, reason);
        // The expected word is part of the key, so one address may appear twice with different
        // expected instructions, unlike a draw-distance clamp, where the address alone must be
        // unique.
        if (!seen.insert({phys_addr(s.address), s.expected}).second)
            config_fail("{}: duplicate mod_immediate site 0x{:08X}", p, s.address);
        sites.push_back(std::move(s));
    }
    cfg.mod_immediate.sites = std::move(sites);
}

}  // namespace

bool draw_distance_clamp_reads(uint32_t expected, uint32_t reg) {
    if (reg < 1 || reg > 31) return false;
    const uint32_t op = expected >> 26, rs = (expected >> 21) & 31, rt = (expected >> 16) & 31, fn = expected & 63;
    // Opcodes 8 to 14 are ADDI to XORI, whose rt is the destination, so only rs counts. LUI,
    // opcode 15, is left out because it reads no register.
    if (op >= 8 && op <= 14) return rs == reg;
    if (op != 0) return false;
    // SLL, SRL and SRA by a constant read rt alone. A NOP, the all-zero word, decodes as SLL with
    // rt 0 and is therefore refused, as reg starts at 1.
    if (fn == 0 || fn == 2 || fn == 3) return rt == reg;
    if (fn == 4 || fn == 6 || fn == 7 || (fn >= 32 && fn <= 39) || fn == 42 || fn == 43) return rs == reg || rt == reg;
    return false;
}

// Returns the first broken rule as text, or an empty string when the site is acceptable; the order
// of the tests decides which message a site breaking several rules gets.
std::string mod_immediate_site_error(const ModImmediateSite& site) {
    const uint32_t op = site.expected >> 26;
    if (site.address & 3) return "address is not instruction-aligned";
    // The mask refuses physical addresses of 8 MB and above. The upper bound refuses KSEG2, whose
    // low bits could pass the mask: 0xC0010000 masks to 0. 0x80010000 and 0xA0010000 are accepted.
    if ((site.address & 0x1F800000u) || site.address > 0xBFFFFFFFu) return "address is not main RAM";
    // Opcode 39 lies between the loads and stores but is neither in MIPS I. LUI is accepted here,
    // unlike in draw_distance_clamp_reads, because this check concerns the immediate and not a
    // source register.
    if (!((op >= 8 && op <= 15) || (op >= 32 && op <= 43)) || op == 39)
        return "expected is not an I-type ALU/load/store instruction (ADDI..LUI or LB..SW)";
    if (site.group > 63) return "group must be 0..63";
    if (site.values.empty()) return "values must list at least one immediate";
    if (site.values.size() > 15) return "at most 15 values";
    return "";
}

void game_toml_read_runtime(const GameTomlContext& ctx, RuntimeConfig& rc) {
    read_localization(ctx.root, rc);
    if (const toml::value* t = table_or_null(ctx.root, "runtime")) read_runtime_table(ctx, *t, rc);
    if (const toml::value* t = table_or_null(ctx.root, "tamblor_timing")) read_tamblor(*t, rc);
    if (const toml::value* t = table_or_null(ctx.root, "timing")) read_timing(*t, rc);
}

void game_toml_read_tail(const GameTomlContext& ctx, GameConfig& cfg) {
    RuntimeConfig& rc = cfg.runtime_config;
    if (const toml::value* t = table_or_null(ctx.root, "launcher"))
        rc.launcher.quick_controls = toml_opt<bool>(*t, "quick_controls", false);
    if (const toml::value* t = table_or_null(ctx.root, "audio")) {
        const int64_t ms = toml_opt<int64_t>(*t, "buffer_ms", 180);
        // Shifts 30..500 to 0..470, so 29 wraps and fails while 500 passes. The default of 180
        // applies when [audio] exists without buffer_ms; with no [audio] table the record is left
        // alone.
        if (static_cast<uint64_t>(ms - 30) > 470) config_fail("[audio] buffer_ms out of range (30..500): {}", ms);
        rc.audio.buffer_ms = static_cast<int32_t>(ms);
        rc.audio.spu_hq = toml_opt<bool>(*t, "spu_hq", false);
    }
    if (const toml::value* t = table_or_null(ctx.root, "controller")) read_controller(*t, rc);
    if (const toml::value* t = table_or_null(ctx.root, "draw_distance")) read_draw_distance(ctx, *t, cfg);
    if (toml_has(ctx.root, "quality"))
        config_fail("{}: [quality.*] graphics presets are no longer supported; delete the [quality] tables (the "
                    "title's [video] keys are its only look, and players adjust it through the built-in CRT Filter "
                    "and Image Filtering mods, docs/config_schema.md)",
                    ctx.path);
    if (const toml::value* t = table_or_null(ctx.root, "mod_immediate")) read_mod_immediate(ctx, *t, cfg);
}

}  // namespace TessivaneV4
