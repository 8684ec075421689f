// Every writer of a user file on a full disk: the write fails, the previous file stays byte for byte
// and no temporary is left beside it; once there is room again the same write succeeds.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "common/png_write.h"
#include "common/sidecar_file.h"
#include "debug/report_text.h"
#include "host/host_paths.h"
#include "input/memcard.h"
#include "launcher/launcher_entry.h"
#include "launcher/launcher_ini.h"
#include "state/savestate_slots.h"
#include "testing/full_disk.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as an empty string. Binary mode keeps each byte as it is on
// disk.
std::string full_disk_slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct FullDiskWriter {
  const char* name;
  const char* file;                                   // below the folder
  // Answers whether the write succeeded. The two rounds must produce different contents, or a file
  // replaced on the full disk would look unchanged.
  std::function<bool(const fs::path& folder, int round)> write;  // round 0 on free space, 1 on a full disk
};

// Round 0 lets memcard_init create the card file. Round 1 runs twice, on the full disk and again
// with room, and the same sector must then flush with result 0 in spite of the earlier failure.
bool full_disk_card(const fs::path& folder, int round) {
  if (round == 0) {
    memcard_init(folder.c_str());
    return memcard_last_flush_result(0) == 0;
  }
  std::vector<uint8_t> sector(128, static_cast<uint8_t>(0x40 + round));
  memcard_write_sector(0, 5, sector.data());
  memcard_flush(0);
  return memcard_last_flush_result(0) == 0;
}

TEST(FullDiskWriters, EachKeepsThePreviousFile) {
  const std::vector<uint8_t> rgb(64 * 64 * 3, 0x7F);
  const FullDiskWriter writers[] = {
      {"memory card", "card1.mcd", full_disk_card},
      {"remembered choice (cfg)", "disc.cfg",
       [](const fs::path& f, int round) {
         return psx::sidecar_write((f / "disc.cfg").string(), "/games/disc" + std::to_string(round) + ".cue");
       }},
      {"ini key", "keybinds.ini",
       [](const fs::path& f, int round) {
         const std::string path = (f / "keybinds.ini").string();
         // Success is judged by the file, not by the call: a failed write leaves "Return" in
         // place, so the later write of "Space" still counts as a change.
         const std::string before = full_disk_slurp(path);
         launcher_ini_kv_write(path.c_str(), "Keybinds", "Start", round ? "Space" : "Return");
         return full_disk_slurp(path) != before;
       }},
      {"launcher-window.ini", "launcher-window.ini",
       [](const fs::path& f, int round) {
         return launcher_window_size_write((f.string() + "/").c_str(), 800 + round, 600);
       }},
      {"screenshot", "shot.png",
       [&rgb](const fs::path& f, int round) {
         std::string error;
         // The picture is 64 pixels wide in round 0 and 63 in round 1, which changes the file
         // while both fit in the one pixel buffer.
         return png_publish_channels((f / "shot.png").string(), rgb.data(), 64 - round, 64, &error);
       }},
      {"save state", "state_80010000_slot01.pst",
       [](const fs::path& f, int round) {
         savestate_configure(f.c_str(), 0, 0x80010000u, "", 0);
         // Filled with 1 in round 0 and 2 in round 1, so the two states have the same size and
         // differ in their contents.
         const std::vector<uint8_t> state(64 << 10, static_cast<uint8_t>(round + 1));
         return savestate_write_slot(1, state.data(), state.size()) == 1;
       }},
      {"run report", "psx_last_run_report.json",
       [](const fs::path& f, int round) {
         const std::string text = "{\"round\": " + std::to_string(round) + std::string(4096, ' ') + "}\n";
         return report_publish((f / "psx_last_run_report.json").c_str(), text.data(), text.size());
       }},
  };
  for (const FullDiskWriter& w : writers) {
    SCOPED_TRACE(w.name);
    // Each writer gets a small disk of its own. The answer is the first step that went wrong, or
    // an empty string when all of them held.
    const TvFullDiskResult r = tv_on_small_disk(512 << 10, [&w](const fs::path& folder) -> std::string {
      if (!w.write(folder, 0)) return "the first write failed";
      const std::string before = full_disk_slurp(folder / w.file);
      // Without this check a writer that creates no file would pass, since a missing file reads
      // the same before and after.
      if (before.empty()) return "the first write left nothing";
      tv_fill_disk(folder);
      if (w.write(folder, 1)) return "written on a full disk";
      if (full_disk_slurp(folder / w.file) != before) return "the previous file changed";
      // Looked for before the disk is freed, because the successful write further down could
      // replace or remove a left-over temporary.
      for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().find(".tmp.") != std::string::npos) return "left " + e.path().string();
      tv_free_disk(folder);
      // Repeats the very round that just failed, so the free space is the only difference.
      if (!w.write(folder, 1)) return "no write once there is room";
      return "";
    });
    // Skipping returns from the whole test, so the remaining writers are not tried either; without
    // the right to mount, they could not run.
    if (r.skipped) GTEST_SKIP() << "no right to mount a tmpfs here";
    EXPECT_EQ(r.failure, "");
  }
}

// The start's check of the data folder: a full disk and a read-only folder are each named, a folder
// with room says nothing, and the check leaves no file of its own behind.
TEST(FullDiskWriters, DataFolderProblemNamesTheFolder) {
  struct Case {
    const char* name;
    std::function<bool(const fs::path&)> make;  // false: the folder could not be put in that state
    const char* kind;                           // the start of the answer, "" for none
  };
  const Case cases[] = {
      {"room", [](const fs::path&) { return true; }, ""},
      {"full", [](const fs::path& f) { return tv_fill_disk(f), true; }, "Data folder's disk full: "},
      {"read-only",
       [](const fs::path& f) { return mount(nullptr, f.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0; },
       "Read-only data folder: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TvFullDiskResult r = tv_on_small_disk(256 << 10, [&c](const fs::path& folder) -> std::string {
      // The stream is a temporary that closes at the end of the statement, so the card is written
      // before the folder is filled or made read-only.
      std::ofstream(folder / "card1.mcd") << "MC";
      if (!c.make(folder)) return "could not make the folder so";
      const std::string problem = data_folder_problem(folder);
      const std::string want = *c.kind ? c.kind + folder.string() + " keeps no memory cards" : "";
      // Only the start of the answer is compared, so more text may follow it. An empty want would
      // match anything that way, so that case also requires an empty answer.
      if (problem.compare(0, want.size(), want) != 0 || (want.empty() && !problem.empty())) return "said: " + problem;
      size_t entries = 0;
      for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename() != ".tv_filler") ++entries;
      if (entries != 1 || full_disk_slurp(folder / "card1.mcd") != "MC") return "the folder changed";
      return "";
    });
    if (r.skipped) GTEST_SKIP() << "no right to mount a tmpfs here";
    EXPECT_EQ(r.failure, "");
  }
}

}  // namespace
