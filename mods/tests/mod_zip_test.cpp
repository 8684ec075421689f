// The DEFLATE decoder against zlib, and the ZIP installer: archives accepted, archives refused with
// their exact messages and nothing left behind.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "mods/mod_packages.h"
#include "mods/mod_zip.h"
#include "mods/tests/mod_manifest_fixture.h"
#include "mods/tests/zip_writer.h"
#include "testing/temp_dir.h"

using namespace TessivaneV4;
using namespace mod_test;
namespace fs = std::filesystem;

namespace {

// These tests run the DEFLATE decoder and the package installer on data built in memory and
// compare the results with exact bytes, messages and folder contents. The decoder tests take
// streams from zlib or from hand-written bytes and pass the decoder the size that the output must
// have. The installer tests share a fixture that writes an archive to a temporary folder, hands it
// to a package manager and folds the result into one string. Refusals are then checked on disk and
// in the catalogue as well, because a right message alone would not show that the folders were
// left as they were.
std::string random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  // The standard fixes the sequence of mt19937, so a seed gives the same bytes on every run; the
  // cast keeps the low eight bits of each number.
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Text-like data: words from a small vocabulary, so that both literals and copies occur.
std::string words(size_t n, uint32_t seed) {
  static const char* kWords[] = {"mod ", "package ", "feature ", "option\n", "the ", "disc ", "0123 ", "zz"};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) s += kWords[rng() % 8];
  // The loop stops at or past n, so the last word may be cut to give exactly n bytes.
  s.resize(n);
  return s;
}

TEST(ModInflate, MatchesZlibAndHoldsToTheDeclaredSize) {
  const struct {
    const char* name;
    // Two inputs, of 70000 and 90000 bytes, are longer than the 65535 bytes a stored block can
    // hold, so at level 0 they need several blocks.
    std::string data;
  } inputs[] = {{"empty", ""},
                {"one byte", "x"},
                {"zeros (distance-one copies)", std::string(70000, '\0')},
                {"abc repeated (overlapping copies)", [] {
                   std::string s;
                   while (s.size() < 50000) s += "abc";
                   // The text grows three bytes at a time and ends at 50001 bytes. A copy at
                   // distance 3 that is longer than 3 bytes reads bytes the same copy has just
                   // written, so it has to go byte by byte.
                   return s;
                 }()},
                {"random", random_bytes(40000, 1)},
                {"text", words(90000, 2)}};
  const struct {
    int strategy;
    const char* name;
  } strategies[] = {{Z_DEFAULT_STRATEGY, "dynamic"}, {Z_FIXED, "fixed"}, {Z_HUFFMAN_ONLY, "literals"}, {Z_RLE, "runs"}};
  // Six inputs, ten levels and four strategies give 240 streams, each decoded at its true size and
  // at sizes next to it.
  for (const auto& in : inputs)
    for (int level = 0; level <= 9; ++level)
      for (const auto& s : strategies) {
        SCOPED_TRACE(std::string(in.name) + " level " + std::to_string(level) + " " + s.name);
        // Raw means bare DEFLATE blocks, without the zlib header and checksum.
        const std::vector<uint8_t> z = zlib_deflate_raw(in.data, level, s.strategy);
        std::vector<uint8_t> out;
        // A failed ASSERT ends the whole test here, since the checks below mean little once the
        // plain round trip is wrong.
        ASSERT_TRUE(inflate_deflate(z.data(), z.size(), in.data.size(), &out));
        ASSERT_EQ(std::string(out.begin(), out.end()), in.data);
        EXPECT_FALSE(inflate_deflate(z.data(), z.size(), in.data.size() + 1, &out)) << "one byte short of the size";
        // For empty data, size() - 1 would wrap round to the largest size_t.
        if (!in.data.empty()) {
          EXPECT_FALSE(inflate_deflate(z.data(), z.size(), in.data.size() - 1, &out)) << "one byte past the size";
        }
        // The cuts are tried on one stream per input, at level 6 with the default strategy. The
        // step of 1 + size / 97 keeps them to 97 at most: a 5000-byte stream is cut every 52
        // bytes, from 0 to 4992.
        if (level != 6 || s.strategy != Z_DEFAULT_STRATEGY) continue;
        // Truncated streams give the same bytes or nothing, never something else.
        for (size_t cut = 0; cut < z.size(); cut += 1 + z.size() / 97) {
          const bool ok = inflate_deflate(z.data(), cut, in.data.size(), &out);
          EXPECT_TRUE(!ok || std::string(out.begin(), out.end()) == in.data);
        }
      }
}

