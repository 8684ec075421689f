/*
 * Lays out a small ISO 9660 volume in memory, encodes it into raw 2352-byte CD sectors and saves
 * the result as cue/BIN, a single BIN or a plain ISO. mkdisc_build runs in stages that depend on
 * one another: it sorts the entries, sizes the directories, gives out LBAs, and only then writes
 * directory records, which carry those LBAs. User data and submode bytes gather in two arrays
 * indexed by LBA, with XA audio sectors in a map beside them; a last pass encodes the data track
 * from these. The writers only read the finished Image.
 */
#include "disc/mkdisc.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <map>

#include "common/atomic_file.h"
#include "disc/cd_edc.h"

namespace mkdisc {

namespace {

constexpr uint32_t kUser = 2048;
constexpr uint32_t kRaw = 2352;
constexpr uint32_t kFirstDirLba = 20;  // 16 PVD, 17 terminator, 18/19 path tables
constexpr uint8_t kSubmodeData = 0x08;
constexpr uint8_t kSubmodeEnd = 0x89;  // end of record and file

// ECC: the P and Q Reed-Solomon parities over GF(2^8) with polynomial 0x11D (the EDC is
// disc/cd_edc.h's).
struct EccTables {
  // f doubles a field element, folding the ninth bit back with 0x11D: f[0x80] is 0x100 ^ 0x11D =
  // 0x1D. b undoes x ^ f[x], so b[0x80 ^ 0x1D] = b[0x9D] = 0x80.
  uint8_t f[256];
  uint8_t b[256];
  EccTables() {
    for (uint32_t i = 0; i < 256; i++) {
      const uint32_t j = (i << 1) ^ ((i & 0x80) ? 0x11D : 0);
      f[i] = static_cast<uint8_t>(j);
      b[i ^ j] = static_cast<uint8_t>(i);
    }
  }
};

const EccTables& tables() {
  static const EccTables t;
  return t;
}

// Computes two parity bytes for each of major_count interleaved codewords. The low bit of major
// picks the even or odd byte lane: for Q, codeword 3 starts at 86 + 1 = 87 and steps by 88. One
// subtraction is enough to wrap because both callers' steps are smaller than size.
void ecc_block(const uint8_t* src, uint32_t major_count, uint32_t minor_count, uint32_t major_mult, uint32_t minor_inc,
               uint8_t* dest) {
  const EccTables& t = tables();
  const uint32_t size = major_count * minor_count;
  for (uint32_t major = 0; major < major_count; major++) {
    uint32_t index = (major >> 1) * major_mult + (major & 1);
    uint8_t a = 0, b = 0;
    for (uint32_t minor = 0; minor < minor_count; minor++) {
      const uint8_t v = src[index];
      index += minor_inc;
      if (index >= size) index -= size;
      a ^= v;
      b ^= v;
      a = t.f[a];
    }
    // Here a is the weighted sum and b the plain XOR of the codeword; t.b divides out the common
    // factor to solve for the two parity bytes.
    a = t.b[t.f[a] ^ b];
    dest[major] = a;
    dest[major + major_count] = a ^ b;
  }
}

uint8_t bcd(uint32_t v) { return static_cast<uint8_t>((v / 10) * 16 + v % 10); }

void put_both32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) {
    p[i] = static_cast<uint8_t>(v >> (8 * i));
    p[7 - i] = static_cast<uint8_t>(v >> (8 * i));
  }
}

void put_both16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

void put_text(uint8_t* p, size_t width, const std::string& text) {
  std::memset(p, ' ', width);
  std::memcpy(p, text.data(), std::min(width, text.size()));
}

// One directory record in the making. data and xa borrow from the DiscLayout, so an Entry must not
// outlive it; lba stays 0 until mkdisc_build places the extents.
struct Entry {
  std::string id;  // on-disc identifier ("NAME.EXT;1" or "DIR")
  bool dir = false;
  uint32_t lba = 0;
  uint32_t size = 0;
  const std::vector<uint8_t>* data = nullptr;
  const XaStream* xa = nullptr;
};

