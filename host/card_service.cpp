/*
 * Lets the launcher view and edit two memory cards through a table of C callbacks. A request
 * enters at cs_execute, which passes it to run; the steps below throw a Refusal to stop, and its
 * text comes back as the error message. Edits change a slot's in-memory image, after which the
 * directory is parsed again and the slot gets a new revision. The launcher then reads the result
 * through cs_snapshot, whose pointers lead into the slot itself. The backup folders are shared by
 * all service instances in the process, while the slots and the choice to skip backups belong to
 * one instance.
 */
#include "host/card_service.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "common/crc32.h"
#include "input/memcard.h"
#include "input/memcard_dir.h"
#include "input/memcard_file.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// Upper limit for an imported save: one frame in front of as many blocks as a card can give to
// saves. read_file refuses anything larger before allocating memory for it.
constexpr size_t kMaxMcs = kMemcardFrameBytes + kMemcardSaveBlocks * kMemcardBlockBytes;

// Three copies of the card serve different questions. The draft image against `saved` tells
// whether there are unsaved edits, and `disk` against the file tells whether something else wrote
// to it since it was read. `saves` and `report` are storage for what cs_snapshot hands out, so
// they must live as long as the slot.
struct CardSlot {
  std::string path;
  bool open = false, writable = false;
  MemcardFile draft;  // the image, and the header or trailer its file is written back with
  Bytes disk;         // the file as it was read
  Bytes saved;        // the image that file holds
  uint64_t revision = 0;
  MemcardDirectory dir;
  std::string unavailable, note;
  std::vector<KeshLauncherCCardSave> saves;
  KeshLauncherCCardSnapshot report{};
};

// Both slots draw revisions from the one counter, so a number given to one slot is not given to
// the other. It starts at 1, which leaves revision 0 for a slot that was never opened.
struct CardService {
  CardSlot slots[2];
  uint64_t next_revision = 1;
  bool skip_backups = false;  // the player chose to save without backup copies in this run
};

// Index 0 is the primary folder and 1 the secondary; an empty string means not chosen. These
// outlive any CardService.
std::string s_backup[2];

// Not derived from std::exception, so a handler for that type alone would let it through; callers
// need a handler of its own.
struct Refusal {
  std::string text;
};

[[noreturn]] void refuse(const std::string& text) { throw Refusal{text}; }

// Slots count from 0 but the player sees them from 1: slot 0 is "Memory Card 1".
std::string card_label(int slot) { return "Memory Card " + std::to_string(slot + 1); }

// Whole file, at most `limit` bytes; refuses with the reason.
Bytes read_file(const std::string& path, size_t limit) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) refuse("Cannot read " + path + ": not a file");
  const uintmax_t size = fs::file_size(path, ec);
  if (ec) refuse("Cannot read " + path + ": " + ec.message());
  if (size > limit) refuse("Cannot read " + path + ": the file is too large");
  Bytes data(static_cast<size_t>(size));
  std::ifstream in(path, std::ios::binary);
  // A file that shrank after its size was taken gives a short read, which sets the stream's fail
  // state and is refused instead of leaving zeros at the end.
  if (!in || !in.read(reinterpret_cast<char*>(data.data()), std::streamsize(data.size())))
    refuse("Cannot read " + path);
  return data;
}

// The expected size doubles as the read limit, so a longer file is rejected without being read and
// a shorter one compares unequal. A missing or unreadable file counts as different.
bool same_file_content(const std::string& path, const Bytes& content) {
  try {
    return read_file(path, content.size()) == content;
  } catch (const Refusal&) {
    return false;
  }
}

// Must follow every change of the draft image, because `dir` and `note` are derived from it and
// the edit checks and snapshots rely on them. A card that is valid but not sound stays viewable;
// editable_slot turns edits away.
void reparse(CardSlot& s) {
  memcard_dir_read(s.draft.image.data(), s.draft.image.size(), &s.dir);
  s.note = !s.dir.valid ? "The image is not a formatted memory card."
           : !s.dir.sound ? "Card has errors: " + s.dir.fault + ". It can be viewed but not edited."
                          : "";
}

// Everything that can refuse comes before the slot is touched, so a failed open or reload leaves
// the previous draft as it was.
void open_slot(CardService& svc, int slot, const std::string& path) {
  if (path.empty()) refuse("No card file is chosen for " + card_label(slot));
  // A card that is not there yet is no fault: the game makes it on its first save.
  std::error_code ec;
  if (!fs::exists(path, ec) && !ec) refuse("No card yet: the game makes " + path + " when it first saves to it");
  const Bytes data = read_file(path, kMemcardFileMaxBytes);
  MemcardFile draft;
  std::string why;
  if (!memcard_file_parse(data.data(), data.size(), &draft, &why)) refuse(path + ": " + why);
  CardSlot& s = svc.slots[slot];
  s.path = path;
  s.open = true;
  s.unavailable.clear();
  s.disk = data;
  s.draft = std::move(draft);
  // Draft and saved image start out equal, which is what makes a newly opened card not dirty.
  s.saved = s.draft.image;
  s.writable = access(path.c_str(), W_OK) == 0;
  s.revision = svc.next_revision++;
  reparse(s);
}

