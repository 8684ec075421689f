// Disc patches, appended extents and CD audio tracks: what the disc reader asks of the session for
// every sector and table-of-contents query, and the plug-in services that append content while
// plug-ins are being activated.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "diag/dispatch_rings.h"
#include "diag/parity_trace.h"
#include "disc/iso_reader.h"
#include "mods/mod_runtime.h"
#include "runtime/core/guest_cycle_scale.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/machine_port.h"
#include "runtime/core/psx_abi.h"
#include "runtime/exec/data_shards.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/lockstep.h"
#include "runtime/exec/overlay_shadow.h"
#include "runtime/exec/precise_slice.h"
#include "state/psx_netplay.h"

namespace {

// Changes what the disc seems to hold by altering or supplying sector buffers as they are read.
// Plug-ins add extents and audio tracks to the session record during activation, and the reader's
// queries then walk those lists. Patches come from the committed plan through a per-sector index,
// so build_disc_index has to run on that plan first. Until disc patches are enabled, the reader's
// queries answer as if nothing were added. Separately, one callback for disc requests is kept here
// with the plug-in that owns it.
PsxModDiscRequestFn g_disc_request_provider = nullptr;
const TessivaneV4::ModResolution::Plugin* g_disc_request_owner = nullptr;

constexpr uint32_t kStoredSector = 2336;  // a Mode 2 sector without sync and header
// Exclusive end of appended data. The last allowed LBA is 449849, and 449849 + 150 = 449999 gives
// the header time 99:59:74; one sector more would need minute 100, which bcd cannot hold.
constexpr uint32_t kExtentEndLimit = 449850;
constexpr uint32_t kAudioEndLimit = 449849;
constexpr size_t kMaxAudioTracks = 98;

const std::vector<uint64_t> kNone;

const std::vector<uint64_t>& listed(const RuntimeMods::SectorIndex& index, uint32_t lba) {
  const auto it = index.find(lba);
  return it == index.end() ? kNone : it->second;
}

// One pass over a sector's bytes: guard, writes, overlays. False when a guard failed.
bool patch_pass(RuntimeMods& s, uint32_t lba, uint8_t* buffer, uint32_t length, bool raw) {
  using TessivaneV4::ModPatchTarget;
  const TessivaneV4::ModResolution& plan = s.committed_plan;
  const ModPatchTarget kind = raw ? ModPatchTarget::disc_raw : ModPatchTarget::disc_user;
  // Offsets count bytes from the start of the disc, so length has to match the unit
  // build_disc_index divides by: 2352 raw, 2048 user.
  const uint64_t base = static_cast<uint64_t>(lba) * length;
  const uint64_t end = base + length;
  if (!raw) {
    // Replaced ranges go in first, so the guards below see the replaced bytes. With base 4096 and
    // end 6144, a range of 200 bytes at 4000 copies 4096 to 4200, from its byte 96.
    for (const DiscByteRange& r : s.replaced_ranges) {
      const uint64_t from = std::max(base, r.offset), to = std::min(end, r.offset + r.bytes.size());
      if (from < to) std::memcpy(buffer + (from - base), r.bytes.data() + (from - r.offset), to - from);
    }
  }
  const std::vector<uint64_t>& writes = listed(raw ? s.raw_write_index : s.user_write_index, lba);
  // A write is indexed under every sector it touches; each sector guards and writes its own part.
  for (const uint64_t i : writes) {
    const auto& w = plan.writes[i];
    if (w.target != kind) continue;
    const uint64_t from = std::max(base, w.offset), to = std::min(end, w.offset + w.expected.size());
    if (from >= to) continue;
    const size_t at = static_cast<size_t>(from - base);
    if (std::memcmp(buffer + at, w.expected.data() + (from - w.offset), to - from) != 0) {
      // The search needs no bound, because memcmp has just shown that a differing byte exists.
      size_t first = 0;
      while (buffer[at + first] == w.expected[from - w.offset + first]) ++first;
      std::fprintf(stderr,
                   "tessivane: disc mod plan %s rejected at LBA %u+%zu (expected-byte guard failed; disc overlay "
                   "disabled)\n",
                   plan.fingerprint.c_str(), lba, at + first);
      // Stops patching for later sectors too: mod_runtime_patch_disc_sector returns early once
      // this is set.
      s.disc_plan_rejected = true;
      char text[160];
      std::snprintf(text, sizeof text, "Mods not applied to the disc: %s finds other bytes than it expects in sector %u",
                    w.package.c_str(), lba);
      s.refusal_to_show = text;
      return false;
    }
  }
  auto put = [&](uint64_t start, const std::vector<uint8_t>& bytes) {
    const uint64_t from = std::max(base, start), to = std::min(end, start + bytes.size());
    if (from < to) std::memcpy(buffer + (from - base), bytes.data() + (from - start), to - from);
  };
  // Writing starts only when the whole list has passed its guards, so a failed guard leaves none
  // of this pass's writes in the buffer.
  for (const uint64_t i : writes) {
    const auto& w = plan.writes[i];
    if (w.target != kind) continue;
    if (w.fields.empty()) {
      put(w.offset, w.replacement);
    } else {
      // When fields are listed, only their bytes change, although the guard compared the full
      // expected run.
      for (const auto& f : w.fields) put(w.offset + f.offset, f.bytes);
    }
  }
  // Overlays have no guard and come last, so they win over writes to the same bytes.
  for (const uint64_t i : listed(raw ? s.raw_overlay_index : s.user_overlay_index, lba)) put(plan.overlays[i].offset, plan.overlays[i].payload);
  return true;
}

uint8_t bcd(uint32_t v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); }

}  // namespace