// DEFLATE carries no checksum, so a flipped bit may merely turn one literal into another and still
// decode. The test therefore does not compare the bytes; it requires the exact size on success and
// no more than that size on failure.
TEST(ModInflate, CorruptStreamsNeverPassTheDeclaredSize) {
  const std::string data = words(20000, 3);
  const std::vector<uint8_t> z = zlib_deflate_raw(data, 9, Z_DEFAULT_STRATEGY);
  std::mt19937 rng(87);
  for (int i = 0; i < 400; ++i) {
    std::vector<uint8_t> bad = z;
    // One to three bits are flipped. Two flips can hit the same bit and cancel out, another reason
    // why success is allowed.
    for (int flips = 1 + static_cast<int>(rng() % 3); flips > 0; --flips) bad[rng() % bad.size()] ^= 1u << (rng() % 8);
    std::vector<uint8_t> out;
    if (inflate_deflate(bad.data(), bad.size(), data.size(), &out)) {
      EXPECT_EQ(out.size(), data.size());
    }
    // This holds after a refusal too: output written before the error was found must not exceed
    // the declared size.
    EXPECT_LE(out.size(), data.size());
  }
}

TEST(ModInflate, HandMadeStreams) {
  std::vector<uint8_t> out;
  const struct {
    const char* name;
    // Bits are read from the low end: in 0x01 the first bit marks the last block and the next two,
    // 00, mean stored. Then come the length 3 and its complement 0xFFFC, both low byte first. 0x07
    // gives type 3, which DEFLATE reserves; 0x03 0x00 is a fixed block whose seven zero bits are
    // the end code.
    std::vector<uint8_t> stream;
    // The size is 0 both for the accepted end-only block and for the refused empty input, so
    // having no output due does not replace a proper final block.
    size_t expected;
    bool ok;
  } cases[] = {
      {"stored block", {0x01, 0x03, 0x00, 0xFC, 0xFF, 'a', 'b', 'c'}, 3, true},
      {"stored NLEN wrong", {0x01, 0x03, 0x00, 0xFC, 0xFE, 'a', 'b', 'c'}, 3, false},
      {"stored data cut", {0x01, 0x03, 0x00, 0xFC, 0xFF, 'a', 'b'}, 3, false},
      {"block type 3", {0x07}, 0, false},
      {"fixed block, end only", {0x03, 0x00}, 0, true},
      {"no input", {}, 0, false},
  };
  for (const auto& c : cases) EXPECT_EQ(inflate_deflate(c.stream.data(), c.stream.size(), c.expected, &out), c.ok) << c.name;
  // A stream made against a preset dictionary copies from before its own first byte.
  z_stream z{};
  // Negative window bits ask zlib for a raw stream, here with a 32 KB window.
  deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  const std::string text = "hello mod packages";
  // The dictionary has to be set before the first deflate call. It equals the text, so zlib can
  // write a copy from 18 bytes back at a point where the decoder has put out fewer than 18 bytes.
  deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()));
  std::vector<uint8_t> stream(256);
  // next_in is a non-const pointer by default, though deflate does not write through it.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = stream.data();
  z.avail_out = static_cast<uInt>(stream.size());
  // A single call finishes the stream, as 256 bytes are ample for 18 bytes of input.
  deflate(&z, Z_FINISH);
  stream.resize(z.total_out);
  deflateEnd(&z);
  EXPECT_FALSE(inflate_deflate(stream.data(), stream.size(), text.size(), &out)) << "distance past the output";

  DeflateHuffman code;
  EXPECT_FALSE(build_huffman({0, 0, 0}, &code)) << "no code at all";
  // Only two codes of one bit exist, so three symbols cannot share them.
  EXPECT_FALSE(build_huffman({1, 1, 1}, &code)) << "over-subscribed";
  EXPECT_FALSE(build_huffman({16}, &code)) << "length above 15";
  // Lengths 1 and 2 use 1/2 + 1/4 of the code space and leave a quarter without a symbol.
  EXPECT_TRUE(build_huffman({1, 0, 2}, &code)) << "incomplete is accepted";
  // Symbol 1 has length 0, meaning no code, so it is absent from the table.
  EXPECT_EQ(code.symbols, (std::vector<uint16_t>{0, 2}));
}

std::string manifest(const std::string& version = "1.0.0", const std::string& channel = "stable") {
  return "format_version = 6\nid = \"demo.pack\"\nversion = \"" + version +
         "\"\nname = \"Demo\"\n[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"main\"\nname = \"Main\"\nchannel = \"" +
         channel + "\"\n";
}