struct Dir {
  std::string name;  // empty for the root
  std::vector<Entry> entries;
  uint32_t lba = 0;
  uint32_t size = 0;  // bytes, whole sectors
};

// A pad byte after an even-length identifier keeps records at even lengths: "DIR1" gives 33 + 4 +
// 1 = 38, and "A.B;1" gives 33 + 5 = 38.
uint32_t record_length(size_t id_len) { return static_cast<uint32_t>(33 + id_len + ((id_len % 2) == 0 ? 1 : 0)); }

void append_record(std::vector<uint8_t>& out, const std::string& id, uint32_t lba, uint32_t size, bool dir) {
  const uint32_t len = record_length(id.size());
  // A record may not straddle two sectors: with 2040 bytes used, a 38-byte record starts at 2048
  // and the zeros between read as the end of the sector.
  if (out.size() % kUser + len > kUser) out.resize((out.size() / kUser + 1) * kUser, 0);
  const size_t at = out.size();
  out.resize(at + len, 0);
  uint8_t* r = out.data() + at;
  r[0] = static_cast<uint8_t>(len);
  put_both32(r + 2, lba);
  put_both32(r + 10, size);
  r[18] = 126;  // 2026-01-01 00:00:00 UTC
  r[19] = 1;
  r[20] = 1;
  r[25] = dir ? 0x02 : 0x00;
  put_both16(r + 28, 1);
  r[32] = static_cast<uint8_t>(id.size());
  std::memcpy(r + 33, id.data(), id.size());
}

std::vector<uint8_t> dir_bytes(const Dir& d, const Dir& parent) {
  std::vector<uint8_t> out;
  append_record(out, std::string(1, '\0'), d.lba, d.size, true);
  append_record(out, std::string(1, '\1'), parent.lba, parent.size, true);
  for (const Entry& e : d.entries) append_record(out, e.id, e.lba, e.size, e.dir);
  out.resize(((out.size() + kUser - 1) / kUser) * kUser, 0);
  return out;
}

uint32_t dir_size(const Dir& d) {
  // Only identifier lengths affect the size, so LBAs may still be unset and the directory can pose
  // as its own parent. That lets mkdisc_build size directories before it places them.
  Dir probe = d;
  return static_cast<uint32_t>(dir_bytes(probe, probe).size());
}

std::vector<uint8_t> path_table(const std::vector<Dir*>& dirs, bool big_endian) {
  std::vector<uint8_t> out;
  // Parents are named by record number, so the root must come first in dirs.
  for (const Dir* d : dirs) {
    const std::string id = d->name.empty() ? std::string(1, '\0') : d->name;
    const size_t at = out.size();
    out.resize(at + 8 + id.size() + (id.size() % 2), 0);
    uint8_t* r = out.data() + at;
    r[0] = static_cast<uint8_t>(id.size());
    for (int i = 0; i < 4; i++) r[2 + i] = static_cast<uint8_t>(d->lba >> (big_endian ? 8 * (3 - i) : 8 * i));
    r[big_endian ? 7 : 6] = 1;  // every directory's parent is the root, number 1
    std::memcpy(r + 8, id.data(), id.size());
  }
  return out;
}

bool write_file(const std::string& path, const std::vector<uint8_t>& data, std::string& error) {
  std::string why;
  if (!psx::atomic_write_file(path, data.data(), data.size(), &why)) {
    error = "cannot write " + path + ": " + why;
    return false;
  }
  return true;
}

std::string msf_text(uint32_t sectors) {
  char text[16];
  std::snprintf(text, sizeof(text), "%02u:%02u:%02u", sectors / 4500, (sectors / 75) % 60, sectors % 75);
  return text;
}

}  // namespace

