// The card service on real files: a card folder and backup folders (on one drive or two), drafts and
// revisions, saves with verified backups or explicitly without, and the refusals that leave drafts and files as
// they were.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <vector>

#include "host/card_service.h"
#include "input/tests/memcard_dir_fixture.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// A file that cannot be opened gives an empty vector, so comparing it with real contents fails
// instead of throwing.
Bytes read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}
// Truncates and rewrites in place. Several tests use it to play another program that changes a
// card behind the service.
void write_all(const fs::path& p, const Bytes& b) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

class CardServiceTest : public ::testing::Test {
 protected:
  // The service is reached through a table of functions and an opaque handle, so the tests go
  // through the same interface as a caller of the table.
  const KeshLauncherCCardService* api = psx_card_service_table();
  void* svc = nullptr;
  fs::path dir, shm;
  std::string error;

  void SetUp() override {
    // The backup folders are shared by the whole process, not held in the instance, so those of an
    // earlier test would still be set here.
    psx_card_service_reset_backups();
    // Process id and test name keep parallel runs out of each other's folders.
    const std::string tag = std::to_string(getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    dir = fs::temp_directory_path() / ("tv_cards_" + tag);
    // Normally a memory file system on Linux, so it serves as the second drive next to the
    // temporary folder.
    shm = fs::path("/dev/shm") / ("tv_cards_" + tag);
    fs::create_directories(dir / "backup");
    fs::create_directories(shm);
    svc = api->create();
  }
  void TearDown() override {
    api->destroy(svc);
    fs::remove_all(dir);
    fs::remove_all(shm);
  }
  // By default a request is confirmed and carries the largest revision, which passes the check
  // that refuses outdated ones. Tests of either rule pass their own values.
  bool run(int op, int slot, const std::string& path = "", uint64_t index = 0, int target = 0, int confirmed = 1,
           uint64_t revision = UINT64_MAX) {
    KeshLauncherCCardRequest rq{op, slot, target, confirmed, index, revision, path.c_str()};
    // Zeroed before the call, so `error` is empty when the service writes no message and cannot
    // show that of an earlier call.
    char buf[1024] = {};
    const int ok = api->execute(svc, &rq, buf, sizeof buf);
    error = buf;
    return ok != 0;
  }
  // Returns a reference to what the service holds. Tests that compare before and after copy the
  // revision first.
  const KeshLauncherCCardSnapshot& snap(int slot) { return *api->snapshot(svc, slot); }
  // A failed ASSERT in here leaves this helper but not the calling test, which then goes on
  // without backup folders.
  void backups_set() {
    ASSERT_TRUE(run(KESH_CARD_OP_SET_PRIMARY_BACKUP, 0, (dir / "backup").string())) << error;
    ASSERT_TRUE(run(KESH_CARD_OP_SET_SECONDARY_BACKUP, 0, shm.string())) << error;
  }
};

TEST_F(CardServiceTest, OpenReportsTheDirectory) {
  write_all(dir / "card1.mcd", card_with({{"BASLUS-00001A", 2}, {"BISLPS-00002B", 1}}));
  // Unconfirmed on purpose: opening into a slot without unsaved changes needs no confirmation.
  ASSERT_TRUE(run(KESH_CARD_OP_OPEN, 0, (dir / "card1.mcd").string(), 0, 0, 0)) << error;
  const KeshLauncherCCardSnapshot& s = snap(0);
  EXPECT_TRUE(s.open && s.valid && s.editable && s.writable);
  EXPECT_FALSE(s.dirty);
  // A save of two blocks and one of one block set the lowest three bits, leaving 15 - 3 = 12
  // blocks free.
  EXPECT_EQ(s.used_mask, 0x0007);
  EXPECT_EQ(s.free_blocks, 12);
  ASSERT_EQ(s.save_count, 2u);
  EXPECT_STREQ(s.saves[0].file_name, "BASLUS-00001A");
  // The title comes out as UTF-8: three characters of three bytes each.
  EXPECT_STREQ(s.saves[0].title, "\xEF\xBC\xA1\xEF\xBC\xA2\xE6\xBC\xA2");
  // Shorter than the file name: the two leading letters and the trailing A of BASLUS-00001A are
  // dropped.
  EXPECT_STREQ(s.saves[0].game_id, "SLUS-00001");
  EXPECT_EQ(s.saves[0].block_count, 2u);
  EXPECT_EQ(s.saves[0].frame_count, 2u);
  EXPECT_EQ(s.saves[0].frames[0][1], 0xFF0000FFu);
  EXPECT_FALSE(snap(1).open);
}

// An unchanged revision is the proof that a refused open did not touch the draft, not even by
// loading the same content again.
TEST_F(CardServiceTest, OpenRefusalsKeepTheDraft) {
  write_all(dir / "card1.mcd", card_with({{"BASLUS-00001A", 1}}));
  write_all(dir / "short.mcd", Bytes(kMemcardBytes - 1));
  ASSERT_TRUE(run(KESH_CARD_OP_OPEN, 0, (dir / "card1.mcd").string()));
  const uint64_t rev = snap(0).revision;
  // The folder comes last on purpose, since the check after the loop reads the message the final
  // refusal left.
  for (const std::string& bad : {std::string(), (dir / "short.mcd").string(), (dir / "missing.mcd").string(),
                                 dir.string()}) {
    EXPECT_FALSE(run(KESH_CARD_OP_OPEN, 0, bad)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
    EXPECT_EQ(snap(0).revision, rev) << bad;
    EXPECT_EQ(snap(0).save_count, 1u) << bad;
    // A missing card gets its own wording, because a card that the game has yet to create is a
    // normal situation.
    if (bad == (dir / "missing.mcd").string()) {
      EXPECT_EQ(error, "No card yet: the game makes " + bad + " when it first saves to it");
    }
  }
  EXPECT_NE(error.find("not a file"), std::string::npos) << error;
}

TEST_F(CardServiceTest, CopyThenSaveWritesTheCardAndABackupInEachFolder) {
  const Bytes one = card_with({{"BASLUS-00001A", 2}}), empty = blank_card();
  write_all(dir / "card1.mcd", one);
  write_all(dir / "card2.mcd", empty);
  ASSERT_TRUE(run(KESH_CARD_OP_OPEN, 0, (dir / "card1.mcd").string()));
  ASSERT_TRUE(run(KESH_CARD_OP_OPEN, 1, (dir / "card2.mcd").string()));
  const uint64_t rev1 = snap(1).revision;
  // Copies save 0 of slot 0 into slot 1, giving the revision of the source. The change lands in
  // the target's draft alone; both files and the source draft stay as they were.
  ASSERT_TRUE(run(KESH_CARD_OP_COPY_SAVE, 0, "", 0, 1, 0, snap(0).revision)) << error;
  EXPECT_NE(snap(1).revision, rev1);
  EXPECT_TRUE(snap(1).dirty);
  EXPECT_FALSE(snap(0).dirty);

  // No backups yet, then the same folder twice (spelt two ways): refused, nothing written.
  EXPECT_FALSE(run(KESH_CARD_OP_SAVE, 1));
  // A confirmed save is still refused while no backup folder is set.
  EXPECT_NE(error.find("backup"), std::string::npos) << error;
  ASSERT_TRUE(run(KESH_CARD_OP_SET_PRIMARY_BACKUP, 0, (dir / "backup").string()));
  // The trailing dot makes a different string for the same folder, so comparing the texts would
  // let it through and put both backups in one place.
  EXPECT_FALSE(run(KESH_CARD_OP_SET_SECONDARY_BACKUP, 0, (dir / "backup" / ".").string()));
  EXPECT_NE(error.find("two different backup folders"), std::string::npos) << error;
  EXPECT_EQ(read_all(dir / "card2.mcd"), empty);

  // Sets the primary folder again, which is accepted, and adds the secondary one that was refused
  // above.
  backups_set();
  EXPECT_STREQ(api->backup_folder(svc, 1), shm.c_str());
  ASSERT_TRUE(run(KESH_CARD_OP_SAVE, 1)) << error;
  EXPECT_FALSE(snap(1).dirty);
  const Bytes written = read_all(dir / "card2.mcd");
  // The whole image is compared, so the copied save has to sit exactly where a freshly built card
  // would have it.
  EXPECT_EQ(written, card_with({{"BASLUS-00001A", 2}}));
  for (const fs::path& folder : {dir / "backup", shm}) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u) << folder;
    // Backup names start with the card's own name and a hyphen.
    EXPECT_EQ(files[0].filename().string().rfind("card2-", 0), 0u);
    EXPECT_EQ(read_all(files[0]), empty) << "the backup holds the replaced content";
  }
  // The next save backs up the content it replaces, beside the first backup.
  ASSERT_TRUE(run(KESH_CARD_OP_DELETE_SAVE, 1, "", 0)) << error;
  ASSERT_TRUE(run(KESH_CARD_OP_SAVE, 1)) << error;
  // The second backup needs a name of its own; reusing the first would overwrite the older content
  // and leave one file.
  EXPECT_EQ(std::distance(fs::directory_iterator(shm), fs::directory_iterator()), 2);
}

