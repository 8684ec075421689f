// The host's replay services (state/replay_host.h) and the replay identity's set-up: the product
// facts (disc serial and image, BIOS file), the digest cache file, and the worker that hashes the
// disc image and this program ahead of the first recording or playback. Every use of the identity
// goes through one mutex, shared with the worker.
#pragma once

#include "runtime/core/psx_abi.h"

struct ReplayHostSetup {
  CPUState* cpu = nullptr;           // the state digests' CPU
  const char* disc_path = nullptr;   // the product disc (its boot serial is read from it)
  const char* bios_path = nullptr;
  const char* cache_dir = nullptr;   // where disc_digests.tsv lives; null: no cache
};

// Sets the identity up and starts the prefetch worker.
void replay_host_start(const ReplayHostSetup& setup);

void replay_digest_prefetch_start();
void replay_digest_thread_join();  // cancels a running hash first
void replay_identity_follow_disc(const char* serial, const char* disc_path);
