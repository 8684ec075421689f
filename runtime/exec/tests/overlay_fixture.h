// Shard cache fixtures: a temporary cache root with tag folders, the fixture shards built by CMake,
// their manifests, and the guest code the fixture routines were written from.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "runtime/exec/overlay_loader.h"
#include "runtime/exec/tests/exec_test_support.h"
#include "testing/temp_dir.h"

#ifndef OVERLAY_FIXTURE_DIR
#error "OVERLAY_FIXTURE_DIR must name the folder of the fixture shards"
#endif

namespace ovfix {

constexpr uint32_t kFill = 0x80100000u;      // fill routine (shard func_80100000)
constexpr uint32_t kBadEntry = 0x80100100u;  // routine whose shard reports a bad entry
constexpr const char* kGame = "GAME";
constexpr uint32_t kConfigHash = 0x12345678u;
constexpr const char* kTag = "cg19_68ad6057_gc12345678_f0";

// fill: a0 = destination, a1 = count, a2 = first value (step 3); v0 = sum of the values stored.
inline std::vector<uint32_t> fill_code() {
  using namespace mips;
  return {addu(2, 0, 0), beq(5, 0, 7),     nop(), sw(6, 0, 4), addu(2, 2, 6), addiu(5, 5, -1),
          addiu(4, 4, 4), bne(5, 0, -5), addiu(6, 6, 3), jr(31), nop()};
}
inline std::vector<uint32_t> bad_entry_code() { return {mips::addiu(2, 0, 7), mips::jr(31), mips::nop()}; }

inline uint32_t words_crc(const std::vector<uint32_t>& w) { return crc32_compute(w.data(), w.size() * 4); }

inline std::string hex8(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%08X", v);
  return b;
}

// The manifest of the fixture shards' two functions.
inline std::string fixture_manifest(const std::string& extra = "") {
  return extra + "F 80100000 " + hex8(words_crc(fill_code())) + "\nR 80100000 0000002C\nF 80100100 " +
         hex8(words_crc(bad_entry_code())) + "\nR 80100100 0000000C\n";
}

inline std::string fixture_so(const char* name) { return std::string(OVERLAY_FIXTURE_DIR) + "/shard_" + name + ".so"; }

class Cache {
 public:
  Cache() {
    root = tmp_.str();
    tag_dir = root + "/" + kGame + "/gcc/linux-x64/" + kTag;
    std::filesystem::create_directories(tag_dir);
    chmod_tree();
  }

  // Puts a fixture shard and its manifest into the tag folder (or a subfolder) under `name`.
  std::string add(const char* fixture, const std::string& name, const std::string& manifest,
                  const std::string& sub = "") {
    return add_in(sub.empty() ? tag_dir : tag_dir + "/" + sub, fixture, name, manifest);
  }
  // The same into any folder (one under the root but outside the tag folders is never scanned).
  std::string add_in(const std::string& dir, const char* fixture, const std::string& name,
                     const std::string& manifest) {
    std::filesystem::create_directories(dir);
    const std::string so = dir + "/" + name;
    std::filesystem::copy_file(fixture_so(fixture), so, std::filesystem::copy_options::overwrite_existing);
    write(so.substr(0, so.size() - 3) + ".ranges", manifest);
    chmod_tree();
    return so;
  }
  static void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

  // Every file and folder except the ABI markers, with size, time and contents.
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
      const std::string p = e.path().string();
      if (e.path().filename().string().rfind(".abi_", 0) == 0) continue;
      struct stat st;
      lstat(p.c_str(), &st);
      std::ostringstream s;
      s << st.st_mode;  // a folder's time changes when a marker is added; files must not change at all
      if (!S_ISDIR(st.st_mode)) s << ':' << st.st_size << ':' << st.st_mtim.tv_sec << '.' << st.st_mtim.tv_nsec;
      if (S_ISREG(st.st_mode)) {
        std::ifstream in(p, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        s << ':' << crc32_compute(bytes.data(), bytes.size());
      }
      out[p] = s.str();
    }
    return out;
  }

  TvTempDir tmp_{"ovcache"};
  std::string root;
  std::string tag_dir;

 private:
  void chmod_tree() const {
    chmod(root.c_str(), 0755);
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
      if (!e.is_symlink()) chmod(e.path().c_str(), e.is_directory() ? 0755 : 0644);
  }
};

// Collects failures inside a child process; the parent sees them on stdout and in the exit status.
struct ChildChecks {
  int failures = 0;
  void check(bool ok, const char* fmt, ...) __attribute__((format(printf, 3, 4))) {
    if (ok) return;
    ++failures;
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
    std::printf("\n");
    std::fflush(stdout);
  }
};

// A machine that runs the fill routine (natively or interpreted) and reports what it left.
class FillRun : public ExecTest {
 protected:
  static constexpr uint32_t kRet = 0x80100200u;
  struct Outcome {
    uint32_t gpr[32];
    uint32_t pc;
    uint32_t data[8];
    uint64_t cycles;
  };

  Outcome run_fill(uint32_t count) {
    for (uint32_t k = 0; k < 8; ++k) psx_host_write_word(kData + 4 * k, 0);
    std::memset(cpu.gpr, 0, sizeof cpu.gpr);
    cpu.gpr[4] = kData;
    cpu.gpr[5] = count;
    cpu.gpr[6] = 10;
    cpu.gpr[31] = kRet;
    const uint64_t c0 = psx_get_cycle_count();
    run(kFill, kRet);
    Outcome o{};
    std::memcpy(o.gpr, cpu.gpr, sizeof o.gpr);
    o.pc = cpu.pc;
    for (uint32_t k = 0; k < 8; ++k) o.data[k] = psx_read_word(kData + 4 * k);
    o.cycles = psx_get_cycle_count() - c0;
    return o;
  }

  static uint64_t native_calls() {
    uint64_t n = 0;
    overlay_loader_get_counters(nullptr, nullptr, nullptr, &n, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr);
    return n;
  }
};

}  // namespace ovfix
