// Range lists, bulk RAM writes and the request-named file helper.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "debug/debug_server.h"
#include "runtime/core/memory.h"
#include "testing/temp_dir.h"

namespace {

TEST(DebugRanges, Table) {
  const struct {
    const char* text;
    // The number of ranges the parser may store. Three ranges with a capacity of 2 give -2, not a
    // shortened list.
    int capacity;
    // The number of ranges parsed, 0 for blank text, -1 for malformed text or an empty range such
    // as 0x100,0x100, and -2 for too many ranges.
    int result;
    // Expected bounds after conversion to RAM offsets: 0x80010000 becomes 0x10000. A leading zero
    // means octal, so "010" is 8.
    std::vector<PsxDebugRange> ranges;
  } cases[] = {
      {"0x80010000,0x80044580; 0x1000 , 0x2000", 4, 2, {{0x10000, 0x44580}, {0x1000, 0x2000}}},
      {" \t\n", 4, 0, {}},
      {"", 4, 0, {}},
      {"0x100,0x100", 4, -1, {}},
      {"1,2;", 4, -1, {}},
      {"1,2; ", 4, -1, {}},
      {"1,2;3,4;5,6", 2, -2, {}},
      {"-1,2", 4, -1, {}},
      {"1,0x100000000", 4, -1, {}},
      {"1,", 4, -1, {}},
      {"1 2", 4, -1, {}},
      {"010,0x20", 4, 1, {{8, 0x20}}},
      {"1,2x", 4, -1, {}},
  };
  for (const auto& c : cases) {
    PsxDebugRange out[8] = {};
    EXPECT_EQ(psx_debug_parse_trace_ranges(c.text, out, c.capacity), c.result) << c.text;
    // Bounds are compared only after a successful parse; nothing is expected of the output array
    // after an error.
    for (size_t i = 0; i < c.ranges.size() && c.result > 0; ++i) {
      EXPECT_EQ(out[i].lo, c.ranges[i].lo) << c.text;
      EXPECT_EQ(out[i].hi, c.ranges[i].hi) << c.text;
    }
  }
  PsxDebugRange one[1];
  // Null text is an error, unlike empty text, which is a valid list of no ranges. A negative
  // capacity is refused as well.
  EXPECT_EQ(psx_debug_parse_trace_ranges(nullptr, one, 1), -1);
  EXPECT_EQ(psx_debug_parse_trace_ranges("1,2", one, -1), -1);
}

class DebugBulkWrite : public ::testing::Test {
 protected:
  // Reads from /dev/zero give as many zero bytes as asked for, so the tests need no image file of
  // their own.
  void SetUp() override { memory_init("/dev/zero"); }
  // Returns a copy of the whole RAM, so a snapshot stays unchanged when later writes go through.
  std::vector<uint8_t> ram() const { return {memory_get_ram_ptr(), memory_get_ram_ptr() + g_psx_ram_size}; }
};

TEST_F(DebugBulkWrite, RefusalsWriteNothing) {
  // 2048 digits are 1024 bytes, the largest write allowed; the case that appends "aa" is one byte
  // over.
  const std::string kilobyte(2048, 'a');
  // Several cases pin down the order of checks. The escaped backslash decodes to five characters
  // and fails on length before its digits are looked at. The "note" case has "hex" as a value, and
  // reaching "bad hex" shows that the real key was used. 4294967296 is one more than 32 bits hold,
  // and two bytes at 0x801FFFFF would run one byte past the end of RAM.
  const struct {
    std::string request;
    const char* error;
  } cases[] = {
      {"{\"addr\":\"0x80100000\"}", "missing or invalid hex string"},
      {"{\"addr\":\"0x80100000\",\"hex\":abcd}", "missing or invalid hex string"},
      {"{\"addr\":\"0x80100000\",\"hex\":\"ab\\qd\"}", "missing or invalid hex string"},
      {"{\"addr\":\"0x80100000\",\"hex\":\"ab\\\\cd\"}", "hex must contain 1 to 1024 complete bytes"},
      {"{\"addr\":\"0x80100000\",\"note\":\"hex\",\"hex\":\"abzz\"}", "bad hex"},
      {"{\"addr\":\"0x80100000\",\"hex\":\"abcd", "missing or invalid hex string"},
      {"{\"addr\":\"0x80100000\",\"hex\" x:\"abcd\"}", "missing or invalid hex string"},
      {"{\"hex\":\"abcd\"}", "missing or invalid addr"},
      {"{\"addr\":x,\"hex\":\"abcd\"}", "missing or invalid addr"},
      {"{\"addr\":\"0x8010\\q000\",\"hex\":\"abcd\"}", "missing or invalid addr"},
      {"{\"addr\":0123,\"hex\":\"abcd\"}", "bad addr"},
      {"{\"addr\":4294967296,\"hex\":\"abcd\"}", "bad addr"},
      {"{\"addr\":12x,\"hex\":\"abcd\"}", "bad addr"},
      {"{\"addr\":\"0x\",\"hex\":\"abcd\"}", "bad addr"},
      {"{\"addr\":\"0x180100000\",\"hex\":\"abcd\"}", "bad addr"},
      {"{\"addr\":\"8010g000\",\"hex\":\"abcd\"}", "bad addr"},
      {"{\"addr\":\"0x80100000\",\"hex\":\"abc\"}", "hex must contain 1 to 1024 complete bytes"},
      {"{\"addr\":\"0x80100000\",\"hex\":\"\"}", "hex must contain 1 to 1024 complete bytes"},
      {"{\"addr\":\"0x80100000\",\"hex\":\"" + kilobyte + "aa\"}", "hex must contain 1 to 1024 complete bytes"},
      {"{\"addr\":\"0x1F800000\",\"hex\":\"abcd\"}", "write outside contiguous main RAM"},
      {"{\"addr\":\"0x801FFFFF\",\"hex\":\"abcd\"}", "write outside contiguous main RAM"},
      {"{\"addr\":\"0x80100000\",\"hex\":\"abzz\"}", "bad hex"},
  };
  // One snapshot covers all the cases. In "abzz" the first byte is valid, so a writer that stored
  // bytes before checking all the digits would be caught by the comparison at the end.
  const std::vector<uint8_t> before = ram();
  for (const auto& c : cases) {
    // Null means the write was accepted; the placeholder text makes such a case fail with a
    // readable message.
    const char* error = debug_bulk_write(c.request.c_str());
    EXPECT_STREQ(error ? error : "(none)", c.error) << c.request;
  }
  EXPECT_TRUE(ram() == before) << "a refused bulk write changed RAM";
}

TEST_F(DebugBulkWrite, WritesTable) {
  // Exactly 1024 bytes of 0xEE, the upper limit, which must be accepted.
  const std::string kilobyte(2048, 'e');
  const struct {
    std::string request;
    // Offset from the start of RAM. Quoted addresses are hex even without a prefix, so "00100010"
    // is 0x100010, while bare numbers are decimal: 2149548032 is 0x801F8000, offset 0x1F8000.
    uint32_t offset;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"{\"addr\":\"0x80100000\",\"hex\":\"A1b2\"}", 0x100000, {0xA1, 0xB2}},
      {"{\"addr\" :\r\n\"00100010\", \"hex\": \"ff\"}", 0x100010, {0xFF}},
      {"{\"hex\":\"0102\",\"addr\":0,\"x\":1}", 0, {1, 2}},
      {"{\"hex\":\"33\",\"addr\":2149548032}", 0x1F8000, {0x33}},
      {"{\"addr\":\"0x801000\\u0032\\u0030\",\"hex\":\"\\u0061b\"}", 0x100020, {0xAB}},  // escapes decoded
      {"{\"addr\":\"0x801FFFFE\",\"hex\":\"abcd\"}", 0x1FFFFE, {0xAB, 0xCD}},
      {"{\"addr\":\"0x80100400\",\"hex\":\"" + kilobyte + "\"}", 0x100400, std::vector<uint8_t>(1024, 0xEE)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(debug_bulk_write(c.request.c_str()), nullptr) << c.request;
    EXPECT_EQ(0, std::memcmp(memory_get_ram_ptr() + c.offset, c.bytes.data(), c.bytes.size())) << c.request;
  }
}

TEST(DebugOutputFolder, PathsStayInside) {
  namespace fs = std::filesystem;
  const TvTempDir tmp("tv_debug_out");
  const fs::path root = tmp.path();
  fs::create_directory(root / "out");
  // The link lies inside the folder but leads out of it, so "escape/x" is caught only if links are
  // followed; comparing path text would accept it.
  fs::create_directory_symlink("/tmp", root / "out" / "escape");
  debug_server_set_output_dir((root / "out").c_str());
  const char* kOutside = "path outside the debug output folder";
  const char* kControl = "path holds a control character";
  // Paths are judged after dots are resolved: "a/./b/../c.json" stays inside as a/c.json, while
  // "shots/../../x" climbs out. The empty path and "." name the folder itself and are refused.
  // Bytes above 0x7F are not control characters, so the accented name passes.
  const struct {
    const char* path;
    const char* error;  // null: accepted
  } cases[] = {
      {"../x", kOutside},       {"/etc/x", kOutside},     {"escape/x", kOutside}, {"shots/../../x", kOutside},
      {"", kOutside},           {"shots/x.png", nullptr}, {"a/./b/../c.json", nullptr}, {".", kOutside},
      {"a\x01b.png", kControl}, {"line\nfeed", kControl}, {"tab\t.png", kControl}, {"del\x7F", kControl},
      {"caf\xC3\xA9.png", nullptr},
  };
  for (const auto& c : cases) {
    std::string resolved, error;
    EXPECT_EQ(debug_output_resolve(c.path, &resolved, &error), c.error == nullptr) << c.path;
    if (c.error) {
      EXPECT_EQ(error, c.error) << c.path;
    }
  }
  std::string error;
  // Nothing has created "shots" yet, so the write must make the folder as well as the file.
  ASSERT_TRUE(debug_output_write_file("shots/x.png", "png!", 4, &error)) << error;
  std::ifstream in(root / "out" / "shots" / "x.png");
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(body, "png!");
  // Writing applies the same check as resolving, so the link is no way out here either.
  EXPECT_FALSE(debug_output_write_file("escape/y", "x", 1, &error));
  std::string resolved;
  // An absolute path is accepted when it lies inside the folder, unlike /etc/x above. The expected
  // value uses the canonical root because the temporary path may itself contain links.
  ASSERT_TRUE(debug_output_resolve((root / "out" / "abs.txt").c_str(), &resolved, &error));
  EXPECT_EQ(resolved, (fs::canonical(root) / "out" / "abs.txt").string());
  debug_server_set_output_dir(nullptr);
}

// A file that was there before the server wrote it is never replaced, whatever its name; one the
// server wrote in this run may be written again. The folder is made when first used.
TEST(DebugOutputFolder, NeverReplacesAFileItDidNotWrite) {
  namespace fs = std::filesystem;
  const TvTempDir tmp("tv_debug_own");
  // Neither "data" nor "debug" exists yet, so the first write has to create both levels.
  const fs::path out = tmp.path() / "data" / "debug";
  debug_server_set_output_dir(out.c_str());
  std::string error;
  ASSERT_TRUE(debug_output_write_file("shot.png", "one", 3, &error)) << error;
  // The same name is allowed again because the server wrote it. Reading back exactly "two" shows
  // that the content was replaced, not appended to.
  EXPECT_TRUE(debug_output_write_file("shot.png", "two", 3, &error)) << error;
  const auto body = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  EXPECT_EQ(body(out / "shot.png"), "two");
  {
    // Written directly, not through the server, so it counts as a file the server does not own.
    // The enclosing block closes the stream, which puts the bytes on disk before the checks.
    std::ofstream card(out / "card1.mcd", std::ios::binary);
    card << "MC";
  }
  fs::create_directory(out / "folder");
  // The second path resolves to card1.mcd, so ownership must be checked on the resolved path and
  // not on the text of the request.
  const struct {
    const char* path;
    const char* error;
  } refused[] = {
      {"card1.mcd", "file exists and is not one the debug server wrote in this run"},
      {"./sub/../card1.mcd", "file exists and is not one the debug server wrote in this run"},
      {"folder", "path names a folder"},
  };
  for (const auto& c : refused) {
    EXPECT_FALSE(debug_output_write_file(c.path, "PNG", 3, &error)) << c.path;
    EXPECT_EQ(error, c.error) << c.path;
    // Asking for a target must refuse the same paths without attempting a write; the resolved path
    // is not wanted here, hence the null.
    EXPECT_FALSE(debug_output_target(c.path, nullptr, &error)) << c.path;
  }
  // The old content must survive the refused attempts, which rules out opening the file for
  // writing, and so truncating it, before the check.
  EXPECT_EQ(body(out / "card1.mcd"), "MC");
  debug_server_set_output_dir(nullptr);
}

}  // namespace
