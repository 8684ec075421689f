// The XXH3-named pack's preload: replacement images decoded ahead of play on a few threads, stored
// in the pack's decode map marked preloaded (never evicted, outside the on-demand budget).
#include "textures/texture_image.h"
#include "textures/texture_preload.h"
#include "textures/xxh_texture_pack_internal.h"

namespace {

enum : int32_t { kQueued = 0, kDecoding = 1, kReady = 2 };

}  // namespace

int xxh_texture_pack_preload(XxhTexturePack* pack, uint64_t cap_bytes, int max_threads, TexturePreloadStats* stats) {
  TexturePreloadStats local{};
  TexturePreloadStats& st = stats ? *stats : local;
  st = {};
  if (!pack) return -1;
  std::vector<uint64_t> work;
  uint64_t held = 0, budget = 0;
  try {
    std::lock_guard<std::mutex> lock(pack->mutex);
    budget = pack->decode_budget_bytes;
    for (const auto& [number, d] : pack->decodes)
      if (d.preloaded && d.image) held += d.image->pixels.size();
    for (size_t i = 0; i < pack->entries.size(); ++i) {
      if (pack->entries[i].ambiguous) continue;
      ++st.total;
      const auto it = pack->decodes.find(i + 1);
      if (it != pack->decodes.end() && it->second.preloaded) {
        ++st.loaded;
        continue;
      }
      work.push_back(i + 1);
    }
    if (held > cap_bytes) {
      st.failed = st.total - st.loaded;
      st.bytes = held;
      return -1;
    }
  } catch (...) {
    st.failed = st.total - st.loaded;
    return -1;
  }
  psx_texpreload::Allowance allowance;
  allowance.cap = cap_bytes - held;
  std::vector<uint8_t> status;
  std::vector<std::shared_ptr<XxhTextureImage>> results;
  try {
    status.assign(work.size(), psx_texpreload::kNotStarted);
    results.resize(work.size());
  } catch (...) {
    st.failed = st.total - st.loaded;
    return -1;
  }
  st.worker_errors = psx_texpreload::run(work.size(), max_threads, [&](size_t i) {
    status[i] = psx_texpreload::kStarted;
    std::vector<uint8_t> data;
    if (!texture_image_read_file(pack->entries[work[i] - 1].path, &data)) return;
    TextureImageProbe probe;
    std::string error;
    if (!texture_image_probe(data.data(), data.size(), budget, &probe, &error)) return;
    const uint64_t bytes = uint64_t(probe.width) * uint64_t(probe.height) * 4;
    if (!allowance.reserve(bytes)) {
      status[i] = psx_texpreload::kOverCap;
      return;
    }
    DecodedTextureImage decoded;
    bool good = false;
    try {
      good = texture_image_decode(data.data(), data.size(), bytes, &decoded, &error) && decoded.rgba.size() == bytes;
    } catch (...) {
      allowance.give_back(bytes);
      throw;
    }
    if (!good) {
      allowance.give_back(bytes);
      return;
    }
    auto image = std::make_shared<XxhTextureImage>();
    image->pixels = std::move(decoded.rgba);
    image->width = decoded.width, image->height = decoded.height;
    results[i] = std::move(image);
    status[i] = psx_texpreload::kDecoded;
  });
  uint64_t merged = 0;
  try {
    std::lock_guard<std::mutex> lock(pack->mutex);
    for (size_t i = 0; i < work.size(); ++i) {
      if (status[i] == psx_texpreload::kOverCap) {
        ++st.over_cap;
        continue;
      }
      if (status[i] != psx_texpreload::kDecoded) continue;
      auto it = pack->decodes.find(work[i]);
      if (it != pack->decodes.end() &&
          (it->second.preloaded || it->second.state == kQueued || it->second.state == kDecoding))
        continue;  // an on-demand decode in flight keeps its entry
      if (it == pack->decodes.end()) it = pack->decodes.emplace(work[i], XxhDecode{}).first;
      XxhDecode& d = it->second;
      if (d.state == kReady && d.image)
        pack->decoded_bytes -= std::min<uint64_t>(pack->decoded_bytes, d.image->pixels.size());
      const uint64_t n = results[i]->pixels.size();
      d = XxhDecode{kReady, pack->entries[work[i] - 1].path, std::move(results[i]), ++pack->use_clock, true};
      ++st.loaded;
      ++pack->preloaded_count;
      ++pack->decoded_images;
      merged += n;
    }
  } catch (...) {
    st.failed = st.total - st.loaded - st.over_cap;
    st.bytes = held + merged;
    return -1;
  }
  st.failed = st.total - st.loaded - st.over_cap;
  st.bytes = held + merged;
  return st.loaded == st.total ? 1 : 0;
}