namespace TessivaneV4 {

void clear_disc_request_provider() {
  g_disc_request_provider = nullptr;
  g_disc_request_owner = nullptr;
}

// Lists, for each sector, positions in the plan's writes and overlays, in plan order. Because
// these are positions and not copies, the index has to be rebuilt whenever the committed plan
// changes.
void build_disc_index(RuntimeMods& s) {
  s.raw_write_index.clear();
  s.user_write_index.clear();
  s.raw_overlay_index.clear();
  s.user_overlay_index.clear();
  const ModResolution& plan = s.committed_plan;
  for (uint64_t i = 0; i < plan.writes.size(); ++i) {
    const ModResolution::Write& w = plan.writes[i];
    if (w.target == ModPatchTarget::main_exe || w.expected.empty()) continue;
    const uint64_t size = w.target == ModPatchTarget::disc_raw ? 2352 : 2048;
    auto& index = w.target == ModPatchTarget::disc_raw ? s.raw_write_index : s.user_write_index;
    // Counts to the last byte, not the end: a user write of 16 bytes at 2040 ends on byte 2055 and
    // is listed under sectors 0 and 1; 8 bytes there would stay in sector 0.
    for (uint64_t lba = w.offset / size; lba <= (w.offset + w.expected.size() - 1) / size; ++lba)
      index[static_cast<uint32_t>(lba)].push_back(i);
  }
  for (uint64_t i = 0; i < plan.overlays.size(); ++i) {
    const ModResolution::Overlay& o = plan.overlays[i];
    if (o.payload.empty()) continue;
    const bool raw = o.target == ModPatchTarget::disc_raw;
    const uint64_t size = raw ? 2352 : 2048;
    auto& index = raw ? s.raw_overlay_index : s.user_overlay_index;
    for (uint64_t lba = o.offset / size; lba <= (o.offset + o.payload.size() - 1) / size; ++lba)
      index[static_cast<uint32_t>(lba)].push_back(i);
  }
}

}  // namespace TessivaneV4

using namespace TessivaneV4;

void mod_runtime_enable_disc_patches() { state().disc_patches_enabled = true; }

