// The replay writer: a recording as a PSXRTI3 container built in memory, read back, and published
// only then through the shared atomic writer (as a new file, or replacing one when asked), so an
// existing file is never touched by a failure and no half file ever has the name.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "common/byte_cursor.h"
#include "state/replay_host.h"
#include "state/replay_session_internal.h"

namespace {

// Serializes a recording in one pass. The end checkpoint and digests are computed first, then the
// fields are checked and the extension entries listed, so that their total size is known when the
// header goes out ahead of them. The entries and one 12-byte record per frame follow into a memory
// stream, which is closed, parsed by the replay reader and compared with the recording before the
// same bytes are published. An Entry only points at its data, so the buffers behind the list must
// stay alive and unresized until it is written.
struct Entry {
  uint32_t tag;
  const void* data;
  uint32_t length;
  const char* error;
};

// Entry data fills whole 32-bit words: 21 bytes take 24, and 36 stay 36. The size in the header is
// right only while input_route_v3_put_entry pads the same way.
uint32_t padded(uint32_t n) { return (n + 3) & ~3u; }

bool text_ok(const char* s, bool (*ok)(uint8_t)) {
  for (; *s; ++s)
    if (!ok(static_cast<uint8_t>(*s))) return false;
  return true;
}

// Looks at the error state before closing, then closes in either case, so the caller must not use
// the stream again.
const char* check_and_close(FILE* f) {
  const bool bad = std::fflush(f) != 0 || std::ferror(f);
  const bool closed = std::fclose(f) == 0;
  if (bad) return "write error";
  return closed ? nullptr : "close error";
}

// The memory an open_memstream stream fills.
struct ReplayBytes {
  // The stream allocates this block with malloc, hence the free in the destructor. Pointer and
  // size are valid only after a flush or close.
  char* data = nullptr;
  size_t size = 0;
  ~ReplayBytes() { std::free(data); }
};

}  // namespace

void replay_recording_name(const ReplayRecording& rec, char* out, size_t size) {
  const int rate = replay_host_frame_rate() > 0 ? replay_host_frame_rate() : 60;
  // The length comes from the last frame boundary: 7500 frames at 60 per second are 125 seconds,
  // shown as 2:05.
  const uint32_t seconds = rec.last_frame / static_cast<uint32_t>(rate);
  char date[32] = "";
  struct tm local;
  if (localtime_r(&rec.start_time, &local)) std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", &local);
  char suffix[96];
  std::snprintf(suffix, sizeof suffix, " \xC2\xB7 %u:%02u \xC2\xB7 %s", seconds / 60, seconds % 60, date);
  const char* title = replay_host_game_title();
  if (!title || !*title) title = "Replay";
  // The whole name keeps to 96 bytes, the limit a rename also applies. With a length like 2:05 and
  // the date the suffix takes 28 bytes, which leaves 68 for the title.
  const size_t room = 96 - std::strlen(suffix);
  size_t cut = std::strlen(title);
  if (cut > room) {
    // Steps back while the first byte cut off is a continuation byte. If a three-byte character
    // starts at byte 67 and the room is 68, the cut moves to 67 and drops it whole.
    cut = room;
    while (cut > 0 && (static_cast<uint8_t>(title[cut]) & 0xC0) == 0x80) --cut;
  }
  std::snprintf(out, size, "%.*s%s", static_cast<int>(cut), title, suffix);
}