void mkdisc_encode_mode2_form1(uint32_t lba, const uint8_t* user, uint8_t submode, uint8_t* s) {
  static const uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  std::memset(s, 0, kRaw);
  std::memcpy(s, kSync, sizeof(kSync));
  // Header times run 150 sectors ahead of the LBA: LBA 16 becomes 166, stored as BCD 00 02 16.
  const uint32_t abs = lba + 150;
  const uint8_t header[4] = {bcd(abs / 4500), bcd((abs / 75) % 60), bcd(abs % 75), 2};
  s[16] = 0;  // file
  s[17] = 0;  // channel
  // Bit 0x20 marks Form 2, so it is cleared to agree with the Form 1 layout whatever the caller
  // passes.
  s[18] = static_cast<uint8_t>(submode & ~0x20);
  s[19] = 0;  // coding
  // The EDC covers both copies of the subheader, so the second must be in place before
  // cd_sector_edc runs.
  std::memcpy(s + 20, s + 16, 4);
  std::memcpy(s + 24, user, kUser);
  const uint32_t edc = cd_sector_edc(s + 16, 8 + kUser);
  for (int i = 0; i < 4; i++) s[24 + kUser + i] = static_cast<uint8_t>(edc >> (8 * i));
  // Form 1 parity is computed with a zero header, which is then filled in.
  ecc_block(s + 12, 86, 24, 2, 86, s + 0x81C);
  // Q runs over 52 * 43 = 2236 bytes: the 2064 that P covers plus P's own 172 parity bytes. It
  // must therefore follow P.
  ecc_block(s + 12, 52, 43, 86, 88, s + 0x8C8);
  std::memcpy(s + 12, header, sizeof(header));
}

void mkdisc_encode_mode2_form2(uint32_t lba, const uint8_t* data, const uint8_t subheader[4], uint8_t* s) {
  static const uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  std::memset(s, 0, kRaw);
  std::memcpy(s, kSync, sizeof(kSync));
  const uint32_t abs = lba + 150;
  const uint8_t header[4] = {bcd(abs / 4500), bcd((abs / 75) % 60), bcd(abs % 75), 2};
  // Form 2 carries no parity, so the header can go in at once.
  std::memcpy(s + 12, header, 4);
  std::memcpy(s + 16, subheader, 4);
  std::memcpy(s + 20, subheader, 4);
  std::memcpy(s + 24, data, 2324);
  const uint32_t edc = cd_sector_edc(s + 16, 8 + 2324);
  for (int i = 0; i < 4; i++) s[24 + 2324 + i] = static_cast<uint8_t>(edc >> (8 * i));
}

namespace {

constexpr int kXaK0[4] = {0, 60, 115, 98};
constexpr int kXaK1[4] = {0, 0, -52, -55};

// Encodes 28 samples (every `stride`-th of in) with one filter and shift; answers the squared error.
int64_t xa_encode_unit(const int16_t* in, int stride, int filter, int shift, int32_t h[2], uint8_t* nibbles) {
  int64_t err = 0;
  for (int i = 0; i < 28; ++i) {
    // Predicts from decoded samples rather than the input, so the encoder's history matches what a
    // decoder will hold.
    const int32_t pred = (h[0] * kXaK0[filter] + h[1] * kXaK1[filter] + 32) >> 6;
    const int32_t residual = in[i * stride] - pred;
    // Rounds to the nearest step, then limits to a signed 4-bit value: at shift 4 a residual of
    // 100 gives (100 + 8) >> 4 = 6, decoded as 96.
    const int32_t n = std::clamp((residual + ((1 << shift) >> 1)) >> shift, -8, 7);
    const int32_t s = std::clamp(n * (1 << shift) + pred, -32768, 32767);
    err += static_cast<int64_t>(s - in[i * stride]) * (s - in[i * stride]);
    h[1] = h[0];
    h[0] = s;
    if (nibbles) nibbles[i] = static_cast<uint8_t>(n & 0x0F);
  }
  return err;
}

}  // namespace