// A raw Form 1 sector gets both passes, raw first, so the user guards see what the raw writes
// left. A user read gets only the user pass.
void mod_runtime_patch_disc_sector(uint32_t lba, int raw, uint8_t* buffer, uint32_t length) {
  RuntimeMods& s = state();
  if (!s.disc_patches_enabled || !s.initialised || s.disc_plan_rejected || !buffer || length == 0) return;
  if (!raw) {
    patch_pass(s, lba, buffer, length, false);
    return;
  }
  // Byte 15 is the mode, and bit 0x20 of byte 18 marks Form 2, which lacks the 2048-byte user area
  // at 24. The length test keeps 24 + 2048 = 2072 bytes inside the buffer.
  const bool form1 = length >= 2072 && buffer[15] == 2 && (buffer[18] & 0x20) == 0;
  if (patch_pass(s, lba, buffer, length, true) && form1) patch_pass(s, lba, buffer + 24, 2048, false);
}

uint32_t mod_runtime_disc_extent_start() {
  const RuntimeMods& s = state();
  return s.disc_patches_enabled && !s.disc_extents.empty() ? s.extent_start_lba : 0;
}

uint32_t mod_runtime_disc_sector_count(uint32_t base) {
  const RuntimeMods& s = state();
  if (!s.disc_patches_enabled || s.disc_extents.empty() || s.extent_start_lba == 0) return base;
  const RuntimeMods::DiscExtent& last = s.disc_extents.back();
  return std::max(base, last.first_lba + last.sectors);
}

int mod_runtime_read_disc_extent(uint32_t lba, int raw, uint8_t* buffer, uint32_t size) {
  const RuntimeMods& s = state();
  if (!buffer || size < (raw ? 2352u : 2048u)) return 0;
  if (!s.disc_patches_enabled || s.disc_extents.empty() || s.extent_start_lba == 0) return 0;
  for (const RuntimeMods::DiscExtent& e : s.disc_extents) {
    // The subtraction is unsigned, so an LBA before the extent has to be ruled out first.
    if (lba < e.first_lba || lba - e.first_lba >= e.sectors) continue;
    const uint8_t* stored = e.data + static_cast<size_t>(lba - e.first_lba) * kStoredSector;
    if (!raw) {
      std::memcpy(buffer, stored + 8, 2048);
      return 1;
    }
    static const uint8_t kSync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    std::memcpy(buffer, kSync, 12);
    // Header time runs 150 sectors ahead of the LBA, at 75 sectors a second. LBA 200000 gives
    // 200150, so 44:28:50, stored as 0x44, 0x28, 0x50.
    const uint32_t n = lba + 150;
    buffer[12] = bcd(n / 4500);
    buffer[13] = bcd((n / 75) % 60);
    buffer[14] = bcd(n % 75);
    buffer[15] = 2;
    std::memcpy(buffer + 16, stored, kStoredSector);
    return 1;
  }
  return 0;
}

// Counts track 1, which is not in the list: three appended tracks give 4.
int mod_runtime_cdda_track_count() {
  const RuntimeMods& s = state();
  return s.disc_patches_enabled && !s.audio_tracks.empty() ? static_cast<int>(s.audio_tracks.size()) + 1 : 0;
}

// Number 0 asks for the end of the last track, and 2 is the first list entry. Track 1 and numbers
// past the list give 0.
uint32_t mod_runtime_cdda_track_start(int n) {
  const RuntimeMods& s = state();
  if (!s.disc_patches_enabled || s.audio_tracks.empty()) return 0;
  if (n == 0) return s.audio_tracks.back().start + s.audio_tracks.back().sectors;
  if (n >= 2 && static_cast<size_t>(n - 2) < s.audio_tracks.size()) return s.audio_tracks[n - 2].start;
  return 0;
}

// Returns 1 when samples were copied, 2 when the caller has to read the sector named in redirect,
// 0 when no track covers the LBA. With start 150 and source LBA 20000, LBA 160 redirects to 20010.
int mod_runtime_read_cdda_sector(uint32_t lba, uint8_t* buffer, uint32_t size, int32_t* redirect) {
  const RuntimeMods& s = state();
  if (!buffer || !redirect || size < 2352 || !s.disc_patches_enabled) return 0;
  for (const CddaTrack& t : s.audio_tracks) {
    if (lba < t.start || lba - t.start >= t.sectors) continue;
    if (t.samples) {
      std::memcpy(buffer, t.samples + static_cast<size_t>(lba - t.start) * 2352, 2352);
      return 1;
    }
    *redirect = static_cast<int32_t>(t.source_lba + (lba - t.start));
    return 2;
  }
  return 0;
}

