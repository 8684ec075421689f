// The disc relocation file: a valid two-disc fixture and its single-defect variants, and the mods'
// per-VBlank hooks.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "disc/tests/disc_test_util.h"
#include "host/disc_relocation.h"
#include "host/mod_frame_hooks.h"

namespace fs = std::filesystem;

namespace {

// Each is 64 lower-case hex characters, the length of a SHA-256 in text. The same values go into
// the fixture's second and third lines and into load's arguments, so an unedited file agrees with
// its caller.
const std::string kState(64, 'a'), kRoute(64, 'b');
// The two digests differ only in their 64th character, so a comparison that stopped early would
// take one disc for the other.
const std::string kDigest1 = std::string(63, 'c') + "1", kDigest2 = std::string(63, 'c') + "2";
// Keys are exact strings in normalised form: "/local/./one.cue" would find nothing here. The map
// is not const because ArgumentsRefused adds nine more discs to it.
std::map<std::string, std::string> s_digests = {{"/local/one.cue", kDigest1}, {"/local/two.cue", kDigest2}};

// Takes the place of hashing an image, so no file under /local has to exist. An unknown path gives
// "".
std::string digest_of(const std::string& path) {
  auto it = s_digests.find(path);
  return it == s_digests.end() ? "" : it->second;
}

std::string entry(int i, const std::string& digest, const std::string& recorded, const std::string& local) {
  return std::to_string(i) + "\t" + digest + "\t" + recorded + "\t" + local + "\n";
}

// The layout is the magic, the state digest, the route digest, the disc count, then one
// tab-separated line per disc: number, digest, recorded path, local path.
std::string valid_text() {
  return "PSX-ROSTER-RELOCATION-1\n" + kState + "\n" + kRoute + "\n2\n" +
         entry(1, kDigest1, "rec/disc1.cue", "/local/one.cue") + entry(2, kDigest2, "rec/disc2.cue", "/local/two.cue");
}

// Edits the first occurrence only. A failed ASSERT leaves just this helper, so the case still runs
// on unedited text, but the test is already marked as failed.
void replace(std::string& s, const std::string& from, const std::string& to) {
  const size_t at = s.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  s.replace(at, from.size(), to);
}

// Each case starts from fresh valid text and makes one edit, so a refusal can be put down to that
// edit.
TEST(DiscRelocation, FixtureAndSingleDefectVariants) {
  const disc_test::TempDir dir;
  const std::vector<fs::path> roster = {"rec/disc1.cue", "rec/disc2.cue"};
  struct Case {
    const char* name;
    std::function<void(std::string&)> edit;
    bool accepted;
  };
  const std::string upper = std::string(63, 'C') + "1";
  // Some edits are built so that nothing else is wrong. The duplicate path case also gives disc 2
  // the digest of disc 1, so a digest mismatch cannot hide the repeat. "missing entry" searches
  // for newline, 2, tab, which skips the count line (2 followed by a newline) and cuts just before
  // the second entry.
  const Case cases[] = {
      {"valid", [](std::string&) {}, true},
      {"no final newline", [](std::string& s) { s.pop_back(); }, true},
      {"recorded path normalised", [](std::string& s) { replace(s, "rec/disc1.cue", "rec/./x/../disc1.cue"); }, true},
      {"67,201 bytes", [](std::string& s) { s.resize(67201, 'x'); }, false},
      {"upper-case hex", [&](std::string& s) { replace(s, kDigest1, upper); }, false},
      {"upper-case state digest", [](std::string& s) { replace(s, kState, std::string(64, 'A')); }, false},
      {"CRLF",
       [](std::string& s) {
         // Built in a second string, because growing s inside a loop over s would invalidate the
         // loop's iterators.
         std::string out;
         for (char c : s) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
         s = out;
       },
       false},
      {"fifth field", [](std::string& s) { replace(s, "/local/two.cue\n", "/local/two.cue\textra\n"); }, false},
      {"out of order",
       [](std::string& s) {
         // Both lines must equal those of valid_text, or replace would not find them as one run.
         // Each stays well formed; only the order becomes 2, 1.
         const std::string one = entry(1, kDigest1, "rec/disc1.cue", "/local/one.cue");
         const std::string two = entry(2, kDigest2, "rec/disc2.cue", "/local/two.cue");
         replace(s, one + two, two + one);
       },
       false},
      {"relative local path", [](std::string& s) { replace(s, "/local/one.cue", "local/one.cue"); }, false},
      {"duplicate local path",
       [](std::string& s) { replace(s, kDigest2 + "\trec/disc2.cue\t/local/two.cue", kDigest1 + "\trec/disc2.cue\t/local/./one.cue"); },
       false},
      {"trailing empty line", [](std::string& s) { s += "\n"; }, false},
      {"digest mismatch", [](std::string& s) { replace(s, kDigest2, std::string(63, 'c') + "3"); }, false},
      {"wrong magic", [](std::string& s) { replace(s, "RELOCATION-1", "RELOCATION-2"); }, false},
      {"wrong route digest", [](std::string& s) { replace(s, kRoute, std::string(64, 'd')); }, false},
      {"roster size with leading zero", [](std::string& s) { replace(s, "\n2\n", "\n02\n"); }, false},
      {"recorded path not the roster's", [](std::string& s) { replace(s, "rec/disc2.cue", "rec/disc3.cue"); }, false},
      {"missing entry", [](std::string& s) { s.resize(s.find("\n2\t") + 1); }, false},
  };
  for (const Case& c : cases) {
    std::string text = valid_text();
    c.edit(text);
    const std::string path = dir.file("relocation.txt");
    disc_test::write_text(path, text);
    // A refused load must leave the caller's vector as it was, and an accepted one must replace
    // it, so it starts with a recognisable entry.
    std::vector<fs::path> out = {"untouched"};
    // The first disc is spelled "/local/./one.cue" while the file says "/local/one.cue", so the
    // accepted cases also need paths to be compared after normalisation.
    const bool ok = psx_tas_disc_relocation::load(path, kState, kRoute, roster, "/local/./one.cue", digest_of, &out);
    EXPECT_EQ(ok, c.accepted) << c.name;
    if (ok) EXPECT_EQ(out, (std::vector<fs::path>{"/local/one.cue", "/local/two.cue"})) << c.name;
    else EXPECT_EQ(out, std::vector<fs::path>{"untouched"}) << c.name;
  }
}

TEST(DiscRelocation, ArgumentsRefused) {
  const disc_test::TempDir dir;
  const std::string path = dir.file("relocation.txt");
  disc_test::write_text(path, valid_text());
  const std::vector<fs::path> roster = {"rec/disc1.cue", "rec/disc2.cue"};
  std::vector<fs::path> out;
  using psx_tas_disc_relocation::load;
  // The accepted call comes first to show that file and arguments agree; the refusals after it
  // each change one argument.
  EXPECT_TRUE(load(path, kState, kRoute, roster, "/local/one.cue", digest_of, &out));
  EXPECT_FALSE(load(path, kState, kRoute, roster, "/local/two.cue", digest_of, &out));  // not the first disc
  EXPECT_FALSE(load(path, kState, kRoute, roster, "", digest_of, &out));
  EXPECT_FALSE(load(path, "A" + kState.substr(1), kRoute, roster, "/local/one.cue", digest_of, &out));
  EXPECT_FALSE(load(dir.file("missing.txt"), kState, kRoute, roster, "/local/one.cue", digest_of, &out));
  EXPECT_FALSE(load(path, kState, kRoute, {}, "/local/one.cue", digest_of, &out));
  // Nine discs can never be relocated, whatever the file says.
  std::vector<fs::path> nine;
  std::string text = "PSX-ROSTER-RELOCATION-1\n" + kState + "\n" + kRoute + "\n9\n";
  // All nine discs share one digest but have different paths. The accepted run with eight below
  // shares it too, so the repeated digest is not what refuses this one.
  for (int i = 1; i <= 9; ++i) {
    nine.emplace_back("rec/d" + std::to_string(i) + ".cue");
    s_digests["/local/d" + std::to_string(i) + ".cue"] = kDigest1;
    text += entry(i, kDigest1, "rec/d" + std::to_string(i) + ".cue", "/local/d" + std::to_string(i) + ".cue");
  }
  disc_test::write_text(path, text);
  EXPECT_FALSE(load(path, kState, kRoute, nine, "/local/d1.cue", digest_of, &out));
  // The vector now holds eight paths, and the file is rewritten with the count 8 to match. Eight
  // accepted and nine refused puts the limit exactly between them.
  nine.pop_back();
  text = "PSX-ROSTER-RELOCATION-1\n" + kState + "\n" + kRoute + "\n8\n";
  for (int i = 1; i <= 8; ++i)
    text += entry(i, kDigest1, "rec/d" + std::to_string(i) + ".cue", "/local/d" + std::to_string(i) + ".cue");
  disc_test::write_text(path, text);
  EXPECT_TRUE(load(path, kState, kRoute, nine, "/local/d1.cue", digest_of, &out));
}

std::vector<int> s_calls;

TEST(ModFrameHooks, RunInOrderAndHooksAddedDuringARunStartNextVBlank) {
  // A null hook has to be harmless: the first run below must give exactly 1, 2.
  mod_register_frame_hook(nullptr);
  mod_register_frame_hook([] { s_calls.push_back(1); });
  mod_register_frame_hook([] {
    s_calls.push_back(2);
    // This hook runs in both passes; the flag limits it to registering the third hook once, in the
    // first pass.
    static bool once = false;
    if (!once) mod_register_frame_hook([] { s_calls.push_back(3); });
    once = true;
  });
  // Hook 3 is registered while this pass is under way and must not run in it, so the list ends at
  // 2. The second pass then runs it last.
  mod_frame_hooks_run();
  EXPECT_EQ(s_calls, (std::vector<int>{1, 2}));
  s_calls.clear();
  mod_frame_hooks_run();
  EXPECT_EQ(s_calls, (std::vector<int>{1, 2, 3}));
}

}  // namespace