TEST_F(CardServiceTest, HeaderedCardsAreEditedAndSavedInTheirForm) {
  backups_set();
  const Bytes one = card_with({{"BASLUS-00001A", 2}});
  struct Case {
    const char* name;
    const char* signature;
    size_t header;
  };
  // The card image follows a header of 64, 3904 or 256 bytes, depending on the form.
  for (const Case& c : {Case{"card.mem", "VgsM", 64}, Case{"card.gme", "123-456-STD", 0xF40}, Case{"card.psx", "PSV", 256}}) {
    Bytes file(c.header, 0);
    std::copy(c.signature, c.signature + std::strlen(c.signature), file.begin());
    // A marker in the last header byte shows whether the header is carried over whole or rebuilt
    // from its signature.
    file[c.header - 1] = 0x7E;  // kept as it was
    file.insert(file.end(), one.begin(), one.end());
    write_all(dir / c.name, file);
    ASSERT_TRUE(run(KESH_CARD_OP_OPEN, 0, (dir / c.name).string())) << c.name << ": " << error;
    EXPECT_EQ(snap(0).save_count, 1u) << c.name;
    EXPECT_FALSE(snap(0).dirty) << c.name;
    ASSERT_TRUE(run(KESH_CARD_OP_DELETE_SAVE, 0, "", 0)) << c.name << ": " << error;
    ASSERT_TRUE(run(KESH_CARD_OP_SAVE, 0)) << c.name << ": " << error;
    const Bytes written = read_all(dir / c.name);
    ASSERT_EQ(written.size(), c.header + kMemcardBytes) << c.name;
    // Three bytes, because PSV, the shortest of the signatures, has no more.
    EXPECT_EQ(Bytes(written.begin(), written.begin() + 3), Bytes(file.begin(), file.begin() + 3)) << c.name;
    EXPECT_EQ(written[c.header - 1], 0x7E) << c.name;
    // Opened in the other slot so that the result is read from disk and not from the draft that
    // was just saved.
    ASSERT_TRUE(run(KESH_CARD_OP_OPEN, 1, (dir / c.name).string())) << c.name << ": " << error;
    EXPECT_EQ(snap(1).save_count, 0u) << c.name;
    const std::string stem = fs::path(c.name).stem().string(), extension = fs::path(c.name).extension().string();
    bool backed_up = false;
    // The folder collects backups from the earlier rounds too. The extension picks this round's,
    // since the three cards differ in it.
    for (const auto& e : fs::directory_iterator(shm))
      if (e.path().extension() == extension) backed_up = read_all(e.path()) == file;
    EXPECT_TRUE(backed_up) << c.name << ": the backup keeps the form and its extension";
  }
  // The signature is right but six bytes cannot hold a header and whole blocks, so recognising the
  // form must not be enough to open the file.
  write_all(dir / "odd.psx", Bytes{'P', 'S', 'V', 0, 1, 2});
  EXPECT_FALSE(run(KESH_CARD_OP_OPEN, 1, (dir / "odd.psx").string()));
  EXPECT_NE(error.find("a .psx card's image is whole 8 KiB blocks"), std::string::npos) << error;
}

