// Every game.toml rule that refuses a file, with its exact message. "@" is the absolute path.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <toml.hpp>

#include "config/config_loader.h"
#include "config/tests/config_test_util.h"

using namespace TessivaneV4;
using config_test::TempProject;

namespace {

// Fills [game] so that nothing has to come from the executable: TempProject does not create
// main.exe, so a missing load_address or text_size could not be taken from its header and would be
// refused for that reason instead. The text ends with [game] still open, which lets a case add
// keys such as discs between GAME and REC. Its length matters too: these are seven lines of TOML,
// so game_nesting_10000 has its key on the eighth, and the expected message says @:8. A line added
// here changes that message.
#define GAME "[game]\nname = \"V\"\nexe = \"main.exe\"\nload_address = \"0x80010000\"\nentry_pc = \"0x80010000\"\ntext_size = \"0x1000\"\nstack_base = \"0x801FFFF0\"\n"
// The smallest [recompiler] table that gets past the missing 'seeds' rule. It leaves the table
// open, so the discovery and mod_instruction_sites cases simply append their key. Used without
// GAME it is the file that has no [game] table.
#define REC "[recompiler]\nseeds = \"seeds.txt\"\n"
// The common start of most cases. The macros have to stay string literals, because rows such as
// BASE "[video]\n..." rely on the compiler joining neighbouring literals. Rows that compute part
// of their text use + with a std::string on one side, since two literals cannot be added. A case
// that starts from BASE should break a single rule, so that the message can come from nowhere
// else.
#define BASE GAME REC
// A complete triangle site. The three words are and r2,r8,r3, then and r2,r9,r2 and and r2,r10,r2:
// each step reads one vertex register and folds into r2. The consumer 0x10400005 is beq r2,$zero.
// The sxy rows above the last ones repeat this text with one value changed: sxy_span_64 moves the
// third AND 0x40 bytes from the first, which makes a span of 17 instructions, and sxy_consumer_20
// puts the consumer 0x14 bytes, five instructions, after the last AND where four are allowed. The
// argument is appended after the last key.
#define SXY_TRI(extra)                                                                                      \
    "[[widescreen.cull.sxy]]\n"                                                                             \
    "kind = \"tri\"\nvertex_regs = [8, 9, 10]\n"                                                            \
    "fold_addresses = [\"0x80020000\", \"0x80020004\", \"0x80020008\"]\n"                                   \
    "fold_expected = [\"0x01031024\", \"0x01221024\", \"0x01421024\"]\n"                                    \
    "consumer_address = \"0x8002000C\"\nconsumer_expected = \"0x10400005\"\n" extra
// A cone table with one site. The two arguments land in different tables: extra comes before the
// sites header and so sets keys of the cone itself, while site comes after it and completes the
// site entry, at least with its expected word. Both must be literals that end in a newline, or the
// next header would run into them. The usual site word 0x28420100 is slti r2,r2,256, whose
// immediate lies in the allowed 1 to 1023. cone_no_sites writes its table by hand because this
// macro adds a site each time.
#define CONE(extra, site)                                                                                   \
    "[widescreen.cull.aspect_cone]\nforward_addr = \"0x80030000\"\nobject_type_offset = 4\n"                \
    "object_reg = 4\nx_reg = 5\nz_reg = 6\ny_reg = 7\n"                                                     \
    "queue_count_addrs = [\"0x80040000\", \"0x80040002\", \"0x80040004\"]\nqueue_capacities = [16, 16, 16]\n" \
    "queue_type_masks = [\"0x1\", \"0x2\", \"0x4\"]\n" extra                                                \
    "[[widescreen.cull.aspect_cone.sites]]\naddress = \"0x80050000\"\n" site

// One refused file and the text of its refusal. Rows are plain aggregates, so the braces in
// error_cases fill the members in this order.
struct ErrorCase {
    // Becomes the last part of the test's name, so it has to be unique in the table and use only
    // letters, digits and underscores; GoogleTest rejects other names.
    const char* name;
    // A std::string and not a pointer, because several rows build their text at run time: 10000
    // opening brackets, a hash of 63 characters, or 257 sites. The bracket row is never closed, so
    // it also fixes that the depth limit of 64 is reported before any complaint about the missing
    // ends.
    std::string toml;
    // The whole message with @ for the path. It also records how values are quoted: "Horizontal"
    // and "Analog" come back in lower case, so those settings are folded before the check, while
    // "Edges", "Fine" and "Rewind" are quoted as written and refused for their capital. The
    // (stoul) endings equal the what() text that libstdc++ gives when std::stoul fails. A pointer
    // is enough because the rows pass literals, which live as long as the program; a message built
    // at run time would need an owning type.
    const char* message;
};

// Writes count tables of the given name with the same expected word, for rules that limit how many
// sites a list may have. It fits only tables whose required keys are address and expected;
// masked_reject also needs reject_mask and has its own loop. With a count of 1 it serves
// packed_alias as the first of two sites, whose second is 0x00010000, the KUSEG name of the same
// physical word.
std::string repeat_sites(const char* table, int count, const char* expected) {
    std::string out;
    // Steps of 4 keep each address aligned and distinct, so the alignment and duplicate rules stay
    // quiet and only the count can be refused. For 257 sites the addresses run from 0x80010000 to
    // 0x80010400.
    for (int i = 0; i < count; i++)
        out += fmt::format("[[{}]]\naddress = \"0x{:08X}\"\nexpected = \"{}\"\n", table, 0x80010000 + 4 * i, expected);
    return out;
}

// Builds the table in two parts: rows that fit in one initializer, then rows that need a text
// prepared first. Many rows sit one step outside a range, such as 99 and 401 for 100 to 400. Some
// use 4294967296, which is 2 to the 32nd and turns into 0 when cut to 32 bits; as a mod_immediate
// group, 0 would be valid, so the range has to be checked before the value is narrowed. The nan
// row for bloom is there because every ordered comparison with nan is false, and a plain test for
// too low or too high would let it through.
std::vector<ErrorCase> error_cases() {
    // Rows follow the blocks of the file format. Three of them break two rules at once to pin the
    // order of the checks: patch_unaligned_before_duplicate_id expects the alignment message
    // although the id repeats; bound_rt_before_imm uses 0x24000000, where both rt and the
    // immediate are zero, and expects the $zero message; clamp_reg_before_instruction expects the
    // reg message although the expected word is 0. Reordering those checks in the loader fails
    // these rows. The alias rows give one word two names, for example 0x80010000 and 0x00010000,
    // which agree once the segment bits are masked off.
    std::vector<ErrorCase> rows = {
        // [game]
        {"no_game_table", REC, "@: missing [game] (or [program]) block"},
        {"no_exe_or_rom", "[game]\nname = \"V\"\n" REC, "@: [game] missing 'exe' or 'rom' field"},
        {"no_load_address", "[game]\nname = \"V\"\nexe = \"none.exe\"\ntext_size = \"0x1000\"\n" REC,
         "game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header"},
        {"no_text_size", "[game]\nname = \"V\"\nexe = \"none.exe\"\nload_address = \"0x80010000\"\n" REC,
         "game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header"},
        {"program_discs_repeat", GAME "discs = [\"a.cue\", \"b.cue\"]\nprogram_discs = [1, 1]\n" REC,
         "[game] program_discs must list distinct 1-based positions in [game] discs; got 1 with 2 disc(s)"},
        {"program_discs_past_end", GAME "discs = [\"a.cue\", \"b.cue\"]\nprogram_discs = [3]\n" REC,
         "[game] program_discs must list distinct 1-based positions in [game] discs; got 3 with 2 disc(s)"},
        {"discs_65", GAME "discs = [" + [] {
             // The list is built in a lambda that is called on the spot, so the row can stay in
             // the initializer beside its neighbours.
             std::string list;
             // Makes d0.cue to d64.cue, 65 names against a limit of 64. The separator after the
             // last name leaves a trailing comma, which TOML allows in arrays, so the syntax is
             // valid and the count is what gets refused.
             for (int i = 0; i < 65; i++) list += "\"d" + std::to_string(i) + ".cue\", ";
             // The result lands between "discs = [" and the closing bracket. REC has to come after
             // that bracket, since discs belongs to [game].
             return list;
         }() + "]\n" REC,
         "game.discs lists 65 discs, more than the 64 a game may have"},
        {"game_nesting_10000", GAME "x = " + std::string(10000, '[') + "\n" REC,
         "@:8: arrays or inline tables nested deeper than 64"},
        {"program_discs_zero", GAME "discs = [\"a.cue\", \"b.cue\"]\nprogram_discs = [0]\n" REC,
         "[game] program_discs must list distinct 1-based positions in [game] discs; got 0 with 2 disc(s)"},
        {"sha256_empty", GAME "required_disc_sha256 = []\n" REC, "game.required_disc_sha256 must not be empty"},
        {"sha256_63_chars", GAME "required_disc_sha256 = [\"" + std::string(63, 'a') + "\"]\n" REC,
         "game.required_disc_sha256 requires 64 hexadecimal characters per hash"},
        {"fps_not_hex", GAME "required_disc_fps = [\"" + std::string(63, 'a') + "g\"]\n" REC,
         "game.required_disc_fps requires 64 hexadecimal characters per hash"},
        {"hex_trailing_text", "[game]\nname = \"V\"\nexe = \"m.exe\"\nload_address = \"12zz\"\n" REC,
         "config field 'game.load_address': expected hex string, got '12zz' (trailing text)"},
        {"hex_empty", GAME "disc_crc = \"\"\n" REC, "config field 'game.disc_crc': expected hex string, got '' (stoul)"},
        {"hex_prefix_only", GAME "disc_crc = \"0x\"\n" REC,
         "config field 'game.disc_crc': expected hex string, got '0x' (stoul)"},
        {"hex_over_32_bits", GAME "disc_crc = \"0x100000000\"\n" REC,
         "config field 'game.disc_crc': expected hex string, got '0x100000000' (does not fit in 32 bits)"},
        {"hex_over_64_bits", GAME "disc_crc = \"0x10000000000000000\"\n" REC,
         "config field 'game.disc_crc': expected hex string, got '0x10000000000000000' (stoul)"},
        {"hex_negative", GAME "disc_crc = \"-1\"\n" REC,
         "config field 'game.disc_crc': expected hex string, got '-1' (negative)"},
        // [netplay]
        {"viewport_value", BASE "[netplay]\nlocal_viewport = \"Horizontal\"\n",
         "[netplay] local_viewport must be \"vertical_split\", got 'horizontal'"},
        {"aspect_value", BASE "[netplay]\nlocal_viewport = \"vertical_split\"\nlocal_viewport_aspect = \"4:3\"\n",
         "[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", \"fixed\", or \"adaptive\", got '4:3'"},
        {"aspect_without_view", BASE "[netplay]\nlocal_viewport_aspect = \"16:9\"\n",
         "[netplay] local_viewport_aspect requires local_viewport"},
        {"renderer_empty", BASE "[netplay]\nlocal_viewport = \"vertical_split\"\nlocal_viewport_renderer = \"\"\n",
         "[netplay] local_viewport_renderer must be \"native_wide\" or \"projection\", got ''"},
        {"renderer_without_view", BASE "[netplay]\nlocal_viewport_renderer = \"projection\"\n",
         "[netplay] local_viewport_renderer requires local_viewport"},
        {"width_sites_native_wide",
         BASE "[netplay]\nlocal_viewport = \"vertical_split\"\nlocal_viewport_renderer = \"native_wide\"\n"
              "local_viewport_width_sites = [\"0x80010000\"]\n",
         "[netplay] local_viewport_width_sites requires projection renderer"},
        {"width_sites_no_renderer", BASE "[netplay]\nlocal_viewport_width_sites = [\"0x80010000\"]\n",
         "[netplay] local_viewport_width_sites requires projection renderer"},
        {"width_site_unaligned",
         BASE "[netplay]\nlocal_viewport = \"vertical_split\"\nlocal_viewport_renderer = \"projection\"\n"
              "local_viewport_width_sites = [\"0x80010002\"]\n",
         "[netplay] local_viewport_width_sites requires aligned main RAM addresses"},
        {"width_site_outside_ram",
         BASE "[netplay]\nlocal_viewport = \"vertical_split\"\nlocal_viewport_renderer = \"projection\"\n"
              "local_viewport_width_sites = [\"0x80800000\"]\n",
         "[netplay] local_viewport_width_sites requires aligned main RAM addresses"},
        {"width_site_alias",
         BASE "[netplay]\nlocal_viewport = \"vertical_split\"\nlocal_viewport_renderer = \"projection\"\n"
              "local_viewport_width_sites = [\"0x80010000\", \"0x00010000\"]\n",
         "[netplay] duplicate local_viewport_width_sites address"},
        {"state_addr_alone", BASE "[netplay]\nlocal_viewport = \"vertical_split\"\nlocal_viewport_state_addr = \"0x80010000\"\n",
         "[netplay] local_viewport_state_addr and local_viewport_state_values must be set together"},
        {"state_without_view", BASE "[netplay]\nlocal_viewport_state_addr = \"0x80010000\"\nlocal_viewport_state_values = [\"1\"]\n",
         "[netplay] local_viewport_state_addr requires local_viewport"},
        {"state_values_empty",
         BASE "[netplay]\nlocal_viewport = \"vertical_split\"\nlocal_viewport_state_addr = \"0x80010000\"\n"
              "local_viewport_state_values = []\n",
         "[netplay] local_viewport_state_values must not be empty"},
        // [recompiler]
        {"no_recompiler", GAME, "@: missing [recompiler] block"},
        {"no_seeds", GAME "[recompiler]\nstrict = true\n", "@: [recompiler] missing 'seeds' field"},
        {"discovery", BASE "discovery = \"Reachable\"\n", "@: [recompiler].discovery must be 'whole-image' or 'reachable'"},
        {"patch_id_empty", BASE "[[recompiler.patch]]\nid = \"\"\naddress = \"0x80010000\"\nexpected = \"0\"\nreplacement = \"0\"\n",
         "recompiler.patch.id must not be empty"},
        {"patch_unaligned_before_duplicate_id",
         BASE "[[recompiler.patch]]\nid = \"p\"\naddress = \"0x80010000\"\nexpected = \"0\"\nreplacement = \"0\"\n"
              "[[recompiler.patch]]\nid = \"p\"\naddress = \"0x80010002\"\nexpected = \"0\"\nreplacement = \"0\"\n",
         "@: recompiler patch 'p' address 0x80010002 is not instruction-aligned"},
        {"patch_duplicate_id",
         BASE "[[recompiler.patch]]\nid = \"p\"\naddress = \"0x80010000\"\nexpected = \"0\"\nreplacement = \"0\"\n"
              "[[recompiler.patch]]\nid = \"p\"\naddress = \"0x80010004\"\nexpected = \"0\"\nreplacement = \"0\"\n",
         "@: duplicate [[recompiler.patch]] id 'p'"},
        {"patch_alias",
         BASE "[[recompiler.patch]]\nid = \"a\"\naddress = \"0x80010000\"\nexpected = \"0\"\nreplacement = \"0\"\n"
              "[[recompiler.patch]]\nid = \"b\"\naddress = \"0x00010000\"\nexpected = \"0\"\nreplacement = \"0\"\n",
         "@: duplicate [[recompiler.patch]] physical address 0x00010000 (KUSEG/KSEG aliases are one site)"},
        {"mod_site_above_kseg1", BASE "mod_instruction_sites = [\"0xC0000000\"]\n", "mod instruction site must be aligned main RAM"},
        {"mod_site_outside_ram", BASE "mod_instruction_sites = [\"0x80800000\"]\n", "mod instruction site must be aligned main RAM"},
        {"mod_site_unaligned", BASE "mod_instruction_sites = [\"0x80010001\"]\n", "mod instruction site must be aligned main RAM"},
        {"vsync_query_partial", BASE "[load_accel.vsync_query]\nfunc = \"0x80010000\"\n",
         "@: [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and timer1_cache_addr must be set together"},
        // [widescreen]
        {"sprite_tags_no_anchor", BASE "[widescreen]\nsprite_tag_funcs = [\"0x80010000\"]\n",
         "@: [widescreen] sprite_tag_funcs requires sprite_anchor_addr"},
        {"sprite_tags_zero_anchor", BASE "[widescreen]\nsprite_tag_funcs = [\"0x80010000\"]\nsprite_anchor_addr = \"0\"\n",
         "@: [widescreen] sprite_tag_funcs requires sprite_anchor_addr"},
        {"auto_ui_anchor_case", BASE "[widescreen]\nauto_ui_anchor = \"Edges\"\n",
         "@: [widescreen] auto_ui_anchor must be \"edges\" or \"in_place\", got \"Edges\""},
        {"auto_ui_size", BASE "[widescreen]\nauto_ui_size = \"big\"\n",
         "@: [widescreen] auto_ui_size must be \"original\" or \"proportional\", got \"big\""},
        {"gameplay_pair", BASE "[widescreen]\ngameplay_state_values = [\"1\"]\n",
         "@: [widescreen] gameplay_state_addr and gameplay_state_values must be set together"},
        {"gameplay_values_empty", BASE "[widescreen]\ngameplay_state_addr = \"0x80010000\"\ngameplay_state_values = []\n",
         "@: [widescreen] gameplay_state_values must not be empty"},
        {"packet_pair", BASE "[widescreen]\nnw_left_hud_packet_lo = \"0x10\"\n",
         "@: [widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together"},
        {"packet_empty_range", BASE "[widescreen]\nnw_left_hud_packet_lo = \"0x10\"\nnw_left_hud_packet_hi = \"0x10\"\n",
         "@: [widescreen] nw_left_hud_packet range is empty or reversed"},
        {"edge_scale_99", BASE "[widescreen]\nnw_textured_edge_scale = 99\n", "@: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
        {"edge_scale_401", BASE "[widescreen]\nnw_textured_edge_scale = 401\n", "@: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
        {"edge_scale_neg", BASE "[widescreen]\nnw_textured_edge_scale = -1\n", "@: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
        {"bound_op", BASE "[[widescreen.signed_x_bound]]\naddress = \"0x80010000\"\nexpected = \"0x00000000\"\n",
         "@: [[widescreen.signed_x_bound]] expected must be LUI or ADDIU/ORI"},
        {"bound_rs", BASE "[[widescreen.signed_x_bound]]\naddress = \"0x80010000\"\nexpected = \"0x24A20010\"\n",
         "@: [[widescreen.signed_x_bound]] ADDIU/ORI expected must use rs=$zero"},
        {"bound_rt_before_imm", BASE "[[widescreen.signed_x_bound]]\naddress = \"0x80010000\"\nexpected = \"0x24000000\"\n",
         "@: [[widescreen.signed_x_bound]] ADDIU/ORI expected must not write $zero"},
        {"bound_imm_zero", BASE "[[widescreen.signed_x_bound]]\naddress = \"0x80010000\"\nexpected = \"0x34020000\"\n",
         "@: [[widescreen.signed_x_bound]] ADDIU/ORI expected must have a non-zero signed screen edge"},
        {"bound_alias",
         BASE "[[widescreen.signed_x_bound]]\naddress = \"0x80010000\"\nexpected = \"0x3C020001\"\n"
              "[[widescreen.signed_x_bound]]\naddress = \"0x00010000\"\nexpected = \"0x3C020001\"\n",
         "@: duplicate [[widescreen.signed_x_bound]] address 0x00010000"},
        // [widescreen.cull]
        {"clip_edge_zero", BASE "[widescreen.cull]\nclip_edge_width = 0\n", "@: [widescreen.cull] clip_edge_width must be 1..1024"},
        {"clip_edge_1025", BASE "[widescreen.cull]\nclip_edge_width = 1025\n", "@: [widescreen.cull] clip_edge_width must be 1..1024"},
        {"masked_bne_rt", BASE "[[widescreen.cull.masked_reject]]\naddress = \"0x80010000\"\nexpected = \"0x14A20000\"\nreject_mask = \"1\"\n",
         "masked_reject needs aligned BNE reg,zero or BLTZ reg and nonzero reject_mask"},
        {"masked_bgez", BASE "[[widescreen.cull.masked_reject]]\naddress = \"0x80010000\"\nexpected = \"0x04A10000\"\nreject_mask = \"1\"\n",
         "masked_reject needs aligned BNE reg,zero or BLTZ reg and nonzero reject_mask"},
        {"masked_unaligned", BASE "[[widescreen.cull.masked_reject]]\naddress = \"0x80010002\"\nexpected = \"0x04A00000\"\nreject_mask = \"1\"\n",
         "masked_reject needs aligned BNE reg,zero or BLTZ reg and nonzero reject_mask"},
        {"masked_zero_mask", BASE "[[widescreen.cull.masked_reject]]\naddress = \"0x80010000\"\nexpected = \"0x04A00000\"\nreject_mask = \"0\"\n",
         "masked_reject needs aligned BNE reg,zero or BLTZ reg and nonzero reject_mask"},
        {"masked_alias",
         BASE "[[widescreen.cull.masked_reject]]\naddress = \"0x80010000\"\nexpected = \"0x04A00000\"\nreject_mask = \"1\"\n"
              "[[widescreen.cull.masked_reject]]\naddress = \"0xA0010000\"\nexpected = \"0x04A00000\"\nreject_mask = \"1\"\n",
         "duplicate masked_reject address"},
        {"packed_rd_zero", BASE "[[widescreen.cull.packed_x]]\naddress = \"0x80010000\"\nexpected = \"0x00A2002B\"\n",
         "packed_x needs aligned SLTU rd,rs,rt with nonzero registers"},
        {"packed_shamt", BASE "[[widescreen.cull.packed_x]]\naddress = \"0x80010000\"\nexpected = \"0x00A218AB\"\n",
         "packed_x needs aligned SLTU rd,rs,rt with nonzero registers"},
        {"packed_alias", BASE + repeat_sites("widescreen.cull.packed_x", 1, "0x00A2182B") +
                             "[[widescreen.cull.packed_x]]\naddress = \"0x00010000\"\nexpected = \"0x00A2182B\"\n",
         "duplicate packed_x address"},
        {"packed_257", BASE + repeat_sites("widescreen.cull.packed_x", 257, "0x00A2182B"), "packed_x supports at most 256 sites"},
        {"masked_257", BASE + [] {
             // A loop of its own because each of these tables also needs a reject_mask, which
             // repeat_sites does not write. Without the mask the first site could be refused for
             // the missing key, and the limit would not be tested.
             std::string s;
             // Each site meets the other rules by itself: the address is aligned and used once,
             // 0x04A00000 is bltz on register 5, and the mask is not zero. The sites from index 0
             // to 255 fill the limit of 256, and the one at index 256, address 0x80010400, is one
             // too many.
             for (int i = 0; i < 257; i++)
                 s += fmt::format("[[widescreen.cull.masked_reject]]\naddress = \"0x{:08X}\"\nexpected = \"0x04A00000\"\n"
                                  "reject_mask = \"1\"\n", 0x80010000 + 4 * i);
             // The lambda's text is added to BASE, which leaves a complete file whose only fault
             // is the number of sites.
             return s;
         }(), "masked_reject supports at most 256 sites"},
        {"keep_instruction", BASE "[[widescreen.cull.keep]]\naddress = \"0x80010000\"\nexpected = \"0x24020001\"\nresult = 0\n",
         "@: [[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU"},
        {"keep_result_neg", BASE "[[widescreen.cull.keep]]\naddress = \"0x80010000\"\nexpected = \"0x28420010\"\nresult = -1\n",
         "@: [[widescreen.cull.keep]] result must be 0 or 1"},
        {"keep_alias",
         BASE "[[widescreen.cull.keep]]\naddress = \"0x80010000\"\nexpected = \"0x00A2182A\"\nresult = 1\n"
              "[[widescreen.cull.keep]]\naddress = \"0x00010000\"\nexpected = \"0x00A2182A\"\nresult = 1\n",
         "@: duplicate [[widescreen.cull.keep]] address 0x00010000"},
        {"sxy_kind", BASE "[[widescreen.cull.sxy]]\nkind = \"line\"\n", "@: [[widescreen.cull.sxy]] kind must be \"tri\" or \"quad\""},
        {"sxy_reg_zero", BASE "[[widescreen.cull.sxy]]\nkind = \"tri\"\nvertex_regs = [0, 9, 10]\n",
         "@: [[widescreen.cull.sxy]] vertex_regs: 0 is not a GPR 1..31"},
        {"sxy_counts", BASE "[[widescreen.cull.sxy]]\nkind = \"quad\"\nvertex_regs = [8, 9, 10]\n"
                            "fold_addresses = [\"0x80020000\"]\nfold_expected = [\"0\"]\nconsumer_address = \"0\"\nconsumer_expected = \"0\"\n",
         "@: [[widescreen.cull.sxy]] quad needs exactly 4 vertex_regs, fold_addresses and fold_expected"},
        {"sxy_regs_repeat", BASE "[[widescreen.cull.sxy]]\nkind = \"tri\"\nvertex_regs = [8, 8, 10]\n"
                                 "fold_addresses = [\"0x80020000\", \"0x80020004\", \"0x80020008\"]\nfold_expected = [\"0\", \"0\", \"0\"]\n"
                                 "consumer_address = \"0x8002000C\"\nconsumer_expected = \"0\"\n",
         "@: [[widescreen.cull.sxy]] vertex_regs must be distinct"},
        {"sxy_consumer_other_segment", BASE "[[widescreen.cull.sxy]]\nkind = \"tri\"\nvertex_regs = [8, 9, 10]\n"
                                            "fold_addresses = [\"0x80020000\", \"0x80020004\", \"0x80020008\"]\n"
                                            "fold_expected = [\"0x01031024\", \"0x01221024\", \"0x01421024\"]\n"
                                            "consumer_address = \"0x0002000C\"\nconsumer_expected = \"0x10400005\"\n",
         "@: [[widescreen.cull.sxy]] 0x0002000C must be word-aligned and in the segment of the first AND"},
        {"sxy_not_ascending", BASE "[[widescreen.cull.sxy]]\nkind = \"tri\"\nvertex_regs = [8, 9, 10]\n"
                                   "fold_addresses = [\"0x80020000\", \"0x80020008\", \"0x80020004\"]\n"
                                   "fold_expected = [\"0x01031024\", \"0x01221024\", \"0x01421024\"]\n"
                                   "consumer_address = \"0x8002000C\"\nconsumer_expected = \"0x10400005\"\n",
         "@: [[widescreen.cull.sxy]] 0x80020004 must follow 0x80020008"},
        {"sxy_span_64", BASE "[[widescreen.cull.sxy]]\nkind = \"tri\"\nvertex_regs = [8, 9, 10]\n"
                             "fold_addresses = [\"0x80020000\", \"0x80020004\", \"0x80020040\"]\n"
                             "fold_expected = [\"0x01031024\", \"0x01221024\", \"0x01421024\"]\n"
                             "consumer_address = \"0x80020044\"\nconsumer_expected = \"0x10400005\"\n",
         "@: [[widescreen.cull.sxy]] the AND fold spans more than 16 instructions"},
        {"sxy_consumer_20", BASE "[[widescreen.cull.sxy]]\nkind = \"tri\"\nvertex_regs = [8, 9, 10]\n"
                                 "fold_addresses = [\"0x80020000\", \"0x80020004\", \"0x80020008\"]\n"
                                 "fold_expected = [\"0x01031024\", \"0x01221024\", \"0x01421024\"]\n"
                                 "consumer_address = \"0x8002001C\"\nconsumer_expected = \"0x10400005\"\n",
         "@: [[widescreen.cull.sxy]] consumer_address must be within 4 instructions of the last AND"},
        {"sxy_fold_zero", BASE "[[widescreen.cull.sxy]]\nkind = \"tri\"\nvertex_regs = [8, 9, 10]\n"
                               "fold_addresses = [\"0x80020000\", \"0x80020004\", \"0x80020008\"]\n"
                               "fold_expected = [\"0x01030024\", \"0x01221024\", \"0x01421024\"]\n"
                               "consumer_address = \"0x8002000C\"\nconsumer_expected = \"0x10400005\"\n",
         "@: [[widescreen.cull.sxy]] the AND fold must not write $zero"},
        {"sxy_not_and", BASE "[[widescreen.cull.sxy]]\nkind = \"tri\"\nvertex_regs = [8, 9, 10]\n"
                             "fold_addresses = [\"0x80020000\", \"0x80020004\", \"0x80020008\"]\n"
                             "fold_expected = [\"0x01031024\", \"0x01221025\", \"0x01421024\"]\n"
                             "consumer_address = \"0x8002000C\"\nconsumer_expected = \"0x10400005\"\n",
         "@: [[widescreen.cull.sxy]] fold_expected 0x01221025 must be `and r, ...` with the same destination as the first AND"},
        {"sxy_vertex_is_fold", BASE "[[widescreen.cull.sxy]]\nkind = \"tri\"\nvertex_regs = [2, 9, 10]\n"
                                    "fold_addresses = [\"0x80020000\", \"0x80020004\", \"0x80020008\"]\n"
                                    "fold_expected = [\"0x01031024\", \"0x01221024\", \"0x01421024\"]\n"
                                    "consumer_address = \"0x8002000C\"\nconsumer_expected = \"0x10400005\"\n",
         "@: [[widescreen.cull.sxy]] vertex register 2 is the fold register"},
        {"sxy_not_reading_vertex", BASE "[[widescreen.cull.sxy]]\nkind = \"tri\"\nvertex_regs = [7, 9, 10]\n"
                                        "fold_addresses = [\"0x80020000\", \"0x80020004\", \"0x80020008\"]\n"
                                        "fold_expected = [\"0x01031024\", \"0x01221024\", \"0x01421024\"]\n"
                                        "consumer_address = \"0x8002000C\"\nconsumer_expected = \"0x10400005\"\n",
         "@: [[widescreen.cull.sxy]] fold_expected 0x01031024 does not read vertex register 7"},
        {"sxy_mask_is_vertex", BASE "[[widescreen.cull.sxy]]\nkind = \"tri\"\nvertex_regs = [8, 9, 10]\n"
                                    "fold_addresses = [\"0x80020000\", \"0x80020004\", \"0x80020008\"]\n"
                                    "fold_expected = [\"0x01091024\", \"0x01221024\", \"0x01421024\"]\n"
                                    "consumer_address = \"0x8002000C\"\nconsumer_expected = \"0x10400005\"\n",
         "@: [[widescreen.cull.sxy]] first AND 0x01091024 must combine vertex register 8 with a separate mask register"},
        {"sxy_later_not_fold", BASE "[[widescreen.cull.sxy]]\nkind = \"tri\"\nvertex_regs = [8, 9, 10]\n"
                                    "fold_addresses = [\"0x80020000\", \"0x80020004\", \"0x80020008\"]\n"
                                    "fold_expected = [\"0x01031024\", \"0x01231024\", \"0x01421024\"]\n"
                                    "consumer_address = \"0x8002000C\"\nconsumer_expected = \"0x10400005\"\n",
         "@: [[widescreen.cull.sxy]] fold_expected 0x01231024 must combine vertex register 9 with the fold register 2"},
        {"sxy_consumer", BASE "[[widescreen.cull.sxy]]\nkind = \"tri\"\nvertex_regs = [8, 9, 10]\n"
                              "fold_addresses = [\"0x80020000\", \"0x80020004\", \"0x80020008\"]\n"
                              "fold_expected = [\"0x01031024\", \"0x01221024\", \"0x01421024\"]\n"
                              "consumer_address = \"0x8002000C\"\nconsumer_expected = \"0x14600005\"\n",
         "@: [[widescreen.cull.sxy]] consumer_expected 0x14600005 must be beq/bne of the fold register 2 against $zero"},
        {"sxy_address_reused", BASE SXY_TRI("") SXY_TRI(""),
         "@: [[widescreen.cull.sxy]] address 0x80020000 is already used by another sxy site"},
        {"sxy_65", BASE + [] {
             // SXY_TRI cannot be repeated here: its addresses are fixed, and a second copy would
             // be refused as an address already used, which is the case in the row before this
             // one.
             std::string s;
             // An unsigned counter keeps the address sum in uint32_t. 65 rounds give one site more
             // than the 64 allowed.
             for (uint32_t i = 0; i < 65; i++) {
                 // A site takes four words, a to a + 12, so a stride of 0x20 keeps neighbours
                 // apart. Site 0 uses 0x80020000 to 0x8002000C, site 1 starts at 0x80020020 and
                 // site 64 at 0x80020800. A stride below 0x10 would make sites share addresses and
                 // bring up the reuse message instead.
                 const uint32_t a = 0x80020000 + 0x20 * i;
                 // The same instruction words as in SXY_TRI, which hold no address and so fit any
                 // site. The three ANDs follow each other directly and the consumer comes one
                 // instruction after the last, well inside the limits of 16 for the fold and 4 for
                 // the consumer.
                 s += fmt::format("[[widescreen.cull.sxy]]\nkind = \"tri\"\nvertex_regs = [8, 9, 10]\n"
                                  "fold_addresses = [\"0x{:08X}\", \"0x{:08X}\", \"0x{:08X}\"]\n"
                                  "fold_expected = [\"0x01031024\", \"0x01221024\", \"0x01421024\"]\n"
                                  "consumer_address = \"0x{:08X}\"\nconsumer_expected = \"0x10400005\"\n",
                                  a, a + 4, a + 8, a + 12);
             }
             // Returns 65 valid sites, so the total is the only thing left for the loader to
             // refuse.
             return s;
         }(), "@: [[widescreen.cull.sxy]] supports at most 64 sites"},
        {"scale_operand", BASE "[[widescreen.cull.scale]]\naddress = \"0x80010000\"\nexpected = \"0x00A2182A\"\noperand = \"rd\"\nhalf_extent = 1\n",
         "@: [[widescreen.cull.scale]] operand must be rs or rt"},
        {"scale_half_extent", BASE "[[widescreen.cull.scale]]\naddress = \"0x80010000\"\nexpected = \"0x00A2182A\"\noperand = \"rs\"\nhalf_extent = 1025\n",
         "@: [[widescreen.cull.scale]] half_extent must be 1..1024"},
        {"scale_instruction", BASE "[[widescreen.cull.scale]]\naddress = \"0x80010000\"\nexpected = \"0x28420010\"\noperand = \"rs\"\nhalf_extent = 1\n",
         "@: [[widescreen.cull.scale]] expected must be SLT/SLTU"},
        {"scale_alias",
         BASE "[[widescreen.cull.scale]]\naddress = \"0x80010001\"\nexpected = \"0x00A2182A\"\noperand = \"rs\"\nhalf_extent = 1\n"
              "[[widescreen.cull.scale]]\naddress = \"0x00010001\"\nexpected = \"0x00A2182A\"\noperand = \"rt\"\nhalf_extent = 1\n",
         "@: duplicate [[widescreen.cull.scale]] address 0x00010001"},
        {"angle_imm_zero", BASE "[[widescreen.cull.angle]]\naddress = \"0x80010000\"\nexpected = \"0x24020000\"\n",
         "@: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
        {"angle_imm_1024", BASE "[[widescreen.cull.angle]]\naddress = \"0x80010000\"\nexpected = \"0x20020400\"\n",
         "@: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
        {"angle_unaligned", BASE "[[widescreen.cull.angle]]\naddress = \"0x80010002\"\nexpected = \"0x24020010\"\n",
         "@: cull-angle address 0x80010002 is not instruction-aligned"},
        {"angle_alias",
         BASE "[[widescreen.cull.angle]]\naddress = \"0x80010000\"\nexpected = \"0x24020010\"\n"
              "[[widescreen.cull.angle]]\naddress = \"0x00010000\"\nexpected = \"0x24020010\"\n",
         "@: duplicate cull-angle address 0x00010000"},
        {"cone_type_offset", BASE "[widescreen.cull.aspect_cone]\nforward_addr = \"0\"\nobject_type_offset = 65536\nobject_reg = 0\nx_reg = 0\nz_reg = 0\ny_reg = 0\n",
         "@: [widescreen.cull.aspect_cone] object_type_offset must be in [0, 65535]"},
        {"cone_register", BASE "[widescreen.cull.aspect_cone]\nforward_addr = \"0\"\nobject_type_offset = 0\nobject_reg = 0\nx_reg = 32\nz_reg = 0\ny_reg = 0\n",
         "@: [widescreen.cull.aspect_cone] register indices must be in [0, 31]"},
        {"cone_hysteresis", BASE "[widescreen.cull.aspect_cone]\nforward_addr = \"0\"\nobject_type_offset = 0\nobject_reg = 0\nx_reg = 0\nz_reg = 0\ny_reg = 0\nhysteresis_pixels = 257\n",
         "@: [widescreen.cull.aspect_cone] hysteresis_pixels and queue_reserve must be in [0, 256]"},
        {"cone_forward_odd", BASE "[widescreen.cull.aspect_cone]\nforward_addr = \"0x80030001\"\nobject_type_offset = 0\nobject_reg = 0\nx_reg = 0\nz_reg = 0\ny_reg = 0\n",
         "@: [widescreen.cull.aspect_cone] forward_addr must be halfword-aligned"},
        {"cone_offsets_count", BASE CONE("forward_offsets = [0, 2]\n", "expected = \"0x28420100\"\n"),
         "@: [widescreen.cull.aspect_cone] forward_offsets must contain exactly three values"},
        {"cone_offsets_negative", BASE CONE("forward_offsets = [-1, 2, 4]\n", "expected = \"0x28420100\"\n"),
         "@: [widescreen.cull.aspect_cone] forward_offsets values must be non-negative"},
        {"cone_offsets_permutation", BASE CONE("forward_offsets = [0, 2, 2]\n", "expected = \"0x28420100\"\n"),
         "@: [widescreen.cull.aspect_cone] forward_offsets must be a permutation of [0, 2, 4] for X, Z, Y (Y is world vertical)"},
        {"cone_reserve_not_below_capacity", BASE CONE("queue_reserve = 16\n", "expected = \"0x28420100\"\n"),
         "@: [widescreen.cull.aspect_cone] queue_reserve must be smaller than every queue capacity"},
        {"cone_no_sites", BASE "[widescreen.cull.aspect_cone]\nforward_addr = \"0x80030000\"\nobject_type_offset = 4\n"
                               "object_reg = 4\nx_reg = 5\nz_reg = 6\ny_reg = 7\n"
                               "queue_count_addrs = [\"0x80040000\", \"0x80040002\", \"0x80040004\"]\nqueue_capacities = [16, 16, 16]\n"
                               "queue_type_masks = [\"0x1\", \"0x2\", \"0x4\"]\n",
         "@: [widescreen.cull.aspect_cone] requires at least one [[...sites]] entry"},
        {"cone_site_instruction", BASE CONE("", "expected = \"0x24420100\"\n"),
         "@: [[widescreen.cull.aspect_cone.sites]] expected must be signed SLTI or SLT"},
        {"cone_slti_negative_imm", BASE CONE("", "expected = \"0x2842FF00\"\n"),
         "@: [[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is required for SLT)"},
        {"cone_slt_without_threshold", BASE CONE("", "expected = \"0x0043102A\"\n"),
         "@: [[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is required for SLT)"},
        {"cone_site_register", BASE CONE("", "expected = \"0x28420100\"\nz_reg = -1\n"),
         "@: [[widescreen.cull.aspect_cone.sites]] z_reg must be in [0, 31]"},
        {"guard_pixels", BASE "[widescreen.cull]\nguard_pixels = -1\n", "@: [widescreen.cull] guard_pixels must be in [0, 256]"},
        {"activation_guard_pixels", BASE "[widescreen.cull]\nactivation_guard_pixels = 257\n",
         "@: [widescreen.cull] activation_guard_pixels must be in [0, 256]"},
        // [widescreen.bg2d]
        {"bg2d_ring_cols_48", BASE "[widescreen.bg2d]\nring_cols = 48\n", "widescreen.bg2d.ring_cols must be a power of two"},
        {"bg2d_ring_cols_0", BASE "[widescreen.bg2d]\nring_cols = 0\n", "widescreen.bg2d.ring_cols must be a positive 32-bit integer"},
        {"bg2d_packet_cap", BASE "[widescreen.bg2d]\npacket_cap = 4294967296\n", "widescreen.bg2d.packet_cap must be a positive 32-bit integer"},
        {"bg2d_hex", BASE "[widescreen.bg2d]\ninit_func = \"zz\"\n", "config field 'widescreen.bg2d.init_func': expected hex string, got 'zz' (stoul)"},
        {"bg2d_host_unaligned", BASE "[widescreen.bg2d]\nhost_base = \"0x80160010\"\nhost_size = 64\n",
         "widescreen.bg2d.host_base must be 32-byte aligned and host_size at least 32"},
        {"bg2d_host_small", BASE "[widescreen.bg2d]\nhost_base = \"0x80160000\"\nhost_size = 31\n",
         "widescreen.bg2d.host_base must be 32-byte aligned and host_size at least 32"},
        {"bg2d_host_size", BASE "[widescreen.bg2d]\nhost_size = -32\n", "widescreen.bg2d.host_size must be a 32-bit size"},
        // [widescreen.view]
        {"view_partial", BASE "[widescreen.view]\ncamera_addr = \"0x80002000\"\nmin_addr = \"0x80002002\"\n",
         "widescreen.view needs camera_addr, min_addr, max_addr and active_addr together"},
        {"view_hex", BASE "[widescreen.view]\ncamera_addr = \"q\"\n",
         "config field 'widescreen.view.camera_addr': expected hex string, got 'q' (stoul)"},
        // [runtime], [tamblor_timing], [timing]
        {"debug_port", BASE "[runtime]\ndebug_port = -1\n", "[runtime] debug_port out of range (0..65535): -1"},
        {"controller", BASE "[runtime]\ncontroller = \"Analog\"\n", "[runtime] controller must be 'digital' or 'dualshock', got 'analog'"},
        {"instant_zero", BASE "[runtime]\ninstant_max_per_frame = 0\n", "[runtime] instant_max_per_frame out of range (1..4096): 0"},
        {"routes_empty", BASE "[runtime]\nwarm_cd_routes = []\n", "[[runtime.warm_cd_routes]] must contain 1..16 routes"},
        {"routes_not_tables", BASE "[runtime]\nwarm_cd_routes = [1]\n", "[[runtime.warm_cd_routes]] entries must be tables"},
        {"route_missing_lbas", BASE "[[runtime.warm_cd_routes]]\narm_lba = 1\n", "[[runtime.warm_cd_routes]] entry 0 arm_lba and lbas are required"},
        {"route_arm_range", BASE "[[runtime.warm_cd_routes]]\narm_lba = 2147483648\nlbas = [1]\n",
         "[[runtime.warm_cd_routes]] entry 0 arm_lba out of range: 2147483648"},
        {"route_lba_range", BASE "[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [-1]\n", "[[runtime.warm_cd_routes]] entry 0 LBA out of range: -1"},
        {"route_instant", BASE "[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [1]\ninstant_max_per_frame = 4097\n",
         "[[runtime.warm_cd_routes]] entry 0 instant_max_per_frame out of range (1..4096): 4097"},
        {"route_duplicates_deprecated",
         BASE "[runtime.warm_cd_route]\narm_lba = 5\nlbas = [7, 8]\n[[runtime.warm_cd_routes]]\narm_lba = 5\nlbas = [7]\n",
         "[[runtime.warm_cd_routes]] entry 0 duplicates route arm 5 / first LBA 7"},
        {"persist_dotdot", BASE "[runtime]\noverlay_capture_persist_dir = \"caps/../../x\"\n",
         "runtime.overlay_capture_persist_dir must stay inside the project"},
        {"persist_absolute", BASE "[runtime]\noverlay_capture_persist_dir = \"/tmp/x\"\n", "runtime.overlay_capture_persist_dir must be project-relative"},
        {"persist_drive", BASE "[runtime]\noverlay_capture_persist_dir = \"C:caps\"\n", "runtime.overlay_capture_persist_dir must be project-relative"},
        {"region_floor_phys", BASE "[runtime]\noverlay_region_floor = \"0x8000FFFF\"\n",
         "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix allowed): 0x8000FFFF"},
        {"region_floor_int", BASE "[runtime]\noverlay_region_floor = 4294967296\n",
         "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix allowed): 4294967296"},
        {"tamblor_late", BASE "[tamblor_timing]\nextra_late = 61\n", "[tamblor_timing] extra_late out of range (0..60): 61"},
        {"cycle_scale_0", BASE "[timing]\nguest_cycle_scale = 0\n", "[timing] guest_cycle_scale must be 1..64"},
        {"cycle_scale_65", BASE "[timing]\nguest_cycle_scale = 65\n", "[timing] guest_cycle_scale must be 1..64"},
        {"gate_nine", BASE "[timing]\nguest_cycle_scale_gate = [1, 2, 3, 4, 5, 6, 7, 8, 9]\n", "[timing] guest_cycle_scale_gate: at most 8 predicates"},
        {"gate_size_3", BASE "[timing]\nguest_cycle_scale_gate = { addr = 0x80010000, value = 1, size = 3 }\n",
         "[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4"},
        {"gate_odd_half", BASE "[timing]\nguest_cycle_scale_gate = { addr = 0x80010001, value = 1, size = 2 }\n",
         "[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4"},
        {"gate_outside_ram", BASE "[timing]\nguest_cycle_scale_gate = { addr = 0x80800000, value = 1 }\n",
         "[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4"},
        {"gate_mask", BASE "[timing]\nguest_cycle_scale_gate = { addr = 0x80010000, value = 1, mask = -1 }\n",
         "[timing] guest_cycle_scale_gate: mask must be 0..0xFFFFFFFF"},
        // [video]
        {"supersampling", BASE "[video]\nsupersampling = 33\n", "[video] supersampling out of range (1..32): 33"},
        {"depth24", BASE "[video]\ndepth24_trailing_margin = 65\n", "[video] depth24_trailing_margin out of range (0..64): 65"},
        {"ir_integer_1", BASE "[video]\ninternal_resolution = 1\n",
         "[video] internal_resolution must be 1x..32x, native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, auto, or a number of lines"},
        {"ir_8641", BASE "[video]\ninternal_resolution = \"8641\"\n",
         "[video] internal_resolution must be 1x..32x, native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, auto, or a number of lines"},
        {"ir_float", BASE "[video]\ninternal_resolution = 2.0\n",
         "[video] internal_resolution must be 1x..32x, native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, auto, or a number of lines"},
        {"dyn_min_auto", BASE "[video]\ndynamic_resolution_min = \"auto\"\n",
         "[video] dynamic_resolution_min must be 1x..32x, native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or a number of lines"},
        {"reference_lines", BASE "[video]\nresolution_reference_lines = 119\n", "[video] resolution_reference_lines out of range (120..1024): 119"},
        {"match_display", BASE "[video]\nmatch_display_max_lines = 239\n", "[video] match_display_max_lines must be 0 (no cap) or 240..8640: 239"},
        {"ss_disable", BASE "[video]\nsupersample_disable_at_lines = 8641\n", "[video] supersample_disable_at_lines must be 0 or 240..8640: 8641"},
        {"window_width", BASE "[video]\nwindow_width = 639\n", "[video] window_width out of range (640..7680): 639"},
        {"aa_mode", BASE "[video]\nantialiasing_mode = \"msaa\"\n", "[video] antialiasing_mode must be \"off\", \"fxaa\" or \"fxaa_hq\": msaa"},
        {"bloom", BASE "[video]\nbloom = 2.01\n", "[video] bloom out of range (0.0..2.0): 2.01"},
        {"bloom_nan", BASE "[video]\nbloom = nan\n", "[video] bloom out of range (0.0..2.0): nan"},
        {"supersample", BASE "[video]\nsupersample = 0.999\n", "[video] supersample out of range (1.0..4.0): 0.999"},
        {"texture_filtering", BASE "[video]\ntexture_filtering = \"xBR\"\n", "[video] texture_filtering must be \"nearest\", \"bilinear\" or \"xbr\": xBR"},
        {"fmv_filter", BASE "[video]\nfmv_filter = \"lanczos\"\n", "[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\": lanczos"},
        {"renderer", BASE "[video]\nrenderer = \"d3d\"\n", "[video] renderer must be \"software\", \"opengl\" or \"vulkan\": d3d"},
        {"texture_lod", BASE "[video]\ntexture_lod = \"on\"\n", "[video] texture_lod must be \"off\" or \"mipmap\": on"},
        {"anisotropic", BASE "[video]\nanisotropic_filtering = 17\n", "[video] anisotropic_filtering must be 1..16: 17"},
        {"dithering_case", BASE "[video]\ndithering = \"Fine\"\n", "[video] dithering must be \"on\", \"fine\" or \"off\": Fine"},
        {"pgxp_seam", BASE "[video]\npgxp_seam = \"huge\"\n", "[video] pgxp_seam must be \"off\", \"fine\" or \"wide\""},
        {"crt_filter", BASE "[video]\ncrt_filter = \"pvm\"\n", "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": pvm"},
        {"no_xa_hold", BASE "[video]\nfmv_skip_no_xa_hold = 3601\n", "[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks"},
        {"fg_method", BASE "[video]\nframe_generation_method = \"ai\"\n", "[video] frame_generation_method must be \"redraw\"|\"reprojection\": ai"},
        {"vsync", BASE "[video]\nvsync = \"fast\"\n", "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\"|\"vrr\": fast"},
        {"fi_fps_89", BASE "[video]\nframe_interpolation_fps = 89\n", "[video] frame_interpolation_fps must be 0 (display) or >= 90"},
        {"fi_fps_neg", BASE "[video]\nframe_interpolation_fps = -1\n", "[video] frame_interpolation_fps must be 0 (display) or >= 90"},
        {"aspect_5_4", BASE "[video]\naspect_ratio = \"5:4\"\n",
         "[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. \"4:3\", \"16:9\"): 5:4"},
        {"aspect_100_9", BASE "[video]\naspect_ratio = \"100:9\"\n",
         "[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. \"4:3\", \"16:9\"): 100:9"},
        // [audio], [controller], [draw_distance], [quality], [mod_immediate]
        {"buffer_ms", BASE "[audio]\nbuffer_ms = 29\n", "[audio] buffer_ms out of range (30..500): 29"},
        {"hybrid", BASE "[controller]\np2_mode = \"HYBRID\"\n",
         "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, not a game.toml value. Use \"analog\" or \"digital\" here."},
        {"deadzone", BASE "[controller]\ndeadzone = 32768\n", "[controller] deadzone out of range (0..32767): 32768"},
        {"anti_deadzone", BASE "[controller]\nanti_deadzone = -1\n", "[controller] anti_deadzone out of range (0..32767): -1"},
        {"multitap_port", BASE "[controller]\nmultitap_port = 0\n", "[controller] multitap_port must be 1 or 2, got 0"},
        {"shortcut_case", BASE "[controller]\ndirect_shortcut = \"Rewind\"\n",
         "[controller] direct_shortcut must be rewind, save_state_menu, fast_forward or fast_forward_toggle, got 'Rewind'"},
        {"shortcut_button", BASE "[controller]\ndirect_shortcut = \"rewind\"\n", "[controller] direct_shortcut needs direct_shortcut_button"},
        {"clamp_unaligned", BASE "[[draw_distance.clamp]]\naddress = \"0x80010001\"\nexpected = \"0x24420001\"\nreg = 2\nmax = 1\n",
         "@: draw-distance clamp address 0x80010001 is not instruction-aligned"},
        {"clamp_alias",
         BASE "[[draw_distance.clamp]]\naddress = \"0x80010000\"\nexpected = \"0x24420001\"\nreg = 2\nmax = 1\n"
              "[[draw_distance.clamp]]\naddress = \"0x00010000\"\nexpected = \"0x24420001\"\nreg = 2\nmax = 1\n",
         "@: duplicate draw-distance clamp address 0x00010000"},
        {"clamp_reg_before_instruction", BASE "[[draw_distance.clamp]]\naddress = \"0x80010000\"\nexpected = \"0\"\nreg = 0\nmax = 1\n",
         "@: draw-distance clamp at 0x80010000: reg must be 1..31"},
        {"clamp_max", BASE "[[draw_distance.clamp]]\naddress = \"0x80010000\"\nexpected = \"0x24420001\"\nreg = 2\nmax = 2147483648\n",
         "@: draw-distance clamp at 0x80010000: max is not a signed 32-bit value"},
        {"clamp_sll_other_rt", BASE "[[draw_distance.clamp]]\naddress = \"0x80010000\"\nexpected = \"0x00031080\"\nreg = 2\nmax = 1\n",
         "@: draw-distance clamp at 0x80010000: expected 0x00031080 must be an ALU instruction that reads reg 2"},
        {"quality", BASE "[quality]\n",
         "@: [quality.*] graphics presets are no longer supported; delete the [quality] tables (the title's [video] keys are its only look, and players adjust it through the built-in CRT Filter and Image Filtering mods, docs/config_schema.md)"},
        {"imm_value", BASE "[[mod_immediate.sites]]\naddress = \"0x80010000\"\nexpected = \"0x24420001\"\ngroup = 0\nvalues = [65536]\n",
         "@: mod_immediate site 0x80010000: value 65536 does not fit 16 bits"},
        {"imm_16_values", BASE "[[mod_immediate.sites]]\naddress = \"0x80010000\"\nexpected = \"0x24420001\"\ngroup = 0\nvalues = [1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16]\n",
         "@: mod_immediate site 0x80010000: at most 15 values"},
        {"imm_opcode_39", BASE "[[mod_immediate.sites]]\naddress = \"0x80010000\"\nexpected = \"0x9C420001\"\ngroup = 0\nvalues = [1]\n",
         "@: mod_immediate site 0x80010000: expected is not an I-type ALU/load/store instruction (ADDI..LUI or LB..SW)"},
        {"imm_group_wraps", BASE "[[mod_immediate.sites]]\naddress = \"0x80010000\"\nexpected = \"0x24420001\"\ngroup = 4294967296\nvalues = [1]\n",
         "@: mod_immediate site 0x80010000: group must be 0..63"},
        {"imm_not_ram", BASE "[[mod_immediate.sites]]\naddress = \"0xC0010000\"\nexpected = \"0x24420001\"\ngroup = 0\nvalues = [1]\n",
         "@: mod_immediate site 0xC0010000: address is not main RAM"},
        {"imm_duplicate",
         BASE "[[mod_immediate.sites]]\naddress = \"0x80010000\"\nexpected = \"0x24420001\"\ngroup = 0\nvalues = [1]\n"
              "[[mod_immediate.sites]]\naddress = \"0x00010000\"\nexpected = \"0x24420001\"\ngroup = 1\nvalues = [2]\n",
         "@: duplicate mod_immediate site 0x00010000"},
    };
    // The 17th width site is one too many; 16 are accepted (see the accepted table).
    std::string sites;
    // The separator is put before each item except the first, which leaves no trailing comma. The
    // addresses run from 0x80010000 to 0x80010040, aligned, distinct and in main RAM, so neither
    // the alignment rule nor the duplicate rule can answer first.
    for (int i = 0; i < 17; i++) sites += fmt::format("{}\"0x{:08X}\"", i ? ", " : "", 0x80010000 + 4 * i);
    // Appended here because the row needs the finished list. The viewport and the projection
    // renderer are set as well, since width sites without them are refused with a different
    // message, as width_sites_no_renderer shows.
    rows.push_back({"width_sites_17",
                    BASE "[netplay]\nlocal_viewport = \"vertical_split\"\nlocal_viewport_renderer = \"projection\"\n"
                         "local_viewport_width_sites = [" + sites + "]\n",
                    "[netplay] local_viewport_width_sites supports at most 16 sites"});
    // Holds whole [[runtime.warm_cd_routes]] tables, because each route is a table of its own and
    // not an item in an inline list.
    std::string routes;
    // Each route gets its own arm_lba, 0 to 16, while the first LBA stays 1. The duplicate rule
    // looks at the arm and the first LBA together, as route_duplicates_deprecated shows, so the
    // changing arm keeps these 17 routes distinct and leaves the limit of 16 as the only rule
    // broken.
    for (int i = 0; i < 17; i++) routes += fmt::format("[[runtime.warm_cd_routes]]\narm_lba = {}\nlbas = [1]\n", i);
    // The message is the same as for the empty array in routes_empty: one range check, 1 to 16,
    // covers both ends, and the two rows test one end each.
    rows.push_back({"routes_17", BASE + routes, "[[runtime.warm_cd_routes]] must contain 1..16 routes"});
    // The numbers for a single route's lbas key. This limit, 1 to 64, is separate from the limit
    // on the number of routes, so one route is enough to reach it.
    std::string lbas;
    // Writes 0 to 64, which is 65 numbers. They are all small and not negative, so the LBA range
    // rule does not object to a value above its range, and the count is left to be refused.
    for (int i = 0; i < 65; i++) lbas += fmt::format("{}{}", i ? ", " : "", i);
    // arm_lba is given because a route without it is refused as incomplete, as a route without
    // lbas is in route_missing_lbas. The message says entry 0: routes are counted from zero, in
    // contrast to program_discs, whose positions start at 1.
    rows.push_back({"route_65_lbas", BASE "[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [" + lbas + "]\n",
                    "[[runtime.warm_cd_routes]] entry 0 lbas must contain 1..64 entries"});
    // The rows leave by value, and ValuesIn below keeps its own copy, so nothing refers to this
    // local vector afterwards.
    return rows;
}

// Adds nothing to its base: the row is the parameter, read through GetParam(). The class exists
// because TEST_P and INSTANTIATE_TEST_SUITE_P find each other by this name, so it has to be the
// same in both.
class GameConfigErrors : public ::testing::TestWithParam<ErrorCase> {};

// Runs once for each row as a test of its own, so one wrong message fails under its row's name and
// the other rows still run. To cover a new rule, add a row; the body does not need to change.
TEST_P(GameConfigErrors, RefusesWithExactMessage) {
    // A new project for each row, so no file from another case is present. Its constructor writes
    // the licence file that marks the project root and nothing else: the executables and seeds.txt
    // named in the rows do not exist. The rows no_load_address and no_text_size depend on that,
    // since a readable EXE header could supply the missing value.
    TempProject project;
    // write returns the full path, which is used twice below: to load the file and to fill in the
    // expected message. The text is written in binary mode, so the newlines reach the parser
    // exactly as the row has them.
    const auto file = project.write("game.toml", GetParam().toml);
    // error_of turns the exception into its what() text and returns an empty string when the call
    // comes back normally. A file that is accepted by mistake therefore shows up as an empty
    // string against the expected message. An exception not derived from std::exception is not
    // caught there and fails the test as an unexpected one.
    const std::string got = config_test::error_of([&] { load_game_config(file); });
    // with_path replaces each @ with the path, so "@: missing [recompiler] block" is compared as
    // the path followed by that text. The comparison is exact, with case, punctuation and the
    // quoted value included; a change to a message in the loader needs the same change in its row.
    // Messages without an @ name only the table or key, and adding the path to one of them would
    // fail here too.
    EXPECT_EQ(got, config_test::with_path(GetParam().message, file.string()));
}

// Creates one test for each row, with names such as
// AllBlocks/GameConfigErrors.RefusesWithExactMessage/no_seeds. The lambda takes the last part from
// the row's name; without it GoogleTest would number the rows, and a row added in the middle would
// rename those after it. With named rows a single case can be picked by a filter that ends in its
// name.
INSTANTIATE_TEST_SUITE_P(AllBlocks, GameConfigErrors, ::testing::ValuesIn(error_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