// Gate for the operations that work on a draft: the slot must be open and its directory both valid
// and sound. The reference points into the service's own slot, so edits through it take effect
// directly.
CardSlot& editable_slot(CardService& svc, int slot) {
  CardSlot& s = svc.slots[slot];
  if (!s.open) refuse(card_label(slot) + " holds no card draft");
  if (!s.dir.valid || !s.dir.sound) refuse(card_label(slot) + " has errors and cannot be edited");
  return s;
}

// A save is chosen by its index in a listing, and an edit may leave another save at that index. If
// the list was made at revision 4 and a delete raised it to 5, a request still carrying 4 is
// refused. UINT64_MAX asks for no check.
void check_revision(const CardSlot& s, uint64_t expected) {
  if (expected != UINT64_MAX && expected != s.revision)
    refuse("The card draft changed since the save was chosen; select it again");
}

// Call after a successful edit: the new revision makes older listings stale, and the new parse
// brings the directory in line with the image.
void changed(CardService& svc, CardSlot& s) {
  s.revision = svc.next_revision++;
  reparse(s);
}

struct stat folder_stat(const std::string& folder) {
  struct stat st;
  if (folder.empty() || stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    refuse("Backup folder " + folder + " is not a folder");
  return st;
}

// Device and inode identify a folder whatever its spelling, so a symbolic link or a path with ".."
// cannot pass as a second folder.
bool same_folder(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

void set_backup(int which, const std::string& folder) {
  if (folder.empty()) refuse("No backup folder chosen");
  const struct stat st = folder_stat(folder);
  if (access(folder.c_str(), W_OK) != 0) refuse("Backup folder " + folder + " cannot be written");
  // The other folder is compared only while it exists; one on a drive that is gone does not block
  // a new choice here. The setting is stored last, so a refusal keeps the earlier folder.
  const std::string& other = s_backup[1 - which];
  if (!other.empty() && fs::exists(other) && same_folder(folder_stat(other), st))
    refuse("Choose two different backup folders; " + folder + " is already the other one");
  s_backup[which] = folder;
}

// Copies the content about to be replaced into both backup folders and reads each copy back.
void make_backups(const CardService& svc, const std::string& card_path, const Bytes& content) {
  if (svc.skip_backups) return;
  if (s_backup[0].empty() || s_backup[1].empty())
    refuse("Choose both backup locations before saving a card, or choose to save without backups");
  // The folders were checked when chosen, but may have been removed or replaced since, so they are
  // looked up again before anything is written.
  if (same_folder(folder_stat(s_backup[0]), folder_stat(s_backup[1]))) refuse("Choose two different backup folders");
  char tag[16];
  // The checksum of the content goes into the name: "card.mcr" with CRC-32 1A2B3C4D becomes
  // "card-1a2b3c4d.mcr". Different contents thus normally get different names and older backups
  // stay beside newer ones.
  std::snprintf(tag, sizeof tag, "-%08x", crc32_compute(content.data(), content.size()));
  std::string stem = fs::path(card_path).stem().string();
  if (stem.empty()) stem = "card";
  // The copy keeps the card's form, so its name keeps the extension.
  std::string extension = fs::path(card_path).extension().string();
  if (extension.empty()) extension = ".mcd";
  for (const std::string& folder : s_backup) {
    const std::string target = (fs::path(folder) / (stem + tag + extension)).string();
    // A matching copy from an earlier save is enough; a file of that name with other content is
    // written anew.
    if (same_file_content(target, content)) continue;
    std::string error;
    if (!psx::atomic_write_file(target, content.data(), content.size(), &error))
      refuse("Backup to " + folder + " failed: " + error);
    if (!same_file_content(target, content)) refuse("Backup " + target + " did not read back the same");
  }
}

// An empty target saves to the card's own file, anything else is Save As. Backups come before the
// write in both branches, so a failed backup leaves the card file untouched.
void save_slot(CardService& svc, int slot, const std::string& target) {
  CardSlot& s = editable_slot(svc, slot);
  Bytes content = memcard_file_bytes(s.draft);
  std::error_code ec;
  if (target.empty()) {
    if (!s.writable) refuse(s.path + " is read-only: use Save Card As");
    // Writing now would lose what another program, or the game, stored after the card was read. A
    // file that has disappeared passes this test and is created again by the write.
    if (fs::exists(s.path, ec) && !same_file_content(s.path, s.disk))
      refuse(s.path + " changed on disk since it was opened; use Refresh first");
    make_backups(svc, s.path, s.disk);
    std::string error;
    if (!psx::atomic_write_file(s.path, content.data(), content.size(), &error))
      refuse("Cannot write " + s.path + ": " + error);
  } else {
    // exists follows links and reports false for a dangling one, so the link itself is tested too.
    if (fs::exists(target, ec) || fs::is_symlink(target, ec)) refuse(target + " exists; Save As never replaces a file");
    if (fs::exists(s.path, ec)) make_backups(svc, s.path, read_file(s.path, kMemcardFileMaxBytes));
    std::string error;
    if (!psx::atomic_create_file(target, content.data(), content.size(), 0644, &error))
      refuse("Cannot create " + target + ": " + error);
    // From here on the slot belongs to the new file, and a later plain Save goes there.
    s.path = target;
    s.writable = access(target.c_str(), W_OK) == 0;
  }
  // `disk` and `saved` move on only after the file reads back equal, so a failed check does not
  // mark the edits as saved. The revision stays, since the draft itself did not change and
  // listings remain right.
  if (!same_file_content(s.path, content)) refuse(s.path + " did not read back the same after saving");
  s.disk = std::move(content);
  s.saved = s.draft.image;
}

// Takes the save from the draft, so edits not yet saved to the card are included. A name without
// the extension gets it appended: "hero.sav" becomes "hero.sav.mcs".
void export_save(CardSlot& s, uint64_t index, std::string path) {
  if (path.empty()) refuse("No export file chosen");
  if (fs::path(path).extension() != ".mcs") path += ".mcs";
  Bytes mcs;
  std::string error;
  if (!memcard_dir_export_mcs(s.draft.image.data(), size_t(index), &mcs, &error)) refuse(error);
  if (!psx::atomic_write_file(path, mcs.data(), mcs.size(), &error)) refuse("Cannot write " + path + ": " + error);
}

// Returning normally means success; failure leaves by exception. The slot number is checked first
// because the cases below index the array with it.
void run(CardService& svc, const KeshLauncherCCardRequest& rq) {
  if (rq.slot < 0 || rq.slot > 1) refuse("No such card slot");
  const std::string path = rq.path ? rq.path : "";
  std::string error;
  switch (rq.op) {
    case KESH_CARD_OP_OPEN:
      open_slot(svc, rq.slot, path);
      return;
    case KESH_CARD_OP_RELOAD:
      if (!rq.confirmed) refuse("Reloading throws the draft's changes away and needs a confirmation");
      open_slot(svc, rq.slot, svc.slots[rq.slot].path);
      return;
    case KESH_CARD_OP_COPY_SAVE: {
      if (rq.target_slot < 0 || rq.target_slot > 1) refuse("No such card slot");
      CardSlot& from = editable_slot(svc, rq.slot);
      // The index refers to the source card, so that is the revision checked. The target receives
      // the edit and is the one given a new revision.
      check_revision(from, rq.expected_revision);
      CardSlot& to = editable_slot(svc, rq.target_slot);
      if (!memcard_dir_copy_save(from.draft.image.data(), size_t(rq.index), to.draft.image.data(), &error)) refuse(error);
      changed(svc, to);
      return;
    }
    case KESH_CARD_OP_DELETE_SAVE: {
      if (!rq.confirmed) refuse("Deleting a save needs a confirmation");
      CardSlot& s = editable_slot(svc, rq.slot);
      check_revision(s, rq.expected_revision);
      if (!memcard_dir_delete_save(s.draft.image.data(), size_t(rq.index), &error)) refuse(error);
      changed(svc, s);
      return;
    }
    // No revision check here: an import names a file and not an entry of a listing that could be
    // stale.
    case KESH_CARD_OP_IMPORT_SAVE: {
      CardSlot& s = editable_slot(svc, rq.slot);
      if (path.empty()) refuse("No save file chosen");
      const Bytes mcs = read_file(path, kMaxMcs);
      if (!memcard_dir_import_mcs(s.draft.image.data(), mcs.data(), mcs.size(), &error)) refuse(error);
      changed(svc, s);
      return;
    }
    case KESH_CARD_OP_EXPORT_SAVE: {
      CardSlot& s = editable_slot(svc, rq.slot);
      check_revision(s, rq.expected_revision);
      export_save(s, rq.index, path);
      return;
    }
    case KESH_CARD_OP_SAVE:
    case KESH_CARD_OP_SAVE_AS: {
      if (!rq.confirmed) refuse("Saving a card needs a confirmation");
      check_revision(svc.slots[rq.slot], rq.expected_revision);
      // This must be refused here, because save_slot takes an empty target as an order to
      // overwrite the card's own file.
      if (rq.op == KESH_CARD_OP_SAVE_AS && path.empty()) refuse("No file chosen for Save Card As");
      save_slot(svc, rq.slot, rq.op == KESH_CARD_OP_SAVE ? std::string() : path);
      return;
    }
    case KESH_CARD_OP_SET_PRIMARY_BACKUP:
    case KESH_CARD_OP_SET_SECONDARY_BACKUP:
      set_backup(rq.op == KESH_CARD_OP_SET_PRIMARY_BACKUP ? 0 : 1, path);
      // Reached only when the folder was accepted, so a refused choice does not bring the backup
      // requirement back.
      svc.skip_backups = false;
      return;
    case KESH_CARD_OP_SKIP_BACKUPS:
      if (!rq.confirmed) refuse("Saving without backups needs a confirmation");
      svc.skip_backups = true;
      return;
    default:
      refuse("Unknown card command");
  }
}

// Gives null when memory runs out instead of throwing into the launcher; the snapshot and execute
// callbacks test for a null service.
void* cs_create() { return new (std::nothrow) CardService; }

void cs_destroy(void* service) { delete static_cast<CardService*>(service); }

// The result borrows strings from the slot, so it holds until the next snapshot of that slot, a
// change to it, or the end of the service. A caller that needs the data longer must copy it.
const KeshLauncherCCardSnapshot* cs_snapshot(void* service, int32_t slot) {
  if (!service || slot < 0 || slot > 1) return nullptr;
  CardSlot& s = static_cast<CardService*>(service)->slots[slot];
  s.saves.clear();
  for (const MemcardSave& m : s.dir.saves) {
    KeshLauncherCCardSave out{};
    out.file_name = m.file_name.c_str();
    out.title = m.title.c_str();
    out.region = m.region.c_str();
    out.game_id = m.game_id.c_str();
    out.raw_title = m.raw_title.c_str();
    out.size = m.size;
    out.block_count = uint32_t(m.blocks.size());
    out.frame_count = uint32_t(m.frame_count);
    std::memcpy(out.frames, m.frames, sizeof out.frames);
    s.saves.push_back(out);
  }
  KeshLauncherCCardSnapshot& r = s.report;
  r = KeshLauncherCCardSnapshot{};
  r.path = s.path.empty() ? nullptr : s.path.c_str();
  r.unavailable = s.unavailable.c_str();
  r.note = s.note.c_str();
  r.open = s.open;
  r.valid = s.open && s.dir.valid;
  r.editable = s.open && s.dir.valid && s.dir.sound;
  r.writable = s.open && s.writable;
  // Compares contents and does not count edits, so a draft brought back to the saved bytes is
  // clean again.
  r.dirty = s.open && s.draft.image != s.saved;
  r.free_blocks = s.open ? s.dir.free_blocks : 0;
  r.used_mask = s.open ? s.dir.used_mask : 0;
  r.revision = s.revision;
  r.save_count = s.saves.size();
  // Taken after the loop, since growing the vector may move its elements.
  r.saves = s.saves.empty() ? nullptr : s.saves.data();
  return &r;
}

// Both kinds of exception end here as text, so neither reaches the launcher. The message is cut to
// fit the buffer, and the buffer is left alone on success.
int32_t cs_execute(void* service, const KeshLauncherCCardRequest* request, char* error, size_t error_size) {
  std::string text;
  if (!service || !request) {
    text = "No card service";
  } else {
    try {
      run(*static_cast<CardService*>(service), *request);
      return 1;
    } catch (const Refusal& r) {
      text = r.text;
    } catch (const std::exception& e) {
      text = e.what();
    }
  }
  if (error && error_size) std::snprintf(error, error_size, "%s", text.c_str());
  return 0;
}

const char* cs_backup_folder(void*, int32_t which) {
  return which == 0 || which == 1 ? s_backup[which].c_str() : nullptr;
}

const KeshLauncherCCardService kTable = {1, cs_create, cs_destroy, cs_snapshot, cs_execute, cs_backup_folder};

}  // namespace

const KeshLauncherCCardService* psx_card_service_table() { return &kTable; }

// The primary is restored first, so if both names lead to the same folder the primary stays and
// the secondary is dropped. A refused folder gives a line on stderr and does not stop the start.
void psx_card_service_restore_backups(const std::string& primary, const std::string& secondary) {
  const std::string folders[2] = {primary, secondary};
  psx_card_service_reset_backups();
  for (int which = 0; which < 2; ++which) {
    if (folders[which].empty()) continue;
    try {
      set_backup(which, folders[which]);
    } catch (const Refusal& r) {
      std::fprintf(stderr, "tessivane: card manager backup folder not kept: %s\n", r.text.c_str());
    }
  }
}

std::string psx_card_service_backup_folder(int which) { return which == 0 || which == 1 ? s_backup[which] : ""; }

void psx_card_service_reset_backups() { s_backup[0].clear(), s_backup[1].clear(); }