// GoogleTest builds a new fixture for each test, so every test starts with its own folder and
// manager. The archive is written beside root, not in it, and so does not count as something left
// behind.
class ModInstall : public ::testing::Test {
 protected:
  TvTempDir dir{"mod_install"};
  fs::path root() const { return dir.path() / "root"; }
  // Its initialiser reads dir, so it must stay declared after dir.
  ModPackageManager manager{dir.path() / "root"};

  std::string install(const std::vector<uint8_t>& archive, bool* ok = nullptr) {
    const fs::path file = dir.path() / "pack.vizove";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the manager opens it.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(archive.data()),
                                                static_cast<std::streamsize>(archive.size()));
    std::string id, version, error;
    const bool done = manager.install_archive(file, &id, &version, &error);
    if (ok) *ok = done;
    // Success and refusal both come back as text, so one comparison covers the outcome and its
    // details.
    return done ? "installed " + id + " " + version : error;
  }
  // Nothing installed, no staging folder left, nothing catalogued.
  void expect_nothing_left() {
    std::error_code ec;
    // A folder that was never created is as good as an empty one.
    EXPECT_TRUE(!fs::exists(root() / "installed") || fs::is_empty(root() / "installed"));
    EXPECT_TRUE(!fs::exists(root() / ".staging") || fs::is_empty(root() / ".staging"));
    EXPECT_TRUE(manager.catalog.empty());
  }
};

TEST_F(ModInstall, RefusedArchivesLeaveNothing) {
  const ZipMember m{"manifest.toml", manifest()};
  // A valid manifest goes first, so the added member is what gets the archive refused.
  const auto with = [&](ZipMember extra) { return make_zip({m, extra}); };
  ZipMember big_a{"a.bin", "x", 0}, big_b{"b.bin", "y", 0};
  big_a.uncompressed_size = 0x08000000;
  // The manifest, 0x08000000 and this value add up to 0x10000001, one byte over 256 MiB, whatever
  // the manifest's length. The members hold one byte each; only their declared sizes are large.
  big_b.uncompressed_size = 0x08000000 - static_cast<uint32_t>(m.data.size()) + 1;
  ZipMember bad_crc{"data.bin", words(5000, 4)};
  bad_crc.crc = 1234;
  ZipMember long_stream{"data.bin", words(5000, 5)};
  long_stream.uncompressed_size = 4999;
  ZipMember short_stream{"data.bin", words(5000, 5)};
  // The same 5000 bytes are declared as 4999 above and as 5001 here, so the decoder's size check
  // is met from both sides.
  short_stream.uncompressed_size = 5001;
  ZipMember stored_mismatch{"data.bin", "stored", 0};
  stored_mismatch.uncompressed_size = 5;
  ZipMember bzip2{"data.bin", "raw", 12};
  ZipMember encrypted{"data.bin", "secret"};
  // Bit 0 of the flags marks an encrypted entry; the flag alone is enough for the refusal.
  encrypted.flags = 1;
  std::vector<uint8_t> after_comment = make_zip({m}, {65535, 1});
  ZipMember link{"notes/link", "/etc/passwd", 0};
  // The upper 16 bits hold the Unix mode, and 0120000 is the file type of a symbolic link.
  link.external_attributes = 0120777u << 16;
  std::vector<uint8_t> bad_local = with({"data.bin", "abc", 0});
  // Counted from the end, the end record takes 22 bytes and the last central header 46 plus the 8
  // letters of data.bin; the offset field starts 42 bytes into that header. A member name of
  // another length needs another number here.
  bad_local[bad_local.size() - 22 - 46 - 8 + 42] = 0xF0;  // the last member's local header offset
  // A mebibyte of zeros deflates to about a kilobyte, far beyond the ratio of 200.
  ZipMember bomb{"zeros.bin", std::string(1 << 20, '\0')};
  const struct {
    const char* name;
    std::vector<uint8_t> archive;
    // The text pins the order of the steps too: ..\evil is reported as ../evil, so backslashes are
    // turned before the path is checked. An empty message stands for a manifest error whose
    // wording is left open.
    std::string message;
  } cases[] = {
      {"parent", with({"../evil", "x"}), "unsafe ZIP path: ../evil"},
      {"root", with({"/etc/x", "x"}), "unsafe ZIP path: /etc/x"},
      {"drive", with({"C:/x", "x"}), "unsafe ZIP path: C:/x"},
      {"dot element", with({"a/.", "x"}), "unsafe ZIP path: a/."},
      {"dot", with({".", "x"}), "unsafe ZIP path: ."},
      {"513 bytes", with({std::string(513, 'n'), "x"}), "unsafe ZIP path: " + std::string(513, 'n')},
      {"backslash parent", with({"..\\evil", "x"}), "unsafe ZIP path: ../evil"},
      {"symbolic link", with(link), "ZIP entry is a symbolic link: notes/link"},
      {"repeated name", make_zip({m, {"a.bin", "x"}, {"a.bin", "y"}}), "ZIP entry name repeats another (or differs only in case): a.bin"},
      {"case-only name", make_zip({m, {"dir/", ""}, {"DIR/a", "y"}, {"Dir", "z"}}),
       "ZIP entry name repeats another (or differs only in case): Dir"},
      {"manifest twice", with({"Manifest.TOML", "x"}), "ZIP entry name repeats another (or differs only in case): Manifest.TOML"},
      {"local header outside", bad_local, "ZIP local entry is invalid: data.bin"},
      {"expands 1000 times", with(bomb), "ZIP entry expands more than 200 times: zeros.bin"},
      {"method 12", with(bzip2), "ZIP compression method is not supported"},
      {"encrypted", with(encrypted), "encrypted ZIP entries are not supported"},
      {"expanded limit plus one", make_zip({m, big_a, big_b}), "expanded archive exceeds the size limit"},
      {"wrong CRC", with(bad_crc), "ZIP entry checksum failed: data.bin"},
      {"stream a byte long", with(long_stream), "cannot inflate ZIP entry: data.bin"},
      {"stream a byte short", with(short_stream), "cannot inflate ZIP entry: data.bin"},
      {"stored size mismatch", with(stored_mismatch), "stored ZIP entry has inconsistent size"},
      {"22 bytes", make_zip({}), "manifest.toml must be at the archive's root"},
      {"short of an end record", std::vector<uint8_t>(21, 0), "not a ZIP archive"},
      {"a byte past the longest comment", after_comment, "ZIP end record is missing"},
      {"manifest in a folder", make_zip({{"mod/manifest.toml", manifest()}}),
       "manifest.toml must be at the archive's root, not in mod/: archive that folder's contents"},
      {"manifest two folders down", make_zip({{"a/b/manifest.toml", manifest()}}),
       "manifest.toml must be at the archive's root"},
      {"version naming folders", make_zip({{"manifest.toml", manifest("1.0.0-x/../../y")}}),
       "package version is not a safe folder name"},
      {"version with a control byte", make_zip({{"manifest.toml", manifest("1.0.0-a\\u0001b")}}),
       "package version is not a safe folder name"},
      {"developer only", make_zip({{"manifest.toml", manifest("1.0.0", "developer")}}),
       "this package contains only developer-channel features, which are not available in this build"},
      {"manifest refused", make_zip({{"manifest.toml", "format_version = 99\n"}}), ""},
      {"manifest nesting 10,000 arrays", make_zip({{"manifest.toml", "a = " + std::string(10000, '[')}}), ""},
  };
  // All cases share one manager and one root, so the check after each also keeps a leftover from
  // being blamed on a later case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from true shows that the false came from install.
    bool ok = true;
    const std::string answer = install(c.archive, &ok);
    EXPECT_FALSE(ok);
    if (!c.message.empty()) {
      EXPECT_EQ(answer, c.message);
    } else {
      // Here it is enough that the answer names the manifest as the place of the error.
      EXPECT_NE(answer.find("manifest.toml:"), std::string::npos) << answer;
    }
    expect_nothing_left();
  }
}