// ---- Plug-in services ----

namespace {

// Opens the disc the plan mounts (the derived disc, else the stock one).
bool open_effective_disc(const RuntimeMods& s, PS1::ISOReader& reader) {
  const std::filesystem::path& path = s.effective_disc_path.empty() ? s.measured_disc_path : s.effective_disc_path;
  return !path.empty() && reader.Open(path.string());
}

}  // namespace

// Searches only the current plug-in's package and feature, so the same id elsewhere is not found.
// The pointer is borrowed from the plan's media; the caller must not free it.
int psx_mod_current_resource_bytes(const char* id, const uint8_t** data, uint64_t* size) {
  if (data) *data = nullptr;
  if (size) *size = 0;
  if (!id || !*id || !data || !size) return 0;
  const RuntimeMods& s = state();
  if (!s.current_plugin) return 0;
  for (const ModResolution::Resource& r : s.committed_plan.resources)
    if (r.id == id && r.package == s.current_plugin->package && r.feature == s.current_plugin->feature && r.media) {
      *data = r.media->data();
      *size = r.media->size();
      return 1;
    }
  return 0;
}

// The bytes are not copied: the extent points into the resource, which has to stay alive for as
// long as the extent is read.
int psx_mod_append_disc_extent(const char* resource, uint64_t offset, uint32_t sectors, uint32_t* first_lba) {
  if (first_lba) *first_lba = 0;
  RuntimeMods& s = state();
  const uint8_t* bytes = nullptr;
  uint64_t size = 0;
  if (!first_lba || !s.activating || sectors == 0 || !resource || !*resource ||
      !psx_mod_current_resource_bytes(resource, &bytes, &size))
    return 0;
  const uint64_t need = static_cast<uint64_t>(sectors) * kStoredSector;
  if (offset > size || size - offset < need) return 0;
  uint32_t first = 0;
  if (!s.disc_extents.empty()) {
    first = s.disc_extents.back().first_lba + s.disc_extents.back().sectors;
  } else {
    PS1::ISOReader reader;
    if (!open_effective_disc(s, reader) || reader.TrackCount() > 98 || reader.GetSectorCount() == 0) return 0;
    first = reader.GetSectorCount();
  }
  if (static_cast<uint64_t>(first) + sectors > kExtentEndLimit) return 0;
  const uint8_t* data = bytes + offset;
  for (uint32_t i = 0; i < sectors; ++i) {
    const uint8_t* sub = data + static_cast<size_t>(i) * kStoredSector;
    // A stored sector begins with its 4-byte subheader twice. Unequal copies mean another layout,
    // and the extent is refused before anything is recorded.
    if (std::memcmp(sub, sub + 4, 4) != 0) return 0;
  }
  try {
    s.disc_extents.push_back({first, sectors, data});
  } catch (...) {
    return 0;
  }
  if (s.disc_extents.size() == 1) s.extent_start_lba = first;
  *first_lba = first;
  return 1;
}

