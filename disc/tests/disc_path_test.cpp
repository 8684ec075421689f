/*
 * Checks how the path a user picks becomes the path to mount and the path holding the data track.
 * Each table row lists the files of a folder, the chosen name and the expected result, and one
 * loop creates the folder, resolves the choice and compares each field. The rows cover three
 * outcomes: mounting a cue sheet, falling back to an image beside it, and keeping the chosen path,
 * with a note where there is something to explain. A separate test covers empty and relative
 * paths.
 */
#include "disc/disc_path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "disc/tests/disc_test_util.h"

using namespace TessivaneV4;
using disc_test::TempDir;
namespace fs = std::filesystem;

namespace {

// Each track has its own file, so a row can leave out either one. The second track's two-second
// pregap lies inside its file.
const char* kTwoTrackCue =
    "FILE \"Game (Track 1).bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"
    "FILE \"Game (Track 2).bin\" BINARY\nTRACK 02 AUDIO\nINDEX 00 00:00:00\nINDEX 01 00:02:00\n";

// One folder and what resolving a name in it must give.
struct PathCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // name, content ("" for a plain file)
  const char* chosen;
  const char* mount;  // relative to the folder; "" = the chosen path
  // Empty when no file can supply the data; the test then expects an empty path.
  const char* data;
  // via_cue: a cue sheet is what gets mounted. switched: that sheet was found from a chosen BIN.
  // fallback: a sheet was chosen but an image is mounted in its place. No row sets the last
  // together with either of the others.
  bool via_cue, switched, fallback;
  // Compared word for word, so rewording a message means updating the table. A switch to a
  // one-track sheet has no note, as no audio tracks are gained.
  const char* note;
};

// When a sheet has no usable data file, an existing BINARY file it names or an image with the same
// stem takes over. The extension may differ in case, so Game.BIN serves Game.cue, but the stem may
// not, so game.bin does not. If nothing takes over, the chosen sheet stays the mount path, with
// via_cue false and a note giving the reason.
const PathCase kPathCases[] = {
    {"usable two-track cue chosen", {{"Game.cue", kTwoTrackCue}, {"Game (Track 1).bin", ""}, {"Game (Track 2).bin", ""}},
     "Game.cue", "Game.cue", "Game (Track 1).bin", true, false, false, ""},
    {"track 1 BIN chosen, the cue sheet under another name is found",
     {{"Other.cue", kTwoTrackCue}, {"Game (Track 1).bin", ""}, {"Game (Track 2).bin", ""}},
     "Game (Track 1).bin", "Other.cue", "Game (Track 1).bin", true, true, false,
     "Mounting \"Other.cue\" instead of \"Game (Track 1).bin\" so the disc's 2 tracks (including CD audio) are "
     "available."},
    {"audio BIN chosen: data comes from the data track's file",
     {{"Game.cue", kTwoTrackCue}, {"Game (Track 1).bin", ""}, {"Game (Track 2).bin", ""}},
     "Game (Track 2).bin", "Game.cue", "Game (Track 1).bin", true, true, false,
     "Mounting \"Game.cue\" instead of \"Game (Track 2).bin\" so the disc's 2 tracks (including CD audio) are "
     "available."},
    {"one-track sheet: no note",
     {{"Solo.cue", "FILE solo.bin BINARY\nTRACK 1 MODE2/2352\nINDEX 01 00:00:00\n"}, {"solo.bin", ""}}, "solo.bin",
     "Solo.cue", "solo.bin", true, true, false, ""},
    {"BIN nobody names", {{"lone.bin", ""}}, "lone.bin", "lone.bin", "lone.bin", false, false, false, ""},
    {"data BIN missing, audio BIN present",
     {{"Game.cue", kTwoTrackCue}, {"Game (Track 2).bin", ""}}, "Game.cue", "Game (Track 2).bin", "Game (Track 2).bin",
     false, false, true,
     "The cue sheet \"Game.cue\" does not resolve to a usable BINARY payload; falling back to \"Game (Track 2).bin\". CD "
     "audio tracks described by the cue will not be available."},
    {"WAVE files only", {{"W.cue", "FILE a.wav WAVE\nTRACK 1 AUDIO\nINDEX 01 00:00:00\n"}, {"a.wav", ""}}, "W.cue",
     "W.cue", "", false, false, false,
     "The cue sheet \"W.cue\" references a non-BINARY track payload (WAVE/MP3), which has no fixed sector geometry and "
     "cannot be mounted."},
    {"WAVE files with a same-stem image", {{"W.cue", "FILE a.wav WAVE\n"}, {"W.img", ""}}, "W.cue", "W.img", "W.img",
     false, false, true,
     "The cue sheet \"W.cue\" does not resolve to a usable BINARY payload; falling back to \"W.img\". CD audio tracks "
     "described by the cue will not be available."},
    {"same stem in another case is found by the folder walk", {{"Game.cue", "REM\n"}, {"Game.BIN", ""}}, "Game.cue",
     "Game.BIN", "Game.BIN", false, false, true,
     "The cue sheet \"Game.cue\" does not resolve to a usable BINARY payload; falling back to \"Game.BIN\". CD audio "
     "tracks described by the cue will not be available."},
    {"stem differing in case is not a sibling", {{"Game.cue", "REM\n"}, {"game.bin", ""}}, "Game.cue", "Game.cue",
     "", false, false, false, "The cue sheet \"Game.cue\" names no FILE."},
    {"both files missing", {{"Game.cue", kTwoTrackCue}}, "Game.cue", "Game.cue", "", false, false, false,
     "The cue sheet \"Game.cue\" references files that are not next to it: \"Game (Track 1).bin\", \"Game (Track "
     "2).bin\"."},
    {"missing cue sheet with an ISO beside it", {{"Game.iso", ""}}, "Game.cue", "Game.iso", "Game.iso", false, false,
     true,
     "The cue sheet \"Game.cue\" does not resolve to a usable BINARY payload; falling back to \"Game.iso\". CD audio "
     "tracks described by the cue will not be available."},
    {"CHD in upper case is mounted as chosen", {{"Game.cue", kTwoTrackCue}, {"Game.CHD", ""}}, "Game.CHD", "Game.CHD",
     "Game.CHD", false, false, false, ""},
};

