// Shared set-up of the translator's tests: real guest RAM, the real GPU, a scratch base folder with a
// "translations" folder, traced calls reaching the translator as a dispatch note and uploads through
// the GPU observer.
#pragma once

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "gpu/gpu.h"
#include "gpu/gpu_observer.h"
#include "overlay/text_xlate.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_abi.h"
#include "runtime/exec/fntrace.h"
#include "testing/temp_dir.h"

namespace xlate_test {

inline constexpr uint32_t kSp = 0x801FFF00u;
inline constexpr uint32_t kScratch = (kSp - 0x900) & ~7u;

inline uint8_t* ram() { return memory_get_ram_ptr(); }
inline void put(uint32_t addr, std::vector<uint8_t> bytes) { std::memcpy(ram() + (addr & 0x1FFFFF), bytes.data(), bytes.size()); }
inline std::vector<uint8_t> peek(uint32_t addr, size_t n) {
  return std::vector<uint8_t>(ram() + (addr & 0x1FFFFF), ram() + (addr & 0x1FFFFF) + n);
}

inline std::string json(const char* sub) {
  std::vector<char> buf(1 << 20);
  const int n = text_xlate_debug_json(sub, buf.data(), static_cast<int>(buf.size()));
  return std::string(buf.data(), static_cast<size_t>(n));
}
inline nlohmann::json stats() { return nlohmann::json::parse(json("stats")); }

// The GPU tells the translator of each finished upload, as the host's start-up wires it.
inline const GpuObserver kUploads = [] {
  GpuObserver t = gpu_observer_idle();
  t.vram_uploaded = text_xlate_vram_upload;
  return t;
}();

class TextXlate : public ::testing::Test {
 protected:
  void SetUp() override {
    memory_init("/dev/zero");
    gpu_init();
    psx_dispatch_note_add(text_xlate_on_dispatch);
    gpu_observer_install(&kUploads);
    std::filesystem::create_directories(dir_.path() / "translations");
  }
  void TearDown() override {
    psx_dispatch_notes_clear();
    gpu_observer_install(nullptr);
  }
  void write(const std::string& name, const std::string& text) {
    std::ofstream(dir_.path() / "translations" / name) << text;
  }
  // Loads the folder, returning what the loader said on stderr.
  std::string load(const char* lang) {
    ::testing::internal::CaptureStderr();
    text_xlate_init(dir_.str().c_str(), lang);
    return ::testing::internal::GetCapturedStderr();
  }
  // One traced call with a0 pointing at `a0`.
  CPUState call(uint32_t a0, uint32_t a1 = 0) {
    CPUState cpu{};
    cpu.gpr[4] = a0;
    cpu.gpr[5] = a1;
    cpu.gpr[29] = kSp;
    cpu.gpr[31] = 0x80012345u;
    fntrace_record(&cpu, 0x80020000u);
    return cpu;
  }
  // Runs calls until the fixed-address passes have run once more.
  void run_passes() {
    for (int i = 0; i < 512; ++i) call(0);
  }
  TvTempDir dir_{"tv_xlate"};
};

// "Hi!" as the game's high-byte-first codes; the message is two kana.
inline const char* kHello = "[[entry]]\nsrc_hex = \"82A082A2\"\nen = \"Hi!\"\n";

}  // namespace xlate_test
