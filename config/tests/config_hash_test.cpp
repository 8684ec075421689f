// The code-generation configuration hash: byte streams written out item by item.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "config/config_hash.h"

using namespace TessivaneV4;

namespace {

// Expected-stream writer: the test's own copy of the encodings.
struct Stream {
    // The bytes written so far. Each method appends here and returns *this, so a chain of calls
    // reads in stream order.
    std::vector<uint8_t> b;
    Stream& name(const char* s) {
        // The + 1 copies the terminating NUL too, which marks where a name ends and the next word
        // begins.
        b.insert(b.end(), s, s + std::strlen(s) + 1);
        return *this;
    }
    Stream& u32(uint32_t v) {
        // Low byte first whatever the host's byte order: 0x140 becomes 40 01 00 00.
        for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * i)));
        return *this;
    }
    // Writes the name, the count and then the values as given. It does not sort or drop repeats,
    // so the caller has to pass the list in its final form; an empty list still writes a zero
    // count.
    Stream& words(const char* n, std::initializer_list<uint32_t> sorted_unique) {
        name(n).u32(uint32_t(sorted_unique.size()));
        for (uint32_t v : sorted_unique) u32(v);
        return *this;
    }
    // Items 10 (the cull lists up to backdrop_unsquash) with only the immediates set.
    Stream& cull_lists(std::initializer_list<uint32_t> w_imms) {
        // The order of these names is the order in the stream, so moving one breaks both
        // full-stream tests.
        for (const char* n : {"cull_range", "cull_a1", "cull_screen_x", "cull_slti", "cull_slti_lower", "cull_bltz",
                              "cull_negsub", "cull_vxrange", "cull_depth", "cull_plane_nx", "cull_xclip_load",
                              "cull_nclip_keep", "cull_nclip_exact", "cull_branch_keep"})
            words(n, {});
        // The height immediates are fixed at 0xE0 and 0xF1, which the default and the populated
        // configuration share; only the width list varies.
        return words("cull_w_imms", w_imms).words("cull_h_imms", {0xE0, 0xF1}).words("backdrop_x", {}).words("backdrop_unsquash", {});
    }
};

// Known FNV-1a check values. An empty input returns the offset basis, and a null pointer has to be
// accepted when the length is 0.
TEST(ConfigHash, Fnv1aReference) {
    EXPECT_EQ(config_fnv1a32(nullptr, 0), 0x811C9DC5u);
    EXPECT_EQ(config_fnv1a32(reinterpret_cast<const uint8_t*>("a"), 1), 0xE40C292Cu);
    EXPECT_EQ(config_fnv1a32(reinterpret_cast<const uint8_t*>("foobar"), 6), 0xBF9CF968u);
}

// The stream of an untouched GameConfig. Compared with the populated stream it shows which lists
// leave no trace when empty, such as cull_packed_x or cull_sxy, and which still write a zero
// count, such as cull_keep.
TEST(ConfigHash, DefaultRecordStream) {
    Stream s;
    s.name("tessivane-overlay-config-v1").words("sprite_tag_funcs", {}).words("mod_function_entry_funcs", {});
    s.words("cull_bias", {}).cull_lists({0x140, 0x141});
    s.name("flags").u32(0).u32(0).u32(0).u32(0).u32(0);
    s.name("signed_x_bounds").u32(0).name("cull_keep").u32(0).name("cull_angle").u32(0).name("aspect_cone").u32(0);
    s.u32(0);                                 // forward_addr; offsets 0, 2, 4 add nothing
    // Seven cone scalars and three triples of three words make the 16.
    for (int i = 0; i < 16; i++) s.u32(0);    // cone scalars and the three triples
    s.name("instruction_patches").u32(0).name("load_charge_batch").u32(0).u32(0);
    const GameConfig cfg;
    // The bytes are compared before the hash because a difference here shows where the streams
    // part, which two hashes cannot.
    EXPECT_EQ(overlay_codegen_config_bytes(cfg), s.b);
    EXPECT_EQ(overlay_codegen_config_hash(cfg), config_fnv1a32(s.b.data(), s.b.size()));
}