TEST_F(ModInstall, InstallsAsPlainFilesAtTheirNormalNames) {
  ZipMember file{"notes/link", "/etc/passwd", 0};
  file.external_attributes = 0100777u << 16;  // a plain file whose mode is not kept
  ZipMember empty{"empty.bin", "", 0};
  const std::vector<uint8_t> archive =
      make_zip({{"manifest.toml", manifest()}, {"sub\\file.bin", "sub"}, {"a/../b.bin", "b"}, {"dir/", ""}, file, empty},
               {65535, 0});
  EXPECT_EQ(install(archive), "installed demo.pack 1.0.0");
  const fs::path target = root() / "installed" / "demo.pack" / "1.0.0";
  EXPECT_TRUE(fs::is_regular_file(target / "sub" / "file.bin"));
  EXPECT_TRUE(fs::is_regular_file(target / "b.bin"));
  // a/../b.bin is reduced to b.bin before anything is written, so no folder a appears.
  EXPECT_FALSE(fs::exists(target / "a"));
  EXPECT_TRUE(fs::is_directory(target / "dir"));
  // symlink_status does not follow links, so a link at this name would fail the check.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target / "notes" / "link")));
  // The file holds the 11 characters of /etc/passwd as plain content.
  EXPECT_EQ(fs::file_size(target / "notes" / "link"), 11u);
  EXPECT_EQ(fs::file_size(target / "empty.bin"), 0u);
  // The entry is there without a scan: installing adds it to the catalogue.
  const ModPackage& p = manager.catalog.at("demo.pack").at("1.0.0");
  EXPECT_EQ(p.origin, ModPackageOrigin::installed);
  EXPECT_EQ(p.path, target);
  EXPECT_TRUE(fs::is_empty(root() / ".staging"));

  // The second attempt is refused and must clear its staging folder as well.
  EXPECT_EQ(install(archive), "package version is already installed");
  EXPECT_TRUE(fs::is_empty(root() / ".staging"));
}

