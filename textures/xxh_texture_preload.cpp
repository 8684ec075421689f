// The XXH3-named pack's preload: replacement images decoded ahead of play on a few threads, stored
// in the pack's decode map marked preloaded (never evicted, outside the on-demand budget).
#include "textures/texture_image.h"
#include "textures/texture_preload.h"
#include "textures/xxh_texture_pack_internal.h"

namespace {

// The same number as kReady in the worker's DecodeState: both write and test the state field of
// the same map entries, so the two must stay equal.
enum : int32_t { kReady = 2 };

}  // namespace

// Returns -1 for a null pack, or when the images already held pass the cap; otherwise the result
// of the merge. The counts go to a local when the caller passes no stats.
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
    // Images kept by an earlier preload still occupy memory, so they count against this call's
    // cap.
    for (const auto& [number, d] : pack->decodes)
      if (d.preloaded && d.image) held += d.image->pixels.size();
    for (size_t i = 0; i < pack->entries.size(); ++i) {
      if (pack->entries[i].ambiguous) continue;
      ++st.total;
      // Map keys are entry indexes plus one, so entry 0 is number 1. The work list holds these
      // numbers, and paths are read at work[i] - 1.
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
  // One slot per work item; a decode writes only its own slot, so the threads need no lock for it.
  psx_texpreload::Refusals refused(work.size());
  const auto decode = [&](size_t i, psx_texpreload::Allowance& allowance,
                          bool* over_cap) -> std::shared_ptr<XxhTextureImage> {
    std::vector<uint8_t> data;
    if (!texture_image_read_file(pack->entries[work[i] - 1].path, &data))
      return refused.why[i] = "empty, unreadable or over 64 MiB", nullptr;
    TextureImageProbe probe;
    std::string error;
    if (!texture_image_probe(data.data(), data.size(), budget, &probe, &error))
      return refused.why[i] = error, nullptr;
    // Four bytes a pixel: 512 by 256 reserves 524288 bytes. The reservation comes before the
    // decode, so threads cannot pass the cap together.
    const uint64_t bytes = uint64_t(probe.width) * uint64_t(probe.height) * 4;
    if (!allowance.reserve(bytes)) {
      *over_cap = true;
      return nullptr;
    }
    DecodedTextureImage decoded;
    bool good = false;
    try {
      good = texture_image_decode(data.data(), data.size(), bytes, &decoded, &error) && decoded.rgba.size() == bytes;
    } catch (...) {
      // A failed decode must return its reservation, or later images would be refused for memory
      // nobody holds.
      allowance.give_back(bytes);
      throw;
    }
    if (!good) {
      allowance.give_back(bytes);
      return refused.why[i] = error.empty() ? "not decoded" : error, nullptr;
    }
    auto image = std::make_shared<XxhTextureImage>();
    image->pixels = std::move(decoded.rgba);
    image->width = decoded.width, image->height = decoded.height;
    return image;
  };
  const int result = psx_texpreload::decode_and_merge<XxhTextureImage>(
      st, cap_bytes, held, work.size(), max_threads, decode, [&](auto&& each) {
        std::lock_guard<std::mutex> lock(pack->mutex);
        each([&](size_t i, std::shared_ptr<XxhTextureImage>&& image) {
          auto it = pack->decodes.find(work[i]);
          // Checked again under the lock, because the mutex was free during decoding and another
          // preload may have stored this image.
          if (it != pack->decodes.end() && it->second.preloaded) return false;
          // An on-demand decode of the same image still in flight is taken over (it then drops its
          // own result), so what a preload holds never depends on how far that decode got.
          if (it == pack->decodes.end()) it = pack->decodes.emplace(work[i], XxhDecode{}).first;
          XxhDecode& d = it->second;
          // A ready on-demand image was charged to decoded_bytes. Its replacement is preloaded and
          // not charged, so the old size comes off, clamped so that the unsigned count cannot
          // wrap.
          if (d.state == kReady && d.image)
            pack->decoded_bytes -= std::min<uint64_t>(pack->decoded_bytes, d.image->pixels.size());
          d = XxhDecode{kReady, pack->entries[work[i] - 1].path, std::move(image), ++pack->use_clock, true};
          ++pack->preloaded_count;
          ++pack->decoded_images;
          return true;
        });
      });
  refused.print([&](size_t i) { return pack->entries[work[i] - 1].path; });
  return result;
}