void mkdisc_xa_encode(const int16_t* frames, int32_t hist[2][2], uint8_t* groups) {
  std::memset(groups, 0, 18 * 128);
  for (int g = 0; g < 18; ++g) {
    uint8_t* group = groups + g * 128;
    uint8_t params[8];
    for (int unit = 0; unit < 8; ++unit) {
      const int c = unit & 1;
      // A sound group spans 112 frames, and its units alternate left and right over four runs of
      // 28. Group 1, unit 3 starts at 2 * (112 + 28) + 1 = 281, a right sample.
      const int16_t* in = frames + 2 * (g * 112 + (unit >> 1) * 28) + c;
      int best_f = 0, best_shift = 12;
      int64_t best = INT64_MAX;
      for (int f = 0; f < 4; ++f)
        for (int shift = 0; shift <= 12; ++shift) {
          // All 52 filter and shift pairs are tried on a copy of the history; only the final run
          // with the winner advances hist, ready for the channel's next unit. A tie keeps the
          // earlier pair, so silence after a zero history picks filter 0, shift 0.
          int32_t h[2] = {hist[c][0], hist[c][1]};
          const int64_t e = xa_encode_unit(in, 2, f, shift, h, nullptr);
          if (e < best) best = e, best_f = f, best_shift = shift;
        }
      uint8_t nibbles[28];
      xa_encode_unit(in, 2, best_f, best_shift, hist[c], nibbles);
      // The stored range is 12 minus the shift: filter 2 with shift 5 becomes 0x27.
      params[unit] = static_cast<uint8_t>(best_f << 4 | (12 - best_shift));
      // Samples interleave in 4-byte words: unit 5 fills the high nibble of byte 2 in every word.
      // The OR relies on the groups having been zeroed.
      for (int w = 0; w < 28; ++w) group[16 + w * 4 + (unit >> 1)] |= static_cast<uint8_t>(nibbles[w] << (4 * c));
    }
    // Units 0-3 land at offsets 0 and 4, units 4-7 at 8 and 12, so every parameter is stored
    // twice.
    std::memcpy(group, params, 4);
    std::memcpy(group + 4, params, 8);
    std::memcpy(group + 12, params + 4, 4);
  }
}

