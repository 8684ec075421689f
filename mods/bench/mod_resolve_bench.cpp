// Plan resolution over a large catalogue (200 packages, 5,000 patch writes; aim: under 50 ms), and a
// psx-mode2 donor load against the bare SHA-256 of the same bytes (aim: within 1.5 times).
#include <benchmark/benchmark.h>

#include <cstdio>

#include "mods/mod_media.h"
#include "mods/mod_packages.h"
#include "testing/temp_dir.h"
#include "disc/mkdisc.h"

using namespace TessivaneV4;

namespace {

// 200 legacy packages of 25 whole writes each, every write on its own four bytes.
ModPackageManager& large_catalogue() {
  static ModPackageManager m("/nonexistent");
  static bool built = false;
  if (built) return m;
  built = true;
  for (int i = 0; i < 200; ++i) {
    ModPackage p;
    p.id = "bench.p" + std::to_string(i);
    p.version = "1.0.0";
    p.targets.push_back({"*", "", ""});
    ModFeature f;
    f.id = "legacy";
    f.legacy = true;
    p.features.push_back(f);
    for (int j = 0; j < 25; ++j) {
      ModPatch w;
      w.feature = "legacy";
      w.offset = 0x80010000 + (i * 25 + j) * 4;
      w.expected = {0, 0, 0, 0};
      w.replace = {1, 2, 3, static_cast<uint8_t>(j)};
      w.order = j;
      p.patches.push_back(w);
    }
    m.selections[p.id].enabled = true;
    m.catalog[p.id][p.version] = p;
  }
  return m;
}

void BM_Resolve200Packages5000Writes(benchmark::State& state) {
  const ModPackageManager& m = large_catalogue();
  for (auto _ : state) {
    const ModResolution plan = m.resolve("SLUS-00000", "", std::string(64, 'd'), false);
    if (!plan.ok || plan.writes.size() != 5000) state.SkipWithError("plan not as built");
    benchmark::DoNotOptimize(plan.fingerprint);
  }
}
BENCHMARK(BM_Resolve200Packages5000Writes)->Unit(benchmark::kMillisecond);

// A cue/BIN donor padded to about 64 MiB of Mode 2 data (a full disc is ten times that; the
// ratio to the bare digest is what matters).
struct Donor {
  TvTempDir dir{"mod_media_bench"};
  std::string cue = (dir.path() / "donor.cue").string();
  std::vector<uint8_t> mode2;
  std::string sha;
  Donor() {
    mkdisc::DiscLayout layout;
    layout.files.push_back({"DATA.BIN", std::vector<uint8_t>(1 << 20, 0x5A)});
    layout.min_data_sectors = 28000;
    mkdisc::Image image;
    std::string error;
    if (!mkdisc::mkdisc_build(layout, image, error) || !mkdisc::mkdisc_write_cue(image, dir.path().string(), "donor", error))
      std::fprintf(stderr, "donor disc: %s\n", error.c_str());
    const std::vector<uint8_t>& raw = image.tracks[0].raw;
    for (size_t at = 0; at < raw.size(); at += 2352) mode2.insert(mode2.end(), raw.begin() + at + 16, raw.begin() + at + 2352);
    sha = fingerprint_text(std::string_view(reinterpret_cast<const char*>(mode2.data()), mode2.size()));
  }
};

Donor& donor() {
  static Donor d;
  return d;
}

void BM_Mode2DonorLoad(benchmark::State& state) {
  Donor& d = donor();
  for (auto _ : state) {
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    std::string error;
    if (!load_mod_media(d.cue, "psx-mode2", d.mode2.size(), d.sha, &bytes, &error)) state.SkipWithError(error.c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.mode2.size()));
}
BENCHMARK(BM_Mode2DonorLoad)->Unit(benchmark::kMillisecond);

void BM_Sha256SameBytes(benchmark::State& state) {
  Donor& d = donor();
  for (auto _ : state)
    benchmark::DoNotOptimize(
        fingerprint_text(std::string_view(reinterpret_cast<const char*>(d.mode2.data()), d.mode2.size())));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.mode2.size()));
}
BENCHMARK(BM_Sha256SameBytes)->Unit(benchmark::kMillisecond);

}  // namespace