// Backup folders saved from an earlier run come back while they are still usable ones.
TEST_F(CardServiceTest, BackupFoldersComeBackFromTheSettings) {
  struct Case {
    std::string primary, secondary, kept_primary, kept_secondary;
  };
  const std::string backup = (dir / "backup").string(), gone = (dir / "gone").string();
  fs::create_directories(dir / "backup2");
  // The two folders are judged one by one: a missing primary is dropped while the secondary stays
  // in its own place. For the same folder twice, the primary wins and the secondary is dropped.
  const Case cases[] = {
      {backup, shm.string(), backup, shm.string()},
      {gone, shm.string(), "", shm.string()},
      {backup, (dir / "backup2").string(), backup, (dir / "backup2").string()},  // one drive
      {backup, backup, backup, ""},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    psx_card_service_restore_backups(c.primary, c.secondary);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(psx_card_service_backup_folder(0), c.kept_primary) << c.primary << " " << c.secondary;
    EXPECT_EQ(psx_card_service_backup_folder(1), c.kept_secondary) << c.primary << " " << c.secondary;
    // The instance was created before the restore and still reports the new folders, as they are
    // process-wide.
    EXPECT_STREQ(api->backup_folder(svc, 0), c.kept_primary.c_str());
    // Something is printed exactly when a folder was dropped, so a clean restore and an empty
    // setting both stay silent.
    EXPECT_EQ(err.empty(), c.kept_primary == c.primary && c.kept_secondary == c.secondary) << err;
  }
}