// Adds all the tracks or none. A resource entry needs a sector count and track 0; a disc entry
// needs a track number, with offset and sectors left at 0.
int psx_mod_append_cdda_tracks(const VIZOveCddaTrack* tracks, uint32_t count, uint32_t* starts, uint32_t* sectors) {
  if (count < 1 || count > kMaxAudioTracks || !starts || !sectors) return 0;
  std::memset(starts, 0, sizeof(uint32_t) * count);
  std::memset(sectors, 0, sizeof(uint32_t) * count);
  RuntimeMods& s = state();
  if (!s.activating || !tracks || s.audio_tracks.size() + count > kMaxAudioTracks) return 0;
  const size_t before = s.audio_tracks.size();
  // Earlier entries of this call may already be in the list, so a refusal cuts it back to its
  // former size.
  auto refuse = [&]() {
    s.audio_tracks.resize(before);
    std::memset(starts, 0, sizeof(uint32_t) * count);
    std::memset(sectors, 0, sizeof(uint32_t) * count);
    return 0;
  };
  try {
    for (uint32_t k = 0; k < count; ++k) {
      const VIZOveCddaTrack& d = tracks[k];
      CddaTrack track;
      if (d.resource) {
        const uint8_t* bytes = nullptr;
        uint64_t size = 0;
        if (d.track != 0 || d.sectors == 0 || !*d.resource || !psx_mod_current_resource_bytes(d.resource, &bytes, &size))
          return refuse();
        if (d.offset > size || size - d.offset < static_cast<uint64_t>(d.sectors) * 2352) return refuse();
        track.sectors = d.sectors;
        track.samples = bytes + d.offset;
      } else {
        if (d.offset != 0 || d.sectors != 0 || d.track == 0) return refuse();
        PS1::ISOReader reader;
        if (!open_effective_disc(s, reader)) return refuse();
        const int n = static_cast<int>(d.track);
        if (n > reader.TrackCount() || !reader.TrackIsAudio(n)) return refuse();
        const uint32_t start = reader.TrackStartLBA(n);
        // Stops at the next track's pregap, so that gap is not played here; the last track runs to
        // the end of the disc. Start 10000 and pregap 12000 give 2000 sectors.
        const uint32_t end = n < reader.TrackCount() ? reader.TrackPregapLBA(n + 1) : reader.GetSectorCount();
        if (end <= start) return refuse();
        track.sectors = end - start;
        track.source_lba = start;
      }
      if (s.audio_tracks.size() >= kMaxAudioTracks) return refuse();
      // Tracks follow each other without gaps: the first starts at 150, and if it has 1000 sectors
      // the next starts at 1150.
      track.start = s.audio_tracks.empty() ? 150 : s.audio_tracks.back().start + s.audio_tracks.back().sectors;
      if (static_cast<uint64_t>(track.start) + track.sectors > kAudioEndLimit) return refuse();
      s.audio_tracks.push_back(track);
      starts[k] = track.start;
      sectors[k] = track.sectors;
    }
  } catch (...) {
    return refuse();
  }
  return 1;
}

// Null clears the provider at any time. A new one is taken only from a plug-in being activated,
// outside netplay; a refused call leaves the former provider in place.
void psx_mod_set_disc_request_provider(PsxModDiscRequestFn provider) {
  if (!provider) {
    clear_disc_request_provider();
    return;
  }
  const RuntimeMods& s = state();
  if (!s.initialised || !s.committed_plan.ok || !s.activating || !s.current_plugin || s.netplay_view ||
      psx_netplay_active())
    return;
  g_disc_request_provider = provider;
  g_disc_request_owner = s.current_plugin;
}

int mod_runtime_disc_request(int* switch_now) {
  if (!switch_now) return 0;
  *switch_now = 0;
  RuntimeMods& s = state();
  if (!g_disc_request_provider || !s.initialised || !s.committed_plan.ok || s.netplay_view || psx_netplay_active() ||
      !fntrace_is_game_started())
    return 0;
  // These three fields are put back on both the normal and the exception path, so the callback
  // cannot disturb a dispatch already under way.
  const ModResolution::Plugin* saved_plugin = s.current_plugin;
  CPUState* saved_cpu = s.current_cpu;
  const bool saved_finish = s.finish_requested;
  s.current_plugin = g_disc_request_owner;
  // With no current CPU, psx_mod_finish_function refuses requests made from the callback.
  s.current_cpu = nullptr;
  int32_t flag = 0;
  int result = 0;
  try {
    result = g_disc_request_provider(&flag);
  } catch (...) {
    s.current_plugin = saved_plugin;
    s.current_cpu = saved_cpu;
    s.finish_requested = saved_finish;
    throw;
  }
  s.current_plugin = saved_plugin;
  s.current_cpu = saved_cpu;
  s.finish_requested = saved_finish;
  *switch_now = flag;
  return result;
}
