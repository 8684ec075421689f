/*
 * Checks cue sheet parsing by writing small sheets into a temporary folder and comparing the
 * parsed files, tracks and problem messages with expected values. Table rows cover the grammar,
 * and separate tests cover refused lines, missing files, name resolution and extension matching.
 * Times are expected as frame counts at 75 frames a second, and a track refers to its data by
 * position in the sheet's file list. That position matters even for refused FILE lines, which keep
 * their slot in the list.
 */
#include "disc/cue_sheet.h"

#include <gtest/gtest.h>

#include "disc/tests/disc_test_util.h"

using namespace TessivaneV4;
using disc_test::TempDir;

namespace {

// Expected values for one parsed track. The indexes and gaps are in frames, so a gap of 00:02:00
// is written as 150. When has_index0 is false, index0 is expected to be 0, which keeps it distinct
// from a real INDEX 00 at 00:00:00.
struct TrackRow {
  int number;
  bool audio;
  uint64_t file_index;
  uint32_t index1, index0;
  bool has_index0;
  uint32_t pregap, postgap, sector_size;
};

// One sheet and what it should parse to. The binary list runs parallel to file_names and must have
// the same length, because the test indexes both with one counter.
struct CueCase {
  const char* name;
  const char* text;
  std::vector<std::string> file_names;
  std::vector<bool> binary;
  std::vector<TrackRow> tracks;
};

// Compares all nine fields at once, so a failed check reports only true or false. That is why the
// table test adds the row number to its message.
bool operator==(const CueTrackRef& a, const TrackRow& b) {
  return a.number == b.number && a.audio == b.audio && a.file_index == b.file_index && a.index1 == b.index1 &&
         a.index0 == b.index0 && a.has_index0 == b.has_index0 && a.pregap == b.pregap && a.postgap == b.postgap &&
         a.sector_size == b.sector_size;
}

// INDEX 01 is what commits a pending track. In the three-track case 10:02:00 becomes (10 * 60 + 2)
// * 75 = 45150. In the uncommitted case only track 2 survives, at frame 75: its second INDEX 01
// and the late PREGAP change nothing, while a POSTGAP after INDEX 01 does count in the three-track
// case. A data type with no size or an unknown one, such as MODE1 or MODE1/1234, gives sector size
// 0, yet the track is kept.
const CueCase kCueCases[] = {
    {"two files, pregap by INDEX 00",
     "FILE \"Game (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
     "FILE \"Game (Track 2).bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n",
     {"Game (Track 1).bin", "Game (Track 2).bin"},
     {true, true},
     {{1, false, 0, 0, 0, false, 0, 0, 2352}, {2, true, 1, 150, 0, true, 0, 0, 2352}}},
    {"one file, three tracks, PREGAP and POSTGAP, comments, CRLF and odd spacing",
     "REM COMMENT \"x\"\r\nCATALOG 0000000000000\r\nfile game.bin binary\r\n\t track 1 mode1/2048\r\n  INDEX   01   00:00:00\r\n"
     "TRACK 2 AUDIO\r\nFLAGS DCP\r\n PREGAP 00:02:00\r\n INDEX 01 10:02:00\r\n"
     "  TRACK 03 AUDIO\r\n  INDEX 0 12:00:00\r\n  INDEX 1 12:02:00\r\n  POSTGAP 00:02:00\r\n",
     {"game.bin"},
     {true},
     {{1, false, 0, 0, 0, false, 0, 0, 2048},
      {2, true, 0, 45150, 0, false, 150, 0, 2352},
      {3, true, 0, 54150, 54000, true, 0, 150, 2352}}},
    {"track types declare their sector size",
     "FILE a.bin BINARY\nTRACK 1 MODE2/2336\nINDEX 01 00:00:00\nTRACK 2 MODE1\nINDEX 01 00:00:10\n"
     "TRACK 3 MODE2/2352\nINDEX 01 00:00:20\nTRACK 4 MODE1/1234\nINDEX 01 00:00:30\n",
     {"a.bin"},
     {true},
     {{1, false, 0, 0, 0, false, 0, 0, 2336},
      {2, false, 0, 10, 0, false, 0, 0, 0},
      {3, false, 0, 20, 0, false, 0, 0, 2352},
      {4, false, 0, 30, 0, false, 0, 0, 0}}},
    {"uncommitted tracks: no INDEX 01, number 0, INDEX before any FILE",
     "TRACK 1 MODE1/2048\nINDEX 01 00:00:00\nFILE a.bin BINARY\nTRACK 1 MODE1/2048\nINDEX 00 00:00:00\n"
     "TRACK 00 AUDIO\nINDEX 01 00:00:00\nTRACK 2 AUDIO\nINDEX 01 00:01:00\nINDEX 01 00:05:00\nPREGAP 00:01:00\n",
     {"a.bin"},
     {true},
     {{2, true, 0, 75, 0, false, 0, 0, 2352}}},
    {"POSTGAP before INDEX 01 is ignored; FILE clears the pending track",
     "FILE a.bin BINARY\nTRACK 1 MODE1/2048\nPOSTGAP 00:02:00\nINDEX 01 00:00:00\n"
     "TRACK 2 AUDIO\nFILE b.bin BINARY\nINDEX 01 00:00:00\n",
     {"a.bin", "b.bin"},
     {true, true},
     {{1, false, 0, 0, 0, false, 0, 0, 2048}}},
    {"quoted names keep blanks; empty or unclosed quotes add no file; WAVE is not binary",
     "FILE \"My Game (Disc 1).bin\" BINARY\nFILE \"\" BINARY\nFILE \"open.bin BINARY\nFILE track.wav WAVE\n"
     "FILE x.bin\n",
     {"My Game (Disc 1).bin", "track.wav", "x.bin"},
     {true, false, false},
     {}},
    {"a TITLE mentioning FILE is not a FILE line and keeps the pending track",
     "FILE a.bin BINARY\nTRACK 1 MODE2/2352\nTITLE \"FILE of doom\"\nINDEX 01 00:00:00\n",
     {"a.bin"},
     {true},
     {{1, false, 0, 0, 0, false, 0, 0, 2352}}},
};

TEST(CueSheet, ParsesTable) {
  for (const CueCase& c : kCueCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    disc_test::write_text(dir.file("s.cue"), c.text);
    const CueSheet sheet = parse_cue_sheet(dir.file("s.cue"));
    // The sheet counts as ok although none of its data files exist; ok is about the sheet itself,
    // and exists is tracked for each file.
    ASSERT_TRUE(sheet.ok);
    // A fatal check, because the loop below indexes sheet.files by the expected count and would
    // read past the end if fewer were parsed.
    ASSERT_EQ(sheet.files.size(), c.file_names.size());
    for (size_t i = 0; i < c.file_names.size(); i++) {
      EXPECT_EQ(sheet.files[i].name, c.file_names[i]);
      EXPECT_EQ(sheet.files[i].is_binary, c.binary[i]);
      // The path is the sheet's folder joined with the name as written, even when nothing is found
      // there.
      EXPECT_EQ(sheet.files[i].path, dir.path() / c.file_names[i]);
      EXPECT_FALSE(sheet.files[i].exists);
    }
    ASSERT_EQ(sheet.tracks.size(), c.tracks.size());
    for (size_t i = 0; i < c.tracks.size(); i++) EXPECT_TRUE(sheet.tracks[i] == c.tracks[i]) << "track row " << i;
  }
}

// Lines that would point outside the sheet's folder or before the disc's start are refused and named.
TEST(CueSheet, RefusedLinesAreNamedAndNeverUsed) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "sub");
  // The file ../a.bin really exists next to the sub folder, so its exists flag can be false only
  // because the name was refused, not because the file is absent.
  disc_test::write_text(dir.file("a.bin"), "x");
  disc_test::write_text(dir.file("sub/s.cue"),
                        "FILE \"../a.bin\" BINARY\nFILE \"..\\..\\..\\etc\\passwd\" BINARY\n"
                        "FILE ok.bin BINARY\nTRACK 1 MODE2/2352\nINDEX 01 -1:00:00\nINDEX 01 00:60:00\n"
                        "TRACK 2 AUDIO\nPREGAP 00:00:75\nINDEX 00 00:-2:00\nINDEX 01 99:59:74\nPOSTGAP 100:00:00\n");
  const CueSheet sheet = parse_cue_sheet(dir.file("sub/s.cue"));
  ASSERT_EQ(sheet.files.size(), 3u);
  // The two refused FILE lines still take slots 0 and 1, with an empty path. The accepted ok.bin
  // therefore lands in slot 2, which is the file index expected for the track below.
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(sheet.files[i].path.empty()) << i;
    EXPECT_FALSE(sheet.files[i].exists) << i;
  }
  // Track 1 has two INDEX 01 lines and both are refused, so it is never committed. Track 2 has one
  // valid INDEX 01 and is the only track left.
  ASSERT_EQ(sheet.tracks.size(), 1u);
  // 99:59:74 is the largest position accepted here: 99 * 4500 + 59 * 75 + 74 = 449999 frames. The
  // refused PREGAP, INDEX 00 and POSTGAP leave their fields at 0 and has_index0 false.
  EXPECT_TRUE(sheet.tracks[0] == (TrackRow{2, true, 2, 99 * 4500 + 59 * 75 + 74, 0, false, 0, 0, 2352}));
  // Messages come in sheet order with line numbers counted from 1. Times are printed as parsed
  // numbers, so 00:60:00 shows up as 0:60:0 without its leading zeros.
  const std::vector<std::string> expected = {
      "line 1: FILE \"../a.bin\" points outside the sheet's folder",
      "line 2: FILE \"..\\..\\..\\etc\\passwd\" points outside the sheet's folder",
      "line 5: time -1:0:0 is not a disc position",
      "line 6: time 0:60:0 is not a disc position",
      "line 8: time 0:0:75 is not a disc position",
      "line 9: time 0:-2:0 is not a disc position",
      "line 11: time 100:0:0 is not a disc position",
  };
  EXPECT_EQ(sheet.problems, expected);
}