const char* replay_write_recording(const ReplayRecording& rec, const char* path, bool replace) {
  // The last boundary decides how many frames are written, so rec.input must hold
  // kReplayInputBytes for each frame up to it.
  const uint32_t frames = rec.last_frame;
  std::unique_ptr<InputRouteCheckpoint> end(new (std::nothrow) InputRouteCheckpoint);
  std::vector<uint8_t> checkpoint, digests;
  if (!end || !rec.ram) return "out of memory";
  // The checkpoint hashes rec.ram as it stands, so that memory has to belong to the same boundary
  // as last_frame and last_cycle.
  input_route_checkpoint_compute(rec.ram, frames, rec.last_cycle, end.get());
  try {
    checkpoint.resize(kInputRouteCheckpointBytes);
    // A 32-bit count comes first, then five 32-bit words per digest, written below;
    // kReplayDigestEntryBytes has to match those five words.
    digests.resize(4 + size_t(kReplayDigestEntryBytes) * rec.digest_count);
  } catch (...) {
    return "out of memory";
  }
  PsxByteWriter c(checkpoint.data(), checkpoint.size());
  c.u32(end->frame);
  // This zero word puts the 64-bit cycle count at byte 8.
  c.u32(0);
  c.u64(end->cycle);
  c.bytes(end->ram_sha256, 32);
  for (uint64_t h : end->page_hash) c.u64(h);
  PsxByteWriter d(digests.data(), digests.size());
  d.u32(rec.digest_count);
  for (uint32_t i = 0; i < rec.digest_count; ++i) {
    const ReplayDigestEntry& e = rec.digests[i];
    d.u32(e.frame), d.u32(e.d.core), d.u32(e.d.av), d.u32(e.d.aux), d.u32(e.d.ext);
  }

  struct stat existing;
  // Asked early so that a taken name is refused before the container is built. A name taken later
  // is left to the create at the end.
  if (!replace && ::lstat(path, &existing) == 0) return "the file already exists or cannot be created";
  ReplayBytes bytes;
  FILE* f = open_memstream(&bytes.data, &bytes.size);
  if (!f) return "out of memory";
  // Closes the stream only while it is still open; f is set to null after the normal close so that
  // later failures just pass on their reason.
  auto fail = [&](const char* why) {
    if (f) std::fclose(f);
    return why;
  };

  char name[128];
  replay_recording_name(rec, name, sizeof name);
  const size_t product_len = std::strlen(rec.product);
  if (frames < 1 || frames > kReplayMaxFrames) return fail("frame count");
  if (!rec.input) return fail("record layout");
  // A recording starts either from a snapshot or from power-on, so having both is refused.
  if (rec.anchor && rec.power_on) return fail("replay anchor and power-on");
  // Only bits 0 and 1 name a card, and a set bit needs the images behind it.
  if (rec.card_mask > 3 || (rec.card_mask && !rec.cards)) return fail("replay cards");
  if (product_len > 1024) return fail("replay product length");
  // Product text is limited to printable ASCII and newlines, while the name below may also hold
  // bytes from 0x80 up, because titles are UTF-8.
  if (!text_ok(rec.product, [](uint8_t b) { return (b >= 32 && b <= 126) || b == '\n'; }))
    return fail("replay product byte");
  if (!text_ok(name, [](uint8_t b) { return b >= 32 && b != 127; })) return fail("replay name");

  // Entries in the order the format's writer produces them.
  const InputRouteV3Info& id = rec.info;
  // The digest kind sits in byte 0, three zero bytes follow, and the 32-byte digest starts at byte
  // 4, which makes 36.
  uint8_t disc[36] = {static_cast<uint8_t>(id.disc_digest_kind)};
  std::memcpy(disc + 4, id.disc_digest, 32);
  uint8_t power_on[4] = {};
  std::vector<uint8_t> cards;
  if (rec.cards) {
    // Counts the set bits: mask 3 gives two images and mask 2 gives one. Mask 0 with cards present
    // still writes an entry, holding just the mask.
    const uint32_t n = (rec.card_mask & 1) + (rec.card_mask >> 1 & 1);
    cards.resize(4 + size_t(kReplayCardBytes) * n);
    PsxByteWriter w(cards.data(), cards.size());
    w.u32(rec.card_mask);
    // In memory card 2 keeps its place after card 1 even when card 1 is absent, but the entry
    // packs the images. With mask 2 the first image written is card 2's.
    for (int i = 0; i < 2; ++i)
      if (rec.card_mask >> i & 1) w.bytes(rec.cards + size_t(i) * kReplayCardBytes, kReplayCardBytes);
  }
  std::vector<uint8_t> thumb;
  if (rec.have_thumb && rec.thumb) {
    thumb.resize(4 + 4 * kReplayThumbW * kReplayThumbH);
    PsxByteWriter w(thumb.data(), thumb.size());
    w.u16(kReplayThumbW), w.u16(kReplayThumbH);
    for (uint32_t i = 0; i < kReplayThumbW * kReplayThumbH; ++i) w.u32(rec.thumb[i]);
  }
  uint8_t marker[8] = {};
  // The end marker holds the last frame in its first four bytes and its kind in byte 4; the rest
  // stays zero.
  PsxByteWriter(marker, 8).u32(frames);
  marker[4] = kMarkerEnd;
  std::vector<Entry> entries;
  if (id.identity_present) {
    entries.push_back({kTagPin, id.pin, uint32_t(std::strlen(id.pin)), "write identity"});
    entries.push_back({kTagSerial, id.serial, uint32_t(std::strlen(id.serial)), "write identity"});
    entries.push_back({kTagBiosName, id.bios, uint32_t(std::strlen(id.bios)), "write identity"});
    entries.push_back({kTagBootMode, id.boot_mode, uint32_t(std::strlen(id.boot_mode)), "write identity"});
    entries.push_back({kTagDiscDigest, disc, 36, "write identity"});
  }
  if (rec.anchor) entries.push_back({kTagReplayAnchor, rec.anchor, uint32_t(rec.anchor_size), "write replay anchor"});
  if (rec.power_on) entries.push_back({kTagReplayPowerOn, power_on, 4, "write replay power-on"});
  if (rec.cards) entries.push_back({kTagReplayCards, cards.data(), uint32_t(cards.size()), "write replay cards"});
  if (product_len) entries.push_back({kTagReplayProduct, rec.product, uint32_t(product_len), "write replay product"});
  if (rec.settings[0])
    entries.push_back({kTagReplaySettings, rec.settings, uint32_t(std::strlen(rec.settings)), "write replay settings"});
  if (rec.digest_count)
    entries.push_back({kTagReplayDigests, digests.data(), uint32_t(digests.size()), "write replay digests"});
  if (!thumb.empty()) entries.push_back({kTagReplayThumbnail, thumb.data(), uint32_t(thumb.size()), "write replay thumbnail"});
  entries.push_back({kTagReplayName, name, uint32_t(std::strlen(name)), "write replay name"});
  entries.push_back({kTagMarker, marker, 8, "write marker"});
  entries.push_back({kTagCheckpoint, checkpoint.data(), kInputRouteCheckpointBytes, "write checkpoint"});
  // Each entry costs 8 bytes for tag and length plus its padded data. The sum is kept in 64 bits
  // so that it cannot wrap before the limit is tested.
  uint64_t ext = 0;
  for (const Entry& e : entries) ext += 8 + padded(e.length);
  // The anchor's full 64-bit size is tested separately because the entry holds it cut to 32 bits:
  // 4294967300 bytes would count as 4.
  if (ext > kInputRouteV3MaxExtension || (rec.anchor && rec.anchor_size > kInputRouteV3MaxExtension))
    return fail("extension size");

  uint8_t head[kInputRouteV3HeaderBytes];
  PsxByteWriter h(head, sizeof head);
  // The extension size comes last, at byte 24, where replay_session_rename_slot reads and replaces
  // it.
  h.u64(kInputRouteV3Magic), h.u32(3), h.u32(12), h.u32(frames), h.u32(0), h.u32(uint32_t(ext));
  if (std::fwrite(head, 1, sizeof head, f) != sizeof head) return fail("write header");
  for (const Entry& e : entries)
    if (!input_route_v3_put_entry(f, e.tag, e.data, e.length)) return fail(e.error);
  std::vector<uint8_t> records(size_t(12) * 4096);
  // Records go out in blocks of up to 4096, so 10000 frames are written as 4096, 4096 and 1808.
  for (uint32_t i = 0; i < frames;) {
    const uint32_t n = std::min<uint32_t>(4096, frames - i);
    for (uint32_t k = 0; k < n; ++k, ++i) {
      const uint8_t* in = rec.input + size_t(i) * kReplayInputBytes;
      uint8_t* r = records.data() + size_t(k) * 12;
      // Frames are numbered from 1 in the file, while the input array counts from 0. The seven
      // input bytes follow the number, and a zero fills the twelfth.
      PsxByteWriter(r, 4).u32(i + 1);
      std::memcpy(r + 4, in, 7);
      r[11] = 0;
    }
    if (std::fwrite(records.data(), 12, n, f) != n) return fail("write record");
  }
  // The stream must be closed before the bytes are read, since only then are the pointer and size
  // in ReplayBytes final.
  const char* closed = check_and_close(f);
  f = nullptr;
  if (closed) return fail(closed);

  // Read back with the replay reader into fresh arrays.
  FILE* back = bytes.size ? fmemopen(bytes.data, bytes.size, "rb") : nullptr;
  std::unique_ptr<InputRouteStep[]> steps(new (std::nothrow) InputRouteStep[kInputRouteReplaySteps]);
  std::unique_ptr<InputRouteMarker[]> markers(new (std::nothrow) InputRouteMarker[kInputRouteMaxMarkers]);
  std::unique_ptr<InputRouteCheckpoint[]> points(new (std::nothrow) InputRouteCheckpoint[kInputRouteMaxCheckpoints]);
  std::unique_ptr<InputRouteV3Info> info(new (std::nothrow) InputRouteV3Info);
  std::unique_ptr<InputRouteV3Replay> rep(new (std::nothrow) InputRouteV3Replay);
  if (!back || !steps || !markers || !points || !info || !rep) {
    // The read-back stream is closed here because fail only knows about f.
    if (back) std::fclose(back);
    return fail("cannot reopen the replay");
  }
  const InputRouteStepArrays arrays = {steps.get(), nullptr, nullptr, kInputRouteReplaySteps};
  const char* refused = input_route_v3_read_impl_capacity(back, info.get(), &arrays, markers.get(), points.get(), rep.get());
  std::fclose(back);
  if (refused) return fail(refused);
  // Compares the counts, lengths and flags the reader found with the recording. Absent parts count
  // as zero, which matches entries that were left out above.
  if (info->frame_count != frames || rep->anchor_length != (rec.anchor ? rec.anchor_size : 0) ||
      rep->digest_count != rec.digest_count || rep->power_on != uint32_t(rec.power_on != 0) ||
      rep->cards_present != uint32_t(rec.cards != nullptr) || rep->card_mask != (rec.cards ? rec.card_mask : 0))
    return fail("the replay does not read back identically");
  std::string error;
  // Publishes the same memory block that was just read back, so nothing is serialized a second
  // time.
  const bool published = replace ? psx::atomic_write_file(path, bytes.data, bytes.size, &error)
                                 : psx::atomic_create_file(path, bytes.data, bytes.size, 0644, &error);
  if (published) return nullptr;
  std::fprintf(stderr, "replay: %s\n", error.c_str());
  // The caller gets one of two fixed reasons, chosen by how the atomic writer's message begins;
  // the full message goes to stderr. Changing the wording of those messages would change the
  // reason returned here.
  return error.rfind("cannot write", 0) == 0 || error.rfind("cannot flush", 0) == 0 || error.rfind("cannot close", 0) == 0
             ? "write error"
             : "the file already exists or cannot be created";
}