namespace {

// An XA file comes in rounds of eight sectors: data, then one audio sector of every channel last,
// which streams 37,800 Hz stereo at its own pace at double speed (150 / 8 sectors a second).
constexpr uint32_t kXaRound = 8;

// Rounds of an XA file.
uint32_t xa_rounds(const XaStream& x) {
  size_t frames = 0;
  for (const std::vector<int16_t>& c : x.channels) frames = std::max(frames, c.size() / 2);
  // mkdisc_build admits 1 to 7 channels, so the division below cannot be by zero. With one channel
  // of 5000 frames and 20,000 data bytes, audio needs 3 rounds and data 2, so the result is 3.
  const size_t data_per_round = kXaRound - x.channels.size();
  const size_t rounds = std::max((frames + kXaFramesPerSector - 1) / kXaFramesPerSector,
                                 (x.data.size() + data_per_round * kUser - 1) / (data_per_round * kUser));
  return static_cast<uint32_t>(std::max<size_t>(rounds, 1));
}

using AudioSectors = std::map<uint32_t, std::pair<std::vector<uint8_t>, std::array<uint8_t, 4>>>;

// Fills the extent that mkdisc_build reserved from the same xa_rounds count. With lba 100 and two
// channels, round 1 puts data at 108 to 113 and audio at 114 and 115.
void place_xa(const XaStream& x, uint32_t lba, std::vector<uint8_t>& user, std::vector<uint8_t>& submode,
              AudioSectors& audio) {
  const uint32_t rounds = xa_rounds(x);
  const uint32_t n = static_cast<uint32_t>(x.channels.size());
  const uint32_t data_per_round = kXaRound - n;
  std::vector<std::array<std::array<int32_t, 2>, 2>> hist(n, {{{0, 0}, {0, 0}}});
  std::vector<int16_t> frames(2 * kXaFramesPerSector);
  for (uint32_t r = 0; r < rounds; ++r) {
    const bool last = r + 1 == rounds;
    for (uint32_t c = 0; c < n; ++c) {
      const std::vector<int16_t>& pcm = x.channels[c];
      std::fill(frames.begin(), frames.end(), 0);
      // Once a channel has run out, from clamps to its end and count is 0, so zero samples are
      // encoded for the remaining rounds.
      const size_t from = std::min<size_t>(pcm.size(), size_t(r) * 2 * kXaFramesPerSector);
      const size_t count = std::min<size_t>(pcm.size() - from, frames.size());
      std::copy_n(pcm.begin() + static_cast<std::ptrdiff_t>(from), count, frames.begin());
      std::vector<uint8_t> form2(2324, 0);
      int32_t h[2][2] = {{hist[c][0][0], hist[c][0][1]}, {hist[c][1][0], hist[c][1][1]}};
      mkdisc_xa_encode(frames.data(), h, form2.data());
      hist[c] = {{{h[0][0], h[0][1]}, {h[1][0], h[1][1]}}};
      // Real-time, Form 2, audio; end of file on the last; 37,800 Hz stereo 4-bit.
      const std::array<uint8_t, 4> sub = {1, static_cast<uint8_t>(c), static_cast<uint8_t>(last ? 0xE4 : 0x64), 0x01};
      audio[lba + r * kXaRound + data_per_round + c] = {std::move(form2), sub};
    }
    for (uint32_t k = 0; k < data_per_round; ++k) {
      const uint32_t at = lba + r * kXaRound + k;
      // Past the end of the data nothing is copied and the sector stays zero; the end mark still
      // goes on the last data sector of the last round.
      const size_t from = std::min<size_t>(x.data.size(), (size_t(r) * data_per_round + k) * kUser);
      std::copy_n(x.data.begin() + static_cast<std::ptrdiff_t>(from), std::min<size_t>(x.data.size() - from, kUser),
                  user.begin() + static_cast<std::ptrdiff_t>(size_t(at) * kUser));
      submode[at] = last && k + 1 == data_per_round ? kSubmodeEnd : kSubmodeData;
    }
  }
}

}  // namespace