TEST(CueSheet, MissingSheetIsNotOk) {
  const CueSheet sheet = parse_cue_sheet("/nonexistent/none.cue");
  EXPECT_FALSE(sheet.ok);
  // A sheet that could not be read must not be usable either, so a caller that tests only usable()
  // still rejects it.
  EXPECT_FALSE(sheet.usable());
}

TEST(CueSheet, UsableAndDataFileIndex) {
  TempDir dir;
  disc_test::write_text(dir.file("a.bin"), "x");
  disc_test::write_text(dir.file("b.bin"), "x");
  disc_test::write_text(dir.file("s.cue"),
                        "FILE a.bin BINARY\nTRACK 1 AUDIO\nINDEX 01 00:00:00\nFILE b.bin BINARY\nTRACK 2 MODE2/2352\n"
                        "INDEX 01 00:00:00\n");
  CueSheet sheet = parse_cue_sheet(dir.file("s.cue"));
  EXPECT_TRUE(sheet.usable());
  // Track 1 is audio in file 0 and track 2 is data in file 1, so the expected index 1 follows the
  // data track and not the first file.
  EXPECT_EQ(sheet.data_file_index(), 1u);
  // With one of its two files gone, a freshly parsed sheet must stop being usable, even though the
  // file of track 1 is still there.
  std::filesystem::remove(dir.file("b.bin"));
  EXPECT_FALSE(parse_cue_sheet(dir.file("s.cue")).usable());
}

