// Driving the pad port as a guest does: select a port, send bytes, wait for answers and ACKs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>
#include "testing/temp_dir.h"

constexpr uint32_t kSioData = 0x1F801040, kSioStat = 0x1F801044, kSioMode = 0x1F801048, kSioCtrl = 0x1F80104A,
                   kSioBaud = 0x1F80104E;

struct SioAnswer {
  uint8_t rx;
  bool ack;
};

// Resets the interrupt lines and the port (sio_init) with a connected digital pad.
void sio_test_reset();

// One selection of `port`: every byte sent, shifted, answered; an ACK is waited for and acknowledged.
std::vector<SioAnswer> sio_test_exchange(int port, const std::vector<uint8_t>& bytes);

// Only the answer bytes of an exchange.
std::vector<uint8_t> sio_test_rx(int port, const std::vector<uint8_t>& bytes);

// Section 13 as the port writes it now.
std::vector<uint8_t> sio_test_snapshot();

// Reads `rounds` randomly mutated copies of a good section; each one the port accepts then serves a
// stream of random bytes (for the sanitizers to watch). Returns how many were accepted.
int sio_test_fuzz_sections(const std::vector<uint8_t>& good, unsigned seed, int rounds);

// A temporary folder removed with its content by the destructor.
struct SioTempDir {
  TvTempDir tmp{"tv_input"};
  std::string path = tmp.str();
  std::string file(const char* name) const { return path + "/" + name; }
};

std::vector<uint8_t> sio_test_read_file(const std::string& path);
void sio_test_write_file(const std::string& path, const std::vector<uint8_t>& bytes);
