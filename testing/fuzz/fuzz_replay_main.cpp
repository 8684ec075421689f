// The entry of a fuzz target built without libFuzzer (any compiler, any preset): every file named on
// the command line (a folder stands for the files in it) goes through the target once, then a fixed
// set of mutants of it does (truncations, byte flips, a doubled middle). Deterministic, bounded by
// count: a crash, a sanitizer report or a hang (CTest's limit) fails the test, nothing else does.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

constexpr int kFuzzMutantsPerInput = 48;

void fuzz_run(const std::vector<uint8_t>& bytes) { LLVMFuzzerTestOneInput(bytes.data(), bytes.size()); }

void fuzz_run_mutants(const std::vector<uint8_t>& seed, uint64_t state) {
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  const uint8_t interesting[] = {0x00, 0xFF, '[', '{', '"', '\\', '\n', '=', '.', '0', 0x80, 0x7F};
  for (int m = 0; m < kFuzzMutantsPerInput; ++m) {
    std::vector<uint8_t> mutant = seed;
    const uint64_t r = next();
    switch (m % 4) {
      case 0:
        mutant.resize(mutant.empty() ? 0 : r % mutant.size());
        break;
      case 1:
        for (int i = 0; i < 4 && !mutant.empty(); ++i) mutant[next() % mutant.size()] ^= uint8_t(1u << (next() % 8));
        break;
      case 2:
        if (!mutant.empty()) mutant[r % mutant.size()] = interesting[next() % sizeof interesting];
        break;
      default:
        if (!mutant.empty()) {
          const size_t at = r % mutant.size();
          const size_t len = std::min<size_t>(mutant.size() - at, 1 + next() % 64);
          mutant.insert(mutant.begin() + static_cast<std::ptrdiff_t>(at), seed.begin() + static_cast<std::ptrdiff_t>(at),
                        seed.begin() + static_cast<std::ptrdiff_t>(at + len));
        }
        break;
    }
    fuzz_run(mutant);
  }
}

bool fuzz_read(const std::filesystem::path& path, std::vector<uint8_t>* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> inputs;
  for (int i = 1; i < argc; ++i) {
    std::error_code ec;
    if (std::filesystem::is_directory(argv[i], ec)) {
      for (const auto& entry : std::filesystem::directory_iterator(argv[i], ec))
        if (entry.is_regular_file()) inputs.push_back(entry.path());
    } else {
      inputs.emplace_back(argv[i]);
    }
  }
  std::sort(inputs.begin(), inputs.end());
  if (inputs.empty()) {
    std::fprintf(stderr, "fuzz replay: no inputs given\n");
    return 2;
  }
  uint64_t state = 0x9E3779B97F4A7C15ull;
  for (const auto& path : inputs) {
    std::vector<uint8_t> bytes;
    if (!fuzz_read(path, &bytes)) {
      std::fprintf(stderr, "fuzz replay: cannot read %s\n", path.c_str());
      return 2;
    }
    fuzz_run(bytes);
    fuzz_run_mutants(bytes, state += 0x9E3779B97F4A7C15ull);
  }
  std::printf("fuzz replay: %zu inputs, %zu runs, no fault\n", inputs.size(), inputs.size() * (1 + kFuzzMutantsPerInput));
  return 0;
}
