// The resident pack file: "PSXRES01", version 1, the counts, the cache key, the data size, the file,
// derived and blob tables, a SHA-256 over all of that, then the data area with every blob at its
// 16-byte aligned offset. A load trusts nothing in part: size, header digest, table bounds and every
// blob's digest must all check out.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "common/atomic_file.h"
#include "mods/mod_resident_internal.h"
#include "runtime/core/psx_sha256.h"

namespace resident {

namespace {

// Builds, writes and reads back packs. add_blob grows a pack one blob at a time and stores equal
// content once, publish lays the header, tables and data area out as parts of a single atomic
// write, and load rebuilds a pack from such a file or gives null. The tables refer to blobs and
// files by index, so the order of those vectors is part of the format. Whoever fills the files of
// a pack without load must call index_lba before lookups by sector work.
constexpr char kMagic[8] = {'P', 'S', 'X', 'R', 'E', 'S', '0', '1'};
constexpr uint64_t kMaxFile = 0x80000000ull;

// Numbers are stored low byte first whatever the host's order: 0x01020304 becomes 04 03 02 01.
void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
void put64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint64_t get64(const uint8_t* p) { return uint64_t(get32(p)) | uint64_t(get32(p + 4)) << 32; }

}  // namespace

// Sorts indices and leaves `files` in place, because derived records and callers name files by
// index. Files at sectors 500, 20 and 300 give the index 1, 2, 0.
void index_lba(PSXResidentPack& pack) {
  pack.lba_index.resize(pack.files.size());
  for (uint32_t i = 0; i < pack.lba_index.size(); ++i) pack.lba_index[i] = i;
  std::sort(pack.lba_index.begin(), pack.lba_index.end(),
            [&](uint32_t a, uint32_t b) { return pack.files[a].lba < pack.files[b].lba; });
  pack.modified = uint32_t(std::count_if(pack.files.begin(), pack.files.end(),
                                         [](const PSXResidentPack::FileRec& f) { return f.stock == 0; }));
}

// Returns the index of the blob with this content. A given `digest` is taken as it is, without
// hashing `bytes`. For known content the pack stays unchanged and `adopt` is not moved from.
uint32_t add_blob(PSXResidentSink& sink, const uint8_t* bytes, uint32_t size, const uint8_t* digest,
                  std::vector<uint8_t>* adopt, bool* added) {
  uint8_t sum[32];
  if (digest)
    std::memcpy(sum, digest, 32);
  else
    psx_sha256_compute(bytes, size, sum);
  // The explicit length matters, since a digest may contain zero bytes.
  const std::string key(reinterpret_cast<const char*>(sum), 32);
  if (const auto it = sink.by_digest.find(key); it != sink.by_digest.end()) {
    if (added) *added = false;
    return it->second;
  }
  PSXResidentPack& pack = *sink.pack;
  const uint64_t end = pack.separate_buffers ? pack.data_size : pack.data.size();
  // Rounds up to a multiple of 16: an end of 100 gives 112, and 112 stays 112.
  const uint64_t offset = (end + 15) & ~uint64_t(15);
  // Tested before anything is changed, so the throw leaves pack and sink as they were.
  if (offset + size > kMaxFile) throw std::runtime_error("pack size limit");
  if (pack.separate_buffers) {
    if (adopt)
      pack.blob_buffers.push_back(std::move(*adopt));
    else if (size == 0)
      pack.blob_buffers.push_back(std::vector<uint8_t>(1, 0));
    else
      pack.blob_buffers.emplace_back(bytes, bytes + size);
    pack.data_size = offset + size;
  } else {
    // The resize zero-fills the padding. Either call may move the data, so `bytes` must not point
    // into it.
    pack.data.resize(offset);
    pack.data.insert(pack.data.end(), bytes, bytes + size);
  }
  PSXResidentPack::Blob blob{offset, size, {}};
  std::memcpy(blob.sha256, sum, 32);
  pack.blobs.push_back(blob);
  const uint32_t index = uint32_t(pack.blobs.size() - 1);
  sink.by_digest.emplace(key, index);
  if (added) *added = true;
  return index;
}

// Writes fields in the order load reads them. The fixed part is 64 bytes: 8 of magic, four 32-bit
// numbers, the 32-byte key and the 64-bit data size.
void publish(const std::string& target, const PSXResidentPack& pack, const uint8_t key[32]) {
  const std::filesystem::path parent = std::filesystem::path(target).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent);  // throws the file system's error
  std::vector<uint8_t> head;
  head.insert(head.end(), kMagic, kMagic + 8);
  put32(head, 1);
  put32(head, uint32_t(pack.files.size()));
  put32(head, uint32_t(pack.derived.size()));
  put32(head, uint32_t(pack.blobs.size()));
  head.insert(head.end(), key, key + 32);
  put64(head, pack.area_size());
  for (const auto& f : pack.files) {
    put32(head, f.lba);
    put32(head, f.size);
    put32(head, f.length);
    put32(head, f.stock);
    put32(head, f.blob);
  }
  for (const auto& d : pack.derived) {
    put32(head, d.file);
    put32(head, d.kind);
    head.insert(head.end(), d.tag, d.tag + 16);
    put32(head, d.blob);
  }
  for (const auto& b : pack.blobs) {
    put64(head, b.offset);
    put32(head, b.size);
    // Pads the blob record to 48 bytes; load skips this word.
    put32(head, 0);
    head.insert(head.end(), b.sha256, b.sha256 + 32);
  }
  uint8_t digest[32];
  psx_sha256_compute(head.data(), head.size(), digest);
  head.insert(head.end(), digest, digest + 32);