TEST_F(CardServiceTest, SavesNeedTwoFoldersOnAnyDriveOrAnExplicitSkip) {
  fs::create_directories(dir / "backup2");
  const std::string none;
  struct Case {
    const char* name;
    bool skip_first;  // the choice to save without backups, before any folder
    bool folders;     // then the two backup folders, on one drive
    bool saves, copies;
  };
  const Case cases[] = {
      {"nothing chosen", false, false, false, false},
      {"two folders on one drive", false, true, true, true},
      {"skipped", true, false, true, false},
      {"skipped, then folders chosen", true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    psx_card_service_reset_backups();
    // A new instance for each row, because the choice to skip lives in the instance and would
    // carry over.
    api->destroy(svc);
    svc = api->create();
    // Emptied for each row, so that files found afterwards come from this row's save.
    for (const fs::path& f : {dir / "backup", dir / "backup2"}) fs::remove_all(f), fs::create_directories(f);
    write_all(dir / "card1.mcd", blank_card());
    ASSERT_TRUE(run(KESH_CARD_OP_OPEN, 0, (dir / "card1.mcd").string())) << error;
    // An empty folder is no choice at all, confirmed or not; skipping needs its confirmation.
    EXPECT_FALSE(run(KESH_CARD_OP_SET_PRIMARY_BACKUP, 0, none, 0, 0, 0));
    // These refusals come before the row's own choices. If one of them took effect, the row with
    // nothing chosen would be able to save.
    EXPECT_FALSE(run(KESH_CARD_OP_SET_PRIMARY_BACKUP, 0, none, 0, 0, 1));
    EXPECT_FALSE(run(KESH_CARD_OP_SKIP_BACKUPS, 0, none, 0, 0, 0));
    if (c.skip_first) {
      ASSERT_TRUE(run(KESH_CARD_OP_SKIP_BACKUPS, 0, none, 0, 0, 1)) << error;
    }
    if (c.folders) {
      ASSERT_TRUE(run(KESH_CARD_OP_SET_PRIMARY_BACKUP, 0, (dir / "backup").string())) << error;
      ASSERT_TRUE(run(KESH_CARD_OP_SET_SECONDARY_BACKUP, 0, (dir / "backup2").string())) << error;
    }
    // The card has no changes, but the save still runs in full and makes its backups when folders
    // are set.
    EXPECT_EQ(run(KESH_CARD_OP_SAVE, 0), c.saves) << error;
    // Folders chosen after a skip take over: the last row saves and leaves a copy in both.
    for (const fs::path& f : {dir / "backup", dir / "backup2"}) EXPECT_EQ(fs::is_empty(f), !c.copies) << f;
  }
  // The choice to skip belongs to one service instance (one manager run): the next asks again.
  psx_card_service_reset_backups();
  ASSERT_TRUE(run(KESH_CARD_OP_SKIP_BACKUPS, 0, none, 0, 0, 1)) << error;
  // Destroying the instance ends the skip. The refusal below also shows that skipping did not
  // leave folders behind.
  api->destroy(svc);
  svc = api->create();
  ASSERT_TRUE(run(KESH_CARD_OP_OPEN, 0, (dir / "card1.mcd").string())) << error;
  EXPECT_FALSE(run(KESH_CARD_OP_SAVE, 0));
}

TEST_F(CardServiceTest, SaveAsNeverReplacesAFile) {
  write_all(dir / "card1.mcd", card_with({{"BASLUS-00001A", 1}}));
  const Bytes other = blank_card();
  write_all(dir / "taken.mcd", other);
  backups_set();
  ASSERT_TRUE(run(KESH_CARD_OP_OPEN, 0, (dir / "card1.mcd").string()));
  // Refused although the request is confirmed: confirmation does not permit replacing an existing
  // file here.
  EXPECT_FALSE(run(KESH_CARD_OP_SAVE_AS, 0, (dir / "taken.mcd").string()));
  EXPECT_NE(error.find("never replaces"), std::string::npos) << error;
  EXPECT_EQ(read_all(dir / "taken.mcd"), other);
  ASSERT_TRUE(run(KESH_CARD_OP_SAVE_AS, 0, (dir / "new.mcd").string())) << error;
  EXPECT_EQ(read_all(dir / "new.mcd"), read_all(dir / "card1.mcd"));
  // The draft now belongs to the new file, so a later plain save would go there and not to
  // card1.mcd.
  EXPECT_STREQ(snap(0).path, (dir / "new.mcd").c_str());
}

TEST_F(CardServiceTest, ExportImportsBackAndStaleRevisionsAreRefused) {
  write_all(dir / "card1.mcd", card_with({{"BASLUS-00001A", 2}}));
  write_all(dir / "card2.mcd", blank_card());
  ASSERT_TRUE(run(KESH_CARD_OP_OPEN, 0, (dir / "card1.mcd").string()));
  ASSERT_TRUE(run(KESH_CARD_OP_OPEN, 1, (dir / "card2.mcd").string()));
  const uint64_t stale = snap(0).revision;
  ASSERT_TRUE(run(KESH_CARD_OP_EXPORT_SAVE, 0, (dir / "out").string(), 0, 0, 0, stale)) << error;
  // The extension was added to the path given. The file is a 128-byte header and the blocks of the
  // save, 128 + 2 * 8192 = 16512 bytes.
  EXPECT_EQ(fs::file_size(dir / "out.mcs"), 128 + 2 * kMemcardBlockBytes);
  // A name can exist once on a card, so importing what was just exported is refused here but works
  // on the blank card.
  EXPECT_FALSE(run(KESH_CARD_OP_IMPORT_SAVE, 0, (dir / "out.mcs").string(), 0, 0, 0)) << "name already there";
  ASSERT_TRUE(run(KESH_CARD_OP_IMPORT_SAVE, 1, (dir / "out.mcs").string(), 0, 0, 0)) << error;
  EXPECT_EQ(snap(1).save_count, 1u);

  EXPECT_FALSE(run(KESH_CARD_OP_COPY_SAVE, 1, "", 0, 0, 0)) << "name already on card 1";
  write_all(dir / "x.mcs", make_mcs("BASLUS-00002B", 1));
  // This import changes the draft of slot 0, and with it the revision, which is what makes the
  // number taken earlier stale.
  ASSERT_TRUE(run(KESH_CARD_OP_IMPORT_SAVE, 0, (dir / "x.mcs").string(), 0, 0, 0)) << error;
  // Exporting does not change the card, yet it is refused as well: an index chosen from an old
  // listing could now mean another save.
  for (int op : {KESH_CARD_OP_COPY_SAVE, KESH_CARD_OP_DELETE_SAVE, KESH_CARD_OP_EXPORT_SAVE}) {
    const Bytes card2 = read_all(dir / "card2.mcd");
    const uint64_t rev1 = snap(1).revision;
    EXPECT_FALSE(run(op, 0, (dir / "y").string(), 0, 1, 1, stale)) << op;
    EXPECT_NE(error.find("changed"), std::string::npos) << error;
    EXPECT_EQ(snap(1).revision, rev1);
    // The name with its extension, since that is what an export to y would have created.
    EXPECT_FALSE(fs::exists(dir / "y.mcs"));
    EXPECT_EQ(read_all(dir / "card2.mcd"), card2);
  }
}

TEST_F(CardServiceTest, BadInputIsRefusedAndChangesNothing) {
  Bytes broken = card_with({{"BASLUS-00001A", 2}});
  // Frame 1 is the directory entry of the first block, and its link now names a block outside the
  // save. The frame is sealed again so that its checksum holds and the broken chain itself has to
  // be noticed.
  broken[1 * 128 + 8] = 9, memcard_xor_seal(&broken[128]);
  write_all(dir / "broken.mcd", broken);
  write_all(dir / "card2.mcd", blank_card());
  Bytes short_mcs = make_mcs("BASLUS-00002B", 1);
  // Cut by 100 bytes, so the data no longer fills the block its header announces.
  short_mcs.resize(short_mcs.size() - 100);
  write_all(dir / "short.mcs", short_mcs);
  // An otherwise well-formed save whose name would climb out of a folder if it were used as a file
  // name.
  write_all(dir / "dots.mcs", make_mcs("../x", 1));
  backups_set();
  ASSERT_TRUE(run(KESH_CARD_OP_OPEN, 0, (dir / "broken.mcd").string())) << error;
  // A damaged card can still be opened and looked at; editing and saving it are what is refused.
  EXPECT_TRUE(snap(0).valid);
  EXPECT_FALSE(snap(0).editable);
  EXPECT_NE(std::string(snap(0).note).find("broken"), std::string::npos) << snap(0).note;
  EXPECT_FALSE(run(KESH_CARD_OP_DELETE_SAVE, 0));
  EXPECT_FALSE(run(KESH_CARD_OP_SAVE, 0));
  EXPECT_EQ(read_all(dir / "broken.mcd"), broken);

  ASSERT_TRUE(run(KESH_CARD_OP_OPEN, 1, (dir / "card2.mcd").string()));
  const uint64_t rev = snap(1).revision;
  EXPECT_FALSE(run(KESH_CARD_OP_IMPORT_SAVE, 1, (dir / "short.mcs").string()));
  EXPECT_FALSE(run(KESH_CARD_OP_IMPORT_SAVE, 1, (dir / "dots.mcs").string()));
  EXPECT_NE(error.find("../x"), std::string::npos) << error;
  EXPECT_EQ(snap(1).revision, rev);
  // Revision and dirty flag are both checked, so a refused import may not leave a trace in the
  // draft.
  EXPECT_FALSE(snap(1).dirty);

  // A card file changed on disk after it was opened is not overwritten.
  write_all(dir / "x.mcs", make_mcs("BASLUS-00002B", 1));
  ASSERT_TRUE(run(KESH_CARD_OP_IMPORT_SAVE, 1, (dir / "x.mcs").string()));
  // A valid card with other content, written behind the open draft.
  const Bytes outside = card_with({{"BASLUS-00009Z", 1}});
  write_all(dir / "card2.mcd", outside);
  // Confirmation and usable backup folders do not help here: the save compares the file with what
  // was opened and refuses to overwrite changes it has not seen.
  EXPECT_FALSE(run(KESH_CARD_OP_SAVE, 1));
  EXPECT_NE(error.find("changed on disk"), std::string::npos) << error;
  EXPECT_EQ(read_all(dir / "card2.mcd"), outside);
  EXPECT_FALSE(run(KESH_CARD_OP_SAVE, 1, "", 0, 0, 0)) << "unconfirmed";
  // The way out is to reload, which gives up the draft and takes the file as it is now. Both hold
  // one save, so the cleared dirty flag is what shows the difference.
  ASSERT_TRUE(run(KESH_CARD_OP_RELOAD, 1)) << error;
  EXPECT_FALSE(snap(1).dirty);
  EXPECT_EQ(snap(1).save_count, 1u);
}

}  // namespace
