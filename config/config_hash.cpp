/*
 * Turns the parts of a game configuration that this hash covers into one byte sequence and reduces
 * it to a 32-bit hash. Lists are copied and sorted before they are written, so reordering sites in
 * the configuration file does not by itself change the result. Names and counts mark where most
 * lists begin and end. The order of the writes is part of the format: moving one, or adding an
 * unconditional one, changes the bytes for existing configurations.
 */
#include "config/config_hash.h"

#include <algorithm>
#include <tuple>

namespace TessivaneV4 {

namespace {

// Drops the top three address bits, so the cached and uncached views of one location agree:
// 0x80012340 and 0xA0012340 both become 0x00012340.
uint32_t phys(uint32_t addr) { return addr & 0x1FFFFFFFu; }

// Collects the hashed bytes; the encodings are those of the contract (names NUL-terminated,
// u32 little-endian, flags as u32).
class ConfigHash {
public:
    void name(const char* text) {
        for (const char* p = text; *p; p++) bytes_.push_back(static_cast<uint8_t>(*p));
        bytes_.push_back(0);
    }
    void u32(uint32_t v) {
        // Low byte first on any host: 0x140 is written as 40 01 00 00.
        for (int i = 0; i < 4; i++) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void flag(bool b) { u32(b ? 1u : 0u); }
    // Writes a list as a set: name, count, then ascending values. The list is taken by value
    // because it is sorted and stripped of repeats here, so {8, 4, 8} gives count 2, then 4 and 8.
    // An empty list still writes its name and a zero count.
    void words(const char* list_name, std::vector<uint32_t> list) {
        name(list_name);
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
        u32(static_cast<uint32_t>(list.size()));
        for (uint32_t v : list) u32(v);
    }
    // Writes nothing for an empty list, not even the name, so a configuration that does not use it
    // has the same bytes as if the list were not part of the format. Switching such a call to
    // words() would change those bytes.
    void words_if_any(const char* list_name, const std::vector<uint32_t>& list) {
        if (!list.empty()) words(list_name, list);
    }
    // A mutable reference, because the caller appends raw marker bytes through it and moves the
    // finished vector out at the end.
    std::vector<uint8_t>& bytes() { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// Returns a sorted copy and leaves the configuration untouched. The keys are compared with <, so a
// tuple key orders by its first part and uses the later ones to break ties.
template <typename T, typename Key>
std::vector<T> sorted_by(std::vector<T> list, Key key) {
    std::sort(list.begin(), list.end(), [&](const T& a, const T& b) { return key(a) < key(b); });
    return list;
}

}  // namespace

std::vector<uint8_t> overlay_codegen_config_bytes(const GameConfig& cfg) {
    ConfigHash h;
    const auto& ws = cfg.widescreen;
    const auto& cull = ws.cull;
    const auto& rec = cfg.recompiler;

    h.name("tessivane-overlay-config-v1");
    h.words("sprite_tag_funcs", ws.sprite_tag_funcs);
    h.words("mod_function_entry_funcs", rec.mod_function_entry_funcs);
    // Follows the rule of words_if_any for records: no entries, no bytes. Unlike words(), repeats
    // are kept and counted.
    if (!cull.packed_x.empty()) {
        h.name("cull_packed_x");
        h.u32(static_cast<uint32_t>(cull.packed_x.size()));
        for (const auto& s : sorted_by(cull.packed_x, [](const auto& s) { return phys(s.address); })) {
            // The masked address is written as well as sorted on, so the choice of address segment
            // does not affect the hash.
            h.u32(phys(s.address));
            h.u32(s.expected);
        }
    }
    if (!cull.masked_reject.empty()) {
        h.name("cull_masked_reject");
        h.u32(static_cast<uint32_t>(cull.masked_reject.size()));
        for (const auto& s : sorted_by(cull.masked_reject, [](const auto& s) { return phys(s.address); })) {
            h.u32(phys(s.address));
            h.u32(s.expected);
            h.u32(s.reject_mask);
        }
    }
    h.words_if_any("mod_instruction_sites", rec.mod_instruction_sites);
    const auto& imm = cfg.mod_immediate.sites;
    if (!imm.empty()) {
        h.name("mod_immediate_sites");
        h.u32(static_cast<uint32_t>(imm.size()));
        for (const auto& s : sorted_by(imm, [](const auto& s) { return std::make_tuple(phys(s.address), s.expected); })) {
            h.u32(phys(s.address));
            h.u32(s.expected);
            h.u32(s.group);
            // The count comes first because the number of values varies by site; without it a
            // value could not be told from the next site's address. The values keep their
            // configured order.
            h.u32(static_cast<uint32_t>(s.values.size()));
            for (uint16_t v : s.values) h.u32(v);
        }
    }
    h.words("cull_bias", cull.bias_sites);
    h.words_if_any("cull_bias_lower", cull.bias_lower_sites);
    h.words("cull_range", cull.range_sites);
    h.words("cull_a1", cull.a1_sites);
    h.words("cull_screen_x", cull.screen_x_sites);
    h.words("cull_slti", cull.slti_sites);
    h.words("cull_slti_lower", cull.slti_lower_sites);
    h.words("cull_bltz", cull.bltz_sites);
    h.words("cull_negsub", cull.negsub_sites);
    h.words("cull_vxrange", cull.vxrange_sites);
    h.words("cull_depth", cull.depth_sites);
    h.words("cull_plane_nx", cull.plane_nx_sites);
    h.words("cull_xclip_load", cull.xclip_load_sites);
    h.words("cull_nclip_keep", cull.nclip_keep_sites);
    h.words("cull_nclip_exact", cull.nclip_exact_sites);
    h.words("cull_branch_keep", cull.branch_keep_sites);
    h.words("cull_w_imms", cull.screen_w_imms);
    h.words("cull_h_imms", cull.screen_h_imms);
    h.words("backdrop_x", ws.backdrop.x_sites);
    h.words("backdrop_unsquash", ws.backdrop.unsquash_funcs);
    h.words_if_any("cull_bgez", cull.bgez_sites);
    if (!cull.clip_edge_x_load_sites.empty()) {
        h.words("cull_clip_edge_x_load", cull.clip_edge_x_load_sites);
        uint32_t width = cull.clip_edge_width;
        // An explicit width wins, then the first screen width immediate, then 0x140, which is 320.
        // Index 0 is the first entry as configured, since words() sorted a copy and not this list.
        if (width == 0) width = cull.screen_w_imms.empty() ? 0x140u : cull.screen_w_imms[0];
        h.u32(width);
    }
    h.words_if_any("local_viewport_width", cfg.netplay.local_viewport_width_sites);

    // From here up to cull_keep the fields are written whether set or not, so defaults take up
    // bytes too.
    h.name("flags");
    h.flag(cull.auto_screen_x);
    h.flag(cull.auto_backdrop);
    h.u32(ws.bg2d.init_func);
    h.u32(static_cast<uint32_t>(cull.guard_pixels));
    h.u32(static_cast<uint32_t>(cull.activation_guard_pixels));

    h.name("signed_x_bounds");
    h.u32(static_cast<uint32_t>(ws.signed_x_bound.size()));
    for (const auto& s : sorted_by(ws.signed_x_bound, [](const auto& s) { return std::make_tuple(s.address, s.expected); })) {
        // Written without masking, unlike the sites above: 0x80010000 and 0x00010000 give
        // different bytes here.
        h.u32(s.address);
        h.u32(s.expected);
    }
    h.name("cull_keep");
    h.u32(static_cast<uint32_t>(cull.keep.size()));
    for (const auto& s :
         sorted_by(cull.keep, [](const auto& s) { return std::make_tuple(s.address, s.expected, s.result); })) {
        h.u32(s.address);
        h.u32(s.expected);
        h.u32(s.result);
    }
    if (!cull.sxy.empty()) {
        h.name("cull_sxy");
        h.u32(static_cast<uint32_t>(cull.sxy.size()));
        for (const auto& s : sorted_by(cull.sxy, [](const auto& s) { return s.fold_addresses[0]; })) {
            h.u32(s.kind);
            // The kind doubles as the number of folded vertices, so only that many slots are
            // hashed and leftovers in unused slots have no effect. It must not exceed the size of
            // these arrays.
            for (uint32_t i = 0; i < s.kind; i++) {
                h.u32(s.fold_addresses[i]);
                h.u32(s.fold_expected[i]);
                h.u32(s.vertex_regs[i]);
            }
            h.u32(s.consumer_address);
            h.u32(s.consumer_expected);
        }
    }
    if (!cull.scale.empty()) {
        h.name("cull_scale");
        h.u32(static_cast<uint32_t>(cull.scale.size()));
        for (const auto& s : sorted_by(cull.scale, [](const auto& s) { return s.address; })) {
            h.u32(s.address);
            h.u32(s.expected);
            h.u32(s.operand);
            h.u32(static_cast<uint32_t>(s.half_extent));
        }
    }
    h.name("cull_angle");
    h.u32(static_cast<uint32_t>(cull.angle.size()));
    for (const auto& s : sorted_by(cull.angle, [](const auto& s) { return std::make_tuple(s.address, s.expected); })) {
        h.u32(s.address);
        h.u32(s.expected);
    }
    const auto& cone = cull.aspect_cone;
    h.name("aspect_cone");
    // The count is written even when there are no sites, and the shared cone settings below follow
    // in either case.
    h.u32(static_cast<uint32_t>(cone.sites.size()));
    for (const auto& s : sorted_by(cone.sites, [](const auto& s) { return std::make_tuple(s.address, s.expected); })) {
        h.u32(s.address);
        h.u32(s.expected);
        h.u32(static_cast<uint32_t>(s.cosine_threshold));
        h.u32(static_cast<uint32_t>(s.object_reg));
        h.u32(static_cast<uint32_t>(s.x_reg));
        h.u32(static_cast<uint32_t>(s.z_reg));
        h.u32(static_cast<uint32_t>(s.y_reg));
        h.flag(s.queue_guard);
    }
    h.u32(cone.forward_addr);
    // The default offsets 0, 2, 4 add no bytes. Other offsets, such as 0, 4, 8, are written after
    // a four-byte marker that sets them apart from the fields that follow. The marker goes in raw,
    // without the terminator that name() would add.
    if (cone.forward_offsets[0] != 0 || cone.forward_offsets[1] != 2 || cone.forward_offsets[2] != 4) {
        for (uint8_t marker : {0x53, 0x49, 0x58, 0x41}) h.bytes().push_back(marker);
        for (uint32_t off : cone.forward_offsets) h.u32(off);
    }
    // Negative values are written in two's complement, so -1 becomes FF FF FF FF.
    for (int32_t v : {cone.object_type_offset, cone.object_reg, cone.x_reg, cone.z_reg, cone.y_reg,
                      cone.hysteresis_pixels, cone.queue_reserve})
        h.u32(static_cast<uint32_t>(v));
    for (uint32_t v : cone.queue_count_addrs) h.u32(v);
    for (uint32_t v : cone.queue_capacities) h.u32(v);
    for (uint32_t v : cone.queue_type_masks) h.u32(v);

    h.name("instruction_patches");
    h.u32(static_cast<uint32_t>(rec.patch.size()));
    // The key covers the three fields that are written, so patches that tie on it produce
    // identical bytes and their order cannot matter.
    for (const auto& p : sorted_by(rec.patch, [](const auto& p) {
             return std::make_tuple(phys(p.address), p.expected, p.replacement);
         })) {
        h.u32(phys(p.address));
        h.u32(p.expected);
        h.u32(p.replacement);
    }
    h.name("load_charge_batch");
    h.flag(rec.load_charge_batch);
    std::vector<uint32_t> batch = rec.load_charge_batch_funcs;
    std::sort(batch.begin(), batch.end());  // repeats kept: this list is not a set
    // With {8, 4, 4} the count is 3, where words() would have written 2.
    h.u32(static_cast<uint32_t>(batch.size()));
    for (uint32_t v : batch) h.u32(v);
    // bytes() returns a reference, so without the move this would copy the whole buffer; h is not
    // used again.
    return std::move(h.bytes());
}

// FNV-1a: the byte is mixed in by XOR before the multiplication, and the product wraps modulo
// 2^32. Swapping the two steps would give a different hash. Empty input returns the start value
// 0x811C9DC5.
uint32_t config_fnv1a32(const uint8_t* data, size_t size) {
    uint32_t state = 0x811C9DC5u;
    for (size_t i = 0; i < size; i++) state = (state ^ data[i]) * 16777619u;
    return state;
}

uint32_t overlay_codegen_config_hash(const GameConfig& cfg) {
    const std::vector<uint8_t> bytes = overlay_codegen_config_bytes(cfg);
    return config_fnv1a32(bytes.data(), bytes.size());
}

}  // namespace TessivaneV4
