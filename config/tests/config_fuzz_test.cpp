// Malformed game.toml files: every one is refused with an exception or read, never a crash.
// Meant for the sanitizer build; the corpus is generated deterministically from a rich file.
#include <gtest/gtest.h>

#include <random>

#include "config/bios_config.h"
#include "config/config_hash.h"
#include "config/config_loader.h"
#include "config/tests/config_test_util.h"

using namespace TessivaneV4;
using config_test::TempProject;

namespace {

// The adjacent literals join into one file that opens many tables, so a random edit can land in
// many different readers. Keys that need a partner come with it: sprite_tag_funcs has
// sprite_anchor_addr, and local_viewport_width_sites has the projection renderer. Without the
// partner the unedited text would itself be refused.
const char kRich[] =
    "[game]\nname = \"V\"\nexe = \"main.exe\"\nload_address = \"0x80010000\"\ntext_size = \"0x1000\"\n"
    "discs = [\"a.cue\", \"b.cue\"]\nprogram_discs = [1, 2]\n"
    "[recompiler]\nseeds = \"s\"\nhot_funcs = [\"0x80010000\"]\nload_charge_batch = true\n"
    "[[recompiler.patch]]\nid = \"p\"\naddress = \"0x80010000\"\nexpected = \"0\"\nreplacement = \"0\"\n"
    "[netplay]\nlocal_viewport = \"vertical_split\"\nlocal_viewport_renderer = \"projection\"\n"
    "local_viewport_width_sites = [\"0x80010000\"]\n"
    "[widescreen]\nsprite_tag_funcs = [\"0x80010000\"]\nsprite_anchor_addr = \"0x80020000\"\n"
    "[[widescreen.signed_x_bound]]\naddress = \"0x80010000\"\nexpected = \"0x3C020001\"\n"
    "[[widescreen.cull.sxy]]\nkind = \"tri\"\nvertex_regs = [8, 9, 10]\n"
    "fold_addresses = [\"0x80020000\", \"0x80020004\", \"0x80020008\"]\n"
    "fold_expected = [\"0x01031024\", \"0x01221024\", \"0x01421024\"]\n"
    "consumer_address = \"0x8002000C\"\nconsumer_expected = \"0x10400005\"\n"
    "[widescreen.cull.aspect_cone]\nforward_addr = \"0x80030000\"\nobject_type_offset = 4\n"
    "object_reg = 4\nx_reg = 5\nz_reg = 6\ny_reg = 7\nforward_offsets = [0, 4, 2]\n"
    "queue_count_addrs = [\"0x80040000\", \"0x80040002\", \"0x80040004\"]\nqueue_capacities = [16, 16, 16]\n"
    "queue_type_masks = [\"0x1\", \"0x2\", \"0x4\"]\n"
    "[[widescreen.cull.aspect_cone.sites]]\naddress = \"0x80050000\"\nexpected = \"0x28420100\"\n"
    "[widescreen.bg2d]\nring_cols = 32\n"
    "[localization]\nlanguages = [{ code = \"fr\" }]\n"
    "[runtime]\n[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [2]\n"
    "[timing]\nguest_cycle_scale_gate = [{ addr = 0x80010000, value = 1 }]\n"
    "[video]\ninternal_resolution = \"4k\"\naspect_ratio = \"16:9\"\n"
    "[controller]\ndefault_mode = \"digital\"\n"
    "[[draw_distance.clamp]]\naddress = \"0x80010000\"\nexpected = \"0x24420001\"\nreg = 2\nmax = 1\n"
    "[[mod_immediate.sites]]\naddress = \"0x80010000\"\nexpected = \"0x24420001\"\ngroup = 0\nvalues = [1]\n";

// Returns 318 texts: 18 written by hand, the last of them kRich unchanged, then 300 edited copies
// of it.
std::vector<std::string> corpus() {
    std::vector<std::string> out = {
        "",
        "\xff\xfe\x00\x01",
        "[game",
        "[game]\nname = \"unterminated\n",
        "[game]\n[game]\n",
        "game = 5\n",
        "[game]\nname = 1\n",
        "[set]\n[game]\n",
        "set = 1\n[game]\nname = \"x\"\n",
        "[set]\n[game]\nname = \"x\"\nrecompiler = 3\n",
        "[set]\nwidescreen = []\n[game]\nname = \"x\"\n",
        "[set]\n[game]\nname = \"x\"\n[widescreen]\ncull = \"x\"\n",
        "[set]\n[game]\nname = \"x\"\n[[widescreen.cull.sxy]]\nkind = \"tri\"\nvertex_regs = []\n"
        "fold_addresses = []\nfold_expected = []\nconsumer_address = \"0\"\nconsumer_expected = \"0\"\n",
        "[set]\n[game]\nname = \"x\"\n[widescreen.cull.aspect_cone]\nforward_addr = \"0\"\nobject_type_offset = 0\n"
        "object_reg = 0\nx_reg = 0\nz_reg = 0\ny_reg = 0\nqueue_count_addrs = \"x\"\n",
        "[set]\n[game]\nname = \"x\"\n[timing]\nguest_cycle_scale_gate = \"x\"\n",
        "[set]\n[game]\nname = \"x\"\n[runtime]\nwarm_cd_route = 5\n",
        "[set]\n[game]\nname = \"x\"\n[video]\ninternal_resolution = []\nbloom = \"x\"\n",
        std::string(kRich),
    };
    // The fixed seed gives the same draws on each run, so a text that fails once comes back when
    // the test is repeated.
    std::mt19937 rng(1234);
    const std::string rich = kRich;
    for (int i = 0; i < 300; i++) {
        // Each round starts from the whole text again, so edits do not pile up; i % 4 gives 75
        // copies of each kind.
        std::string m = rich;
        switch (i % 4) {
        // The remainder is below rich.size(), so at least one byte goes, and the result can be
        // empty.
        case 0: m.resize(rng() % rich.size()); break;               // truncation
        case 1: m[rng() % m.size()] = char(rng() % 256); break;    // byte flip
        // Takes out 1 to 8 bytes. The start stays below size(), so erase cannot throw
        // out_of_range, and near the end it stops at the last byte.
        case 2: m.erase(rng() % m.size(), 1 + rng() % 8); break;   // deletion
        // Inserts one of 11 characters that matter to TOML syntax or hex numbers; the highest
        // index, 10, is the #, so the terminator is not picked.
        default: m.insert(rng() % m.size(), 1, "[]=\"{},0x\n#"[rng() % 11]); break;
        }
        out.push_back(std::move(m));
    }
    return out;
}

TEST(ConfigFuzz, MalformedFilesNeverCrash) {
    // One folder serves all texts: write truncates game.toml, so nothing of a longer earlier text
    // remains.
    TempProject p;
    int accepted = 0;
    for (const std::string& text : corpus()) {
        const auto file = p.write("game.toml", text);
        try {
            const GameConfig c = load_game_config(file);
            (void)overlay_codegen_config_hash(c);
            // Reached only when both the load and the hash return, so a refusal in either leaves
            // the count alone.
            accepted++;
        } catch (const std::exception&) {
        }
        // A separate try, so that a text refused as a game file still reaches the BIOS loader.
        try {
            (void)load_bios_config(file);
        } catch (const std::exception&) {
        }
    }
    // Without this the test would also pass if the loader refused every text, and the hash would
    // never have run.
    EXPECT_GT(accepted, 0);
}

}  // namespace
