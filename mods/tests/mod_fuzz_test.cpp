// Mutated manifests and random texts: nothing crashes, nothing escapes read_manifest, and every
// refusal carries its path and a message. Run under the asan preset too.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "mods/mod_packages.h"
#include "mods/tests/mod_manifest_fixture.h"
#include "testing/temp_dir.h"

using namespace TessivaneV4;

namespace {

// One edit: a byte changed, inserted or removed, a line dropped or repeated, or a piece of another
// line spliced in.
std::string mutate(std::string text, std::mt19937& rng) {
  static const char kBytes[] = "=[]{}\"',.-_ \n0123456789abcdefxyzATF\\#+";
  // Gives an index below n, and 0 for n == 0, where the modulo would divide by zero.
  const auto pick = [&](size_t n) { return n ? static_cast<size_t>(rng() % n) : 0; };
  const int edits = 1 + static_cast<int>(rng() % 4);
  // An edit can erase the whole text, and the cases below index and search from a position inside
  // it, so the loop ends once nothing is left.
  for (int e = 0; e < edits && !text.empty(); ++e) {
    const size_t at = pick(text.size());
    switch (rng() % 6) {
      case 0: text[at] = kBytes[pick(sizeof kBytes - 1)]; break;
      case 1: text.insert(at, 1, kBytes[pick(sizeof kBytes - 1)]); break;
      case 2: text.erase(at, 1 + pick(8)); break;
      case 3: {
        // If `at` is itself a newline, both searches find it: for "ab\ncd" and at 2, b is 3 and
        // the count is 2 - 3 + 1 = 0, so nothing is dropped.
        const size_t begin = text.rfind('\n', at), end = text.find('\n', at);
        const size_t b = begin == std::string::npos ? 0 : begin + 1;
        text.erase(b, end == std::string::npos ? std::string::npos : end - b + 1);
        break;
      }
      case 4: {
        const size_t end = text.find('\n', at);
        const size_t b = text.rfind('\n', at) == std::string::npos ? 0 : text.rfind('\n', at) + 1;
        // A last line without a newline is repeated on the same line, so "x=1" becomes "x=1x=1".
        text.insert(b, text.substr(b, end == std::string::npos ? std::string::npos : end - b + 1));
        break;
      }
      default: text.insert(at, text.substr(pick(text.size()), 1 + pick(24))); break;
    }
  }
  return text;
}

TEST(ModFuzz, MutatedManifestsAreReadOrRefusedWithAMessage) {
  TvTempDir dir("mod_fuzz");
  const std::string sources[] = {mod_test::slurp(std::string(MOD_TEST_DATA) + "/full_package/manifest.toml"),
                                 mod_test::slurp(std::string(MOD_TEST_DATA) + "/legacy_package/manifest.toml")};
  mod_test::write_text(dir.path() / "disc.vcdiff", "VCD");
  mod_test::write_text(dir.path() / "payload.bin", "PAYLOAD");
  const auto manifest = dir.path() / "manifest.toml";
  // The fixed seed gives a build the same 200 texts on each run, so a failure can be repeated.
  std::mt19937 rng(86);
  int accepted = 0;
  for (int i = 0; i < 200; ++i) {
    const std::string text = mutate(sources[i % 2], rng);
    mod_test::write_text(manifest, text);
    ModPackage package;
    std::string error;
    bool ok = false;
    // Assigning inside the macro leaves ok false when the call throws, so the refusal checks below
    // run as well.
    EXPECT_NO_THROW(ok = ModPackageManager::read_manifest(manifest, package, &error)) << text;
    if (ok) {
      ++accepted;
      EXPECT_FALSE(package.features.empty());
      EXPECT_FALSE(package.targets.empty());
      continue;
    }
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(error.rfind(manifest.string() + ": ", 0), 0u) << error;
    // The 2 counts the ": " after the path, so a message must follow it.
    EXPECT_GT(error.size(), manifest.string().size() + 2) << text;
  }
  // Without this the test would also pass if read_manifest refused each text.
  EXPECT_GT(accepted, 0) << "some edits (comments, spacing) leave a valid manifest";
}

std::string random_text(std::mt19937& rng) {
  // The array holds a zero byte and 0xff; sizeof less one drops just the closing terminator, where
  // strlen would stop at the inner zero.
  static const char kBytes[] = "0123456789abcdefABCDEF.-+_:,/\\ xyz^<>=*\0\xff\n";
  std::string text;
  const size_t n = rng() % 24;
  for (size_t i = 0; i < n; ++i) text.push_back(kBytes[rng() % (sizeof kBytes - 1)]);
  return text;
}

TEST(ModFuzz, GrammarsHoldTheirInvariants) {
  std::mt19937 rng(8614);
  ModOption options[5];
  // One option for each type value from 0 to 4, so a text meets each branch of the value check.
  for (int t = 0; t < 5; ++t) {
    options[t].type = static_cast<ModOptionType>(t);
    options[t].min = -5;
    options[t].max = 500;
    options[t].step = 3;
    options[t].allow_wheel = t % 2;
    options[t].choices = {{"a", "A"}, {"", "Empty"}};
  }
  for (int i = 0; i < 20000; ++i) {
    const std::string a = random_text(rng), b = random_text(rng);
    // These checks read "not accepted, or the rule holds". The order matters for empty text, whose
    // front() must not be reached.
    EXPECT_TRUE(!valid_id(a) || (a.front() != '.' && a.back() != '.')) << a;
    (void)valid_sha256(a);
    std::vector<uint8_t> bytes;
    // Separators take room but give no byte: "DE ad" has five characters and two bytes, and 4 <=
    // 5.
    EXPECT_TRUE(!parse_hex_bytes(a, &bytes) || bytes.size() * 2 <= a.size()) << a;
    int64_t v = 0;
    EXPECT_TRUE(!parse_canonical_int64(a, &v) || std::to_string(v) == a) << a;
    const SemVer s = parse_semver(a);
    EXPECT_TRUE(!s.valid || compare_semver(a, a) == 0) << a;
    // Random texts are mostly no versions, so this also covers how invalid texts are ordered.
    // Results cast to void are called just to see that they return.
    EXPECT_EQ(compare_semver(a, b), -compare_semver(b, a)) << a << " / " << b;
    (void)version_satisfies(a, b);
    ModChannel c = ModChannel::stable;
    (void)mod_channel_from_name(a, &c);
    (void)safe_archive_name(a);
    for (const ModOption& o : options) (void)valid_option_value(o, a);
  }
}

}  // namespace
