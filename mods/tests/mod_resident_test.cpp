// Resident packs on a mkdisc image: preparing, caching, verifying and pruning against the mounted
// disc and the committed plan; the pack file's checks; queries, the event ring and the JSON texts.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "disc/tests/disc_test_util.h"
#include "mods/mod_resident.h"
#include "mods/mod_resident_internal.h"
#include "mods/mod_runtime.h"
#include "mods/mod_services.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_sha256.h"
#include "testing/child_process.h"

using namespace TessivaneV4;
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Every case of this process caches under one folder of its own, each title in its sub-folder.
const std::string& cache_root() {
  // The static local makes the folder on the first call and hands back the same path afterwards,
  // so the environment setup and the tests' own path checks agree.
  static const std::string root = tv_temp_dir("tv_resident");
  return root;
}
// Runs during static initialisation, before the first test, because the library reads the cache
// variables once a process and a later setenv would be ignored.
const bool s_env = [] {
  setenv("PSX_RESIDENT_CACHE", cache_root().c_str(), 1);
  return true;
}();

// Looks a counter up by name in a fresh snapshot. A name that is not listed yet reads as 0.
// Counters last for the whole process, so tests in the parent compare a value taken before a step
// with one taken after it. The second loop bound keeps the scan inside the arrays if the returned
// count is larger than 128.
uint64_t counter(const char* name) {
  static char names[128][96];
  static uint64_t counts[128];
  const int n = psx_mod_counters_snapshot(names, counts, nullptr, 128, nullptr);
  for (int i = 0; i < n && i < 128; ++i)
    if (std::strcmp(names[i], name) == 0) return counts[i];
  return 0;
}

// Parses the status text into a copy, so a record fetched earlier does not change when a later
// prepare updates the registry. Malformed JSON throws here and fails the test.
json status() {
  std::vector<char> buf(1 << 20);
  EXPECT_EQ(psx_resident_status_json(buf.data(), int(buf.size())), 1);
  return json::parse(buf.data());
}
// Gives the first record with this title, or a null value when there is none, which is how tests
// show that a refused request left no trace.
json record(const std::string& title) {
  for (const json& r : status())
    if (r["title"] == title) return r;
  return json();
}

// The text buffer holds 64 hex digits and the terminator.
std::string sha_hex(const std::vector<uint8_t>& bytes) {
  uint8_t d[32];
  char text[65];
  psx_sha256_compute(bytes.data(), bytes.size(), d);
  psx_sha256_hex(d, text);
  return text;
}

