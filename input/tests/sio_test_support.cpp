/*
 * Plays the guest's side of the port for the tests: it writes registers, moves time forward by
 * fixed cycle counts and collects what comes back. A reset comes first, since exchanges and
 * snapshots act on the one port and interrupt state that the process shares. Exchanges open and
 * close their own selection, while the fuzz loop loads altered snapshots and drives whatever state
 * they produce.
 */
#include "input/tests/sio_test_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "diag/diag_services.h"
#include "input/sio.h"
#include "runtime/core/interrupts.h"

void sio_test_reset() {
  diag_trace_rings_keep(true);  // the cases read the port's rings as a debug client does
  i_stat = 0;
  i_mask = 0;
  sio_init();
  sio_set_pad_connected(0, 1);
}

std::vector<SioAnswer> sio_test_exchange(int port, const std::vector<uint8_t>& bytes) {
  const uint32_t ctrl = 0x1003u | (port ? 0x2000u : 0u);
  sio_write(kSioCtrl, ctrl);
  std::vector<SioAnswer> out;
  for (uint8_t b : bytes) {
    sio_write(kSioData, b);
    sio_advance(1088);
    const uint8_t rx = static_cast<uint8_t>(sio_read(kSioData));
    // Long enough for the untimed ACK at 170 cycles and just enough for a timed card ACK at 256.
    sio_advance(256);
    // A timed pad pulse rises after 64 cycles and lasts 32, so its level is already gone here and
    // the latched bit in i_stat is what proves it.
    const bool ack = (sio_read(kSioStat) & 0x80) != 0 || (i_stat & 0x80) != 0;
    sio_write(kSioCtrl, ctrl | 0x10);
    i_stat &= ~0x80u;
    out.push_back({rx, ack});
  }
  sio_write(kSioCtrl, 0);
  return out;
}

std::vector<uint8_t> sio_test_rx(int port, const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> rx;
  for (const SioAnswer& a : sio_test_exchange(port, bytes)) rx.push_back(a.rx);
  return rx;
}

std::vector<uint8_t> sio_test_snapshot() {
  std::vector<uint8_t> b(sio_snapshot_bytes());
  sio_snapshot_write(b.data());
  return b;
}

int sio_test_fuzz_sections(const std::vector<uint8_t>& good, unsigned seed, int rounds) {
  std::mt19937 rng(seed);
  int accepted = 0;
  for (int round = 0; round < rounds; ++round) {
    std::vector<uint8_t> m = good;
    // Changes one to six bytes; the fixed seed makes a failing round repeatable.
    for (int k = 0; k < 1 + round % 6; ++k) m[rng() % m.size()] = static_cast<uint8_t>(rng());
    if (sio_snapshot_read(m.data(), static_cast<uint32_t>(m.size())) != 1) continue;
    ++accepted;
    for (int i = 0; i < 150; ++i) {
      sio_write(kSioCtrl, 0x1003 | ((rng() & 1) ? 0x2000 : 0));
      sio_write(kSioData, static_cast<uint8_t>(rng()));
      sio_advance(1500);
      sio_read(kSioData);
      sio_read(kSioStat);
    }
    // Resets the port so the next copy does not start from this one's leftovers.
    sio_write(kSioCtrl, 0x0040);
  }
  return accepted;
}

std::vector<uint8_t> sio_test_read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void sio_test_write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
