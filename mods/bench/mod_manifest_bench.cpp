// The manifest reader against its floor: a 64 MiB overlay payload is read and hashed at every read,
// so reading the manifest should cost little beyond reading and hashing the file alone; and a
// catalogue's worth of small manifests.
#include <benchmark/benchmark.h>

#include <random>

#include "mods/mod_packages.h"
#include "mods/tests/mod_manifest_fixture.h"
#include "testing/temp_dir.h"

using namespace TessivaneV4;

namespace {

struct BigOverlay {
  // Initialised before the constructor body runs, which builds both file paths from it.
  std::string folder = tv_temp_dir("mod_bench_overlay");
  std::filesystem::path manifest;
  BigOverlay() {
    std::string payload(64u << 20, '\0');
    std::mt19937 rng(1);
    // Keeps the low eight bits of each draw. The fixed seed gives the same payload, and so the
    // same digest, in every run.
    for (char& c : payload) c = static_cast<char>(rng());
    mod_test::write_text(std::filesystem::path(folder) / "big.bin", payload);
    manifest = std::filesystem::path(folder) / "manifest.toml";
    // The digest comes from the same string that was written to big.bin, so the manifest and its
    // payload agree.
    mod_test::write_text(manifest, mod_test::fs(1, "[[overlay]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = 0\n"
                                                  "file = \"big.bin\"\nsha256 = \"" + fingerprint_text(payload) + "\"\n"));
  }
};

BigOverlay& big_overlay() {
  // Written once, on first use, and shared by both overlay benchmarks, so they read the same file.
  static BigOverlay fixture;
  return fixture;
}

void BM_ReadAndHashPayloadAlone(benchmark::State& state) {
  // Asking for the fixture here keeps the writing of 64 MiB out of the timed loop.
  const auto payload = std::filesystem::path(big_overlay().folder) / "big.bin";
  for (auto _ : state) {
    // A new vector each pass, so every read pays for its own buffer.
    std::vector<uint8_t> bytes;
    std::string error;
    read_file(payload, &bytes, &error);
    // Without this the compiler could drop a digest that nothing uses.
    benchmark::DoNotOptimize(fingerprint_text({reinterpret_cast<const char*>(bytes.data()), bytes.size()}));
  }
  state.SetBytesProcessed(state.iterations() * (64 << 20));
}
BENCHMARK(BM_ReadAndHashPayloadAlone)->Unit(benchmark::kMillisecond);

void BM_ReadManifestWith64MiBOverlay(benchmark::State& state) {
  for (auto _ : state) {
    ModPackage package;
    std::string error;
    if (!ModPackageManager::read_manifest(big_overlay().manifest, package, &error)) state.SkipWithError(error.c_str());
  }
  // Counts the payload alone, as the bare read and hash does, so the two rates compare directly.
  state.SetBytesProcessed(state.iterations() * (64 << 20));
}
BENCHMARK(BM_ReadManifestWith64MiBOverlay)->Unit(benchmark::kMillisecond);

// 100 manifests of the common shape: a feature, a few options, a patch; the target is 20 ms.
void BM_Read100SmallManifests(benchmark::State& state) {
  // The library may call this function several times while it settles the iteration count. The
  // static folder is reused, and the same 100 files are written again.
  static const std::string folder = tv_temp_dir("mod_bench_small");
  std::vector<std::filesystem::path> manifests;
  for (int i = 0; i < 100; ++i) {
    const auto path = std::filesystem::path(folder) / std::to_string(i) / "manifest.toml";
    mod_test::write_text(path, mod_test::fs(4, mod_test::opt_int() + mod_test::opt_bool() + mod_test::opt_choice() +
                                                   "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0x80010000\n"
                                                   "expected = \"00\"\nreplace_from = { option = \"level\", encoding = \"u8\" }\n"));
    manifests.push_back(path);
  }
  // One iteration reads all 100 files, so the reported time stands directly against the 20 ms
  // target.
  for (auto _ : state)
    for (const auto& m : manifests) {
      ModPackage package;
      std::string error;
      benchmark::DoNotOptimize(ModPackageManager::read_manifest(m, package, &error));
    }
}
BENCHMARK(BM_Read100SmallManifests)->Unit(benchmark::kMillisecond);

}  // namespace