// Sorts the names because directory order is unspecified. The error_code form makes a missing
// folder read as an empty list instead of throwing.
std::vector<std::string> packs_in(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Overwrites the bytes of README.TXT without changing its size, so discs made with different fills
// keep the same file positions and differ only in content.
mkdisc::DiscLayout layout_with_text(char fill) {
  mkdisc::DiscLayout l = disc_test::standard_spec(0);
  for (auto& f : l.files)
    if (f.path == "README.TXT") std::fill(f.data.begin(), f.data.end(), uint8_t(fill));
  return l;
}

// Emits two blobs for the file it is called for: up to 100 bytes of its start as kind 7 with a
// tag, then an empty one as kind 8 without a tag. The && stops at the first refused emit and
// passes the failure back. Two files therefore give four derived entries.
int derive_two(PSXResidentSink* sink, uint32_t file, const uint8_t* data, uint32_t length, int, void*) {
  const uint8_t tag[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  return psx_resident_emit(sink, file, 7, tag, data, int(std::min<uint32_t>(length, 100))) &&
         psx_resident_emit(sink, file, 8, nullptr, nullptr, 0);
}
// Called for file 0, it emits a blob under file 1. That index exists in the request, so the
// refusal comes from naming a file other than the current one, not from an index out of range.
int derive_for_next(PSXResidentSink* sink, uint32_t file, const uint8_t*, uint32_t, int, void*) {
  static const uint8_t b[1] = {9};
  return psx_resident_emit(sink, file + 1, 1, nullptr, b, 1);
}

// Each test gets its own pair of discs and a valid two-file request that it then bends. The mod
// state is global to the process, so SetUp writes the fields the tests depend on and TearDown
// clears the disc and plan again.
class Resident : public ::testing::Test {
 protected:
  // Declared first because the disc images below are written into it while the members are
  // constructed. It is also destroyed after them.
  disc_test::TempDir dir;
  disc_test::DiscForms disc_a = disc_test::write_all_forms(disc_test::build(layout_with_text('a')), dir, "a");
  disc_test::DiscForms disc_b = disc_test::write_all_forms(disc_test::build(layout_with_text('b')), dir, "b");
  // The order here gives the file indices used by queries and derive callbacks: README.TXT is 0,
  // DATA/LEVEL1.DAT is 1. The request points at this array, so a test can edit an entry in place
  // and the next prepare sees it.
  PSXResidentSpecFile files[2] = {{"README.TXT", 0, nullptr}, {"DATA/LEVEL1.DAT", 0, nullptr}};
  PSXResidentSpec request_{};

  void SetUp() override {
    memory_init("/dev/zero");
    RuntimeMods& s = state();
    s.measured_disc_path = disc_a.cue;
    s.effective_disc_path.clear();
    s.measured_disc_sha256 = std::string(64, 'd');
    s.committed_plan = ModResolution{};
    // A non-empty fingerprint is what allows caching. Tests that clear it get a pack that is built
    // but not written to the cache folder.
    s.committed_plan.fingerprint = std::string(64, '1');
    request_.struct_size = sizeof request_;
    // The title also names the cache sub-folder, so using the test's name keeps one test from
    // finding packs left by another.
    request_.title = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    request_.format = "test-pack";
    request_.files = files;
    request_.file_count = 2;
  }
  void TearDown() override {
    RuntimeMods& s = state();
    s.measured_disc_path.clear();
    s.measured_disc_sha256.clear();
    s.committed_plan = ModResolution{};
  }
  fs::path folder() const { return fs::path(cache_root()) / request_.title; }
};

// First in this file: the cache variables are read once a process, so the child must read them first.
TEST_F(Resident, WithoutACacheFolderThePackStaysInMemory) {
  // Expectations that fail in the child would not reach this process, so the exit code carries the
  // result: 1 for no pack, 2 for the wrong state, 3 for a non-empty path or a failed-write count
  // other than one. The count can be compared with 1 directly because the child has done no other
  // prepare.
  const TvChildResult r = tv_run_in_child({{}, {"PSX_RESIDENT_CACHE", "XDG_CACHE_HOME", "HOME"}}, [&] {
    if (!psx_resident_prepare(&request_)) return 1;
    const json rec = record(request_.title);
    if (rec["state"] != "prepared (memory only: no cache directory)") return 2;
    return rec["path"] == "" && counter("resident.cache_write_failed") == 1 ? 0 : 3;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

TEST_F(Resident, PreparedThenVerifiedThenPreparedForAnotherPlanWithOlderPacksPruned) {
  request_.keep_count = 1;
  request_.derive = &derive_two;
  // The sub-folder is still empty, so this call has to build the pack from the disc and write it.
  PSXResidentPack* first = psx_resident_prepare(&request_);
  ASSERT_NE(first, nullptr) << record(request_.title).dump();
  EXPECT_EQ(record(request_.title)["state"], "prepared");
  const std::vector<std::string> one = packs_in(folder());
  ASSERT_EQ(one.size(), 1u);
  // The name is the format and a dash (10 characters), 32 characters of key and a 5-character
  // extension, 47 in all.
  EXPECT_EQ(one[0].size(), std::string("test-pack-").size() + 32 + 5);
  EXPECT_EQ(one[0].rfind("test-pack-", 0), 0u);
  const json built = record(request_.title);
  EXPECT_EQ(built["files"], 2);
  EXPECT_EQ(built["derived"], 4);
  EXPECT_EQ(built["blobs"], 5);  // two files, a 100-byte prefix each, one shared empty blob

  // The same request, disc and plan must find the cached pack: the verified counter rises by one
  // and the prepared counter stays where it was.
  const uint64_t verified = counter("resident.verified"), prepared = counter("resident.prepared");
  PSXResidentPack* second = psx_resident_prepare(&request_);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(record(request_.title)["state"], "verified");
  EXPECT_EQ(counter("resident.verified"), verified + 1);
  EXPECT_EQ(counter("resident.prepared"), prepared);
  EXPECT_EQ(record(request_.title)["bytes"], built["bytes"]);
  uint32_t size = 0, length = 0;
  const uint8_t* text = psx_resident_file(second, 0, &size, &length);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text[0], 'a');
  // The length covers whole 2048-byte sectors, while the size is reported separately.
  EXPECT_EQ(length % 2048, 0u);

  // A new fingerprint changes the key, so both rounds build a pack. After plan 2 the folder holds
  // two packs. Plan 3 adds a third, and pruning with keep_count 1 brings it back to two.
  for (char plan : {'2', '3'}) {
    state().committed_plan.fingerprint = std::string(64, plan);
    ASSERT_NE(psx_resident_prepare(&request_), nullptr);
    EXPECT_EQ(record(request_.title)["state"], "prepared");
  }
  EXPECT_EQ(packs_in(folder()).size(), 2u);  // the current pack and keep_count older ones
}

TEST_F(Resident, StatesOfFailedAndUncachedPrepares) {
  // Invalid requests leave the registry alone.
  const uint64_t invalid = counter("resident.invalid_spec");
  // Works on a copy so that request_ stays valid for the steps below.
  PSXResidentSpec bad = request_;
  bad.title = "a.b";
  EXPECT_EQ(psx_resident_prepare(&bad), nullptr);
  bad = request_;
  bad.struct_size = 64;
  EXPECT_EQ(psx_resident_prepare(&bad), nullptr);
  EXPECT_EQ(counter("resident.invalid_spec"), invalid + 2);
  EXPECT_TRUE(record(request_.title).is_null());

  // No committed plan: built, never cached.
  state().committed_plan.fingerprint.clear();
  ASSERT_NE(psx_resident_prepare(&request_), nullptr);
  EXPECT_EQ(record(request_.title)["state"], "prepared (uncached: no mod plan)");
  // Checks that an uncached prepare does not even create the title's folder.
  EXPECT_FALSE(fs::exists(folder()));
  state().committed_plan.fingerprint = std::string(64, '1');

  // A damaged cached pack is rejected and rebuilt.
  ASSERT_NE(psx_resident_prepare(&request_), nullptr);
  // The earlier prepares in this test wrote nothing, so the folder holds just this pack. If it
  // were missing, at(0) would throw and fail the test.
  const fs::path pack = folder() / packs_in(folder()).at(0);
  std::vector<uint8_t> bytes = disc_test::read_bytes(pack.string());
  // Flips one bit and keeps the file length, so the damage has to be found from the content.
  bytes.back() ^= 1;
  disc_test::write_bytes(pack.string(), bytes);
  const uint64_t rejected = counter("resident.cache_rejected");
  ASSERT_NE(psx_resident_prepare(&request_), nullptr);
  // The state reads "prepared" and not "verified", which shows the pack was built again from the
  // disc.
  EXPECT_EQ(record(request_.title)["state"], "prepared");
  EXPECT_EQ(counter("resident.cache_rejected"), rejected + 1);

  // Mode 1 and a file that differs from its expected digest.
  files[0].expected_sha256 = "0000000000000000000000000000000000000000000000000000000000000000";
  // In mode 1 a digest mismatch fails the whole prepare. The digest stays set when mode goes back
  // to 0 below, and there the same mismatch is let through, so the later calls reach the derive
  // and lookup errors.
  request_.mode = 1;
  EXPECT_EQ(psx_resident_prepare(&request_), nullptr);
  json rec = record(request_.title);
  EXPECT_EQ(rec["state"], "failed");
  EXPECT_EQ(rec["error"], "README.TXT: differs from the original disc");
  // A failed prepare replaces the record of the earlier success, so no file count is carried over.
  EXPECT_EQ(rec["files"], 0);

  request_.mode = 0;
  request_.derive = &derive_for_next;
  EXPECT_EQ(psx_resident_prepare(&request_), nullptr);
  EXPECT_EQ(record(request_.title)["error"], "README.TXT: derived blob names another file");
  request_.derive = nullptr;
  files[1].path = "NOPE.BIN";
  EXPECT_EQ(psx_resident_prepare(&request_), nullptr);
  EXPECT_EQ(record(request_.title)["error"], "NOPE.BIN: not found on the disc");
}

TEST_F(Resident, APlanWithoutADiscDigestStillKeysPacksByTheMountedDisc) {
  // With no digest of the whole disc, the key has to take in something read from the mounted disc
  // itself.
  state().measured_disc_sha256.clear();
  ASSERT_NE(psx_resident_prepare(&request_), nullptr);
  ASSERT_NE(psx_resident_prepare(&request_), nullptr);
  // The second call finds the first one's pack, so the key is stable without the digest.
  EXPECT_EQ(record(request_.title)["state"], "verified");
  // Another disc whose files sit at the same sectors: its own pack, with its own bytes.
  state().measured_disc_path = disc_b.cue;
  // Plan, request and file positions are unchanged. A key made from those alone would load the
  // pack of the first disc and return its 'a' bytes.
  PSXResidentPack* b = psx_resident_prepare(&request_);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(record(request_.title)["state"], "prepared");
  EXPECT_EQ(psx_resident_file(b, 0, nullptr, nullptr)[0], 'b');
}

TEST_F(Resident, PackFilesRoundTripAndRejectEveryDamage) {
  request_.derive = &derive_two;
  // Without a fingerprint prepare leaves the cache alone, so the only pack files here are those
  // the test publishes itself.
  state().committed_plan.fingerprint.clear();
  PSXResidentPack* built = psx_resident_prepare(&request_);
  ASSERT_NE(built, nullptr);
  uint8_t key[32], other[32];
  std::memset(key, 0x5A, 32);
  std::memset(other, 0x5B, 32);
  const std::string a = dir.file("a.pack"), b = dir.file("b.pack");
  resident::publish(a, *built, key);
  // The count and the key passed to load must both agree with the file: further down, a count of 3
  // or a different key gives null.
  auto loaded = resident::load(a, 2, key);
  ASSERT_NE(loaded, nullptr);
  // A loaded pack does not keep a separate buffer for each blob, while publish has to write the
  // same file from either kind.
  EXPECT_FALSE(loaded->separate_buffers);
  resident::publish(b, *loaded, key);
  // Publishing the loaded pack again must give the same bytes, which shows that loading loses
  // nothing and that the layout is deterministic.
  const std::vector<uint8_t> file = disc_test::read_bytes(a);
  EXPECT_EQ(disc_test::read_bytes(b), file);
  EXPECT_EQ(resident::load(a, 3, key), nullptr);
  EXPECT_EQ(resident::load(a, 2, other), nullptr);

  // Space taken by the header and tables: 64 bytes, then 20 for each of 2 files, 28 for each of 4
  // derived entries and 48 for each of 5 blobs, 64 + 40 + 112 + 240 = 456.
  const size_t tables = 64 + 20 * 2 + 28 * 4 + 48 * 5;
  struct Damage {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Damage> damages;
  // Returns a damaged copy of the same length and leaves the good bytes as they are for the next
  // case.
  auto flipped = [&](size_t at) {
    std::vector<uint8_t> d = file;
    d[at] ^= 0x40;
    return d;
  };
  damages.push_back({"a blob byte", flipped(tables + 32 + 10)});
  damages.push_back({"a table byte", flipped(64 + 4)});
  // The length has to match exactly, so a missing byte and a surplus one are both refused.
  damages.push_back({"one byte short", std::vector<uint8_t>(file.begin(), file.end() - 1)});
  std::vector<uint8_t> longer = file;
  longer.push_back(0);
  damages.push_back({"one byte long", longer});
  for (const Damage& d : damages) {
    disc_test::write_bytes(b, d.bytes);
    EXPECT_EQ(resident::load(b, 2, key), nullptr) << d.what;
  }

  // A publish that cannot land leaves no temporary behind.
  fs::create_directories(dir.path() / "taken.pack");
  EXPECT_THROW(resident::publish(dir.file("taken.pack"), *built, key), std::exception);
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

TEST_F(Resident, QueriesOverAPack) {
  request_.derive = &derive_two;
  state().committed_plan.fingerprint.clear();
  const PSXResidentPack* p = psx_resident_prepare(&request_);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(psx_resident_file_count(p), 2u);
  // The index starts at 99 so that the 0 checked below can only have been written by the lookup.
  uint32_t size = 0, length = 0, index = 99;
  const uint8_t* text = psx_resident_file(p, 0, &size, &length);
  const uint32_t lba = psx_resident_file_lba(p, 0);
  EXPECT_EQ(psx_resident_find_lba(p, lba, length, &index), text);
  EXPECT_EQ(index, 0u);
  // The range must lie wholly inside one file: one byte past its end gives null and not a
  // shortened answer.
  EXPECT_EQ(psx_resident_find_lba(p, lba, length + 1, nullptr), nullptr);
  // The last sector alone: for a length of 4096 this asks for lba + 1 and expects the pointer 2048
  // bytes into the file.
  EXPECT_EQ(psx_resident_find_lba(p, lba + (length / 2048) - 1, 2048, nullptr), text + length - 2048);
  EXPECT_EQ(psx_resident_find_lba(p, 0, 1, nullptr), nullptr);
  EXPECT_EQ(psx_resident_find_lba(nullptr, lba, 1, nullptr), nullptr);
  // An index past the end returns null and leaves the outputs as they were, so the caller's 77
  // must survive.
  size = length = 77;
  EXPECT_EQ(psx_resident_file(p, 2, &size, &length), nullptr);
  EXPECT_EQ(size, 77u);
  EXPECT_EQ(psx_resident_modified_files(p), 2u);  // no expected digests
  uint8_t tag[16] = {};
  uint32_t kind = 0, from = 9;
  // Entry 0 is the first blob derive_two emitted for file 0: kind 7, 100 bytes, with a tag whose
  // last byte is 16.
  ASSERT_NE(psx_resident_derived(p, 0, &from, &kind, tag, &size), nullptr);
  EXPECT_EQ(kind, 7u);
  EXPECT_EQ(from, 0u);
  EXPECT_EQ(size, 100u);
  EXPECT_EQ(tag[15], 16);

  // Guest ranges: two pairs hash as one stream; an empty pair adds nothing; a reversed one fails.
  std::vector<uint8_t> bytes(300);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7);
  for (size_t i = 0; i < bytes.size(); ++i) psx_write_byte(0x80030000u + uint32_t(i), bytes[i]);
  const std::string want = sha_hex(bytes);
  // Each pair is a start and an exclusive end. The lengths are 256, 0 and 44, which together make
  // the 300 bytes written above.
  const uint32_t pairs[] = {0x80030000u, 0x80030100u, 0x80030100u, 0x80030100u, 0x80030100u, 0x8003012Cu};
  EXPECT_EQ(psx_resident_guest_ranges_match(pairs, 3, want.c_str()), 1);
  const uint32_t reversed[] = {0x80030010u, 0x80030000u};
  EXPECT_EQ(psx_resident_guest_ranges_match(reversed, 1, want.c_str()), 0);
  std::string upper = want;
  // Digests are compared as lower-case text, so the same digest in capitals does not match. The
  // cast is needed because toupper is undefined for negative char values.
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(psx_resident_guest_ranges_match(pairs, 3, upper.c_str()), 0);
}

TEST_F(Resident, EventRingAndJson) {
  char op[16] = "serve";
  // Records 8200 events into a ring of 8192, so the first eight are overwritten and the oldest one
  // left has seq 8.
  for (int i = 0; i < 8200; ++i) psx_resident_record(i % 2 ? op : nullptr, i, uint32_t(i), 2048, i % 3);
  std::strcpy(op, "changed");  // names are kept by content, not by the caller's pointer
  std::vector<char> buf(4 << 20);
  ASSERT_EQ(psx_resident_events_json(buf.data(), int(buf.size()), 0, ~0ull, 100000), 1);
  json e = json::parse(buf.data());
  EXPECT_EQ(e["total"], 8200);
  EXPECT_EQ(e["capacity"], 8192);
  ASSERT_EQ(e["entries"].size(), 8192u);
  EXPECT_EQ(e["entries"][0]["seq"], 8);
  // The last entry is seq 8199: odd, so it has a name, and 8199 % 3 is 0, so served is 0. The one
  // before is 8198: its null name prints as "?", and the remainder 2 is reported as 1.
  EXPECT_EQ(e["entries"][8191]["op"], "serve");
  EXPECT_EQ(e["entries"][8190]["op"], "?");
  EXPECT_EQ(e["entries"][8191]["served"], 0);
  EXPECT_EQ(e["entries"][8190]["served"], 1);
  // A limit of 0 still reports the totals. Comparing the raw text also fixes the key order and the
  // absence of spaces.
  ASSERT_EQ(psx_resident_events_json(buf.data(), int(buf.size()), 0, ~0ull, 0), 1);
  EXPECT_STREQ(buf.data(), "{\"total\":8200,\"capacity\":8192,\"entries\":[]}");
  std::memset(buf.data(), 'x', 8);
  // Twenty bytes cannot hold the text, so the call returns 0 and leaves the start of the buffer
  // untouched instead of writing a cut-off document.
  EXPECT_EQ(psx_resident_events_json(buf.data(), 20, 0, ~0ull, 1), 0);
  EXPECT_EQ(buf[0], 'x');

  // A title that is not UTF-8 still gives valid JSON.
  state().committed_plan.fingerprint.clear();
  // The valid two-byte sequence after "caf" is kept. The bytes FF and C3 do not form UTF-8 here,
  // so each becomes the character with that code: C3 BF and C3 83. The quotes and the control byte
  // come back unchanged after JSON escaping.
  const std::string title = std::string("caf\xC3\xA9 \xFF\xC3 \"q\"\x01");
  request_.title = title.c_str();
  ASSERT_NE(psx_resident_prepare(&request_), nullptr);
  const json r = record("caf\xC3\xA9 \xC3\xBF\xC3\x83 \"q\"\x01");
  ASSERT_FALSE(r.is_null()) << status().dump();
  EXPECT_EQ(r["state"], "prepared (uncached: no mod plan)");
  EXPECT_EQ(psx_resident_status_json(buf.data(), 2), 0);
}

}  // namespace
