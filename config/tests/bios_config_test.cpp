// BIOS profiles.
#include <gtest/gtest.h>

#include "config/bios_config.h"
#include "config/tests/config_test_util.h"

using namespace TessivaneV4;
using config_test::TempProject;

namespace {

// Macros rather than constants, because only literals join with their neighbours at compile time.
// Each ends in a newline, so the next fragment can open a table.
#define PROGRAM "[program]\nname = \"SCPH1001\"\nrom = \"roms/SCPH1001.BIN\"\nload_address = \"0xBFC00000\"\ntext_size = \"0x80000\"\n"
#define RECOMP "[recompiler]\nseeds = \"bios.seeds\"\n"

// Loads one profile that mixes given and omitted keys, so values and defaults are checked
// together. Its [game] block holds different values, so the name and rom checks also show that
// [program] wins when both are present.
TEST(BiosConfig, ReadsProfile) {
    TempProject p;
    const auto file = p.write(
        "bios.toml",
        PROGRAM "[program.image]\nsha256 = \"AbC\"\nredistributable = true\n"
        "[game]\nname = \"ignored\"\nrom = \"x\"\nload_address = \"0\"\ntext_size = \"0\"\n" RECOMP
        "[[recompiler.bios_vectors]]\nram_addr = \"0xA0\"\nindex_reg = 9\ntable_rom_addr = \"0xBFC10000\"\ntable_count = 4294967297\n"
        "[[recompiler.bios_aliases]]\nram_addr = \"0xB0\"\ntarget_key = \"0x1\"\n"
        "[recompiler.address_model]\nnormalize_mask = \"0x1fffffff\"\n"
        "[[recompiler.address_model.copy]]\nname = \"kernel\"\nrom_lo = \"1\"\nrom_hi = \"2\"\nram_lo = \"3\"\n"
        "runtime_base = \"4\"\ndispatch_key = \"ram\"\n"
        "[[recompiler.install_slots]]\nram_addr = \"0x80001000\"\n"
        "[[recompiler.install_slots]]\nram_addr = \"0x80002000\"\nlen = \"0x20\"\nresume = \"none\"\n"
        "[recompiler.runtime_exports]\nshell_entry_phys = \"0x30000\"\n");
    const BiosProfile b = load_bios_config(file);
    EXPECT_EQ(b.name, "SCPH1001");
    EXPECT_EQ(b.rom, p.root() / "roms/SCPH1001.BIN");
    // The profile names no entry point; the expected value is its load_address.
    EXPECT_EQ(b.entry_pc, 0xBFC00000u);
    EXPECT_EQ(b.sha256, "AbC");
    EXPECT_TRUE(b.redistributable);
    EXPECT_EQ(b.out_stem, "SCPH1001");
    // No output folder is given, so this is the default, placed under the profile's own folder.
    EXPECT_EQ(b.out_dir, p.root() / "generated");
    // The profile says 4294967297, which is 2^32 + 1, and its low 32 bits are 1.
    EXPECT_EQ(b.bios_vectors[0].table_count, 1u);  // kept in 32 bits
    EXPECT_EQ(b.bios_vectors[0].table_ram_addr, 0u);
    EXPECT_TRUE(b.copy[0].dispatch_key);
    // The first slot has neither len nor resume, so 0x10 and 0 are the defaults; the second slot's
    // "none" reads as 2.
    EXPECT_EQ(b.install_slots[0].len, 0x10u);
    EXPECT_EQ(b.install_slots[0].resume, 0u);
    EXPECT_EQ(b.install_slots[1].resume, 2u);
    EXPECT_EQ(b.shell_entry_phys, 0x30000u);
    // An export address that the profile leaves out reads as 0.
    EXPECT_EQ(b.deliver_event_ret, 0u);
}

// The ROM named in the profile does not exist. The only candidate is in bios/, under a longer name
// and in lower case, and shares just the scph5501 part.
TEST(BiosConfig, RomFallsBackToSiblingWithSameModelToken) {
    TempProject p;
    p.write("bios/psx-scph5501.bin", "x");
    const auto file = p.write("bios.toml", "[program]\nname = \"b\"\nrom = \"SCPH5501.BIN\"\nload_address = \"0\"\n"
                                           "text_size = \"0\"\n" RECOMP);
    EXPECT_EQ(load_bios_config(file).rom, p.root() / "bios/psx-scph5501.bin");
    // This profile uses exe in place of rom. A path that ends in a slash has no file name, so the
    // stem is expected to be empty.
    const auto slash = p.write("b2.toml", "[program]\nname = \"b\"\nexe = \"dir/\"\nload_address = \"0\"\n"
                                          "text_size = \"0\"\n" RECOMP);
    EXPECT_EQ(load_bios_config(slash).out_stem, "");
}

TEST(BiosConfig, Refusals) {
    // An '@' in message marks where the profile's path belongs. A null message means that only a
    // phrase of the text is compared.
    struct Row {
        const char* name;
        std::string toml;
        const char* message;
    };
    // Some rows also pin the order of the checks. runtime_first has no [program] either, yet must
    // be refused for its [runtime] table; no_rom lacks the address and size too, yet must be
    // refused for the ROM. The "RAM" row shows that dispatch_key is case-sensitive.
    const Row rows[] = {
        {"runtime", PROGRAM RECOMP "[runtime]\n",
         "@: a BIOS profile has no [runtime] block — it describes an image, not a preference. Runtime options belong "
         "in game.toml / settings.toml. (The BIOS-dependent HLE gating is expressed by [recompiler.runtime_exports]: "
         "shell_entry_phys enables the boot-skip, deliver_event_ret enables the kernel-call HLE tier.)"},
        {"runtime_first", "[runtime]\n", nullptr},
        {"no_program", RECOMP, "@: missing [program] (or [game]) block"},
        {"no_rom", "[program]\nname = \"b\"\n" RECOMP, "@: [program] missing 'rom' or 'exe' field"},
        {"no_recompiler", PROGRAM, "@: missing [recompiler] block"},
        {"no_seeds", PROGRAM "[recompiler]\n", "@: [recompiler] missing 'seeds' field"},
        {"mask", PROGRAM RECOMP "[recompiler.address_model]\nnormalize_mask = \"0x0FFFFFFF\"\n",
         "@: address_model.normalize_mask must be 0x1FFFFFFF"},
        {"dispatch_key", PROGRAM RECOMP "[[recompiler.address_model.copy]]\nname = \"k\"\nrom_lo = \"1\"\nrom_hi = \"2\"\n"
                                        "ram_lo = \"3\"\nruntime_base = \"4\"\ndispatch_key = \"RAM\"\n",
         "@: address_model.copy 'k': dispatch_key must be \"ram\" or \"rom\", got 'RAM'"},
        {"resume", PROGRAM RECOMP "[[recompiler.install_slots]]\nram_addr = \"0x80001000\"\nresume = \"jump\"\n",
         "@: install_slots 0x80001000: resume must be \"jalr\", \"fallthrough\" or \"none\", got 'jump'"},
    };
    for (const Row& r : rows) {
        TempProject p;
        const auto file = p.write("bios.toml", r.toml);
        const std::string got = config_test::error_of([&] { load_bios_config(file); });
        if (r.message) EXPECT_EQ(got, config_test::with_path(r.message, file.string())) << r.name;
        else EXPECT_NE(got.find("has no [runtime] block"), std::string::npos) << r.name;
    }
    TempProject p;
    // A missing file has its own message, distinct from that of a file which does not parse.
    EXPECT_EQ(config_test::error_of([&] { load_bios_config(p.root() / "none.toml"); }),
              "config file not found: " + (p.root() / "none.toml").string());
    const auto bad = p.write("bad.toml", "[program\n");
    // rfind from position 0 is a prefix test: it fixes the start of the message and leaves the
    // parser's own wording open.
    EXPECT_EQ(config_test::error_of([&] { load_bios_config(bad); }).rfind("TOML syntax error in " + bad.string() + ": ", 0), 0u);
}

}  // namespace
