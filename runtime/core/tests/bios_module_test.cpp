/*
 * Exercises the path that turns a BIOS image file into a loaded back-end: recognition by CRC and
 * size, the cached shared object, the build script, the refusal texts and the progress reports.
 * The cases that call psx_bios_module_acquire do so in a child process over a temporary folder, so
 * a registered back-end or recorded progress cannot reach the next case. The parent cannot see the
 * child's memory, so verdicts come back as an exit code and printed output. A bundled back-end has
 * to be registered before acquire, which otherwise refuses with the setup host text.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_bios_module.h"
#include "runtime/core/psx_bios_registry.h"
#include "testing/child_process.h"
#include "testing/crc_forge.h"
#include "testing/temp_dir.h"

namespace {

// The CRC that psx_bios_module_known_id maps to SCPH-1001; synthetic images are forged to it so
// that they pass as a known BIOS.
constexpr uint32_t kScph1001Crc = 0x37157331u;

// 512 KiB of own MIPS code: the reset vector spins on itself.
std::vector<uint8_t> synthetic_bios(uint32_t crc) {
  std::vector<uint8_t> img(kPsxBiosModuleImageSize, 0);
  // The jump's 26-bit field is 0x3F00000; shifted left by 2 it gives 0x0FC00000, and the top four
  // bits come from the PC, 0xB, which makes 0xBFC00000, the reset vector itself. The nop fills the
  // delay slot.
  const uint32_t code[] = {0x0BF00000u, 0x00000000u};  // j 0xBFC00000; nop
  std::memcpy(img.data(), code, sizeof code);
  // Has to come last: a byte changed after the forging would change the CRC again.
  tv_forge_crc32(&img, crc);
  return img;
}

void write_file(const std::string& path, const std::string& text, bool exec = false) {
  // The temporary stream is destroyed at the end of this statement, so the text is flushed and the
  // file closed before chmod and before anyone runs it.
  std::ofstream(path, std::ios::binary) << text;
  if (exec) ::chmod(path.c_str(), 0755);
}

// One throwaway game folder holding the image, the toolchain and the cache. Member order matters:
// dir is initialised from tmp, so tmp must be declared first.
struct Sandbox {
  TvTempDir tmp{"tv_bios_module"};
  std::string dir = tmp.str();
  std::string bios(uint32_t crc) {
    // The file name is fixed, so a second call in the same sandbox overwrites the first image.
    const std::vector<uint8_t> img = synthetic_bios(crc);
    const std::string path = dir + "/bios.bin";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(img.data()), img.size());
    return path;
  }
  void link_real_toolchain() { ::symlink(TV_OVERLAY_TOOLCHAIN_DIR, (dir + "/overlay_toolchain").c_str()); }
  // A toolchain whose build script is the given Python body.
  void fake_toolchain(const std::string& script) {
    const std::string t = dir + "/overlay_toolchain";
    ::mkdir(t.c_str(), 0755);
    ::mkdir((t + "/python").c_str(), 0755);
    ::mkdir((t + "/python/bin").c_str(), 0755);
    // Hands over to the python3 found on PATH, passing the arguments through unchanged, so the
    // fake script really runs.
    write_file(t + "/python/bin/python3", "#!/bin/sh\nexec python3 \"$@\"\n", true);
    write_file(t + "/tessivane-bios", "");
    write_file(t + "/bios_module_build.py", script);
  }
  // Asks the code under test for the path instead of spelling it out, so a planted module lands
  // exactly where acquire looks.
  std::string cache_path(uint32_t crc) {
    char buf[1400];
    psx_bios_module_cache_path(dir.c_str(), "SCPH1001", crc, buf, sizeof buf);
    return buf;
  }
};

const PsxBiosIdentity kBundledIdentity = {0, 0, 0, 0, 0, 0, 0, 0, "", "bundled", 1};
void bundled_dispatch(CPUState*, uint32_t) {}
void bundled_call(CPUState*, uint32_t, uint32_t) {}
// A back-end whose entry points do nothing. Registering it gets acquire past the "no bundled
// backend" refusal.
const PsxBiosBackend kBundled = {&kBundledIdentity, bundled_dispatch, bundled_call, nullptr, 0, nullptr, 0, nullptr};

std::vector<std::pair<std::string, float>> g_progress;
// Copies the text into a string, so the record does not depend on how long the caller's buffer
// lives.
void record_progress(void*, const char* text, float fraction) { g_progress.emplace_back(text, fraction); }

bool file_exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

TEST(BiosModuleIdentity, KnownImagesAndCachePath) {
  EXPECT_STREQ(psx_bios_module_known_id(0x37157331u, 0x80000), "SCPH-1001");
  EXPECT_STREQ(psx_bios_module_known_id(0xD786F0B9u, 0x80000), "SCPH-5552");
  // One byte more than 512 KiB: a known CRC is not enough, the size has to match as well.
  EXPECT_EQ(psx_bios_module_known_id(0x37157331u, 0x80001), nullptr);
  EXPECT_EQ(psx_bios_module_known_id(0x12345678u, 0x80000), nullptr);
  char buf[128];
  ASSERT_EQ(psx_bios_module_cache_path("/g", "SCPH1001", 0x37157331u, buf, sizeof buf), 1);
  // The directory name carries 3 and 68ad6057, the same numbers as the host ABI and the planted
  // module's codegen hash in the rejection test below.
  EXPECT_STREQ(buf, "/g/cache/bios/linux-x64/bm3_68ad6057_f0/SCPH1001_37157331.so");
  // The path needs 61 bytes with its terminator, so 20 is refused with 0 rather than reported as
  // success.
  EXPECT_EQ(psx_bios_module_cache_path("/g", "SCPH1001", 0x37157331u, buf, 20), 0);
  EXPECT_EQ(psx_bios_module_cache_path(nullptr, "SCPH1001", 0, buf, sizeof buf), 0);
  EXPECT_EQ(crc32_compute(synthetic_bios(kScph1001Crc).data(), kPsxBiosModuleImageSize), kScph1001Crc);
}

// The whole path: a synthetic image is built by the stand-in toolchain into a module, cached,
// loaded, registered and activated, and a guest program then runs through it.
TEST(BiosModuleBuild, BuildsLoadsAndRunsAGuestProgram) {
  const TvChildResult r = tv_run_in_child({}, [] {
    Sandbox box;
    box.link_real_toolchain();
    const std::string bios = box.bios(kScph1001Crc);
    psx_bios_register(&kBundled);
    psx_bios_module_set_progress(record_progress, nullptr);
    char err[256] = "";
    const PsxBiosBackend* b = psx_bios_module_acquire(bios.c_str(), box.dir.c_str(), 1, err, sizeof err);
    // The comma expression prints the reason and then returns 10. Each check has its own exit
    // code, so the number in the parent's failure tells which step broke.
    if (!b) return std::printf("acquire: %s\n", err), 10;
    if (!psx_bios_module_is_cached(bios.c_str(), box.dir.c_str())) return 11;
    if (std::string(b->identity->image_id) != "SCPH-1001" || b->identity->crc32 != kScph1001Crc) return 12;
    // The second text is left empty because its wording varies; the loop compares just its
    // fraction, and its "dump:" prefix is checked separately.
    const std::vector<std::pair<std::string, float>> want = {
        {"Starting the BIOS build\xE2\x80\xA6", 0.02f}, {"", 0.05f},
        {"Recompiling your BIOS image\xE2\x80\xA6", 0.15f},
        {"Compiling the BIOS backend (this is the long step)\xE2\x80\xA6", 0.30f},
        {"Checking the built backend\xE2\x80\xA6", 0.90f}, {"BIOS backend ready.", 1.0f}};
    if (g_progress.size() != want.size()) return 13;
    for (size_t i = 0; i < want.size(); ++i)
      if (g_progress[i].second != want[i].second || (i != 1 && g_progress[i].first != want[i].first)) return 14;
    if (g_progress[1].first.rfind("dump:", 0) != 0) return 15;
    // Building is off this time, and the very same pointer has to come back: a second acquire
    // reuses the loaded module.
    if (psx_bios_module_acquire(bios.c_str(), box.dir.c_str(), 0, err, sizeof err) != b) return 16;

    memory_init(bios.c_str());
    g_overlay_region_floor = 0;
    g_text_image_lo = 0;
    // lui/ori build 0x12345678 in register 8, lui puts 0x80020000 in register 9, sw stores the one
    // at the other, and jr $31 returns with a nop in its delay slot.
    const uint32_t prog[] = {0x3C081234u, 0x35085678u, 0x3C098002u, 0xAD280000u, 0x03E00008u, 0};
    for (uint32_t i = 0; i < 6; ++i) psx_host_write_word(0x80010000u + 4 * i, prog[i]);
    CPUState cpu;
    psx_cpu_state_create(&cpu, psx_bus_callbacks());
    // The return address is 0, so the program's jr leaves pc at 0, which the final check takes as
    // proof that it ran to its end.
    cpu.gpr[31] = 0;
    psx_bios_activate(b);
    psx_dispatch(&cpu, 0x80010000u);
    // Starts at 0 so that a peek that delivers nothing fails the comparison.
    uint32_t word = 0;
    psx_peek_word(0x80020000u, &word);
    return (cpu.pc == 0 && word == 0x12345678u) ? 0 : 17;
  }, 120);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("psx_bios_module: loaded "), std::string::npos);
}

// A cached module of ABI 2 is rejected and deleted; with building allowed it is rebuilt once.
TEST(BiosModuleBuild, RejectedCachedModuleIsDeletedThenRebuilt) {
  for (int build : {0, 1}) {
    const TvChildResult r = tv_run_in_child({}, [build] {
      Sandbox box;
      box.link_real_toolchain();
      const std::string bios = box.bios(kScph1001Crc);
      psx_bios_register(&kBundled);
      const std::string so = box.cache_path(kScph1001Crc);
      // The compiler does not create directories, so the cache folder must exist before the module
      // is built into it.
      std::system(("mkdir -p \"$(dirname '" + so + "')\"").c_str());
      write_file(box.dir + "/old.c",
                 "unsigned psx_bios_module_abi(void){return 2;} unsigned psx_bios_module_codegen_hash(void)"
                 "{return 0x68AD6057u;} int psx_bios_module_init(void*a,void*b){return 1;} "
                 "void* psx_bios_module_backend(void){return 0;}\n");
      if (std::system(("cc -shared -fPIC -o '" + so + "' '" + box.dir + "/old.c'").c_str()) != 0) return 20;
      char err[256] = "";
      const PsxBiosBackend* b = psx_bios_module_acquire(bios.c_str(), box.dir.c_str(), build, err, sizeof err);
      // With building off, the stale file must be gone and the error is the ordinary "not built
      // yet"; the rejection itself shows up just in the log.
      if (!build) return (!b && std::string(err) == "not built yet" && !file_exists(so)) ? 0 : 21;
      // The planted module returns a null back-end, so a non-null result with a file at the path
      // means a new module took its place.
      return (b && file_exists(so)) ? 0 : 22;
    }, 120);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("rejected: ABI tag 00000002 != host 00000003 (rebuilding)"), std::string::npos) << r.out;
  }
}

struct RefusalCase {
  const char* name;
  bool bundled;
  uint32_t crc;
  const char* script;  // null: no toolchain
  int build;
  const char* error;
};

TEST(BiosModuleBuild, RefusalTexts) {
  // The rows also fix which refusal wins. "setup host" and "not built" have no toolchain either,
  // yet report their own reason, and "unknown image" is refused although its script would exit
  // with 0. In the last row the script prints its success marker and exits with 0, but the missing
  // file still counts as failure.
  const RefusalCase cases[] = {
      {"setup host", false, kScph1001Crc, nullptr, 1, "no bundled backend (setup host)"},
      {"unknown image", true, 0x12345678u, "import sys\nsys.exit(0)\n", 1,
       "no shipped profile matches this image (size/CRC)"},
      {"not built", true, kScph1001Crc, nullptr, 0, "not built yet"},
      {"no toolchain", true, kScph1001Crc, nullptr, 1, "no overlay toolchain beside the executable (or no compiler)"},
      {"script fails", true, kScph1001Crc, "import sys\nprint('dump: x')\nsys.exit(3)\n", 1,
       "bios_module_build.py exited 3 (see log above)"},
      {"no module", true, kScph1001Crc, "print('PSX_BIOS_MODULE_PUBLISHED')\n", 1,
       "builder reported success but wrote no module"},
  };
  for (const RefusalCase& c : cases) {
    const TvChildResult r = tv_run_in_child({}, [&c] {
      Sandbox box;
      const std::string bios = box.bios(c.crc);
      if (c.script) box.fake_toolchain(c.script);
      if (c.bundled) psx_bios_register(&kBundled);
      char err[256] = "";
      const PsxBiosBackend* b = psx_bios_module_acquire(bios.c_str(), box.dir.c_str(), c.build, err, sizeof err);
      // The brackets make the parent's search match the whole text, so a longer or shorter message
      // fails.
      std::printf("ERR[%s]\n", err);
      return b ? 1 : 0;
    });
    EXPECT_EQ(r.exit_code, 0) << c.name;
    EXPECT_NE(r.out.find(std::string("ERR[") + c.error + "]"), std::string::npos) << c.name << "\n" << r.out;
  }
}

TEST(BiosModuleBuild, ProgressByLinePrefix) {
  const TvChildResult r = tv_run_in_child({}, [] {
    Sandbox box;
    // Covers the line rules: leading blanks are ignored before "compile:", the opcode line and the
    // empty line are dropped, an unknown line is passed on with fraction -1, and "self-check:"
    // moves to 0.90.
    box.fake_toolchain(
        "print('   compile: cc')\nprint('opcode 0x2F seen')\nprint('')\nprint('other line')\n"
        "print('self-check: ok')\n");
    const std::string bios = box.bios(kScph1001Crc);
    psx_bios_register(&kBundled);
    psx_bios_module_set_progress(record_progress, nullptr);
    char err[256];
    // The result is ignored: this script writes no module, and the test is about the reports made
    // on the way.
    psx_bios_module_acquire(bios.c_str(), box.dir.c_str(), 1, err, sizeof err);
    for (const auto& p : g_progress) std::printf("P[%.2f|%s]\n", p.second, p.first.c_str());
    return 0;
  });
  EXPECT_NE(r.out.find("P[0.30|Compiling the BIOS backend (this is the long step)\xE2\x80\xA6]\nP[-1.00|other line]\n"
                       "P[0.90|Checking the built backend\xE2\x80\xA6]"),
            std::string::npos)
      << r.out;
  // The match above already rules the opcode line out between its neighbours; this rules it out
  // anywhere in the output.
  EXPECT_EQ(r.out.find("P[-1.00|opcode"), std::string::npos);
}

}  // namespace