TEST_F(ModInstall, ExpandedSizeExactlyAtTheLimitPassesTheReader) {
  const ZipMember m{"manifest.toml", manifest()};
  ZipMember a{"a.bin", "x", 0}, b{"b.bin", "y", 0};
  a.uncompressed_size = 0x08000000;
  // The declared sizes now add up to exactly 0x10000000, one byte less than in the refused case,
  // so the error comes from the later check of a single member.
  b.uncompressed_size = 0x08000000 - static_cast<uint32_t>(m.data.size());
  // The sizes pass; the member itself then fails on its own.
  EXPECT_EQ(install(make_zip({m, a, b})), "stored ZIP entry has inconsistent size");
  expect_nothing_left();
}

TEST_F(ModInstall, LeftoverStagingBlocksTheSameArchive) {
  const std::vector<uint8_t> archive = make_zip({{"manifest.toml", manifest()}});
  // The staging folder is named after the archive's CRC-32 in decimal, so the same bytes always
  // lead to the same path.
  const fs::path staging = root() / ".staging" / ("install-" + std::to_string(crc32_compute(archive.data(), archive.size())));
  fs::create_directories(staging);
  EXPECT_EQ(install(archive), "install staging path already exists; remove " + staging.string());
  EXPECT_TRUE(fs::exists(staging)) << "nothing is deleted";
  // fs::remove deletes a folder only when it is empty, as this one is.
  fs::remove(staging);
  EXPECT_EQ(install(archive), "installed demo.pack 1.0.0");
}

TEST_F(ModInstall, DeveloperFeaturesStayWhenAllowed) {
  // The same manifest is refused in the table above, where this flag keeps its default.
  manager.allow_developer_features = true;
  EXPECT_EQ(install(make_zip({{"manifest.toml", manifest("1.0.0", "developer")}})), "installed demo.pack 1.0.0");
}

// With a user folder of its own (the program's --data-dir), an archive is installed there, the
// program's own installed/ stays untouched and both are catalogued, the user's version winning.
TEST_F(ModInstall, AUserFolderTakesTheInstallsAndTheProgramsStayOffered) {
  const fs::path user = dir.path() / "data" / "mods";
  // This setting is static and outlives the fixture; left in place, it would redirect the installs
  // of later tests.
  ModPackageManager::set_user_state_dir(user);
  struct Reset {
    // A destructor does the reset so that it also happens when an ASSERT returns early.
    ~Reset() { ModPackageManager::set_user_state_dir({}); }
  } reset;
  write_text(root() / "installed" / "demo.pack" / "0.9.0" / "manifest.toml", manifest("0.9.0"));
  write_text(root() / "installed" / "demo.pack" / "1.0.0" / "manifest.toml", manifest("1.0.0"));
  // The program's folder already has 1.0.0, yet this is not refused as already installed.
  EXPECT_EQ(install(make_zip({{"manifest.toml", manifest("1.0.0")}})), "installed demo.pack 1.0.0");
  EXPECT_TRUE(fs::is_regular_file(user / "installed" / "demo.pack" / "1.0.0" / "manifest.toml"));
  EXPECT_TRUE(!fs::exists(root() / ".staging"));
  std::string error;
  ASSERT_TRUE(manager.scan(&error)) << error;
  // Two versions are expected from three folders, because 1.0.0 exists in both places and is
  // listed once.
  const auto& versions = manager.catalog.at("demo.pack");
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(versions.at("0.9.0").path, root() / "installed" / "demo.pack" / "0.9.0");
  EXPECT_EQ(versions.at("1.0.0").path, user / "installed" / "demo.pack" / "1.0.0");
  // Removal deletes the user's copy and leaves the program's 1.0.0 on disk.
  ASSERT_TRUE(manager.remove_version("demo.pack", "1.0.0", &error)) << error;
  EXPECT_FALSE(fs::exists(user / "installed" / "demo.pack" / "1.0.0"));
  EXPECT_TRUE(fs::exists(root() / "installed" / "demo.pack" / "1.0.0"));
}

}  // namespace