TEST(ConfigHash, WordsSortsAndDeduplicates) {
    GameConfig cfg;
    cfg.widescreen.sprite_tag_funcs = {3, 1, 3};
    const std::vector<uint8_t> bytes = overlay_codegen_config_bytes(cfg);
    // Spelled out as raw bytes, without Stream: the name with its NUL, a count of 2, then 1 and 3.
    // The input 3, 1, 3 has been sorted and its repeat dropped.
    const std::vector<uint8_t> expected = {'s', 'p', 'r', 'i', 't', 'e', '_', 't', 'a', 'g', '_', 'f', 'u', 'n', 'c', 's', 0,
                                           2, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0};
    // The version name has 27 characters and a NUL, so the first list starts at byte 28. The
    // assertion stops the test before the iterators below could run past the end.
    ASSERT_GE(bytes.size(), 28 + expected.size());
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 28, bytes.begin() + 28 + long(expected.size())), expected);
}

// Gives the optional sections content. Several lists are out of order on purpose, so that the
// expected stream also proves the sorting.
GameConfig populated() {
    GameConfig c;
    auto& ws = c.widescreen;
    auto& cull = ws.cull;
    c.recompiler.mod_function_entry_funcs = {0x80020000};
    cull.packed_x = {{0x80010008, 0x00A2182B}, {0x80010004, 0x00A3182B}};
    cull.masked_reject = {{0xA0010010, 0x04A00000, 0xFF}};
    c.recompiler.mod_instruction_sites = {0x80030000};
    c.mod_immediate.sites = {{0x80040000, 0x24420001, 2, {1, 0xFFFF}}};
    cull.bias_lower_sites = {0x80050000};
    cull.bgez_sites = {0x80060000};
    cull.clip_edge_x_load_sites = {0x80070000};
    c.netplay.local_viewport_width_sites = {0x80080000};
    cull.auto_backdrop = true;
    ws.bg2d.init_func = 0x80090000;
    cull.guard_pixels = 8;
    ws.signed_x_bound = {{0x800A0004, 0x3C020001}, {0x800A0000, 0x3C020002}};
    cull.keep = {{0x800B0000, 0x28420010, 1}};
    WidescreenSxyCullSite sxy;
    sxy.kind = 3;
    sxy.fold_addresses = {0x80020000, 0x80020004, 0x80020008};
    sxy.fold_expected = {0x01031024, 0x01221024, 0x01421024};
    sxy.vertex_regs = {8, 9, 10};
    sxy.consumer_address = 0x8002000C;
    sxy.consumer_expected = 0x10400005;
    cull.sxy = {sxy};
    cull.scale = {{0x800C0000, 0x00A2182A, 1, 64}};
    cull.angle = {{0x800D0000, 0x24020010}};
    auto& cone = cull.aspect_cone;
    cone.sites = {{0x800E0000, 0x28420100, 256, 4, 5, 6, 7, false}};
    cone.forward_addr = 0x800F0000;
    // With offset 0 left at its default this makes 0, 4, 2 instead of 0, 2, 4, which is what
    // brings the extra block into the stream.
    cone.forward_offsets[1] = 4;
    cone.forward_offsets[2] = 2;
    cone.object_type_offset = 4;
    cone.queue_capacities[0] = 16;
    // The entry with the higher address comes first, and neither the ids nor the note appear in
    // the expected stream.
    c.recompiler.patch = {{"b", 0x80100004, 2, 3, ""}, {"a", 0x80100000, 4, 5, "note"}};
    c.recompiler.load_charge_batch = true;
    // Unsorted with a repeat: the stream has a count of 3 and then 0x10, 0x30, 0x30, so this list
    // is sorted but keeps its repeats.
    c.recompiler.load_charge_batch_funcs = {0x30, 0x10, 0x30};
    return c;
}