// Every failure returns before out is touched, so the caller's image survives a rejected layout.
bool mkdisc_build(const DiscLayout& layout, Image& out, std::string& error) {
  Dir root;
  std::map<std::string, Dir> subdirs;
  for (const DiscFile& f : layout.files) {
    const size_t slash = f.path.find('/');
    const std::string name = slash == std::string::npos ? f.path : f.path.substr(slash + 1);
    if (name.empty() || name.find('/') != std::string::npos || name.size() > 30) {
      error = "unsupported file path: " + f.path;
      return false;
    }
    Entry e{name + ";1", false, 0, static_cast<uint32_t>(f.data.size()), &f.data};
    if (slash == std::string::npos) {
      root.entries.push_back(e);
    } else {
      Dir& d = subdirs[f.path.substr(0, slash)];
      d.name = f.path.substr(0, slash);
      d.entries.push_back(e);
    }
  }
  for (const XaStream& x : layout.xa_streams) {
    if (x.path.empty() || x.path.find('/') != std::string::npos || x.path.size() > 30 || x.channels.empty() ||
        x.channels.size() > 7) {
      error = "unsupported XA file: " + x.path;
      return false;
    }
    root.entries.push_back({x.path + ";1", false, 0, 0, nullptr, &x});
  }
  for (auto& [name, d] : subdirs) root.entries.push_back({name, true, 0, 0, nullptr});
  auto by_id = [](const Entry& a, const Entry& b) { return a.id < b.id; };
  std::sort(root.entries.begin(), root.entries.end(), by_id);
  for (auto& [name, d] : subdirs) std::sort(d.entries.begin(), d.entries.end(), by_id);

  // Directory extents first (their sizes depend only on names), then file extents.
  std::vector<Dir*> dirs{&root};
  // Elements of a std::map keep their addresses, so these pointers stay valid, and folders come
  // out in name order.
  for (auto& [name, d] : subdirs) dirs.push_back(&d);
  uint32_t next = kFirstDirLba;
  for (Dir* d : dirs) {
    d->size = dir_size(*d);
    d->lba = next;
    next += d->size / kUser;
  }
  for (Dir* d : dirs) {
    for (Entry& e : d->entries) {
      if (e.dir) {
        const Dir& sub = subdirs[e.id];
        e.lba = sub.lba;
        e.size = sub.size;
      } else if (e.xa) {
        e.lba = next;
        // Counts 2048 bytes for every sector, audio included: 3 rounds give 24 sectors and 49,152
        // bytes.
        e.size = xa_rounds(*e.xa) * kXaRound * kUser;
        next += e.size / kUser;
      } else {
        e.lba = next;
        // An empty file takes no sector, so its LBA is also that of whatever follows.
        next += (e.size + kUser - 1) / kUser;
      }
    }
  }
  const uint32_t total = std::max(next, layout.min_data_sectors);

  std::vector<uint8_t> user(static_cast<size_t>(total) * kUser, 0);
  std::vector<uint8_t> submode(total, kSubmodeData);
  auto place = [&](uint32_t lba, const std::vector<uint8_t>& bytes) {
    std::memcpy(user.data() + static_cast<size_t>(lba) * kUser, bytes.data(), bytes.size());
    // For 5000 bytes the end mark goes on the third sector, as 4999 / 2048 = 2. Empty input is
    // excluded because size() - 1 would wrap.
    if (!bytes.empty()) submode[lba + (bytes.size() - 1) / kUser] = kSubmodeEnd;
  };

  const std::vector<uint8_t> l_table = path_table(dirs, false);
  const std::vector<uint8_t> m_table = path_table(dirs, true);
  // Sectors 18 and 19 hold one table each, so a longer one would run into its neighbour.
  if (l_table.size() > kUser) {
    error = "too many directories";
    return false;
  }
  std::vector<uint8_t> pvd(kUser, 0);
  pvd[0] = 1;
  std::memcpy(&pvd[1], "CD001", 5);
  pvd[6] = 1;
  put_text(&pvd[8], 32, "PLAYSTATION");
  put_text(&pvd[40], 32, layout.volume_id);
  put_both32(&pvd[80], total);
  put_both16(&pvd[120], 1);
  put_both16(&pvd[124], 1);
  put_both16(&pvd[128], static_cast<uint16_t>(kUser));
  put_both32(&pvd[132], static_cast<uint32_t>(l_table.size()));
  pvd[140] = 18;
  pvd[151] = 19;  // M table LBA, big-endian
  std::vector<uint8_t> root_record;
  // The descriptor embeds the root's 34-byte record, which ParseVolumeDescriptor reads, so
  // root.lba must be settled by now.
  append_record(root_record, std::string(1, '\0'), root.lba, root.size, true);
  std::memcpy(&pvd[156], root_record.data(), 34);
  put_text(&pvd[190], 813 - 190, "");
  for (int at : {813, 830, 847, 864}) std::memcpy(&pvd[static_cast<size_t>(at)], "0000000000000000", 16);
  pvd[881] = 1;
  place(16, pvd);
  std::vector<uint8_t> terminator(kUser, 0);
  terminator[0] = 255;
  std::memcpy(&terminator[1], "CD001", 5);
  terminator[6] = 1;
  place(17, terminator);
  place(18, l_table);
  place(19, m_table);
  // Audio sectors of XA files, keyed by LBA: their Form 2 bytes and subheader.
  AudioSectors audio;
  for (Dir* d : dirs) {
    place(d->lba, dir_bytes(*d, root));
    for (const Entry& e : d->entries) {
      if (e.xa) place_xa(*e.xa, e.lba, user, submode, audio);
      else if (!e.dir) place(e.lba, *e.data);
    }
  }

  out.tracks.clear();
  Track data;
  data.number = 1;
  data.raw.resize(static_cast<size_t>(total) * kRaw);
  for (uint32_t lba = 0; lba < total; lba++) {
    uint8_t* sector = data.raw.data() + static_cast<size_t>(lba) * kRaw;
    const auto a = audio.find(lba);
    if (a != audio.end()) mkdisc_encode_mode2_form2(lba, a->second.first.data(), a->second.second.data(), sector);
    else mkdisc_encode_mode2_form1(lba, user.data() + static_cast<size_t>(lba) * kUser, submode[lba], sector);
  }
  out.tracks.push_back(std::move(data));
  for (size_t i = 0; i < layout.audio_tracks.size(); i++) {
    Track t;
    t.number = static_cast<int>(i) + 2;
    t.audio = true;
    t.pregap = 150;  // two seconds of stored silence, as pressed discs have
    const std::vector<uint8_t>& pcm = layout.audio_tracks[i];
    // Rounds the PCM up to whole sectors: 1,000,000 bytes need 426, and 150 of silence make 576.
    const size_t sectors = 150 + (pcm.size() + kRaw - 1) / kRaw;
    t.raw.assign(sectors * kRaw, 0);
    std::memcpy(t.raw.data() + 150 * kRaw, pcm.data(), pcm.size());
    out.tracks.push_back(std::move(t));
  }
  return true;
}

