// game.toml [widescreen]: modes, HUD and native-wide keys, cull sites, backgrounds.
#include <algorithm>
#include <set>

#include "config/config_loader_internal.h"
#include "config/toml_read.h"

namespace TessivaneV4 {

namespace {

// MIPS R3000 instruction fields.
uint32_t op_of(uint32_t w) { return w >> 26; }
// An I-type word keeps its low 16 bits as the immediate, so 0x28820140 splits into op 0x0A (SLTI),
// rs 4, rt 2 and immediate 0x140, which is 320.
uint32_t rs_of(uint32_t w) { return (w >> 21) & 31; }
uint32_t rt_of(uint32_t w) { return (w >> 16) & 31; }
// rd_of and funct_of mean something only when op_of is 0; in other formats the same bits belong to
// an immediate or a jump target. Example: 0x00851024 is AND with rs 4, rt 5, rd 2 and funct 0x24.
uint32_t rd_of(uint32_t w) { return (w >> 11) & 31; }
uint32_t funct_of(uint32_t w) { return w & 63; }

// The function-local static gives sub_table something that outlives the call. Callers keep the
// result by reference, so returning a temporary here would leave them dangling.
const toml::value& empty_table() {
    static const toml::value table(toml::table{});
    return table;
}

// An absent table reads as an empty one, so readers need no separate path: their optional keys
// take defaults and their entry loops run zero times. The result refers into parent, which must
// stay alive while it is used.
const toml::value& sub_table(const toml::value& parent, const char* key) {
    return toml_has(parent, key) ? parent.at(key) : empty_table();
}

// An absent key yields an empty array, so loops over optional [[...]] entries simply do nothing. A
// key that is present but not an array still raises the library's type error from as_array.
const toml::array& table_array(const toml::value& t, const char* key) {
    static const toml::array none;
    return toml_has(t, key) ? toml::find(t, key).as_array() : none;
}

// Integer keys that fall back to their default when absent or of another TOML type.
int64_t int_or_default(const toml::value& t, const char* key, int64_t fallback) {
    // The type test makes a wrongly typed value count as absent. A quoted number for
    // hysteresis_pixels therefore gives 0 without an error, while the keys read with toml::find
    // raise one.
    if (toml_has(t, key) && t.at(key).is_integer()) return t.at(key).as_integer();
    return fallback;
}

// Keys whose two halves must be given together.
bool pair_present(const GameTomlContext& ctx, const toml::value& t, const char* a, const char* b) {
    const bool has_a = toml_has(t, a);
    if (has_a != toml_has(t, b))
        config_fail("{}: [widescreen] {} and {} must be set together", ctx.path, a, b);
    // Both keys agree by this point, so has_a answers for b as well, and a caller may read both
    // halves after a true result.
    return has_a;
}

// Keys read through toml_opt are assigned even when absent, so their defaults here overwrite
// whatever cfg held. Keys guarded by toml_has or pair_present leave cfg alone when they are
// missing.
void read_modes(const GameTomlContext& ctx, const toml::value& t, GameConfig& cfg) {
    auto& ws = cfg.widescreen;
    toml_hex32_list(t, "sprite_tag_funcs", "widescreen.sprite_tag_funcs", ws.sprite_tag_funcs);
    if (toml_has(t, "sprite_anchor_addr"))
        ws.sprite_anchor_addr = toml_hex32(t, "sprite_anchor_addr", "widescreen.sprite_anchor_addr");
    // This tests the resulting values and not the presence of the keys: an explicit anchor address
    // of 0 counts as missing, and an address already held by cfg is enough.
    if (!ws.sprite_tag_funcs.empty() && ws.sprite_anchor_addr == 0)
        config_fail("{}: [widescreen] sprite_tag_funcs requires sprite_anchor_addr", ctx.path);
    ws.hud_sprt_squash = toml_opt<bool>(t, "hud_sprt_squash", false);
    ws.auto_ui_squash = toml_opt<bool>(t, "auto_ui_squash", false);
    // The two-word choice is stored as a bool, with true meaning "in_place". A misspelt word fails
    // the load instead of quietly selecting the default "edges".
    const std::string anchor = toml_opt<std::string>(t, "auto_ui_anchor", "edges");
    if (anchor == "in_place") ws.auto_ui_anchor = true;
    else if (anchor == "edges") ws.auto_ui_anchor = false;
    else config_fail("{}: [widescreen] auto_ui_anchor must be \"edges\" or \"in_place\", got \"{}\"", ctx.path, anchor);
    // Same scheme as the anchor key: true means "proportional", false means "original", and other
    // words are rejected.
    const std::string size = toml_opt<std::string>(t, "auto_ui_size", "original");
    if (size == "proportional") ws.auto_ui_size = true;
    else if (size == "original") ws.auto_ui_size = false;
    else config_fail("{}: [widescreen] auto_ui_size must be \"original\" or \"proportional\", got \"{}\"", ctx.path, size);
    ws.full_2d = toml_opt<bool>(t, "full_2d", false);
    ws.gte_game_mode = toml_opt<bool>(t, "gte_game_mode", false);
    ws.precise_nclip = toml_opt<bool>(t, "precise_nclip", false);
    // Address and values are useful only together, and the list must also be non-empty; otherwise
    // there would be an address to compare with no value that could match.
    if (pair_present(ctx, t, "gameplay_state_addr", "gameplay_state_values")) {
        ws.gameplay_state_addr = toml_hex32(t, "gameplay_state_addr", "widescreen.gameplay_state_addr");
        toml_hex32_list(t, "gameplay_state_values", "widescreen.gameplay_state_values", ws.gameplay_state_values);
        if (ws.gameplay_state_values.empty())
            config_fail("{}: [widescreen] gameplay_state_values must not be empty", ctx.path);
    }
    ws.native_wide = toml_opt<bool>(t, "native_wide", true);
    ws.nw_hud_corners = toml_opt<bool>(t, "nw_hud_corners", false);
    if (pair_present(ctx, t, "nw_left_hud_packet_lo", "nw_left_hud_packet_hi")) {
        ws.nw_left_hud_packet_lo = toml_hex32(t, "nw_left_hud_packet_lo", "widescreen.nw_left_hud_packet_lo");
        ws.nw_left_hud_packet_hi = toml_hex32(t, "nw_left_hud_packet_hi", "widescreen.nw_left_hud_packet_hi");
        // The bounds must differ as well as be in order: lo equal to hi is rejected as an empty
        // range.
        if (ws.nw_left_hud_packet_lo >= ws.nw_left_hud_packet_hi)
            config_fail("{}: [widescreen] nw_left_hud_packet range is empty or reversed", ctx.path);
    }
    ws.nw_backdrop = toml_opt<bool>(t, "nw_backdrop", false);
    ws.clear_reveal = toml_opt<bool>(t, "clear_reveal", false);
    ws.nw_flat_backdrop = toml_opt<bool>(t, "nw_flat_backdrop", false);
    ws.nw_phase_backdrop = toml_opt<bool>(t, "nw_phase_backdrop", false);
    ws.nw_textured_edges = toml_opt<bool>(t, "nw_textured_edges", false);
    const int32_t scale = static_cast<int32_t>(toml_opt<int64_t>(t, "nw_textured_edge_scale", 0));
    // Zero skips the range test. For other values, subtracting 100 and comparing unsigned checks
    // both ends at once: 400 gives 300 and passes, 401 gives 301 and fails, and 99 gives -1, which
    // becomes 0xFFFFFFFF and fails.
    if (scale != 0 && static_cast<uint32_t>(scale - 100) > 300)
        config_fail("{}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]", ctx.path);
    ws.nw_textured_edge_scale = scale;
    ws.nw_full_mirror = toml_opt<bool>(t, "nw_full_mirror", false);

    // Duplicates are found by phys_addr and not by the written number, so two spellings that map
    // to the same value count as one site.
    std::set<uint32_t> seen;
    for (const toml::value& e : table_array(t, "signed_x_bound")) {
        WidescreenSignedBoundSite s;
        s.address = toml_hex32(e, "address", "widescreen.signed_x_bound.address");
        s.expected = toml_hex32(e, "expected", "widescreen.signed_x_bound.expected");
        const uint32_t op = op_of(s.expected);
        // LUI (0x0F) is accepted without looking at its operands. The checks inside apply to the
        // single-instruction constant loads, where rs must be $zero for the immediate alone to
        // decide the result.
        if (op != 0x0F) {
            // Clearing bit 2 folds ORI (0x0D) onto ADDIU (0x09), so one comparison accepts both.
            // Example: 0x24020140 is ADDIU with rs 0, rt 2 and immediate 320, and it passes this
            // test and the three that follow.
            if ((op & ~4u) != 0x09)
                config_fail("{}: [[widescreen.signed_x_bound]] expected must be LUI or ADDIU/ORI", ctx.path);
            if (rs_of(s.expected) != 0)
                config_fail("{}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must use rs=$zero", ctx.path);
            if (rt_of(s.expected) == 0)
                config_fail("{}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must not write $zero", ctx.path);
            // An immediate of zero would load 0 into the register, which leaves no screen edge for
            // the site to describe.
            if ((s.expected & 0xFFFF) == 0)
                config_fail("{}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must have a non-zero signed screen edge",
                            ctx.path);
        }
        if (!seen.insert(phys_addr(s.address)).second)
            config_fail("{}: duplicate [[widescreen.signed_x_bound]] address 0x{:08X}", ctx.path, s.address);
        ws.signed_x_bound.push_back(s);
    }
    ws.offer = toml_opt<bool>(t, "offer", true);
    ws.offer_ultrawide = toml_opt<bool>(t, "offer_ultrawide", false);
    ws.adaptive_view = toml_opt<bool>(t, "adaptive_view", false);
}

// Each entry describes a short instruction chain: one AND per vertex register, all accumulating
// into a single fold register, then a branch testing that register against zero. Addresses are
// checked first, then the instruction words. A tri with vertices 4, 5, 6 and mask register 7 could
// be `and 2,4,7`, `and 2,2,5`, `and 2,2,6`, `bne 2,0`.
void read_sxy(const GameTomlContext& ctx, const toml::value& cull, GameConfig& cfg) {
    auto& list = cfg.widescreen.cull.sxy;
    std::set<uint32_t> used;  // spans every sxy entry
    for (const toml::value& e : table_array(cull, "sxy")) {
        // Supplies the shared table prefix, so messages below name only the detail. Code after a
        // call relies on it not returning, as with the variable `other` further down, which has no
        // value on the failing path.
        auto fail = [&](const std::string& inner) {
            config_fail("{}: [[widescreen.cull.sxy]] {}", ctx.path, inner);
        };
        WidescreenSxyCullSite s;
        const std::string kind = toml::find<std::string>(e, "kind");
        // The stored kind doubles as the vertex count, 3 or 4, and is used as n for every length
        // check and loop below.
        if (kind == "tri") s.kind = 3;
        else if (kind == "quad") s.kind = 4;
        else fail("kind must be \"tri\" or \"quad\"");
        for (int64_t reg : toml::find<std::vector<int64_t>>(e, "vertex_regs")) {
            // Subtracting 1 before the unsigned compare rejects register 0 along with negatives: 0
            // wraps to the largest value, while 31 becomes 30 and passes.
            if (static_cast<uint64_t>(reg - 1) > 30) fail(fmt::format("vertex_regs: {} is not a GPR 1..31", reg));
            s.vertex_regs.push_back(static_cast<uint32_t>(reg));
        }
        (void)toml::find(e, "fold_addresses");  // required: the library's missing-key error
        toml_hex32_list(e, "fold_addresses", "widescreen.cull.sxy.fold_addresses", s.fold_addresses);
        (void)toml::find(e, "fold_expected");
        toml_hex32_list(e, "fold_expected", "widescreen.cull.sxy.fold_expected", s.fold_expected);
        s.consumer_address = toml_hex32(e, "consumer_address", "widescreen.cull.sxy.consumer_address");
        s.consumer_expected = toml_hex32(e, "consumer_expected", "widescreen.cull.sxy.consumer_expected");
        const size_t n = s.kind;
        // This must come before the loops below, which index all three lists up to n - 1 without
        // further bounds checks.
        if (s.vertex_regs.size() != n || s.fold_addresses.size() != n || s.fold_expected.size() != n)
            fail(fmt::format("{} needs exactly {} vertex_regs, fold_addresses and fold_expected", kind, n));
        // Two equal vertex registers would let one vertex be tested twice while another is missed,
        // although the entry still has n registers.
        for (size_t i = 0; i < n; i++)
            for (size_t j = i + 1; j < n; j++)
                if (s.vertex_regs[i] == s.vertex_regs[j]) fail("vertex_regs must be distinct");

        // The consumer joins the AND addresses as the last link, so alignment, segment, order and
        // uniqueness are checked for all of them in one loop.
        std::vector<uint32_t> chain = s.fold_addresses;
        chain.push_back(s.consumer_address);
        // The top three bits select the MIPS address segment. Requiring one segment makes the raw
        // address comparisons and differences below meaningful: 0x80010000 and 0xA0010004 may not
        // appear in the same chain.
        const uint32_t seg = chain[0] & 0xE0000000u;
        for (size_t i = 0; i < chain.size(); i++) {
            const uint32_t a = chain[i];
            if ((a & 3) || (a & 0xE0000000u) != seg)
                fail(fmt::format("0x{:08X} must be word-aligned and in the segment of the first AND", a));
            // Strictly rising addresses fix the execution order the register checks assume, and
            // they keep the unsigned subtractions below from wrapping.
            if (i > 0 && a <= chain[i - 1]) fail(fmt::format("0x{:08X} must follow 0x{:08X}", a, chain[i - 1]));
            // The consumer address is recorded too, so two sites cannot share a branch any more
            // than they can share an AND.
            if (!used.insert(phys_addr(a)).second)
                fail(fmt::format("address 0x{:08X} is already used by another sxy site", a));
        }
        // 60 bytes is the distance from the first to the sixteenth 4-byte instruction, counting
        // both ends. Other instructions may sit between the ANDs within that span.
        if (s.fold_addresses[n - 1] - s.fold_addresses[0] > 60) fail("the AND fold spans more than 16 instructions");
        // Four instructions are 16 bytes, so with the last AND at 0x80010020 the branch may be no
        // later than 0x80010030.
        if (s.consumer_address - s.fold_addresses[n - 1] > 16)
            fail("consumer_address must be within 4 instructions of the last AND");

        // The first AND's destination defines the fold register for the whole chain. It is read
        // before the word is known to be an AND; the first pass of the loop below confirms that.
        const uint32_t fold = rd_of(s.fold_expected[0]);
        if (fold == 0) fail("the AND fold must not write $zero");
        for (size_t i = 0; i < n; i++) {
            const uint32_t w = s.fold_expected[i], v = s.vertex_regs[i];
            // The 0x7FF mask covers the shift field as well as funct, so a word with funct 0x24
            // but non-zero shift bits is not accepted as AND.
            if (op_of(w) != 0 || (w & 0x7FF) != 0x24 || rd_of(w) != fold)
                fail(fmt::format("fold_expected 0x{:08X} must be `and r, ...` with the same destination as the first AND", w));
            // If a vertex register were also the fold register, an AND in the chain would
            // overwrite that vertex value with the accumulated result.
            if (v == fold) fail(fmt::format("vertex register {} is the fold register", fold));
            uint32_t other;
            // AND is commutative, so the vertex may be in rs or rt; `other` receives whichever
            // operand is not the vertex.
            if (rs_of(w) == v) other = rt_of(w);
            else if (rt_of(w) == v) other = rs_of(w);
            else fail(fmt::format("fold_expected 0x{:08X} does not read vertex register {}", w, v));
            // The first AND has no earlier result to combine with, so its second operand must be
            // an independent mask. $zero would clear the fold at once, the fold register would
            // bring in a stale value, and another vertex would not be a mask.
            if (i == 0) {
                const bool is_vertex =
                    std::find(s.vertex_regs.begin(), s.vertex_regs.end(), other) != s.vertex_regs.end();
                if (other == 0 || other == fold || is_vertex)
                    fail(fmt::format("first AND 0x{:08X} must combine vertex register {} with a separate mask register",
                                     w, v));
            } else if (other != fold) {
                // Without the previous fold as an operand, this AND would discard what the earlier
                // ones accumulated and the branch would see only part of the vertices.
                fail(fmt::format("fold_expected 0x{:08X} must combine vertex register {} with the fold register {}", w,
                                 v, fold));
            }
        }
        const uint32_t c = s.consumer_expected;
        // Opcodes 4 and 5 are BEQ and BNE. The next test accepts $zero on either side, since both
        // spellings compare the same two values.
        const bool branch = op_of(c) == 4 || op_of(c) == 5;
        if (!branch || !((rs_of(c) == fold && rt_of(c) == 0) || (rs_of(c) == 0 && rt_of(c) == fold)))
            fail(fmt::format("consumer_expected 0x{:08X} must be beq/bne of the fold register {} against $zero", c,
                             fold));
        list.push_back(std::move(s));
        // The size is tested after the push, so the 64th entry is accepted and the 65th fails.
        if (list.size() > 64) config_fail("{}: [[widescreen.cull.sxy]] supports at most 64 sites", ctx.path);
    }
}

// The caller's array must hold three values. The key itself is required here, because toml::find
// raises an error when it is absent; an optional key such as forward_offsets has to be tested
// before the call.
void read_cone_int_triple(const GameTomlContext& ctx, const toml::value& cone, const char* key, uint32_t out[3]) {
    const toml::value& v = toml::find(cone, key);
    if (!v.is_array() || v.as_array().size() != 3)
        config_fail("{}: [widescreen.cull.aspect_cone] {} must contain exactly three values", ctx.path, key);
    for (int i = 0; i < 3; i++) {
        const int32_t x = static_cast<int32_t>(v.as_array()[i].as_integer());
        if (x < 0) config_fail("{}: [widescreen.cull.aspect_cone] {} values must be non-negative", ctx.path, key);
        out[i] = static_cast<uint32_t>(x);
    }
}

// Each element must be a TOML string holding hex text. A bare TOML integer raises a type error in
// as_string, unlike in the integer version above.
void read_cone_hex_triple(const GameTomlContext& ctx, const toml::value& cone, const char* key, uint32_t out[3]) {
    const toml::value& v = toml::find(cone, key);
    if (!v.is_array() || v.as_array().size() != 3)
        config_fail("{}: [widescreen.cull.aspect_cone] {} must contain exactly three values", ctx.path, key);
    for (int i = 0; i < 3; i++)
        out[i] = parse_hex32(v.as_array()[i].as_string().str, std::string("widescreen.cull.aspect_cone.") + key);
}

int32_t read_cone_site_register(const GameTomlContext& ctx, const toml::value& site, const char* key,
                                int32_t fallback) {
    const int32_t v = toml_has(site, key) ? static_cast<int32_t>(toml::find<int64_t>(site, key)) : fallback;
    // The unsigned compare rejects negatives together with values above 31. Register 0 is allowed
    // here, unlike in the sxy vertex list.
    if (static_cast<uint32_t>(v) > 31)
        config_fail("{}: [[widescreen.cull.aspect_cone.sites]] {} must be in [0, 31]", ctx.path, key);
    return v;
}

void read_aspect_cone(const GameTomlContext& ctx, const toml::value& cull, GameConfig& cfg) {
    // The whole table is optional, but once it is present the keys read with toml::find or
    // toml_hex32 below have no default in this function.
    if (!toml_has(cull, "aspect_cone")) return;
    const toml::value& t = cull.at("aspect_cone");
    auto& cone = cfg.widescreen.cull.aspect_cone;
    const std::string p = ctx.path;
    cone.forward_addr = toml_hex32(t, "forward_addr", "widescreen.cull.aspect_cone.forward_addr");
    const int64_t type_offset = toml::find<int64_t>(t, "object_type_offset");
    // The order is object, x, z, y, and it must match the index order of the four assignments
    // further down; z comes before y.
    const int64_t regs[4] = {toml::find<int64_t>(t, "object_reg"), toml::find<int64_t>(t, "x_reg"),
                             toml::find<int64_t>(t, "z_reg"), toml::find<int64_t>(t, "y_reg")};
    const int64_t hysteresis = int_or_default(t, "hysteresis_pixels", 0);
    const int64_t reserve = int_or_default(t, "queue_reserve", 0);
    // Ranges are tested on the 64-bit values, with negatives becoming huge when unsigned, so the
    // later casts to int32_t keep the number unchanged.
    if (static_cast<uint64_t>(type_offset) > 65535)
        config_fail("{}: [widescreen.cull.aspect_cone] object_type_offset must be in [0, 65535]", p);
    for (int64_t r : regs)
        if (static_cast<uint64_t>(r) > 31)
            config_fail("{}: [widescreen.cull.aspect_cone] register indices must be in [0, 31]", p);
    if (static_cast<uint64_t>(hysteresis) > 256 || static_cast<uint64_t>(reserve) > 256)
        config_fail("{}: [widescreen.cull.aspect_cone] hysteresis_pixels and queue_reserve must be in [0, 256]", p);
    if (cone.forward_addr & 1) config_fail("{}: [widescreen.cull.aspect_cone] forward_addr must be halfword-aligned", p);
    cone.object_type_offset = static_cast<int32_t>(type_offset);
    cone.object_reg = static_cast<int32_t>(regs[0]);
    cone.x_reg = static_cast<int32_t>(regs[1]);
    cone.z_reg = static_cast<int32_t>(regs[2]);
    cone.y_reg = static_cast<int32_t>(regs[3]);
    cone.hysteresis_pixels = static_cast<int32_t>(hysteresis);
    cone.queue_reserve = static_cast<int32_t>(reserve);

    if (toml_has(t, "forward_offsets")) {
        read_cone_int_triple(ctx, t, "forward_offsets", cone.forward_offsets);
        // Sorting a copy tests for a permutation while the configured order survives in cone. [4,
        // 0, 2] sorts to 0, 2, 4 and passes; [0, 2, 2] fails because 4 is missing.
        uint32_t sorted[3] = {cone.forward_offsets[0], cone.forward_offsets[1], cone.forward_offsets[2]};
        std::sort(sorted, sorted + 3);
        if (sorted[0] != 0 || sorted[1] != 2 || sorted[2] != 4)
            config_fail("{}: [widescreen.cull.aspect_cone] forward_offsets must be a permutation of [0, 2, 4] for X, "
                        "Z, Y (Y is world vertical)",
                        p);
    }
    read_cone_hex_triple(ctx, t, "queue_count_addrs", cone.queue_count_addrs);
    read_cone_int_triple(ctx, t, "queue_capacities", cone.queue_capacities);
    read_cone_hex_triple(ctx, t, "queue_type_masks", cone.queue_type_masks);
    // Gathers the bits of the queues already visited, so each new mask is compared with all
    // earlier ones at once. Masks 0x1, 0x6, 0x4 fail at the third queue, since 0x1 | 0x6 is 0x7
    // and that shares bit 0x4.
    uint32_t masks_before = 0;
    for (int q = 0; q < 3; q++) {
        if (cone.queue_count_addrs[q] & 1)
            config_fail("{}: [widescreen.cull.aspect_cone] queue_count_addrs values must be halfword-aligned", p);
        if (cone.queue_capacities[q] < 1 || cone.queue_capacities[q] > 32767)
            config_fail("{}: [widescreen.cull.aspect_cone] queue_capacities values must be in [1, 32767]", p);
        // The reserve must be strictly smaller, so at least one entry remains after subtracting
        // it: capacity 32 allows a reserve of 31 but not 32.
        if (static_cast<uint32_t>(cone.queue_reserve) >= cone.queue_capacities[q])
            config_fail("{}: [widescreen.cull.aspect_cone] queue_reserve must be smaller than every queue capacity", p);
        if (q > 0 && (cone.queue_type_masks[q] & masks_before))
            config_fail("{}: [widescreen.cull.aspect_cone] queue_type_masks must not overlap", p);
        masks_before |= cone.queue_type_masks[q];
    }

    if (table_array(t, "sites").empty())
        config_fail("{}: [widescreen.cull.aspect_cone] requires at least one [[...sites]] entry", p);
    std::set<uint32_t> seen;
    for (const toml::value& e : table_array(t, "sites")) {
        WidescreenAspectConeSite s;
        s.address = toml_hex32(e, "address", "widescreen.cull.aspect_cone.sites.address");
        s.expected = toml_hex32(e, "expected", "widescreen.cull.aspect_cone.sites.expected");
        // The value -1 lies outside the accepted range, so an SLT site without cosine_threshold
        // fails the check below instead of getting an invented threshold.
        int64_t threshold_default = -1;  // SLT carries no threshold of its own
        // SLTI supplies its own immediate as the default, and an explicit cosine_threshold
        // overrides it. The 16 bits are taken without sign extension, so a negative immediate such
        // as 0xFFFF becomes 65535 and is rejected by the range check.
        if (op_of(s.expected) == 0x0A) threshold_default = s.expected & 0xFFFF;
        else if (!(op_of(s.expected) == 0 && funct_of(s.expected) == 0x2A && ((s.expected >> 6) & 31) == 0))
            config_fail("{}: [[widescreen.cull.aspect_cone.sites]] expected must be signed SLTI or SLT", p);
        const int64_t threshold = int_or_default(e, "cosine_threshold", threshold_default);
        if (threshold < 1 || threshold > 1023)
            config_fail("{}: [[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is "
                        "required for SLT)",
                        p);
        s.cosine_threshold = static_cast<int32_t>(threshold);
        // Sites inherit the registers of the enclosing table unless they name their own, which is
        // why cone's registers must be stored before this loop runs.
        s.object_reg = read_cone_site_register(ctx, e, "object_reg", cone.object_reg);
        s.x_reg = read_cone_site_register(ctx, e, "x_reg", cone.x_reg);
        s.z_reg = read_cone_site_register(ctx, e, "z_reg", cone.z_reg);
        s.y_reg = read_cone_site_register(ctx, e, "y_reg", cone.y_reg);
        // The guard is on unless the site sets it to false; a value of another type also leaves it
        // on.
        s.queue_guard = (toml_has(e, "queue_guard") && e.at("queue_guard").is_boolean()) ? e.at("queue_guard").as_boolean()
                                                                                          : true;
        if (s.address & 3) config_fail("{}: aspect-cone address 0x{:08X} is not instruction-aligned", p, s.address);
        if (!seen.insert(phys_addr(s.address)).second)
            config_fail("{}: duplicate aspect-cone address 0x{:08X}", p, s.address);
        cone.sites.push_back(s);
    }
}

// Fills the cull settings one list at a time. Most entries pair an address with the instruction
// word expected there, and each is validated before it is appended, so a rejected entry does not
// reach its list.
void read_cull(const GameTomlContext& ctx, const toml::value& cull, GameConfig& cfg) {
    auto& c = cfg.widescreen.cull;
    const std::string p = ctx.path;
    struct ListKey {
        const char* key;
        std::vector<uint32_t>* list;
    };
    // Each row ties a TOML key to its destination list, and the key also forms the label passed to
    // the list reader. Adding a plain address list takes one more row here.
    const ListKey lists[] = {
        {"bias_sites", &c.bias_sites},         {"bias_lower_sites", &c.bias_lower_sites},
        {"range_sites", &c.range_sites},       {"a1_sites", &c.a1_sites},
        {"screen_x_sites", &c.screen_x_sites}, {"slti_sites", &c.slti_sites},
        {"slti_lower_sites", &c.slti_lower_sites}, {"bltz_sites", &c.bltz_sites},
        {"negsub_sites", &c.negsub_sites},     {"vxrange_sites", &c.vxrange_sites},
        {"depth_sites", &c.depth_sites},       {"plane_nx_sites", &c.plane_nx_sites},
        {"xclip_load_sites", &c.xclip_load_sites}, {"nclip_keep_sites", &c.nclip_keep_sites},
        {"nclip_exact_sites", &c.nclip_exact_sites}, {"branch_keep_sites", &c.branch_keep_sites},
        {"bgez_sites", &c.bgez_sites},         {"clip_edge_x_load_sites", &c.clip_edge_x_load_sites},
    };
    for (const ListKey& l : lists)
        toml_hex32_list(cull, l.key, std::string("widescreen.cull.") + l.key, *l.list);
    if (toml_has(cull, "clip_edge_width")) {
        const int64_t w = toml::find<int64_t>(cull, "clip_edge_width");
        // Subtracting 1 makes zero wrap to a huge unsigned value, so one comparison enforces 1 to
        // 1024.
        if (static_cast<uint64_t>(w - 1) > 1023) config_fail("{}: [widescreen.cull] clip_edge_width must be 1..1024", p);
        c.clip_edge_width = static_cast<uint32_t>(w);
    }

    // One set serves several lists and is cleared before each later one that uses it. Duplicates
    // are therefore rejected within a list, while the same address may appear in two different
    // lists.
    std::set<uint32_t> seen;
    for (const toml::value& e : table_array(cull, "masked_reject")) {
        WidescreenMaskedRejectSite s;
        s.address = toml_hex32(e, "address", "widescreen.cull.masked_reject.address");
        s.expected = toml_hex32(e, "expected", "widescreen.cull.masked_reject.expected");
        s.reject_mask = toml_hex32(e, "reject_mask", "widescreen.cull.masked_reject.reject_mask");
        // Clearing bit 2 folds BNE (5) onto REGIMM (1). With rt equal to 0 this leaves BNE against
        // $zero or BLTZ, because in REGIMM the rt field selects the branch type. rs must be
        // non-zero so that the branch tests a real value.
        if ((op_of(s.expected) & ~4u) != 1 || rt_of(s.expected) != 0 || (s.address & 3) || rs_of(s.expected) == 0 ||
            s.reject_mask == 0)
            config_fail("masked_reject needs aligned BNE reg,zero or BLTZ reg and nonzero reject_mask");
        if (!seen.insert(phys_addr(s.address)).second) config_fail("duplicate masked_reject address");
        c.masked_reject.push_back(s);
        if (c.masked_reject.size() > 256) config_fail("masked_reject supports at most 256 sites");
    }

    seen.clear();
    for (const toml::value& e : table_array(cull, "packed_x")) {
        WidescreenPackedXSite s;
        s.address = toml_hex32(e, "address", "widescreen.cull.packed_x.address");
        s.expected = toml_hex32(e, "expected", "widescreen.cull.packed_x.expected");
        const uint32_t w = s.expected;
        // The low 11 bits must equal 0x2B, which fixes funct to SLTU and the unused shift field to
        // zero.
        if ((s.address & 3) || op_of(w) != 0 || (w & 0x7FF) != 0x2B || rs_of(w) == 0 || rt_of(w) == 0 || rd_of(w) == 0)
            config_fail("packed_x needs aligned SLTU rd,rs,rt with nonzero registers");
        if (!seen.insert(phys_addr(s.address)).second) config_fail("duplicate packed_x address");
        c.packed_x.push_back(s);
        if (c.packed_x.size() > 256) config_fail("packed_x supports at most 256 sites");
    }

    seen.clear();
    for (const toml::value& e : table_array(cull, "keep")) {
        WidescreenCullKeepSite s;
        s.address = toml_hex32(e, "address", "widescreen.cull.keep.address");
        s.expected = toml_hex32(e, "expected", "widescreen.cull.keep.expected");
        const int64_t result = toml::find<int64_t>(e, "result");
        const uint32_t op = op_of(s.expected), fn = funct_of(s.expected);
        // Accepts the four set-on-less-than forms: opcodes 0x0A and 0x0B with an immediate, or
        // opcode 0 with funct 0x2A or 0x2B. They write 0 or 1, which is why result is limited to
        // those two values.
        if (!(op == 0x0A || op == 0x0B || (op == 0 && (fn == 0x2A || fn == 0x2B))))
            config_fail("{}: [[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU", p);
        if (static_cast<uint64_t>(result) > 1) config_fail("{}: [[widescreen.cull.keep]] result must be 0 or 1", p);
        s.result = static_cast<uint32_t>(result);
        if (!seen.insert(phys_addr(s.address)).second)
            config_fail("{}: duplicate [[widescreen.cull.keep]] address 0x{:08X}", p, s.address);
        c.keep.push_back(s);
    }

    read_sxy(ctx, cull, cfg);

    seen.clear();
    for (const toml::value& e : table_array(cull, "scale")) {
        WidescreenCullScaleSite s;
        s.address = toml_hex32(e, "address", "widescreen.cull.scale.address");
        s.expected = toml_hex32(e, "expected", "widescreen.cull.scale.expected");
        const std::string operand = toml::find<std::string>(e, "operand");
        // The operand is stored as a number: 0 selects the rs side of the comparison and 1 the rt
        // side.
        if (operand == "rs") s.operand = 0;
        else if (operand == "rt") s.operand = 1;
        else config_fail("{}: [[widescreen.cull.scale]] operand must be rs or rt", p);
        const int64_t half = toml::find<int64_t>(e, "half_extent");
        if (static_cast<uint64_t>(half - 1) > 1023) config_fail("{}: [[widescreen.cull.scale]] half_extent must be 1..1024", p);
        s.half_extent = static_cast<int32_t>(half);
        if (op_of(s.expected) != 0 || (funct_of(s.expected) != 0x2A && funct_of(s.expected) != 0x2B))
            config_fail("{}: [[widescreen.cull.scale]] expected must be SLT/SLTU", p);
        if (!seen.insert(phys_addr(s.address)).second)
            config_fail("{}: duplicate [[widescreen.cull.scale]] address 0x{:08X}", p, s.address);
        c.scale.push_back(s);
    }

    seen.clear();
    for (const toml::value& e : table_array(cull, "angle")) {
        WidescreenAngleSite s;
        s.address = toml_hex32(e, "address", "widescreen.cull.angle.address");
        s.expected = toml_hex32(e, "expected", "widescreen.cull.angle.expected");
        const uint32_t op = op_of(s.expected);
        // The immediate is range-checked by subtracting 1 within 16 bits: 1 becomes 0, 1023
        // becomes 1022, and 0 wraps to 0xFFFF and fails. With rs fixed to $zero, the instruction
        // loads exactly that constant.
        if ((op != 8 && op != 9) || rs_of(s.expected) != 0 || ((s.expected - 1) & 0xFFFF) > 1022)
            config_fail("{}: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]", p);
        if (s.address & 3) config_fail("{}: cull-angle address 0x{:08X} is not instruction-aligned", p, s.address);
        if (!seen.insert(phys_addr(s.address)).second)
            config_fail("{}: duplicate cull-angle address 0x{:08X}", p, s.address);
        c.angle.push_back(s);
    }

    read_aspect_cone(ctx, cull, cfg);

    const int32_t guard = static_cast<int32_t>(toml_opt<int64_t>(cull, "guard_pixels", 0));
    // As an unsigned number a negative guard exceeds 256, so this one test enforces both ends of
    // the range.
    if (static_cast<uint32_t>(guard) > 256) config_fail("{}: [widescreen.cull] guard_pixels must be in [0, 256]", p);
    c.guard_pixels = guard;
    const int32_t activation = static_cast<int32_t>(toml_opt<int64_t>(cull, "activation_guard_pixels", 0));
    if (static_cast<uint32_t>(activation) > 256)
        config_fail("{}: [widescreen.cull] activation_guard_pixels must be in [0, 256]", p);
    c.activation_guard_pixels = activation;
    if (toml_has(cull, "screen_w_imms")) {
        // Clearing first leaves only the configured values in the list. When the key is absent,
        // the values already in cfg stay in force.
        c.screen_w_imms.clear();
        toml_hex32_list(cull, "screen_w_imms", "widescreen.cull.screen_w_imms", c.screen_w_imms);
    }
    if (toml_has(cull, "screen_h_imms")) {
        c.screen_h_imms.clear();
        toml_hex32_list(cull, "screen_h_imms", "widescreen.cull.screen_h_imms", c.screen_h_imms);
    }
    c.auto_screen_x = toml_opt<bool>(cull, "auto_screen_x", false);
    c.auto_backdrop = toml_opt<bool>(cull, "auto_backdrop", false);
}

uint32_t read_bg2d_positive_u32(const toml::value& t, const char* key, uint32_t fallback) {
    if (!toml_has(t, key)) return fallback;
    const int64_t v = toml::find<int64_t>(t, key);
    // For v = 0 the subtraction wraps to the 64-bit maximum and fails. 0xFFFFFFFF gives 0xFFFFFFFE
    // and passes, while 0x100000000 gives 0xFFFFFFFF and fails.
    if (static_cast<uint64_t>(v - 1) > 0xFFFFFFFEull)
        config_fail("widescreen.bg2d.{} must be a positive 32-bit integer", key);
    return static_cast<uint32_t>(v);
}

uint32_t read_bg2d_hex(const toml::value& t, const char* key, uint32_t fallback) {
    if (!toml_has(t, key)) return fallback;
    return toml_hex32(t, key, std::string("widescreen.bg2d.") + key);
}

void read_bg2d(const toml::value& t, GameConfig& cfg) {
    auto& b = cfg.widescreen.bg2d;
    // This array and kHexKeys run in parallel: entry i of one must name the field in entry i of
    // the other, and the loop bound of 11 must follow any change in length. A mismatch would
    // compile and store addresses in the wrong fields.
    uint32_t* const hex[] = {&b.count_site,   &b.startcol_site, &b.startx_site,   &b.stream_left_site,
                             &b.stream_right_site, &b.bufbase_site, &b.cap_site,  &b.layer_base,
                             &b.ring_base,    &b.map_size_addr, &b.layer_stride_addr};
    static const char* const kHexKeys[] = {"count_site",  "startcol_site", "startx_site",   "stream_left_site",
                                           "stream_right_site", "bufbase_site", "cap_site", "layer_base",
                                           "ring_base",   "map_size_addr", "layer_stride_addr"};
    // The field's current value is passed as the fallback, so an absent key keeps what cfg already
    // holds.
    for (size_t i = 0; i < 11; i++) *hex[i] = read_bg2d_hex(t, kHexKeys[i], *hex[i]);
    b.ring_cols = read_bg2d_positive_u32(t, "ring_cols", b.ring_cols);
    b.layer_count = read_bg2d_positive_u32(t, "layer_count", b.layer_count);
    b.layer_struct_stride = read_bg2d_positive_u32(t, "layer_struct_stride", b.layer_struct_stride);
    b.packet_cap = read_bg2d_positive_u32(t, "packet_cap", b.packet_cap);
    // A power of two has a single set bit, so ANDing it with itself minus one gives zero: 64 & 63
    // is 0, while 48 & 47 is 32 and fails.
    if (b.ring_cols & (b.ring_cols - 1)) config_fail("widescreen.bg2d.ring_cols must be a power of two");
    b.init_func = read_bg2d_hex(t, "init_func", b.init_func);
    b.layer_begin_site = read_bg2d_hex(t, "layer_begin_site", b.layer_begin_site);
    b.layer_end_site = read_bg2d_hex(t, "layer_end_site", b.layer_end_site);
    b.refill_site = read_bg2d_hex(t, "refill_site", b.refill_site);
    b.host_base = read_bg2d_hex(t, "host_base", b.host_base);
    // Zero is a legal size here, so read_bg2d_positive_u32 cannot be used. A zero size also skips
    // the alignment and minimum-size check below.
    if (toml_has(t, "host_size")) {
        const int64_t v = toml::find<int64_t>(t, "host_size");
        if (v < 0 || v > 0xFFFFFFFFll) config_fail("widescreen.bg2d.host_size must be a 32-bit size");
        b.host_size = static_cast<uint32_t>(v);
    }
    // The engine would ignore such an arena without a word: say so at load instead.
    if (b.host_size != 0 && (b.host_size < 32 || (b.host_base & 31) != 0))
        config_fail("widescreen.bg2d.host_base must be 32-byte aligned and host_size at least 32");
}

void read_view(const toml::value& t, GameConfig& cfg) {
    auto& v = cfg.widescreen.view;
    uint32_t* const addrs[] = {&v.camera_addr, &v.min_addr, &v.max_addr, &v.active_addr};
    static const char* const kKeys[] = {"camera_addr", "min_addr", "max_addr", "active_addr"};
    // Counts keys that yield a non-zero address, so writing 0 is the same as leaving the key out.
    // Three real addresses plus active_addr = 0 give 3 and fail, while four zeros give 0 and pass.
    int given = 0;
    for (size_t i = 0; i < 4; i++) {
        if (!toml_has(t, kKeys[i])) continue;
        *addrs[i] = toml_hex32(t, kKeys[i], std::string("widescreen.view.") + kKeys[i]);
        given += *addrs[i] != 0;
    }
    // With one of them missing the engine would clear margins for a view it never samples.
    if (given != 0 && given != 4)
        config_fail("widescreen.view needs camera_addr, min_addr, max_addr and active_addr together");
}

}  // namespace

// All readers run even when [widescreen] is missing, since sub_table then hands them an empty
// table; that is how the toml_opt defaults reach cfg. The readers share no state apart from cfg,
// and each writes its own part of it.
void game_toml_read_widescreen(const GameTomlContext& ctx, GameConfig& cfg) {
    const toml::value& ws = sub_table(ctx.root, "widescreen");
    read_modes(ctx, ws, cfg);
    read_cull(ctx, sub_table(ws, "cull"), cfg);
    read_bg2d(sub_table(ws, "bg2d"), cfg);
    read_view(sub_table(ws, "view"), cfg);
    const toml::value& backdrop = sub_table(ws, "backdrop");
    toml_hex32_list(backdrop, "x_sites", "widescreen.backdrop.x_sites", cfg.widescreen.backdrop.x_sites);
    toml_hex32_list(backdrop, "unsquash_funcs", "widescreen.backdrop.unsquash_funcs",
                    cfg.widescreen.backdrop.unsquash_funcs);
    toml_hex32_list(sub_table(ws, "dome"), "call_sites", "widescreen.dome.call_sites", cfg.widescreen.dome.call_sites);
}

}  // namespace TessivaneV4