TEST(CueSheet, ResolvesFileNamesInsideTheSheetFolder) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "DATA");
  std::filesystem::create_directories(dir.path() / "data2");
  std::filesystem::create_directories(dir.path() / "folder.bin");
  disc_test::write_text(dir.file("DATA/game.bin"), "x");
  disc_test::write_text(dir.file("data2/GAME.BIN"), "x");
  disc_test::write_text(dir.file("root.bin"), "x");
  // Each row is checked twice: once by calling the resolver directly and once through a one-line
  // sheet, which also shows whether the result counts as an existing data file.
  struct {
    const char* name;
    std::string expect;  // relative to the sheet folder
    bool exists;
  } rows[] = {
      {"DATA\\GAME.BIN", "DATA/game.bin", true},  // backslashes, last component any case
      {"DATA2/GAME.BIN", "DATA2/GAME.BIN", false},  // folders must match as written
      {"/root.bin", "root.bin", true},             // a root is not honoured: the sheet's folder is
      {"C:\\root.bin", "root.bin", true},          // nor is a drive
      {"folder.bin", "folder.bin", false},         // a folder is no data file
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // When no match is found the name comes back joined to the folder as written, as in the DATA2
    // row, so a path alone does not prove that the file exists.
    EXPECT_EQ(resolve_cue_relative_file(dir.path(), r.name), dir.path() / r.expect);
    disc_test::write_text(dir.file("s.cue"), std::string("FILE \"") + r.name + "\" BINARY\n");
    // The sheet is rewritten for each row and holds a single FILE line, so the entry to check is
    // the first one.
    EXPECT_EQ(parse_cue_sheet(dir.file("s.cue")).files.at(0).exists, r.exists);
  }
}

TEST(CueSheet, DevicesAreNotDataFiles) {
  TempDir dir;
  // Climbing above the root directory stays at the root, so surplus ".." parts do no harm and the
  // name reaches /dev/zero from any folder up to eight levels deep.
  disc_test::write_text(dir.file("s.cue"), "FILE \"../../../../../../../../dev/zero\" BINARY\n");
  const CueSheet sheet = parse_cue_sheet(dir.file("s.cue"));
  // The entry is still listed, but it must be neither existing nor usable.
  ASSERT_EQ(sheet.files.size(), 1u);
  EXPECT_FALSE(sheet.files[0].exists);
  EXPECT_FALSE(sheet.usable());
}

// Only the last extension of the last path component counts: game.cue.bak has .bak, and a dot in a
// folder name is ignored. A name that is nothing but .cue has no extension, and an empty ext
// matches a name without one.
TEST(CueSheet, ExtensionTestIgnoresCase) {
  struct {
    const char* path;
    const char* ext;
    bool match;
  } rows[] = {{"/x/GAME.CUE", ".cue", true}, {"game.cue.bak", ".cue", false}, {"/x/.cue", ".cue", false},
              {"/x/game", "", true},        {"/x/game.bin", ".BIN", true},   {"/x.cue/game", ".cue", false}};
  for (const auto& r : rows) EXPECT_EQ(path_has_extension_ci(r.path, r.ext), r.match) << r.path;
}

}  // namespace