bool mkdisc_write_cue(const Image& image, const std::string& folder, const std::string& stem, std::string& error) {
  std::string cue;
  // The cue is written after the bins, so a failure part way leaves no new cue, though bins
  // already written remain. Index times are relative to each track's own file.
  for (const Track& t : image.tracks) {
    const std::string bin = stem + " (Track " + std::to_string(t.number) + ").bin";
    if (!write_file(folder + "/" + bin, t.raw, error)) return false;
    char line[64];
    std::snprintf(line, sizeof(line), "  TRACK %02d %s\n", t.number, t.audio ? "AUDIO" : "MODE2/2352");
    cue += "FILE \"" + bin + "\" BINARY\n" + line;
    if (t.pregap > 0) cue += "    INDEX 00 00:00:00\n";
    cue += "    INDEX 01 " + msf_text(t.pregap) + "\n";
  }
  return write_file(folder + "/" + stem + ".cue", std::vector<uint8_t>(cue.begin(), cue.end()), error);
}

bool mkdisc_write_bin(const Image& image, const std::string& path, std::string& error) {
  std::vector<uint8_t> all;
  for (const Track& t : image.tracks) all.insert(all.end(), t.raw.begin(), t.raw.end());
  return write_file(path, all, error);
}

bool mkdisc_write_iso(const Image& image, const std::string& path, std::string& error) {
  if (image.tracks.empty() || image.tracks[0].audio) {
    error = "no data track";
    return false;
  }
  const Track& t = image.tracks[0];
  std::vector<uint8_t> iso(static_cast<size_t>(t.sectors()) * kUser);
  // Bytes 24 to 2071 are the user data of Form 1. An XA audio sector keeps only the first 2048 of
  // its 2324 bytes here, and audio tracks are left out.
  for (uint32_t i = 0; i < t.sectors(); i++)
    std::memcpy(iso.data() + static_cast<size_t>(i) * kUser, t.raw.data() + static_cast<size_t>(i) * kRaw + 24, kUser);
  return write_file(path, iso, error);
}

}  // namespace mkdisc