  static const uint8_t kZeros[16] = {};
  // The parts point at the buffers without copying them, so `head` must not grow from here on.
  std::vector<psx::AtomicWritePart> parts;
  parts.push_back({head.data(), head.size()});
  if (pack.separate_buffers) {
    uint64_t at = 0;
    for (uint32_t i = 0; i < pack.blobs.size(); ++i) {
      const auto& b = pack.blobs[i];
      // Alignment leaves gaps of at most 15 bytes, which kZeros covers. After a 100-byte blob at 0
      // the next starts at 112, so 12 zeros are written.
      if (b.offset > at) parts.push_back({kZeros, size_t(b.offset - at)});
      if (b.size) parts.push_back({pack.blob_buffers[i].data(), b.size});
      at = std::max(at, b.offset + b.size);
    }
  } else if (!pack.data.empty()) {
    parts.push_back({pack.data.data(), pack.data.size()});
  }
  std::string error;
  if (!psx::atomic_write_file_parts(target, parts.data(), parts.size(), psx::AtomicWriteOptions{}, &error))
    throw std::runtime_error(error);
}

std::unique_ptr<PSXResidentPack> load(const std::string& path, uint32_t file_count, const uint8_t key[32]) {
  std::error_code ec;
  const uint64_t file_size = std::filesystem::file_size(path, ec);
  if (ec || file_size < 64 || file_size > kMaxFile) return nullptr;
  std::ifstream in(path, std::ios::binary);
  uint8_t h[64];
  if (!in.read(reinterpret_cast<char*>(h), 64)) return nullptr;
  // Comparing the key here rejects a pack made for another key after reading only 64 bytes.
  if (std::memcmp(h, kMagic, 8) != 0 || get32(h + 8) != 1 || get32(h + 12) != file_count ||
      std::memcmp(h + 24, key, 32) != 0)
    return nullptr;
  const uint64_t F = get32(h + 12), D = get32(h + 16), B = get32(h + 20), S = get64(h + 56);
  // Record sizes times counts, in 64 bits so the products cannot wrap: 2 files, 1 derived record
  // and 3 blobs take 40 + 28 + 144 = 212 bytes.
  const uint64_t T = 20 * F + 28 * D + 48 * B;
  // The length must match exactly, so cut-off files and trailing bytes both fail. It also bounds
  // the table size before the allocation below.
  if (file_size < T + 96 || file_size - (T + 96) != S) return nullptr;
  std::vector<uint8_t> head(64 + T + 32);
  std::memcpy(head.data(), h, 64);
  if (!in.read(reinterpret_cast<char*>(head.data() + 64), std::streamsize(T + 32))) return nullptr;
  uint8_t digest[32];
  psx_sha256_compute(head.data(), 64 + T, digest);
  if (std::memcmp(digest, head.data() + 64 + T, 32) != 0) return nullptr;

  auto pack = std::make_unique<PSXResidentPack>();
  const uint8_t* p = head.data() + 64;
  pack->files.resize(F);
  for (auto& f : pack->files) {
    f = {get32(p), get32(p + 4), get32(p + 8), get32(p + 12), get32(p + 16)};
    p += 20;
  }
  pack->derived.resize(D);
  for (auto& d : pack->derived) {
    d.file = get32(p);
    d.kind = get32(p + 4);
    std::memcpy(d.tag, p + 8, 16);
    d.blob = get32(p + 24);
    p += 28;
  }
  pack->blobs.resize(B);
  for (auto& b : pack->blobs) {
    b.offset = get64(p);
    b.size = get32(p + 8);
    std::memcpy(b.sha256, p + 16, 32);
    p += 48;
    // Subtracting after the first test avoids a sum that could wrap.
    if (b.offset > S || b.size > S - b.offset) return nullptr;
  }
  // A file's blob must be whole sectors with the end of the file in the last one: size 5000 needs
  // length 6144, and 8192 would be refused.
  for (const auto& f : pack->files)
    if (f.blob >= B || pack->blobs[f.blob].size != f.length || f.length % 2048 || f.size > f.length ||
        f.length - f.size > 2047)
      return nullptr;
  for (const auto& d : pack->derived)
    if (d.blob >= B || d.file >= file_count) return nullptr;
  pack->data.resize(S);
  if (S && !in.read(reinterpret_cast<char*>(pack->data.data()), std::streamsize(S))) return nullptr;
  for (const auto& b : pack->blobs) {
    psx_sha256_compute(pack->data.data() + b.offset, b.size, digest);
    if (std::memcmp(digest, b.sha256, 32) != 0) return nullptr;
  }
  // The sector index and the modified count are not stored in the file, so they are rebuilt here.
  index_lba(*pack);
  return pack;
}

}  // namespace resident