TEST(DiscPath, ResolutionTable) {
  for (const PathCase& c : kPathCases) {
    SCOPED_TRACE(c.name);
    // A new folder for each row: a file left from an earlier row could be picked up as a sibling
    // or as the owning sheet.
    TempDir dir;
    for (const auto& [name, content] : c.files) disc_test::write_text(dir.file(name), content.empty() ? "data" : content);
    const DiscPathResolution r = resolve_disc_path(dir.path() / c.chosen);
    EXPECT_EQ(r.requested, dir.path() / c.chosen);
    EXPECT_EQ(r.mount_path, dir.path() / c.mount);
    // Appending an empty name to the folder would give the folder with a trailing separator, not
    // an empty path, so that case is spelled out.
    EXPECT_EQ(r.data_path, *c.data ? dir.path() / c.data : fs::path());  // none when no track file exists
    EXPECT_EQ(r.mounted_via_cue, c.via_cue);
    EXPECT_EQ(r.switched_to_cue, c.switched);
    EXPECT_EQ(r.cue_fallback, c.fallback);
    EXPECT_EQ(r.note, c.note);
  }
}

TEST(DiscPath, EmptyAndRelativePaths) {
  // An empty choice stays empty in all three paths and is not taken for the current folder.
  const DiscPathResolution empty = resolve_disc_path("");
  EXPECT_TRUE(empty.requested.empty() && empty.mount_path.empty() && empty.data_path.empty());
  EXPECT_TRUE(empty.note.empty());

  TempDir dir;
  disc_test::write_text(dir.file("s.cue"), "FILE s.bin BINARY\nTRACK 1 MODE2/2352\nINDEX 01 00:00:00\n");
  disc_test::write_text(dir.file("s.bin"), "data");
  // The current folder belongs to the whole process, so it is put back right after the call,
  // before the checks and before the scratch folder goes away.
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  const DiscPathResolution r = resolve_disc_path("s.cue");
  fs::current_path(before);
  // The sheet was named relative to the current folder, yet the result is a full path that still
  // holds after the folder has changed back.
  EXPECT_EQ(r.mount_path, dir.path() / "s.cue");
  EXPECT_TRUE(r.mounted_via_cue);
  EXPECT_EQ(r.data_path, dir.path() / "s.bin");
}

}  // namespace