TEST(ConfigHash, PopulatedRecordStream) {
    Stream s;
    s.name("tessivane-overlay-config-v1").words("sprite_tag_funcs", {}).words("mod_function_entry_funcs", {0x80020000});
    // These addresses lose their segment bits and are sorted: 0x80010004 is written as 0x00010004,
    // ahead of 0x00010008.
    s.name("cull_packed_x").u32(2).u32(0x00010004).u32(0x00A3182B).u32(0x00010008).u32(0x00A2182B);
    s.name("cull_masked_reject").u32(1).u32(0x00010010).u32(0x04A00000).u32(0xFF);
    s.words("mod_instruction_sites", {0x80030000});
    s.name("mod_immediate_sites").u32(1).u32(0x00040000).u32(0x24420001).u32(2).u32(2).u32(1).u32(0xFFFF);
    s.words("cull_bias", {}).words("cull_bias_lower", {0x80050000}).cull_lists({0x140, 0x141});
    // The word 0x140 after the clip-edge list is the clip width. It is written only along with
    // that list, and here it comes from the first width immediate because clip_edge_width is not
    // set.
    s.words("cull_bgez", {0x80060000}).words("cull_clip_edge_x_load", {0x80070000}).u32(0x140);
    s.words("local_viewport_width", {0x80080000});
    s.name("flags").u32(0).u32(1).u32(0x80090000).u32(8).u32(0);
    // Sorted as well, but unlike the packed_x addresses these keep their segment bits.
    s.name("signed_x_bounds").u32(2).u32(0x800A0000).u32(0x3C020002).u32(0x800A0004).u32(0x3C020001);
    s.name("cull_keep").u32(1).u32(0x800B0000).u32(0x28420010).u32(1);
    s.name("cull_sxy").u32(1).u32(3);
    // Each fold step is written as address, expected instruction and vertex register; the consumer
    // pair follows the last step.
    s.u32(0x80020000).u32(0x01031024).u32(8).u32(0x80020004).u32(0x01221024).u32(9);
    s.u32(0x80020008).u32(0x01421024).u32(10).u32(0x8002000C).u32(0x10400005);
    s.name("cull_scale").u32(1).u32(0x800C0000).u32(0x00A2182A).u32(1).u32(64);
    s.name("cull_angle").u32(1).u32(0x800D0000).u32(0x24020010);
    s.name("aspect_cone").u32(1).u32(0x800E0000).u32(0x28420100).u32(256).u32(4).u32(5).u32(6).u32(7).u32(0);
    s.u32(0x800F0000);
    // This tag has no NUL and is followed by the three offsets. Both are left out when the offsets
    // are 0, 2, 4.
    s.b.insert(s.b.end(), {0x53, 0x49, 0x58, 0x41});
    s.u32(0).u32(4).u32(2);
    s.u32(4).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0);  // type offset, registers, hysteresis, reserve
    s.u32(0).u32(0).u32(0).u32(16).u32(0).u32(0).u32(0).u32(0).u32(0);
    s.name("instruction_patches").u32(2).u32(0x00100000).u32(4).u32(5).u32(0x00100004).u32(2).u32(3);
    s.name("load_charge_batch").u32(1).u32(3).u32(0x10).u32(0x30).u32(0x30);
    EXPECT_EQ(overlay_codegen_config_bytes(populated()), s.b);
}

