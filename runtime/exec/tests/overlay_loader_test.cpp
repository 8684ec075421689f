/*
 * Drives the overlay shard loader from manifest and name parsing through back-end choice, file
 * checks, loading and native dispatch to its counters, diagnostics and callback table. Parsing is
 * called directly in the test process, but whatever starts the loader runs in a child process,
 * because candidates, counters and the block list are process-wide and would leak into the next
 * test. A typical run puts guest code in RAM, adds a fixture shard with its manifest to a
 * temporary cache, calls overlay_loader_init, runs the routine and compares counters read before
 * and after. In such runs ChildChecks counts the failures and the count becomes the exit code,
 * which the parent expects to be 0.
 */
#include "runtime/exec/overlay_loader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <filesystem>
#include <string>

#include "runtime/core/dirty_ram.h"
#include "runtime/core/dispatch_hooks.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/guest_cycle_scale_state.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_icache.h"
#include "runtime/exec/overlay_backend.h"
#include "runtime/exec/overlay_posix.h"
#include "runtime/exec/overlay_shadow.h"
#include "runtime/exec/tests/overlay_fixture.h"
#include "testing/child_process.h"

using namespace ovfix;

namespace {

// ---- Manifest grammar ----

struct ManifestCase {
  const char* name;
  // Handed to the parser together with its length, so it may hold a NUL byte and need not end in a
  // newline.
  std::string text;
  int accepted;
  // Functions left in the manifest after parsing. Refused texts expect 0 here even when an earlier
  // function in them was well formed, so that a caller can never pick up half a manifest.
  int funcs;
  // Compared only for accepted texts: 0 without a provenance line, 1 for hosted-v1, 2 for
  // orphan-v1, and -1 for an unknown value or a second such line. An odd provenance line changes
  // this number but does not refuse the manifest.
  int provenance;
};

const std::string kF = "F 80012340 1A2B3C4D\n";
// Covers 0x80012340 to 0x8001243F. The boundary rows depend on these numbers: an entry at 8001243C
// is the last word inside the range, and one at 80012440 is the first word past it.
const std::string kR = "R 80012340 00000100\n";
const std::string kProv = "# tessivane overlay provenance ";

// Rows are built around the accepted pair kF + kR, so a wrong verdict points at the one thing
// added or altered. The two long comment rows pin how length is measured: 129 characters are
// refused, yet 128 characters plus a CR, also 129 bytes before the newline, are accepted, so the
// CR does not count.
TEST(OverlayManifest, GrammarAcceptsAndRejects) {
  // An S record fixes the segment of the entries and not that of the ranges. Under S A0000000 the
  // entry A0012340 is accepted with a range at 80012340, since both are physical 0x00012340, while
  // the entry 80012340 is refused because its own segment differs.
  const ManifestCase cases[] = {
      {"one function, one range", kF + kR, 1, 1, 0},
      {"entry at the last word of the range", "F 8001243C 0\n" + kR, 1, 1, 0},
      {"entry past the range", "F 80012440 0\n" + kR, 0, 0, 0},
      {"lower-case hex and CRLF lines", "f comment\r\nF 80012340 1a2b3c4d\r\nR 80012340 100\r\n", 1, 1, 0},
      {"R before any F is ignored", "R 80012340 00000100\n" + kF + kR, 1, 1, 0},
      {"seventeen ranges", [] {
         // Seventeen adjacent ranges of 0x100 bytes, from 0x80010000 to 0x800110FF. Each is well
         // formed and the entry lies in the first, so the refusal can only come from their number.
         std::string t = "F 80010000 0\n";
         for (int i = 0; i < 17; ++i) t += "R " + hex8(0x80010000u + 0x100u * i) + " 00000100\n";
         return t;
       }(), 0, 0, 0},
      {"zero-length range", kF + "R 80012340 0\n", 0, 0, 0},
      {"S after F", kF + kR + "S 80000000\n", 0, 0, 0},
      {"second S", "S 80000000\nS 80000000\n" + kF + kR, 0, 0, 0},
      {"second P", "P 1\nP 2\n" + kF + kR, 0, 0, 0},
      {"sixteen-digit P", "P 1122334455667788\n" + kF + kR, 1, 1, 0},
      {"nine hex digits", "F 080012340 0\n" + kR, 0, 0, 0},
      {"text after the last field", "F 80012340 1A2B3C4D x\n" + kR, 0, 0, 0},
      {"bad segment value", "S 40000000\n" + kF + kR, 0, 0, 0},
      {"entry outside the S segment", "S A0000000\n" + kF + kR, 0, 0, 0},
      {"KSEG1 entry with KSEG0 ranges", "S A0000000\nF A0012340 0\n" + kR, 1, 1, 0},
      {"no F record", "# nothing\n" + kR, 0, 0, 0},
      {"duplicate physical entry", kF + kR + "F 80012340 0\nR 80012340 00000100\n", 0, 0, 0},
      {"range beyond 8 MiB", "F 807FFF00 0\nR 807FFF00 00000200\n", 0, 0, 0},
      {"129-character line", std::string(129, '#') + "\n" + kF + kR, 0, 0, 0},
      {"128 characters then CR", std::string(128, '#') + "\r\n" + kF + kR, 1, 1, 0},
      {"160-character line", std::string(160, ' ') + "\n" + kF + kR, 0, 0, 0},
      {"byte 0xE9 in a comment", "# caf\xE9\n" + kF + kR, 0, 0, 0},
      {"NUL byte", std::string("# a\0b\n", 6) + kF + kR, 0, 0, 0},
      {"hosted provenance", kProv + "hosted-v1\n" + kF + kR, 1, 1, 1},
      {"orphan provenance with CR", kProv + "orphan-v1\r\n" + kF + kR, 1, 1, 2},
      {"unknown provenance", kProv + "hosted-v2\n" + kF + kR, 1, 1, -1},
      {"two provenance lines", kProv + "hosted-v1\n" + kProv + "hosted-v1\n" + kF + kR, 1, 1, -1},
      {"last function not structurally valid", kF + kR + "F 80020002 0\nR 80020000 00000010\n", 0, 0, 0},
      {"final line without newline", kF + "R 80012340 00000100", 1, 1, 0},
  };
  for (const ManifestCase& c : cases) {
    PsxOverlayManifest m;
    // The explicit size matters for the NUL row: a length taken from the C string would stop after
    // "# a" and the parser would never see the byte it has to refuse.
    const int ok = overlay_parse_manifest_text(c.text.data(), c.text.size(), &m);
    EXPECT_EQ(ok, c.accepted) << c.name;
    EXPECT_EQ(static_cast<int>(m.funcs.size()), c.funcs) << c.name;
    // A refused manifest makes no promise about its provenance, so the field is looked at only
    // after success.
    if (ok) {
      EXPECT_EQ(m.provenance, c.provenance) << c.name;
    }
  }
}

// Checks the values stored, where the grammar cases check only the verdict. The entry keeps its
// KSEG1 address 0xA0012340 although both ranges are written in KSEG0, a P value shorter than
// sixteen digits is read as a plain number, and the second range's length of 8 needs no leading
// zeros.
TEST(OverlayManifest, ParsedRecord) {
  const std::string t = "S A0000000\nP ABCDEF\nF A0012340 DEADBEEF\nR 80012340 00000100\nR 80013000 8\n";
  PsxOverlayManifest m;
  ASSERT_EQ(overlay_parse_manifest_text(t.data(), t.size(), &m), 1);
  ASSERT_EQ(m.funcs.size(), 1u);
  EXPECT_EQ(m.segment, 0xA0000000u);
  EXPECT_EQ(m.has_pair, 1);
  EXPECT_EQ(m.pair_id, 0xABCDEFu);
  EXPECT_EQ(m.funcs[0].entry, 0xA0012340u);
  EXPECT_EQ(m.funcs[0].crc, 0xDEADBEEFu);
  EXPECT_EQ(m.funcs[0].nranges, 2);
  EXPECT_EQ(m.funcs[0].range_len[1], 8u);
}

// ---- Names and folders ----

TEST(OverlayNames, ShardFileNamesAndSegmentFolders) {
  // A name is eight hex digits of region, an underscore, eight of CRC, an optional second
  // underscore with eight more digits, and then exactly ".so". Hex digits may be in either case,
  // the extension may not, and the optional third group does not show in the outputs.
  struct {
    const char* name;
    int ok;
    uint32_t region, crc;
  } names[] = {
      {"8001A000_DEADBEEF.so", 1, 0x8001A000u, 0xDEADBEEFu},
      {"8001a000_deadbeef_00000001.so", 1, 0x8001A000u, 0xDEADBEEFu},
      {"8001A000-DEADBEEF.so", 0, 0, 0},
      {"8001A000_DEADBEEF.SO", 0, 0, 0},
      {"8001A000_DEADBEEF_0000000G.so", 0, 0, 0},
      {"8001A000_DEADBEEF.sox", 0, 0, 0},
      {"", 0, 0, 0},
  };
  for (const auto& n : names) {
    uint32_t region = 0, crc = 0;
    EXPECT_EQ(psx_overlay_cache_name_parse(n.name, &region, &crc), n.ok) << n.name;
    // The outputs are compared only for names that parse; for the others the return value is the
    // whole answer.
    if (n.ok) {
      EXPECT_EQ(region, n.region) << n.name;
      EXPECT_EQ(crc, n.crc) << n.name;
    }
  }
  // A null name counts as one that does not parse, and null outputs are accepted along with it.
  EXPECT_EQ(psx_overlay_cache_name_parse(nullptr, nullptr, nullptr), 0);
  // The segment comes from a folder name in the path, matched without regard to letter case. A
  // path with no such folder, even a bare file name, falls back to KSEG0, 0x80000000.
  struct {
    const char* path;
    uint32_t seg;
  } dirs[] = {{"/c/tag/SEG-KUSEG/x.so", 0u}, {"/c/tag/seg-kseg1/x.so", 0xA0000000u},
              {"/c/tag/seg-kseg0/x.so", 0x80000000u}, {"x.so", 0x80000000u}};
  for (const auto& d : dirs) EXPECT_EQ(cache_seg_from_path(d.path), d.seg) << d.path;
}

// ---- Back-end selection ----

TEST(OverlayBackend, WishAndEnvironment) {
  // The environment outranks the wish when its value is known: "tcc" overrides a wish for gcc, and
  // "auto" turns a wish for tcc into gcc when gcc is present. An unknown value such as "clang"
  // leaves the wish in force. Without gcc even an explicit wish for it resolves to tcc.
  struct {
    const char* wish;
    const char* env;  // null: unset
    int gcc;
    int expect;
  } cases[] = {
      {"auto-no-gcc", nullptr, 1, kOverlayBackendTcc}, {"gcc", "tcc", 1, kOverlayBackendTcc},
      {"GCC", nullptr, 0, kOverlayBackendTcc},         {"GCC", nullptr, 1, kOverlayBackendGcc},
      {"tcc", "clang", 1, kOverlayBackendTcc},         {"tcc", "auto", 1, kOverlayBackendGcc},
      {nullptr, nullptr, 0, kOverlayBackendTcc},
  };
  for (const auto& c : cases) {
    TvChildEnv env;
    // A case without a value must remove the variable instead of leaving it alone, or a setting in
    // the shell that runs the tests would decide the result.
    if (c.env) env.set.push_back({"PSX_OVERLAY_BACKEND", c.env});
    else env.unset.push_back("PSX_OVERLAY_BACKEND");
    // Each case has its own process, since the variable belongs to the process and the resolved
    // back-end is remembered there. The exit code carries the back-end number to the parent, and
    // 99 reports that overlay_backend_active disagrees with what was just resolved.
    const TvChildResult r = tv_run_in_child(env, [&] {
      const int v = overlay_backend_resolve(c.wish, c.gcc);
      return v == overlay_backend_active() ? v : 99;
    });
    EXPECT_EQ(r.exit_code, c.expect) << (c.wish ? c.wish : "(null)") << " / " << (c.env ? c.env : "(unset)");
  }
  EXPECT_STREQ(overlay_backend_name(4), "auto-no-gcc");
  EXPECT_STREQ(overlay_backend_name(2), "auto");
}

// ---- Trust check before loading ----

TEST(OverlayPosix, CacheFilesMustBePrivateAndInsideTheRoot) {
  // Every step below changes one permission or link, checks the answer and puts the mode back
  // before the next step. Without the restoring chmod a later refusal could come from the earlier
  // change.
  Cache cache;
  const std::string so = cache.add("good", "00100000_00000000.so", fixture_manifest());
  char err[512];
  EXPECT_EQ(psx_overlay_posix_path_trusted(cache.root.c_str(), so.c_str(), err, sizeof err), 1) << err;

  // Mode 0664 adds only the group's write bit to the 0644 that Cache gave the file, so that bit
  // alone must be enough for the refusal.
  chmod(so.c_str(), 0664);
  EXPECT_EQ(psx_overlay_posix_path_trusted(cache.root.c_str(), so.c_str(), err, sizeof err), 0);
  EXPECT_NE(std::strstr(err, "writable by group or others"), nullptr) << err;
  chmod(so.c_str(), 0644);

  // The file itself is back at 0644 here. The refusal has to come from its folder, because whoever
  // may write to the folder could replace the file.
  chmod(cache.tag_dir.c_str(), 0777);
  EXPECT_EQ(psx_overlay_posix_path_trusted(cache.root.c_str(), so.c_str(), err, sizeof err), 0);
  chmod(cache.tag_dir.c_str(), 0755);

  // A second Cache has a temporary root of its own. The link made below lies in the first root but
  // points into the second, so the check has to follow the link and judge the place it resolves
  // to.
  Cache outside;
  const std::string foreign = outside.add("good", "00100000_00000000.so", fixture_manifest());
  const std::string link = cache.tag_dir + "/00100000_11111111.so";
  std::filesystem::create_symlink(foreign, link);
  EXPECT_EQ(psx_overlay_posix_path_trusted(cache.root.c_str(), link.c_str(), err, sizeof err), 0);
  EXPECT_NE(std::strstr(err, "outside the cache root"), nullptr) << err;

  // Being a link is no ground for refusal: this one resolves to a file under the same root and
  // passes, so only the target's location separates it from the link above.
  const std::string inner = cache.tag_dir + "/00100000_22222222.so";
  std::filesystem::create_symlink(so, inner);
  EXPECT_EQ(psx_overlay_posix_path_trusted(cache.root.c_str(), inner.c_str(), err, sizeof err), 1) << err;
}

// ---- Loading the fixture shards ----

class OverlayLoad : public ExecTest {};

// One way of preparing a cache and the result its explicit load must give. The setup runs inside
// the child after the loader has started, so the shard is not there yet when the start-up scan
// looks at the tag folder.
struct LoadCase {
  const char* name;
  // Builds the cache; returns the shard path to load explicitly ("" = start-up only).
  std::function<std::string(Cache&)> setup;
  // 2 means that both functions of the fixture manifest were registered, 0 that the shard was
  // refused as a whole, and -1 that the same pair was already loaded from another file.
  int expect;  // result of load_one_dll_impl
  std::string message;  // expected in the last message ("%s" = the loaded path)
};

TEST_F(OverlayLoad, FixturesLoadOrAreRefusedLeavingFilesUntouched) {
  // The second half of the name is the CRC of the fill routine's words, computed from the same
  // fill_code that is put in RAM, so name, manifest and guest code cannot drift apart.
  const std::string good_name = "00100000_" + hex8(words_crc(fill_code())) + ".so";
  const LoadCase cases[] = {
      {"good shard", [&](Cache& c) { return c.add("good", good_name, fixture_manifest()); }, 2,
       "loaded %s -> 2 manifest candidates"},
      {"wrong ABI", [&](Cache& c) { return c.add("abi36", good_name, fixture_manifest()); }, 0,
       "ABI/flavor mismatch: dll=0x24 runtime=0x25 \xE2\x80\x94 rejecting without pathname deletion: %s"},
      {"missing export", [&](Cache& c) { return c.add("noexport", good_name, fixture_manifest()); }, 0,
       "manifest/export mismatch in %s: missing func_80100000 -- rejecting whole DLL"},
      {"pair export without P record", [&](Cache& c) { return c.add("pair", good_name, fixture_manifest()); }, 0,
       "DLL/manifest pair mismatch in %s -- rejecting without deleting (publication may be in progress)"},
      {"P record without pair export", [&](Cache& c) { return c.add("good", good_name, fixture_manifest("P 1\n")); },
       0, "DLL/manifest pair mismatch in %s"},
      {"duplicate pair",
       [&](Cache& c) {
         // The same pair value is published under two file names. The first copy has to register
         // its two functions, since only then is the second a duplicate. If it does not, the text
         // returned in place of a path makes the load below fail and so fails the case.
         const std::string m = fixture_manifest("P 1122334455667788\n");
         const std::string first = c.add("pair", "00100000_AAAAAAAA.so", m);
         if (load_one_dll_impl(first.c_str(), nullptr) != 2) return std::string("first copy did not load");
         return c.add("pair", "00100000_BBBBBBBB.so", m);
       },
       -1, "validated duplicate overlay pair in %s -- reusing canonical candidate bundle"},
      {"manifest of another segment",
       [&](Cache& c) { return c.add("good", good_name, fixture_manifest(), "seg-kseg1"); }, 0,
       "names segment 0x80000000, not its directory's 0xA0000000 -- DLL left to interpreter"},
      {"group-writable shard",
       [&](Cache& c) {
         // The mode is changed after add, because add ends by setting every file in the cache to
         // 0644 and would undo an earlier change.
         const std::string so = c.add("good", good_name, fixture_manifest());
         chmod(so.c_str(), 0666);
         return so;
       },
       0, "is writable by group or others -- DLL left to interpreter"},
      {"no manifest",
       [&](Cache& c) {
         // Cutting three characters takes off ".so", the same rule by which Cache names the
         // manifest, so this removes exactly the file that add wrote beside the shard.
         const std::string so = c.add("good", good_name, fixture_manifest());
         std::filesystem::remove(so.substr(0, so.size() - 3) + ".ranges");
         return so;
       },
       0, "no/empty manifest"},
  };
  for (const LoadCase& lc : cases) {
    Cache cache;
    // Guest code is loaded in the parent and reaches the child with the rest of the process state,
    // so both routines are already in RAM when the loader starts.
    load(kFill, fill_code());
    load(kBadEntry, bad_entry_code());
    std::map<std::string, std::string> before;
    const TvChildResult r = tv_run_in_child({}, [&] {
      // Starting the loader before the setup keeps the explicit load below the first time it meets
      // the shard. In the other order the scan would already have handled it, and the result and
      // message would no longer belong to this load alone.
      overlay_loader_init(cache.root.c_str(), kGame, kConfigHash);
      const std::string path = lc.setup(cache);
      // Taken after the setup, which itself copies files and changes modes, so the later
      // comparison covers only what loading or refusing did. ABI marker files are left out by
      // snapshot, as the loader may add them.
      before = cache.snapshot();
      const int n = load_one_dll_impl(path.c_str(), nullptr);
      // Only the first "%s" is replaced, by the full path of the shard; messages without one are
      // searched for as they stand.
      std::string want = lc.message;
      if (const size_t at = want.find("%s"); at != std::string::npos) want.replace(at, 2, path);
      // Printed before the verdict, so that a failing case shows the actual result and message in
      // the parent's output.
      std::printf("result=%d\nmsg=%s\n", n, overlay_loader_last_msg());
      const bool ok = n == lc.expect && std::strstr(overlay_loader_last_msg(), want.c_str()) != nullptr &&
                      before == cache.snapshot();
      return ok ? 0 : 1;
    });
    EXPECT_EQ(r.exit_code, 0) << lc.name << "\n" << r.out << r.err;
  }
}

// Puts four things in front of one start-up scan: a valid shard marked as resident, a shard of
// another ABI in a segment folder, a folder that bears a shard's name, and an inventory request.
// The scan must preload the first, report the second, pass over the third, and leave every file as
// it was.
TEST_F(OverlayLoad, StartupScanPreflightAndResidentPreload) {
  Cache cache;
  load(kFill, fill_code());
  load(kBadEntry, bad_entry_code());
  const std::string resident = cache.add("good", "00100000_00000001.so", fixture_manifest());
  // The marker shares the shard's base name and is what turns an indexed shard into one preloaded
  // at start-up, before any guest code asks for it.
  Cache::write(resident.substr(0, resident.size() - 3) + ".resident", "tessivane bios resident shard v1\n");
  cache.add("abi36", "00100000_00000002.so", fixture_manifest(), "seg-kuseg");
  std::filesystem::create_directories(cache.tag_dir + "/00100000_00000003.so");  // a folder, not a shard
  const auto before = cache.snapshot();
  // The inventory goes to the error stream and the printed counters to standard output, which is
  // why the checks below look in r.err for some texts and in r.out for others.
  const TvChildResult r = tv_run_in_child({{{"PSX_OVERLAY_CACHE_INVENTORY", "1"}}, {}}, [&] {
    overlay_loader_init(cache.root.c_str(), kGame, kConfigHash);
    std::printf("count=%d valid=%d aborts=%llu\nmsg=%s\nstale=%s\n", overlay_loader_cache_count(),
                overlay_loader_registered_count(), static_cast<unsigned long long>(overlay_loader_abi_rejected()),
                overlay_loader_last_msg(), overlay_loader_stale_cache_msg());
    return 0;
  });
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // One file is counted, because neither the folder nor the shard of the other ABI is indexed. Two
  // functions are valid, both from the resident shard, and one ABI refusal is recorded.
  EXPECT_NE(r.out.find("count=1 valid=2 aborts=1"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("msg=preloaded 1 exact-guarded BIOS resident shard(s), 2 candidates"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("stale=ABI/flavor mismatch: runtime=0x25 dll=0x24; ABI tag 0x25 only; without pathname deletion"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.err.find("overlay cache scan: 1 shared library file(s) indexed [arch=linux-x64]"), std::string::npos);
  EXPECT_NE(r.err.find("  [0] 00100000_00000001.so (region=0x00100000, functions=2, BIOS-resident)"),
            std::string::npos)
      << r.err;
  // This also shows that the refused shard is still on disk, since the map holds one entry for
  // each path with its size, time and contents.
  EXPECT_TRUE(before == cache.snapshot());
  // A folder receives the marker of ABI 0x25 only when its shards passed the check. The segment
  // folder holds the mismatching shard and must stay without one, or a later start could skip the
  // check there.
  EXPECT_TRUE(std::filesystem::exists(cache.tag_dir + "/.abi_00000025.ok"));
  EXPECT_FALSE(std::filesystem::exists(cache.tag_dir + "/seg-kuseg/.abi_00000025.ok"));
}

TEST_F(OverlayLoad, OtherCodegenTagIsReported) {
  Cache cache;
  // Only the first two parts of the tag differ from kTag; game, compiler, platform and
  // configuration hash agree, so the report must come from the code generator's part of the name.
  const std::string old_tag = cache.root + "/" + kGame + "/gcc/linux-x64/cg18_00000000_gc12345678_f0";
  std::filesystem::create_directories(old_tag);
  // The shard is copied without a manifest. The report rests on finding a shard file under another
  // tag, and nothing in that folder is loaded.
  std::filesystem::copy_file(fixture_so("good"), old_tag + "/00100000_00000000.so");
  const TvChildResult r = tv_run_in_child({}, [&] {
    overlay_loader_init(cache.root.c_str(), kGame, kConfigHash);
    std::printf("%s", overlay_loader_stale_cache_msg());
    return 0;
  });
  EXPECT_NE(r.out.find("*** OVERLAY CACHE HASH MISMATCH: this build reads gcc/" + std::string(kTag) +
                       " but shards exist under gcc/cg18_00000000_gc12345678_f0."),
            std::string::npos)
      << r.out;
}

// ---- Running natively ----

using OverlayRun = FillRun;

// Runs one shard through its life in a single process: equal to the interpreter, revalidated after
// a nearby store, refused after its code changed, accepted again once restored, a bad entry, and a
// RAM restore. The steps share counters and RAM, so each takes its own baseline and leaves the
// original code behind for the next.
TEST_F(OverlayRun, FixtureRoutineMatchesInterpreterAndStaysGuarded) {
  Cache cache;
  cache.add("good", "00100000_" + hex8(words_crc(fill_code())) + ".so", fixture_manifest());
  load(kFill, fill_code());
  load(kBadEntry, bad_entry_code());
  // The fixture shard reports no instruction fetches, so the cache model stays out of the comparison.
  const TvChildResult r = tv_run_in_child({{{"PSX_ICACHE", "0"}}, {}}, [&] {
    g_psx_icache_active = 0;  // the fixture resolved PSX_ICACHE before this child was given its environment
    ChildChecks t;
    overlay_loader_init(cache.root.c_str(), kGame, kConfigHash);
    // The counts cover the routine's three paths: 0 leaves through the first branch without a
    // store, 1 falls out of the loop after one pass, and 5 takes the backward branch four times.
    for (uint32_t count : {0u, 1u, 5u}) {
      overlay_loader_set_native_exec(1);
      const uint64_t n0 = native_calls();
      // run_fill clears the data words and registers before each run, so the second run starts
      // from the same state and cannot pass on what the first one left.
      const Outcome native = run_fill(count);
      t.check(native_calls() == n0 + 1, "count %u: the fill routine did not run natively", count);
      overlay_loader_set_native_exec(0);
      const Outcome interp = run_fill(count);
      // The counter must still stand one above its start. Had the second run been native too, the
      // comparison below would only set native code against itself.
      t.check(native_calls() == n0 + 1, "count %u: native code ran while switched off", count);
      t.check(std::memcmp(native.gpr, interp.gpr, sizeof native.gpr) == 0, "count %u: registers differ", count);
      t.check(native.pc == interp.pc, "count %u: pc %08X vs %08X", count, native.pc, interp.pc);
      t.check(std::memcmp(native.data, interp.data, sizeof native.data) == 0, "count %u: RAM differs", count);
      // Equal cycles matter as much as equal registers: a routine charging a different amount
      // would move every later device event.
      t.check(native.cycles == interp.cycles, "count %u: cycles %llu native vs %llu interpreted", count,
              static_cast<unsigned long long>(native.cycles), static_cast<unsigned long long>(interp.cycles));
    }
    overlay_loader_set_native_exec(1);

    // A store into the shard's page but outside its code: one rehash, still native.
    uint32_t rehash0 = 0, rehash1 = 0;
    overlay_loader_get_rehash_counts(&rehash0, nullptr);
    // The watch works on physical addresses: 0x100000 with length 0x2C is the routine's eleven
    // words, while the store goes through the KSEG0 address 0x80100400.
    const uint32_t gen0 = overlay_watch_pagegen_sum(0x100000, 0x2C);
    psx_write_word(0x80100400u, 0x1234);
    t.check(overlay_watch_pagegen_sum(0x100000, 0x2C) == gen0 + 1, "page generation did not rise");
    uint64_t n0 = native_calls();
    run_fill(3);
    overlay_loader_get_rehash_counts(&rehash1, nullptr);
    // The raised page generation makes the next dispatch compute the CRC once. The routine's own
    // words are unchanged, so it matches and native code still runs.
    t.check(native_calls() == n0 + 1 && rehash1 == rehash0 + 1, "store in the page: native %llu, rehashes %u->%u",
            static_cast<unsigned long long>(native_calls() - n0), rehash0, rehash1);

    // Code rewritten after load: the CRC no longer matches, the interpreter runs the new code.
    const uint32_t original = fill_code()[8];
    // Offset 0x20 is word 8, the addiu in the loop's delay slot that steps the value. Changing its
    // immediate from 3 to 5 gives code that runs properly but differently.
    psx_write_word(kFill + 0x20, mips::addiu(6, 6, 5));
    n0 = native_calls();
    const Outcome changed = run_fill(2);
    t.check(native_calls() == n0, "stale code ran natively");
    // With a step of 5 and two passes the stored values are 10 and 15 and their sum is 25. The
    // shard's built-in step of 3 would have left 13 and 23, so these numbers tell which code ran.
    t.check(changed.data[1] == 15 && changed.gpr[2] == 25, "interpreter did not run the rewritten code");
    uint64_t miss[13] = {};
    overlay_loader_get_miss_reasons(miss, nullptr);
    t.check(miss[2] >= 1, "stale refusal not counted as reason 2");
    // Putting the original word back makes the CRC match again. The candidate was refused, not
    // discarded, so it must come back without a new load, and the revalidation counter rises by
    // one.
    psx_write_word(kFill + 0x20, original);
    uint32_t reval0 = 0, reval1 = 0;
    overlay_loader_get_counters(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, &reval0);
    run_fill(2);
    overlay_loader_get_counters(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, &reval1);
    t.check(native_calls() == n0 + 1 && reval1 == reval0 + 1, "restored code did not revalidate");

    // A shard that reports a bad entry: reason 8, the interpreter runs the routine.
    std::memset(cpu.gpr, 0, sizeof cpu.gpr);
    // The registers were just cleared, so the return address has to be set again; run stops when
    // the routine jumps back to kRet.
    cpu.gpr[31] = kRet;
    n0 = native_calls();
    run(kBadEntry, kRet);
    overlay_loader_get_miss_reasons(miss, nullptr);
    uint32_t owner = 0;
    uint64_t bad = 0;
    overlay_loader_bad_entry_stats(&owner, nullptr, &bad);
    // The shard refuses at its entry, so the interpreter executes the guest words and leaves 7 in
    // v0. The native count must stand still, since a bad entry is counted under reason 8 and not
    // as a run.
    t.check(cpu.gpr[2] == 7 && native_calls() == n0 && miss[8] == 1 && bad == 1 && owner == kBadEntry,
            "bad entry: v0=%u native=%llu reason8=%llu", cpu.gpr[2],
            static_cast<unsigned long long>(native_calls() - n0), static_cast<unsigned long long>(miss[8]));

    // Restoring a snapshot forces every candidate through one CRC again.
    overlay_loader_get_rehash_counts(&rehash0, nullptr);
    // A restore replaces RAM without going through the watched stores, so page generations alone
    // would not notice it. The CRC is therefore due once more although the bytes here are the
    // same.
    overlay_watch_invalidate_after_ram_restore();
    run_fill(1);
    overlay_loader_get_rehash_counts(&rehash1, nullptr);
    t.check(rehash1 == rehash0 + 1, "restore did not force a rehash");
    return t.failures;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

// Shards may load before the machine's memory set-up, which clears the write watch; re-applying
// their ranges afterwards makes a store into their page force re-validation again.
TEST_F(OverlayRun, ShardsLoadedBeforeMemorySetUpStayWatched) {
  Cache cache;
  cache.add("good", "00100000_" + hex8(words_crc(fill_code())) + ".so", fixture_manifest());
  const TvChildResult r = tv_run_in_child({{{"PSX_ICACHE", "0"}}, {}}, [&] {
    ChildChecks t;
    overlay_loader_init(cache.root.c_str(), kGame, kConfigHash);
    load(kFill, fill_code());
    overlay_loader_set_native_exec(1);
    run_fill(1);
    // Proves that the shard is loaded and watched before the memory set-up. Without this the later
    // checks could pass merely because no shard was there.
    t.check(native_calls() == 1, "the shard did not load and run");
    memory_init("/dev/zero");
    // Other code at the shard's address after memory set-up never runs the shard.
    std::vector<uint32_t> other = fill_code();
    // The same routine with a step of 5 at the same address. It differs from the shard's code in
    // one word, so only the CRC can tell the two apart.
    other[8] = mips::addiu(6, 6, 5);
    load(kFill, other);
    // Called after the new code is in RAM, in the order of a real start: memory set-up, then guest
    // code, then the ranges applied again.
    overlay_loader_rewatch_ranges();
    run_fill(2);
    t.check(native_calls() == 1, "the shard ran over other code after memory set-up");
    memory_init("/dev/zero");
    load(kFill, fill_code());
    uint32_t gen0 = overlay_watch_pagegen_sum(0x100000, 0x2C);
    psx_write_word(0x80100400u, 0x1234);
    // The negative half of the proof: after the set-up a store into the page leaves the generation
    // unchanged. Otherwise the check after rewatching could pass without rewatching having done
    // anything.
    t.check(overlay_watch_pagegen_sum(0x100000, 0x2C) == gen0, "memory set-up left the watch in place");
    overlay_loader_rewatch_ranges();
    // Read again after the ranges are applied, so that the rise by one belongs to the store alone.
    gen0 = overlay_watch_pagegen_sum(0x100000, 0x2C);
    psx_write_word(0x80100400u, 0x5678);
    t.check(overlay_watch_pagegen_sum(0x100000, 0x2C) == gen0 + 1, "page generation did not rise");
    uint32_t rehash0 = 0, rehash1 = 0;
    overlay_loader_get_rehash_counts(&rehash0, nullptr);
    const uint64_t n0 = native_calls();
    run_fill(3);
    overlay_loader_get_rehash_counts(&rehash1, nullptr);
    t.check(native_calls() == n0 + 1 && rehash1 == rehash0 + 1, "store in the page: native %llu, rehashes %u->%u",
            static_cast<unsigned long long>(native_calls() - n0), rehash0, rehash1);
    return t.failures;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

// Each dispatcher entry counts a run or a bad entry once, with or without a rare condition up.
TEST_F(OverlayRun, EveryEntryCountsItsOutcomeOnce) {
  Cache cache;
  cache.add("good", "00100000_" + hex8(words_crc(fill_code())) + ".so", fixture_manifest());
  load(kFill, fill_code());
  load(kBadEntry, bad_entry_code());
  const TvChildResult r = tv_run_in_child({}, [&] {
    ChildChecks t;
    overlay_loader_init(cache.root.c_str(), kGame, kConfigHash);
    struct Row {
      const char* what;
      bool call_native;  // overlay_loader_call_native, else overlay_loader_dispatch
      bool rare;         // an unrelated block-list entry sends the hit through the full checks
      uint32_t address;
      // 1 when native code ran. The checks use its opposite as the expected number of refusals, so
      // every row demands exactly one of the two outcomes.
      int ran;
    };
    const Row rows[] = {
        {"dispatch, hit", false, false, kFill, 1},          {"dispatch, bad entry", false, false, kBadEntry, 0},
        {"dispatch, checked hit", false, true, kFill, 1},   {"dispatch, checked bad entry", false, true, kBadEntry, 0},
        {"call, hit", true, false, kFill, 1},               {"call, bad entry", true, false, kBadEntry, 0},
        {"call, checked hit", true, true, kFill, 1},        {"call, checked bad entry", true, true, kBadEntry, 0},
    };
    for (int pass = 0; pass < 2; ++pass) {  // the second pass hits remembered lookups
      for (const Row& row : rows) {
        // The address is not one that is dispatched, so the entry cannot refuse anything itself.
        // It only raises the rare condition, and the outcome must be the same as without it.
        if (row.rare) overlay_loader_native_block_add(0x80010000u);
        // All thirteen reasons are read before and after, so that a refusal counted twice under
        // different reasons shows up in the sum as well.
        uint64_t miss0[13] = {}, miss1[13] = {}, kernel0 = 0, kernel1 = 0;
        overlay_loader_get_miss_reasons(miss0, nullptr);
        overlay_loader_get_kernel_window_dispatch(&kernel0, nullptr);
        const uint64_t n0 = native_calls(), seg0 = overlay_loader_segment_native(),
                       alias0 = overlay_loader_segment_alias_interp();
        // With a1 at 0 the fill routine returns through its first branch and stores nothing, so
        // its registers need no further set-up.
        std::memset(cpu.gpr, 0, sizeof cpu.gpr);
        cpu.gpr[31] = kRet;
        const int ran = row.call_native ? overlay_loader_call_native(&cpu, row.address)
                                        : overlay_loader_dispatch(&cpu, row.address);
        overlay_loader_get_miss_reasons(miss1, nullptr);
        overlay_loader_get_kernel_window_dispatch(&kernel1, nullptr);
        uint64_t refused = 0;
        for (int k = 0; k < 13; ++k) refused += miss1[k] - miss0[k];
        // The sum over all reasons must equal the rise of reason 8 alone: 1 for a bad entry, 0 for
        // a run. The kernel-window and segment counters must stand still, as neither routine
        // belongs to those cases.
        t.check(ran == row.ran && native_calls() == n0 + uint64_t(row.ran) && miss1[8] - miss0[8] == uint64_t(!row.ran) &&
                    refused == uint64_t(!row.ran) && kernel1 == kernel0 &&
                    overlay_loader_segment_native() == seg0 && overlay_loader_segment_alias_interp() == alias0,
                "pass %d, %s: ran %d, native +%llu, reason 8 +%llu, refusals +%llu", pass, row.what, ran,
                static_cast<unsigned long long>(native_calls() - n0),
                static_cast<unsigned long long>(miss1[8] - miss0[8]), static_cast<unsigned long long>(refused));
        // Cleared after each row, since an entry left on the list would put the following plain
        // rows on the checked path too.
        overlay_loader_native_block_clear();
      }
    }
    return t.failures;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

// A call from the interpreter's JAL leaves one register fingerprint per call while the log is on, also
// when its lookup is remembered, and none while it is off.
TEST_F(OverlayRun, EveryNativeCallLeavesAFingerprintWhileTheLogIsOn) {
  Cache cache;
  cache.add("good", "00100000_" + hex8(words_crc(fill_code())) + ".so", fixture_manifest());
  load(kFill, fill_code());
  for (const bool on : {false, true}) {
    // The off case unsets the variable explicitly, so that a value inherited from the shell cannot
    // switch the log on.
    const TvChildEnv env = on ? TvChildEnv{{{"PSX_OVERLAY_FP_LOG", "1"}}, {}} : TvChildEnv{{}, {"PSX_OVERLAY_FP_LOG"}};
    const TvChildResult r = tv_run_in_child(env, [&] {
      ChildChecks t;
      overlay_loader_init(cache.root.c_str(), kGame, kConfigHash);
      // Three calls, because the later ones take the remembered lookup. A log written only on the
      // full lookup would come out short.
      for (int call = 0; call < 3; ++call) {
        std::memset(cpu.gpr, 0, sizeof cpu.gpr);
        cpu.gpr[4] = kData;
        cpu.gpr[6] = 10;
        cpu.gpr[31] = kRet;
        t.check(overlay_loader_call_native(&cpu, kFill) == 1, "log %d, call %d: not run natively", on, call);
      }
      // The return value is the number of fingerprints written. The file lies directly under the
      // temporary cache root, outside the tag folder.
      const int logged = overlay_loader_write_fp_file((cache.root + "/fp.json").c_str());
      t.check(logged == (on ? 3 : 0), "log %d: %d fingerprints", on, logged);
      return t.failures;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  }
}

// A native call returns the nesting depth to where it was entered, also past the active stack's
// last slot (64 entries).
TEST_F(OverlayRun, NestingDepthComesBackAfterEveryCall) {
  Cache cache;
  cache.add("good", "00100000_" + hex8(words_crc(fill_code())) + ".so", fixture_manifest());
  load(kFill, fill_code());
  const TvChildResult r = tv_run_in_child({}, [&] {
    ChildChecks t;
    overlay_loader_init(cache.root.c_str(), kGame, kConfigHash);
    // The values straddle the stack's 64 slots: 0 and 1 are ordinary, 63 is the last slot, and 64,
    // 65 and 200 lie past it, where the depth must still be counted although there is no slot to
    // write.
    for (const int32_t entered : {0, 1, 63, 64, 65, 200}) {
      overlay_loader_set_native_nesting(entered, 0);
      const uint64_t n0 = native_calls();
      run_fill(1);
      // Starts at -1, which is none of the depths entered, so a getter that wrote nothing would
      // fail the comparison.
      int32_t depth = -1;
      overlay_loader_native_nesting(&depth, nullptr);
      t.check(native_calls() == n0 + 1 && depth == entered, "entered at depth %d: back at %d, ran %llu", entered,
              depth, static_cast<unsigned long long>(native_calls() - n0));
    }
    overlay_loader_set_native_nesting(0, 0);
    return t.failures;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

// A hit inside another shard's native call charges that shard's pending cycles before the routine
// runs and hands its flush back afterwards; the routine's own cycles are charged either way. Later hits
// of each row take the remembered lookup.
TEST_F(OverlayRun, AHitInsideAnotherNativeCallFlushesTheOuterShardFirst) {
  Cache cache;
  cache.add("good", "00100000_" + hex8(words_crc(fill_code())) + ".so", fixture_manifest());
  load(kFill, fill_code());
  const TvChildResult r = tv_run_in_child({}, [&] {
    ChildChecks t;
    overlay_loader_init(cache.root.c_str(), kGame, kConfigHash);
    // These are static because the flush hook is a plain function pointer: a lambda can be
    // converted to one only without captures, and can then reach only static variables.
    static int s_outer_flushes;
    static uint64_t s_outer_flushed_at;
    const PsxOverlayFlushFn outer = [] {
      ++s_outer_flushes;
      s_outer_flushed_at = psx_get_cycle_count();
    };
    for (const bool nested : {false, true}) {
      for (int hit = 0; hit < 3; ++hit) {
        std::memset(cpu.gpr, 0, sizeof cpu.gpr);
        cpu.gpr[4] = kData;
        cpu.gpr[6] = 10;
        cpu.gpr[31] = kRet;
        s_outer_flushes = 0;
        // Installing a flush function is how a caller looks when it is itself a native shard with
        // cycles still pending; null stands for a call from outside native code.
        g_overlay_flush_pending_cycles = nested ? outer : nullptr;
        const uint64_t c0 = psx_get_cycle_count(), n0 = native_calls();
        const int ran = overlay_loader_dispatch(&cpu, kFill);
        // Read before the hook is cleared, because the value handed back is part of the result.
        // The clearing then keeps this row's function from being called during the next one.
        const PsxOverlayFlushFn after = g_overlay_flush_pending_cycles;
        g_overlay_flush_pending_cycles = nullptr;
        // A count of 0 executes five instructions (addu, beq, its delay slot, jr and its delay
        // slot) and is charged five cycles. Nesting must not change that number.
        t.check(ran == 1 && native_calls() == n0 + 1 && psx_get_cycle_count() - c0 == 5,
                "nested %d, hit %d: ran %d, native +%llu, cycles +%llu", nested, hit, ran,
                static_cast<unsigned long long>(native_calls() - n0),
                static_cast<unsigned long long>(psx_get_cycle_count() - c0));
        // The flush has to be seen at exactly c0. A later time would mean that the routine's own
        // cycles were charged first and that the outer shard's pending cycles came after work they
        // precede.
        t.check(s_outer_flushes == (nested ? 1 : 0) && (!nested || s_outer_flushed_at == c0) &&
                    after == (nested ? outer : nullptr),
                "nested %d, hit %d: outer flushed %d times, at +%lld, handed back %d", nested, hit, s_outer_flushes,
                static_cast<long long>(s_outer_flushed_at - c0), after == outer);
      }
    }
    return t.failures;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

// Needs no shard: the refused segment and the capacity of the block list are independent of what
// the cache holds.
TEST_F(OverlayRun, DispatchRefusalsAndBlockList) {
  const TvChildResult r = tv_run_in_child({}, [&] {
    ChildChecks t;
    Cache cache;
    overlay_loader_init(cache.root.c_str(), kGame, kConfigHash);
    t.check(overlay_loader_dispatch(&cpu, 0xC0000000u) == 0, "KSEG2 dispatched");
    uint64_t kernel_row[13] = {};  // 0xC0000000 has no bit of 0x1FFF0000 set
    overlay_loader_get_miss_reasons(nullptr, kernel_row);
    t.check(kernel_row[3] == 1, "KSEG2 not refused with reason 3");
    // A new entry answers with the size of the list afterwards, 1 to 64. The next two lines pin
    // the edges: a listed address leaves the size at 64, and another address on a full list gives
    // -1.
    for (uint32_t k = 0; k < 64; ++k) t.check(overlay_loader_native_block_add(0x80010000u + 4 * k) == int(k + 1), "add");
    t.check(overlay_loader_native_block_add(0x80010000u) == 64, "re-adding a listed entry");
    t.check(overlay_loader_native_block_add(0x80020000u) == -1, "65th block entry accepted");
    return t.failures;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

// ---- Range dispatch ----

// Guest code of the range shards: entered anywhere, it counts v0 up to the end of the block.
std::vector<uint32_t> range_code() {
  // Fourteen increments, the jump and its delay slot make 16 words, or 0x40 bytes, the length in
  // the manifests below. Interpreted from offset 0x10 with v0 at 0 it would count to 10, which is
  // unlike either shard tag.
  std::vector<uint32_t> w(14, mips::addiu(2, 2, 1));
  w.push_back(mips::jr(31));
  w.push_back(mips::nop());
  return w;
}

// The loader's record of its last range dispatch of the probed address. The address is physical,
// and the count rises with each attempt, refused ones included.
struct CpsProbeView {
  uint32_t address = 0, count = 0, entry = 0;
  // As the steps below use them: candidate is the index in load order, or -1 for none. matched is
  // 1 or 0 for the CRC and -1 when nothing was checked. outcome is 0 for no candidate, 1 for
  // failed validation, 2 for a run and 4 for a refusal by a switch or the block list. in_range
  // counts the covering candidates, stale ones included and blacklisted ones not.
  int32_t candidate = 0, nranges = 0, matched = 0, outcome = 0, in_range = 0;
};

CpsProbeView cps_probe() {
  CpsProbeView v;
  overlay_loader_cps_probe_get(&v.address, &v.count, &v.entry, &v.candidate, &v.nranges, &v.matched, &v.outcome,
                               &v.in_range);
  return v;
}

// Walks one address through a growing set of candidates. The steps depend on each other: candidate
// indices follow the order of loading, and the probe count rises by one for each range dispatch,
// so inserting or moving a step shifts the numbers expected after it.
TEST_F(OverlayRun, RangeDispatchPicksTheBestValidCandidate) {
  // 0x80101010 is word 4 of the block. No manifest declares a function there, so it can be reached
  // only through a range that covers it.
  constexpr uint32_t kEntry = 0x80101000u, kInside = 0x80101010u;
  const std::vector<uint32_t> code = range_code();
  const std::string crc = hex8(words_crc(code));
  const std::string whole = "F 80101000 " + crc + "\nR 80101000 00000040\n";
  // Flipping one bit of the CRC gives a manifest that parses and registers normally but can never
  // match the code in RAM.
  const std::string stale = "F 80101000 " + hex8(words_crc(code) ^ 1) + "\nR 80101000 00000040\n";
  // Declares its entry at 0x80101020 while its range starts at 0x80101000, below the entry. Its
  // CRC does match, so a refusal is due to the layout alone.
  const std::string mid_entry = "F 80101020 " + crc + "\nR 80101000 00000040\n";
  Cache cache;
  load(kEntry, code);
  const TvChildResult r = tv_run_in_child({}, [&] {
    ChildChecks t;
    overlay_loader_init(cache.root.c_str(), kGame, kConfigHash);
    overlay_loader_set_native_ring(1);
    // Dispatch into the middle of a range happens only in this mode; the last step switches it off
    // to show that.
    g_psx_cps_mode = 1;
    overlay_loader_cps_probe_set(kInside);
    int serial = 0;
    // Loads a copy outside the scanned tag folders, so only these explicit loads register candidates.
    auto register_shard = [&](const char* fixture, const char* flavor, const std::string& manifest) {
      // The serial number gives each copy its own file name, so loading the same fixture again
      // adds a further candidate. The flavor folder in the path is what ranks gcc before tcc.
      const std::string name = "00101000_" + hex8(++serial) + ".so";
      const std::string so = cache.add_in(cache.root + "/manual/" + flavor, fixture, name, manifest);
      return load_one_dll_impl(so.c_str(), nullptr);
    };
    // The tag of the shard that ran, 0 when the address was refused.
    auto enter = [&](uint32_t a, uint32_t store_at = 0, uint32_t store_value = 0) {
      std::memset(cpu.gpr, 0, sizeof cpu.gpr);
      cpu.gpr[4] = store_at;
      cpu.gpr[6] = store_value;
      cpu.gpr[31] = kRet;
      // The range shards leave their tag, 0xA1 or 0xB2, in v0, which tells the fixtures apart. 0
      // can stand for a refusal because neither tag is 0.
      return overlay_loader_dispatch(&cpu, a) ? cpu.gpr[2] : 0u;
    };
    auto expect_probe = [&](const char* step, uint32_t count, int32_t candidate, int32_t matched, int32_t outcome,
                            int32_t in_range) {
      const CpsProbeView p = cps_probe();
      t.check(p.address == 0x101010u && p.count == count && p.candidate == candidate && p.matched == matched &&
                  p.outcome == outcome && p.in_range == in_range,
              "%s: probe count %u candidate %d matched %d outcome %d in range %d", step, p.count, p.candidate,
              p.matched, p.outcome, p.in_range);
    };

    t.check(register_shard("range_a", "tcc", whole) == 1, "tcc shard A (candidate 0) not loaded");
    // Besides the tag, the shard reports in v1 the address at which it was entered. It must be the
    // inside address and not the function's entry, and pc must end at the return address.
    t.check(enter(kInside) == 0xA1 && cpu.gpr[3] == kInside && cpu.pc == kRet,
            "inside the range: tag %X entered at %08X, pc %08X", cpu.gpr[2], cpu.gpr[3], cpu.pc);
    expect_probe("first range dispatch", 1, 0, 1, 2, 1);
    const CpsProbeView first = cps_probe();
    t.check(first.entry == kEntry && first.nranges == 1, "probe entry %08X ranges %d", first.entry, first.nranges);
    char ring[1024];
    overlay_loader_dump_native_ring(ring, sizeof ring);
    t.check(std::strstr(ring, "\"recent\":[{\"addr\":\"0x80101010\"") != nullptr, "ring lacks the entered address: %s",
            ring);
    t.check(enter(kEntry) == 0xA1 && cps_probe().count == 1, "the entry itself is an exact dispatch");
    // 0xA0101010 is the same physical address as the inside one, so the probe counts it and sees
    // one covering range. The candidate belongs to KSEG0, however, and must not answer for KSEG1.
    t.check(enter(0xA0101010u) == 0, "a KSEG1 alias found a KSEG0 candidate");
    expect_probe("other segment", 2, -1, -1, 0, 1);

    // Registration does not compare the CRC with RAM, so the stale shard loads. It ranks ahead of
    // A by flavor, and the dispatch has to step past it to reach A, which does match.
    t.check(register_shard("range_b", "gcc", stale) == 1, "stale gcc shard B (candidate 1) not loaded");
    t.check(enter(kInside) == 0xA1, "a stale higher-flavor candidate was not skipped");
    expect_probe("stale gcc skipped", 3, 0, 1, 2, 2);
    // Each registration moves the index generation and so drops the answer remembered for this
    // address; otherwise A would go on running although a better candidate has arrived.
    t.check(register_shard("range_b", "gcc", whole) == 1, "gcc shard C (candidate 2) not loaded");
    t.check(enter(kInside) == 0xB2, "the registration did not invalidate the cached tcc answer");
    expect_probe("gcc preferred", 4, 2, 1, 2, 3);
    t.check(register_shard("range_a", "gcc", mid_entry) == 1, "gcc shard D (candidate 3) not loaded");
    t.check(enter(kInside) == 0xB2, "a candidate whose ranges start below its entry was taken");
    // E has the same flavor and manifest as C. Its tag 0xA1 and candidate index 4 show that the
    // newer of two equals wins.
    t.check(register_shard("range_a", "gcc", whole) == 1, "gcc shard E (candidate 4) not loaded");
    t.check(enter(kInside) == 0xA1, "the later of two gcc candidates was not preferred");
    expect_probe("later gcc", 6, 4, 1, 2, 5);

    // E stores into its own code while it runs: blacklisted, never chosen again.
    t.check(enter(kInside, kEntry, code[0]) == 0xA1, "E did not run for the self-modifying store");
    t.check(std::strstr(overlay_loader_last_msg(), "blacklist self-mod entry 0x80101000 (write 0x00101000)") !=
                nullptr,
            "no blacklist message: %s", overlay_loader_last_msg());
    // The word E stored was code[0], the one already there, so its CRC still matches. The
    // blacklist alone keeps it out; C answers again, and the number of covering candidates falls
    // from 5 to 4.
    t.check(enter(kInside) == 0xB2, "a blacklisted cached candidate was still chosen");
    expect_probe("blacklisted skipped", 8, 2, 1, 2, 4);

    // With native execution off the lookup still finds and validates C, so the probe reports a
    // match together with outcome 4. The refusal comes after the choice and not in place of it.
    overlay_loader_set_native_exec(0);
    t.check(enter(kInside) == 0, "ran with native execution off");
    expect_probe("native off", 9, 2, 1, 4, 4);
    overlay_loader_set_native_exec(1);
    // The block list has to hold for the address entered as well as for the entry of the function
    // that covers it, so each is listed alone in turn.
    for (uint32_t blocked : {kInside, kEntry}) {
      overlay_loader_native_block_add(blocked);
      t.check(enter(kInside) == 0, "ran with %08X on the block list", blocked);
      overlay_loader_native_block_clear();
    }
    expect_probe("blocked", 11, 2, 1, 4, 4);

    // Code changed: nothing validates, and the cached "none" stands until the next registration.
    psx_write_word(kEntry + 0x30, mips::addiu(2, 2, 9));
    // Offset 0x30 is word 12, one of the increments. Every remaining candidate covers it, so none
    // can validate.
    t.check(enter(kInside) == 0, "stale code ran natively");
    expect_probe("validation failed", 12, 2, 0, 1, 4);
    psx_write_word(kEntry + 0x30, code[12]);
    overlay_loader_clear_lazy_miss();
    // RAM holds the right code again and the lazy misses are cleared, yet the remembered "none"
    // still answers. The probe shows this as candidate -1, where a fresh search would have found
    // C.
    t.check(enter(kInside) == 0, "the cached answer was not used");
    expect_probe("cached none", 13, -1, -1, 0, 4);
    t.check(register_shard("range_a", "tcc", whole) == 1, "tcc shard F (candidate 5) not loaded");
    // Shard F is itself a lower-ranked tcc candidate. Its registration only serves to move the
    // generation, after which the search runs again and finds C.
    t.check(enter(kInside) == 0xB2, "the generation did not invalidate the cached answer");
    expect_probe("after the generation moved", 14, 2, 1, 2, 5);

    g_psx_cps_mode = 0;
    // The count must remain at 14: without the mode the range path is not entered at all, instead
    // of being entered and refused.
    t.check(enter(kInside) == 0 && cps_probe().count == 14, "range dispatch without the mode flag");
    return t.failures;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

// Repeated exact hits of one entry take the lookup's own answer after every registration ahead of or
// behind the candidate that ran, a blacklisting and a code change.
TEST_F(OverlayRun, RepeatedExactHitsFollowTheIndex) {
  // Enters at the function's own address, so every step here is an exact dispatch and the range
  // path with its probe plays no part.
  constexpr uint32_t kEntry = 0x80101000u;
  const std::vector<uint32_t> code = range_code();
  const std::string whole = "F 80101000 " + hex8(words_crc(code)) + "\nR 80101000 00000040\n";
  const std::string stale = "F 80101000 " + hex8(words_crc(code) ^ 1) + "\nR 80101000 00000040\n";
  Cache cache;
  load(kEntry, code);
  const TvChildResult r = tv_run_in_child({}, [&] {
    ChildChecks t;
    overlay_loader_init(cache.root.c_str(), kGame, kConfigHash);
    int serial = 0;
    auto enter = [&](uint32_t store_at = 0, uint32_t store_value = 0) {
      std::memset(cpu.gpr, 0, sizeof cpu.gpr);
      cpu.gpr[4] = store_at;
      cpu.gpr[6] = store_value;
      cpu.gpr[31] = kRet;
      return overlay_loader_dispatch(&cpu, kEntry) ? cpu.gpr[2] : 0u;
    };
    struct Step {
      const char* what;
      const char* fixture;  // registered before the hits; nullptr registers nothing
      const char* flavor;
      const std::string* manifest;
      std::function<void()> before;
      uint32_t tag;  // of the shard that runs, 0 when refused
    };
    // The steps build on each other. B ranks first but is stale, C then outranks it and A, and D
    // must not displace C. Once C is blacklisted, a tcc shard answers with 0xA1. C's store puts
    // back the word already there, so the tcc candidates still validate.
    const std::vector<Step> steps = {
        {"tcc A", "range_a", "tcc", &whole, nullptr, 0xA1},
        {"stale gcc B ahead of A", "range_b", "gcc", &stale, nullptr, 0xA1},
        {"gcc C ahead of both", "range_b", "gcc", &whole, nullptr, 0xB2},
        {"tcc D behind C", "range_a", "tcc", &whole, nullptr, 0xB2},
        {"C blacklisted by a store into its code", nullptr, nullptr, nullptr,
         [&] { t.check(enter(kEntry, code[0]) == 0xB2, "C did not run for the store"); }, 0xA1},
        {"code changed", nullptr, nullptr, nullptr, [&] { psx_write_word(kEntry + 0x30, mips::addiu(2, 2, 9)); }, 0},
        {"code restored", nullptr, nullptr, nullptr, [&] { psx_write_word(kEntry + 0x30, code[12]); }, 0xA1},
    };
    for (const Step& step : steps) {
      if (step.fixture) {
        const std::string name = "00101000_" + hex8(++serial) + ".so";
        const std::string so = cache.add_in(cache.root + "/manual/" + step.flavor, step.fixture, name, *step.manifest);
        t.check(load_one_dll_impl(so.c_str(), nullptr) == 1, "%s: not loaded", step.what);
      }
      // Runs after the registration and before the hits, so the three hits below see a state that
      // no longer changes.
      if (step.before) step.before();
      overlay_loader_clear_lazy_miss();
      // The first hit follows the change and the later ones may use what it remembered, so a
      // lookup that is right once but remembers a wrong answer fails at hit 1 or 2.
      for (int hit = 0; hit < 3; ++hit) {
        const uint64_t n0 = native_calls();
        const uint32_t tag = enter();
        // The native count is tied to the tag as well: a refusal must leave it alone and a run
        // must add exactly one.
        t.check(tag == step.tag && native_calls() == n0 + (tag ? 1 : 0), "%s, hit %d: tag %X (want %X)", step.what,
                hit, tag, step.tag);
      }
    }
    return t.failures;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

// Two hits make the next one a remembered hit; every change to what it rests on, made between two
// such hits, must reach the next one, whether it enters as a dispatch or as a call instruction.
struct BetweenHitsCase {
  const char* name;
  std::function<void()> change;
  // False only where the routine's own words changed; in the other cases the bytes still match,
  // whatever it took to find out.
  bool native;       // the next hit runs natively
  uint32_t rehashes; // CRC passes it takes
};

TEST_F(OverlayRun, AChangeBetweenRememberedHitsReachesTheNext) {
  // With nothing changed the page generation is the same and no CRC is computed. Each of the other
  // three costs exactly one pass, and only the store into the routine makes that pass fail.
  const BetweenHitsCase cases[] = {
      {"nothing", [] {}, true, 0},
      {"store into the routine", [] { psx_write_word(kFill + 0x20, mips::addiu(6, 6, 5)); }, false, 1},
      {"store beside the routine in its page", [] { psx_write_word(0x80100400u, 0x1234); }, true, 1},
      {"RAM restore", [] { overlay_watch_invalidate_after_ram_restore(); }, true, 1},
  };
  Cache cache;
  const std::string crc = hex8(words_crc(fill_code()));
  // The manifest names the fill routine alone, so the CRC passes counted below belong to a single
  // candidate.
  cache.add("good", "00100000_" + crc + ".so", "F 80100000 " + crc + "\nR 80100000 0000002C\n");
  for (const BetweenHitsCase& c : cases) {
    for (const bool as_call : {false, true}) {
      // A process for each pair of case and entry path gives every run unchanged code, an empty
      // lookup and counters at zero.
      const TvChildResult r = tv_run_in_child({}, [&] {
        ChildChecks t;
        load(kFill, fill_code());
        overlay_loader_init(cache.root.c_str(), kGame, kConfigHash);
        const auto hit = [&] {
          std::memset(cpu.gpr, 0, sizeof cpu.gpr);
          cpu.gpr[4] = kData;
          cpu.gpr[5] = 1;
          cpu.gpr[6] = 10;
          cpu.gpr[31] = kRet;
          return as_call ? overlay_loader_call_native(&cpu, kFill) : overlay_loader_dispatch(&cpu, kFill);
        };
        for (int k = 0; k < 2; ++k) t.check(hit() == 1, "%s: hit %d before the change did not run", c.name, k);
        // The baseline is read after the change, so only the work of the next hit is counted.
        c.change();
        uint32_t rehash0 = 0, rehash1 = 0;
        overlay_loader_get_rehash_counts(&rehash0, nullptr);
        const uint64_t n0 = native_calls();
        const int ran = hit();
        overlay_loader_get_rehash_counts(&rehash1, nullptr);
        t.check(ran == (c.native ? 1 : 0) && native_calls() == n0 + (c.native ? 1 : 0),
                "%s (%s): the next hit ran natively: %d", c.name, as_call ? "call" : "dispatch", ran);
        t.check(rehash1 - rehash0 == c.rehashes, "%s (%s): %u CRC passes", c.name, as_call ? "call" : "dispatch",
                rehash1 - rehash0);
        return t.failures;
      });
      EXPECT_EQ(r.exit_code, 0) << c.name << (as_call ? " (call)" : " (dispatch)") << "\n" << r.out << r.err;
    }
  }
}

// The ring of recent native calls while it records, newest first, numbered by the count of calls; a
// full ring keeps its last calls, and calls made while it is off leave no record.
TEST_F(OverlayRun, NativeRingKeepsTheLatestCallsInOrder) {
  Cache cache;
  cache.add("good", "00100000_" + hex8(words_crc(fill_code())) + ".so", fixture_manifest());
  const TvChildResult r = tv_run_in_child({}, [&] {
    ChildChecks t;
    load(kFill, fill_code());
    overlay_loader_init(cache.root.c_str(), kGame, kConfigHash);
    // A full ring of 16384 records at roughly 76 characters each needs about 1.2 MB of text. The 4
    // MiB buffer holds that with room to spare, and as a static it stays off the stack.
    static char ring[4 << 20];
    // Counts the records by their opening text. Moving on by one character after each match keeps
    // strstr from finding the same record forever.
    const auto records = [] {
      int n = 0;
      for (const char* p = ring; (p = std::strstr(p, "{\"addr\"")); ++p) ++n;
      return n;
    };
    // Two calls before the ring is switched on. They take the numbers 1 and 2, so the first
    // recorded call must carry 3; numbering by records instead of calls would show at once.
    constexpr int kUnrecorded = 2;
    while (native_calls() < kUnrecorded) run_fill(0);
    overlay_loader_dump_native_ring(ring, sizeof ring);
    t.check(std::strstr(ring, "\"calls_total\":2,") && records() == 0, "off, the ring recorded: %s", ring);
    overlay_loader_set_native_ring(1);
    // The exact text of one record. The checks compare whole records, so a change in the dump's
    // field order or formatting has to be made here too.
    const char* one = "{\"addr\":\"0x80100000\",\"crc\":\"0x%08X\",\"frame\":0,\"seq\":%d,\"returned\":1}";
    char newest[160], oldest[160];
    // The totals are 5 and 16391. At 5 the ring holds calls 3 to 5; at 16391 it has gone past its
    // 16384 records by five and holds calls 8 to 16391.
    for (const int calls : {kUnrecorded + 3, kUnrecorded + 16384 + 5}) {
      while (native_calls() < uint64_t(calls)) run_fill(0);
      overlay_loader_dump_native_ring(ring, sizeof ring);
      const int kept = calls - kUnrecorded < 16384 ? calls - kUnrecorded : 16384;
      std::snprintf(newest, sizeof newest, one, words_crc(fill_code()), calls);
      // The oldest kept number is calls - kept + 1: 5 - 3 + 1 = 3 for the short run and 16391 -
      // 16384 + 1 = 8 for the full ring.
      std::snprintf(oldest, sizeof oldest, one, words_crc(fill_code()), calls - kept + 1);
      t.check(records() == kept, "%d calls: %d records", calls, records());
      // Searching with the opening bracket in front proves that the record comes first; the
      // closing "]}" after the oldest proves in the same way that it comes last.
      t.check(std::strstr(ring, (std::string("\"recent\":[") + newest).c_str()) != nullptr, "%d calls: newest not %s",
              calls, newest);
      t.check(std::strstr(ring, (std::string(oldest) + "]}").c_str()) != nullptr, "%d calls: oldest not %s", calls,
              oldest);
    }
    // Turned off, it keeps what it recorded.
    overlay_loader_set_native_ring(0);
    // This call is still counted, as number 16392, but must not enter the ring, so the newest
    // record remains the one built in the loop's last round.
    run_fill(0);
    overlay_loader_dump_native_ring(ring, sizeof ring);
    t.check(records() == 16384 && std::strstr(ring, (std::string("\"recent\":[") + newest).c_str()) != nullptr,
            "off again: %d records, newest not %s", records(), newest);
    return t.failures;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

// ---- Rare conditions of a dispatch hit ----

// A hit reads one word for all of these; each is raised here through its owner's own setter (or
// start-up switch), so an owner that forgets the word lets the routine run natively unchecked.
struct RareCase {
  const char* name;
  // Fixture to load. The diff case needs "diff0", whose run agrees with the interpreter; "good"
  // would diverge there, as the device-touch test below relies on.
  const char* shard;
  TvChildEnv env;                    // switches read at loader start-up
  // Conditions read from the environment have nothing to raise, so both functions are empty and
  // the plain hit before already runs under them.
  std::function<void()> raise, lower;
  int native;                        // the two hits run natively
  int reason;                        // else the reason both are refused for (-1: not refused)
  std::function<bool()> recorded;    // the condition's own record of the hits
};

TEST_F(OverlayRun, EveryRareConditionTakesTheFullChecks) {
  // For the conditions that are on from the start of the child.
  const auto none = [] {};
  const RareCase cases[] = {
      {"native execution off", "good", {}, [] { overlay_loader_set_native_exec(0); },
       [] { overlay_loader_set_native_exec(1); }, 0, 5, [] { return true; }},
      {"block list", "good", {}, [] { overlay_loader_native_block_add(kFill); },
       [] { overlay_loader_native_block_clear(); }, 0, 5, [] { return overlay_loader_native_block_hits() == 2; }},
      {"tier hold", "good", {}, [] { overlay_loader_tier_hold(1); }, [] { overlay_loader_tier_release(1); }, 0, 5,
       [] {
         PsxOverlayTierWitness w{};
         overlay_loader_tier_witness(&w);
         return w.blocked_dispatches == 2;
       }},
      {"shadow diff", "diff0", {}, [] { overlay_loader_set_diff_mode(1); }, [] { overlay_loader_set_diff_mode(0); },
       0, -1,
       [] {
         // The diff compares both hits and finds no difference. It keeps the interpreter's result,
         // so the hits do not count as native although nothing was refused.
         uint64_t calls = 0, divergences = 0;
         overlay_loader_get_shadow_counts(&calls, &divergences, nullptr, nullptr);
         return calls == 2 && divergences == 0;
       }},
      {"hot table", "good", {{{"PSX_RUNTIME_PERF_DIAG", "1"}}, {}}, none, none, 1, -1,
       [] {
         uint32_t pc = 0;
         uint64_t count = 0;
         overlay_loader_take_hot_native(&pc, &count);
         return pc == kFill && count == 3;  // with the plain hit before
       }},
      {"recent-calls ring", "good", {}, [] { overlay_loader_set_native_ring(1); },
       [] { overlay_loader_set_native_ring(0); }, 1, -1,
       [] {
         static char ring[1024];
         overlay_loader_dump_native_ring(ring, sizeof ring);
         // Calls 2 and 3 were made with the ring on. Call 1 is the plain hit before it was raised,
         // so its absence shows that the setter took effect between two hits.
         return std::strstr(ring, "\"seq\":3,") && std::strstr(ring, "\"seq\":2,") && !std::strstr(ring, "\"seq\":1,");
       }},
      {"post-dispatch pump", "good", {{{"PSX_OVERLAY_IRQ_POST_PUMP", "1"}, {"PSX_OVERLAY_IRQ_BUDGET", "100000000"}}, {}},
       none, none, 1, -1,
       [] {
         uint64_t suppressed = 0;
         overlay_loader_get_irq_suppress(nullptr, nullptr, &suppressed);
         return suppressed == 2;  // the plain hit's pump checked, the next two fell inside its budget
       }},
  };
  for (const RareCase& c : cases) {
    Cache cache;
    const std::string crc = hex8(words_crc(fill_code()));
    cache.add(c.shard, "00100000_" + crc + ".so", "F 80100000 " + crc + "\nR 80100000 0000002C\n");
    // The environment is given to the child before the loader starts, as these switches are read
    // only then.
    const TvChildResult r = tv_run_in_child(c.env, [&] {
      ChildChecks t;
      load(kFill, fill_code());
      overlay_loader_init(cache.root.c_str(), kGame, kConfigHash);
      // Interpreted first: the shard loads and the instruction cache fills, as a diff expects.
      overlay_loader_set_native_exec(0);
      run_fill(1);
      overlay_loader_set_native_exec(1);
      // A native hit before the condition is raised means that the next ones could take the short
      // path, which is the path that would miss a condition not reported to it.
      run_fill(1);
      t.check(native_calls() == 1, "%s: the plain hit did not run natively", c.name);
      c.raise();
      uint64_t miss0[13] = {}, miss1[13] = {};
      overlay_loader_get_miss_reasons(miss0, nullptr);
      int ran = 0;
      for (int k = 0; k < 2; ++k) {
        // A hit counts only if the sum is 10 (one word stored) and the native count has reached
        // its next value: 2 after the first hit and 3 after the second, on top of the plain one.
        // Refused hits leave the count at 1 and add nothing.
        ran += run_fill(1).gpr[2] == 10 && native_calls() == uint64_t(k + 2);
      }
      overlay_loader_get_miss_reasons(miss1, nullptr);
      t.check(ran == (c.native ? 2 : 0), "%s: %d of two hits ran natively", c.name, ran);
      if (c.reason >= 0)
        t.check(miss1[c.reason] - miss0[c.reason] == 2, "%s: refusals for reason %d: %llu", c.name, c.reason,
                static_cast<unsigned long long>(miss1[c.reason] - miss0[c.reason]));
      // Asked while the condition is still up, because lowering it may clear the very record that
      // is examined.
      t.check(c.recorded(), "%s: the condition did not see its hits", c.name);
      c.lower();
      const uint64_t n0 = native_calls();
      // Once lowered, the next hit must be native again. An owner that failed to take its bit back
      // would be caught here.
      run_fill(1);
      t.check(native_calls() == n0 + 1, "%s: lowered, the hit did not run natively", c.name);
      return t.failures;
    });
    EXPECT_EQ(r.exit_code, 0) << c.name << "\n" << r.out << r.err;
  }
}

// A candidate that has run plainly and then diverges under the diff (this shard does not model the
// load timing) is refused as touching a device, also once no rare condition is left.
TEST_F(OverlayRun, DeviceTouchLearnedByTheDiffRefusesLaterHits) {
  Cache cache;
  const std::string crc = hex8(words_crc(fill_code()));
  cache.add("good", "00100000_" + crc + ".so", "F 80100000 " + crc + "\nR 80100000 0000002C\n");
  const TvChildResult r = tv_run_in_child({}, [&] {
    ChildChecks t;
    load(kFill, fill_code());
    overlay_loader_init(cache.root.c_str(), kGame, kConfigHash);
    run_fill(1);
    t.check(native_calls() == 1, "the plain hit did not run natively");
    // Raised only after a plain native run, so the candidate is already remembered as good when
    // the diff finds otherwise.
    overlay_loader_set_diff_mode(1);
    run_fill(1);
    uint64_t calls = 0, divergences = 0;
    overlay_loader_get_shadow_counts(&calls, &divergences, nullptr, nullptr);
    t.check(calls == 1 && divergences == 1, "diff calls %llu divergences %llu", static_cast<unsigned long long>(calls),
            static_cast<unsigned long long>(divergences));
    // With the diff off no rare condition remains. The refusal below must therefore come from what
    // was learned about the candidate itself.
    overlay_loader_set_diff_mode(0);
    uint64_t miss[13] = {};
    overlay_loader_get_miss_reasons(miss, nullptr);
    const uint64_t touched = miss[4];
    // The interpreter supplies the right sum of 10 while the native count stays at the one plain
    // hit.
    t.check(run_fill(1).gpr[2] == 10 && native_calls() == 1, "the touching candidate ran natively");
    overlay_loader_get_miss_reasons(miss, nullptr);
    t.check(miss[4] == touched + 1, "not refused as touching a device");
    return t.failures;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

// The game registers its netplay entry hooks whenever it likes, after the mods were activated too: a
// hook registered between two hits takes the next ones away from native code, so that the
// interpreter runs the function and the hook sees every entry. The registration is what the guest
// hooks show of it: kFill's entries hooked, counted by the published hook count and the native
// calls' rare-condition bit.
int s_game_hook_entries = 0;
// Both sides are reduced to physical addresses, so an entry through KSEG0 or KSEG1 counts as the
// same function: 0x80100000 and 0xA0100000 both become 0x00100000.
int hooked_fill(uint32_t address) { return (address & 0x1FFFFFFFu) == (kFill & 0x1FFFFFFFu); }
int count_game_hook_entry(CPUState*, uint32_t address) {
  if (hooked_fill(address)) ++s_game_hook_entries;
  return 0;  // the function runs
}
// Starts from the idle table and replaces two entries, so every other hook keeps its idle
// behaviour.
GuestHooks game_hook_table() {
  GuestHooks hooks = guest_hooks_idle();
  hooks.function_entry = count_game_hook_entry;
  hooks.function_entry_has_hook = hooked_fill;
  return hooks;
}
// Installed by address, so the table must outlive the installation; at namespace scope it does.
const GuestHooks kGameHook = game_hook_table();
// All three steps belong together: the table makes the interpreter call the hook, the count
// publishes that one exists, and the rare-condition bit makes native hits look for it. Without the
// bit, remembered hits would go on running natively past the hook.
void register_game_hook() {
  guest_hooks_install(&kGameHook);
  g_psx_mod_function_entry_hooks = 1;
  psx_native_dispatch_rare_set(kNativeRareModEntryHooks, true);
}

TEST_F(OverlayRun, AGameHookRegisteredAfterActivationRefusesLaterHits) {
  Cache cache;
  const std::string crc = hex8(words_crc(fill_code()));
  cache.add("good", "00100000_" + crc + ".so", "F 80100000 " + crc + "\nR 80100000 0000002C\n");
  // The hook, its count and the bit are global and are never taken back here. They vanish with the
  // child, so later tests do not see them.
  const TvChildResult r = tv_run_in_child({{{"PSX_GAME_FILTER_OFFLINE_PROBE", "1"}}, {}}, [&] {
    ChildChecks t;
    load(kFill, fill_code());
    overlay_loader_init(cache.root.c_str(), kGame, kConfigHash);
    run_fill(1);
    t.check(native_calls() == 1, "the plain hit did not run natively");
    register_game_hook();
    uint64_t miss0[13] = {}, miss1[13] = {};
    overlay_loader_get_miss_reasons(miss0, nullptr);
    for (int k = 0; k < 2; ++k) t.check(run_fill(1).gpr[2] == 10, "hit %d: wrong result", k);
    overlay_loader_get_miss_reasons(miss1, nullptr);
    // The count stays at the plain hit made before the registration, so both later hits were
    // handed to the interpreter.
    t.check(native_calls() == 1, "%llu hits ran natively past the hook",
            static_cast<unsigned long long>(native_calls() - 1));
    t.check(miss1[5] - miss0[5] == 2, "refusals for a hook: %llu", static_cast<unsigned long long>(miss1[5] - miss0[5]));
    // Two and not three, as the first run came before the hook was registered. Each interpreted
    // entry must call it exactly once.
    t.check(s_game_hook_entries == 2, "the hook saw %d of two entries", s_game_hook_entries);
    return t.failures;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

// ---- Callback table ----

TEST(OverlayCallbacks, EverySlotButSevenIsFilled) {
  const PsxOverlayCallbacks* t = overlay_loader_callbacks();
  void* slots[PSX_OVERLAY_CALLBACK_SLOTS];
  // The copy reads the table as an array of pointers, which works only if every slot is
  // pointer-sized and none is missing. A slot added without raising the constant stops the build
  // here instead of shifting the indices.
  static_assert(sizeof slots == sizeof(PsxOverlayCallbacks));
  std::memcpy(slots, t, sizeof slots);
  for (int i = 0; i < PSX_OVERLAY_CALLBACK_SLOTS; ++i) {
    if (i == 7) EXPECT_EQ(slots[i], nullptr);
    else EXPECT_NE(slots[i], nullptr) << "slot " << i;
  }
  // An ASSERT and not an EXPECT, since the copy below reads through this pointer.
  ASSERT_NE(t->pgxp_hooks, nullptr);
  void* pgxp[5];
  static_assert(sizeof pgxp == sizeof(PsxPgxpHooks));
  std::memcpy(pgxp, t->pgxp_hooks, sizeof pgxp);
  // The five precise-geometry hooks are a table of their own behind one slot, so the loop above
  // saw only the pointer to them and not whether they are filled.
  for (int i = 0; i < 5; ++i) EXPECT_NE(pgxp[i], nullptr) << "precise-geometry hook " << i;
  // Slots the machine core serves itself.
  EXPECT_EQ(t->unknown_dispatch, &psx_unknown_dispatch);
  // Comparing addresses shows that shards reach the very functions the machine uses, not wrappers
  // that could behave differently.
  EXPECT_EQ(t->restore_state_escape, &psx_restore_state_escape);
  EXPECT_EQ(t->icache_fetch, &psx_icache_fetch_fn);
  EXPECT_EQ(t->step_boundary_enabled, &psx_cpu_step_boundary_enabled);
  EXPECT_EQ(t->game_break, &psx_game_break);
}

TEST(OverlayCallbacks, StandInSlotsGiveTheGamesValue) {
  const PsxOverlayCallbacks* t = overlay_loader_callbacks();
  CPUState cpu{};
  // Every register gets a different non-zero value, so a slot that swaps, clears or writes any of
  // them is noticed.
  for (uint32_t i = 0; i < 32; ++i) cpu.gpr[i] = 0x1000u * i + 7;
  cpu.pc = 0x80101000u;
  const CPUState before = cpu;
  struct Case {
    const char* slot;
    // Wide enough to keep signed and unsigned results apart: 0xFFFFFFF0 stays a large positive
    // number and -200 stays negative, so a slot returning the right bits with the wrong sign would
    // fail.
    int64_t got, want;
  };
  // Without a game changing them, these slots have to hand back the vanilla value or decision. In
  // slot 12 the low half counts as signed: 0x0001FFF0 has the low half 0xFFF0 and comes back as
  // 0xFFFFFFF0, while 0x120 is unchanged. Decisions come back as 0 or 1, so a BLTZ latch given 4
  // answers 1.
  const Case cases[] = {
      {"12 backdrop x (sign of the low half)", t->ws_backdrop_x(0x0001FFF0u), 0xFFFFFFF0u},
      {"12 backdrop x", t->ws_backdrop_x(0x120u), 0x120},
      {"13 margin", t->ws_x_margin(), 0},
      {"15 backdrop value", t->ws_backdrop_value(0x1234u, 1, 40, 7, 9), 0x1234},
      {"28 slice", t->slice_block(&cpu, 0x80101000u, 50, 1), 0},
      {"34 player x bound", t->ws_player_x_bound(0xFFFFFF60u), 0xFFFFFF60u},
      {"36 depth bound", t->ws_depth_bound(-200), -200},
      {"37 plane nx", t->ws_plane_nx(0x1000u), 0x1000},
      {"38 x clip bound", t->ws_xclip_bound(0x140u), 0x140},
      {"39 cull keep, vanilla 1", t->ws_cull_keep_result(1, 0), 1},
      {"39 cull keep, vanilla 0", t->ws_cull_keep_result(0, 1), 0},
      {"40 aspect cone, reject", t->ws_aspect_cone_result(0x80101000u, 1, 0x80180000u, -5, 300, 2), 1},
      {"40 aspect cone, keep", t->ws_aspect_cone_result(0x80101000u, 0, 0x80180000u, -5, 300, 2), 0},
      {"41 angle", t->ws_angle_widen(0x400u), 0x400},
      {"44 screen x bound", t->ws_screen_x_bound(0xFFFFFF60u), 0xFFFFFF60u},
      {"47 masked reject, set", t->ws_masked_reject(0x30u, 0x01u), 1},
      {"47 masked reject, clear", t->ws_masked_reject(0u, 0xFFu), 0},
      {"48 nclip branch, taken", t->ws_nclip_branch(0x80101000u, 0x1C400004u, 0xFFFFFFFBu, 1), 1},
      {"48 nclip branch, not taken", t->ws_nclip_branch(0x80101000u, 0x1C400004u, 5u, 0), 0},
      {"49 cull scale", t->ws_cull_scale(0xFFFFFED4u, 160), 0xFFFFFED4u},
      {"50 exact sign, negative", t->gte_nclip_exact_sign(-5, 0x80101000u), -1},
      {"50 exact sign, zero", t->gte_nclip_exact_sign(0, 0x80101000u), 0},
      {"50 exact sign, positive", t->gte_nclip_exact_sign(0x7FFFFFFF, 0x80101000u), 1},
      {"53 immediate select", t->mod_immediate_select(5), 0},
      {"53 immediate select above 63", t->mod_immediate_select(64), 0},
      {"58 BLTZ latch, taken", t->source_gpu_latch_bltz(0x80101000u, 1), 1},
      {"58 BLTZ latch, not taken", t->source_gpu_latch_bltz(0x80101000u, 0), 0},
      {"58 BLTZ latch, any non-zero", t->source_gpu_latch_bltz(0x80101000u, 4), 1},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << "slot " << c.slot;
  // These slots return nothing, so they can be judged only by the CPU state, compared with the
  // copy taken before the first call.
  t->ws_sprite_tag(&cpu);
  t->pgxp_hooks->load(&cpu, 0x8C820000u, 0x80180000u, 5);
  t->pgxp_hooks->store(&cpu, 0xAC820000u, 0x80180000u, 5);
  t->pgxp_hooks->alu(&cpu, 0x00851021u, 9, 4, 5);
  t->pgxp_hooks->muldiv(&cpu, 0x00850018u, 0, 20, 4, 5);
  t->pgxp_hooks->cop2(&cpu, 0x48820000u, 5, 0);
  EXPECT_EQ(std::memcmp(&cpu, &before, sizeof cpu), 0) << "a stand-in changed the CPU state";
}

TEST(OverlayCallbacks, TableAndCharge) {
  PsxOverlayCallbacks* a = overlay_loader_callbacks();
  EXPECT_EQ(a, overlay_loader_callbacks());
  EXPECT_EQ(a->reserved7, nullptr);
  EXPECT_NE(a->pgxp_hooks, nullptr);
  EXPECT_EQ(a->cpu_charge, &overlay_cpu_charge);
  // 37 is the 0x25 that appears in the mismatch messages and marker names above; the fixture of
  // the other ABI reports 0x24.
  EXPECT_EQ(overlay_loader_abi_tag(), 37u);
  // The cycle counters are global, so the charges are made in a child. Its exit code tells which
  // step failed: 1 for the first charge, 3 for opening the batch, 4 for merging it and 5 for
  // reaching the service cycle.
  const TvChildResult r = tv_run_in_child({}, [] {
    psx_cycles_reset_for_boot();
    const uint64_t c0 = psx_get_cycle_count();
    // Makes a service due at once, so the charge that follows must add its 5 cycles and also set a
    // new service cycle.
    psx_cycles_service_at_next_charge();
    overlay_cpu_charge(5);
    if (psx_get_cycle_count() != c0 + 5 || psx_next_service_cycle == 0) return 1;  // a service cycle of 0 is due
    psx_cyc_charge(3);  // an open batch goes in with the next native charge
    if (g_psx_cyc_batch != 3) return 3;
    overlay_cpu_charge(5);
    // 5 from the first charge, 3 from the open batch and 5 from this one make 13. Batch and limit
    // must both be 0 afterwards, or the three cycles could be charged a second time.
    if (psx_get_cycle_count() != c0 + 13 || g_psx_cyc_batch != 0 || g_psx_cyc_batch_limit != 0) return 4;
    const uint64_t due = psx_next_service_cycle;
    // Charges exactly the distance left. Reaching the service cycle is enough to trigger the
    // service, without going past it, and a new due cycle proves that it ran.
    overlay_cpu_charge(uint32_t(due - psx_get_cycle_count()));  // exactly to the service cycle
    if (psx_get_cycle_count() != due || psx_next_service_cycle == due) return 5;
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0);
}

// Each rare condition, raised the way its owner raises it, takes the charge off the one-test path; every
// case charges 1 and then 2 cycles with a service due, so the common path's answer (3 cycles, a new
// service cycle) is wrong for each of them.
TEST(OverlayCallbacks, EveryRareConditionTakesTheGeneralCharge) {
  struct Case {
    const char* what;
    void (*raise)();
    void (*drop)();
    uint64_t cycles;   // charged, of 3
    bool serviced;     // the devices were brought up to date (a new service cycle was set)
  };
  // At scale 2 the 1 + 2 cycles come to one whole cycle with a remainder. Replay charges nothing
  // at all. The last two count all 3 cycles but must leave the service pending. The first row is
  // the common path, for comparison.
  const Case cases[] = {
      {"none", [] {}, [] {}, 3, true},
      {"cycle scale 2", [] { gcs_set_config(2); }, [] { gcs_set_config(1); }, 1, true},
      {"lock-step replay", [] { psx_set_ls_replay_active(1); }, [] { psx_set_ls_replay_active(0); }, 0, false},
      {"conservative stepping", [] { psx_set_event_step_conservative(1); }, [] { psx_set_event_step_conservative(0); },
       3, false},
      {"inside a device service", [] { psx_in_device_service = 1; }, [] { psx_in_device_service = 0; }, 3, false},
  };
  for (const Case& c : cases) {
    const TvChildResult r = tv_run_in_child({}, [&c] {
      psx_cycles_reset_for_boot();
      overlay_cpu_charge(1);  // the devices start up to date
      c.raise();
      // The remainder of scaled cycles is carried between charges. One left from earlier could
      // turn the expected single cycle into two, so it starts at 0.
      g_psx_gcs_frac = 0;
      const uint64_t c0 = psx_get_cycle_count();
      psx_cycles_service_at_next_charge();
      overlay_cpu_charge(1);
      overlay_cpu_charge(2);
      const uint64_t charged = psx_get_cycle_count() - c0;
      // The request above leaves the due cycle at 0, and only a service sets another, so a value
      // still at 0 means that no service took place.
      const bool serviced = psx_next_service_cycle != 0;
      // Dropped before the last charge, which must then count its 4 cycles in full in every case,
      // replay and scale 2 included.
      c.drop();
      const uint64_t c1 = psx_get_cycle_count();
      overlay_cpu_charge(4);  // dropped again: the common path
      if (psx_get_cycle_count() != c1 + 4) return 3;
      return (charged == c.cycles ? 0 : 1) | (serviced == c.serviced ? 0 : 2);
    });
    EXPECT_EQ(r.exit_code, 0) << c.what << " (1: cycles, 2: service, 3: after the drop)";
  }
}

// Runs in the test process itself and expects no candidates and no recorded calls. That holds
// because the tests here start the loader only in child processes; one that started it in the
// parent would break this check.
TEST(OverlayDiag, EmptyDumps) {
  char buf[512];
  // The return value is the length of the text: 2 for "[]".
  EXPECT_EQ(overlay_loader_dump_candidates(buf, sizeof buf), 2);
  EXPECT_STREQ(buf, "[]");
  overlay_loader_dump_native_ring(buf, sizeof buf);
  EXPECT_NE(std::strstr(buf, "\"recent\":[]}"), nullptr) << buf;
}

}  // namespace