// Each row makes one edit and says whether the hash must move. Stripping the segment, 0x80010008
// to 0x00010008, leaves the hash alone for packed_x, masked_reject, immediates and patches, but
// changes it for keep, scale, angle, signed bounds and cone sites.
TEST(ConfigHash, WhatChangesTheHash) {
    const uint32_t base = overlay_codegen_config_hash(populated());
    struct Row {
        const char* name;
        void (*edit)(GameConfig&);
        bool changes;
    };
    const Row rows[] = {
        {"words list order", [](GameConfig& c) { c.recompiler.mod_function_entry_funcs = {0x80020000, 0x80020000}; }, false},
        {"packed_x file order", [](GameConfig& c) { std::swap(c.widescreen.cull.packed_x[0], c.widescreen.cull.packed_x[1]); }, false},
        {"packed_x to KUSEG", [](GameConfig& c) { c.widescreen.cull.packed_x[0].address &= 0x1FFFFFFF; }, false},
        {"masked_reject to KUSEG", [](GameConfig& c) { c.widescreen.cull.masked_reject[0].address &= 0x1FFFFFFF; }, false},
        {"immediate to KUSEG", [](GameConfig& c) { c.mod_immediate.sites[0].address &= 0x1FFFFFFF; }, false},
        {"patch to KUSEG", [](GameConfig& c) { c.recompiler.patch[0].address &= 0x1FFFFFFF; }, false},
        {"patch id", [](GameConfig& c) { c.recompiler.patch[0].id = "z"; }, false},
        {"empty bias_lower vs absent", [](GameConfig& c) { c.widescreen.cull.bias_lower_sites = {0x80050000, 0x80050000}; }, false},
        {"keep to KUSEG", [](GameConfig& c) { c.widescreen.cull.keep[0].address &= 0x1FFFFFFF; }, true},
        {"scale to KUSEG", [](GameConfig& c) { c.widescreen.cull.scale[0].address &= 0x1FFFFFFF; }, true},
        {"angle to KUSEG", [](GameConfig& c) { c.widescreen.cull.angle[0].address &= 0x1FFFFFFF; }, true},
        {"signed bound to KUSEG", [](GameConfig& c) { c.widescreen.signed_x_bound[0].address &= 0x1FFFFFFF; }, true},
        {"cone site to KUSEG", [](GameConfig& c) { c.widescreen.cull.aspect_cone.sites[0].address &= 0x1FFFFFFF; }, true},
        {"batch repeat", [](GameConfig& c) { c.recompiler.load_charge_batch_funcs.push_back(0x10); }, true},
        {"batch flag", [](GameConfig& c) { c.recompiler.load_charge_batch = false; }, true},
        {"sprite tag", [](GameConfig& c) { c.widescreen.sprite_tag_funcs = {1}; }, true},
        {"clip edge width", [](GameConfig& c) { c.widescreen.cull.clip_edge_width = 0x141; }, true},
        {"forward offsets canonical", [](GameConfig& c) {
             // Puts the offsets back to 0, 2, 4, so the tagged block disappears from the stream.
             c.widescreen.cull.aspect_cone.forward_offsets[1] = 2;
             c.widescreen.cull.aspect_cone.forward_offsets[2] = 4;
         }, true},
        {"cone capacity", [](GameConfig& c) { c.widescreen.cull.aspect_cone.queue_capacities[2] = 1; }, true},
        {"guard pixels", [](GameConfig& c) { c.widescreen.cull.activation_guard_pixels = 1; }, true},
        {"patch replacement", [](GameConfig& c) { c.recompiler.patch[1].replacement = 6; }, true},
        {"immediate value", [](GameConfig& c) { c.mod_immediate.sites[0].values.push_back(7); }, true},
        {"h imms", [](GameConfig& c) { c.widescreen.cull.screen_h_imms.clear(); }, true},
    };
    for (const Row& r : rows) {
        // A fresh copy for each row, so an earlier edit cannot hide or cause a change in a later
        // one.
        GameConfig c = populated();
        r.edit(c);
        EXPECT_EQ(overlay_codegen_config_hash(c) != base, r.changes) << r.name;
    }
}

TEST(ConfigHash, ClipEdgeWidthFallsBackToFirstWidthImmediate) {
    GameConfig c;
    c.widescreen.cull.clip_edge_x_load_sites = {0x80070000};
    // The larger value stands first on purpose: the fallback must be the first in file order,
    // 0x200, and not the smallest.
    c.widescreen.cull.screen_w_imms = {0x200, 0x100};
    const std::vector<uint8_t> with_imm = overlay_codegen_config_bytes(c);
    c.widescreen.cull.screen_w_imms.clear();
    const std::vector<uint8_t> with_default = overlay_codegen_config_bytes(c);
    // The u32 right before "local_viewport_width"/"flags": find "flags\0" and read the word before it.
    auto width_before_flags = [](const std::vector<uint8_t>& b) {
        // sizeof counts the NUL, so the search matches the whole encoded name. The viewport list
        // is empty here and writes nothing, which leaves the width directly before this tag.
        const char tag[] = "flags";
        auto it = std::search(b.begin(), b.end(), tag, tag + sizeof tag);
        const size_t at = size_t(it - b.begin());
        return uint32_t(b[at - 4]) | uint32_t(b[at - 3]) << 8 | uint32_t(b[at - 2]) << 16 | uint32_t(b[at - 1]) << 24;
    };
    EXPECT_EQ(width_before_flags(with_imm), 0x200u);
    EXPECT_EQ(width_before_flags(with_default), 0x140u);
}

}  // namespace
