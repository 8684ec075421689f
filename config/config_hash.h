// Code-generation configuration hash: a 32-bit FNV-1a over a fixed byte sequence describing the
// game.toml settings baked into native shards. The external code generator reproduces the same
// bytes, so their order and encoding are a compatibility contract.
#pragma once

#include <cstdint>
#include <vector>

#include "config/config_loader.h"

namespace TessivaneV4 {

// The exact byte sequence that is hashed (pure function of the record).
std::vector<uint8_t> overlay_codegen_config_bytes(const GameConfig& cfg);

uint32_t overlay_codegen_config_hash(const GameConfig& cfg);

// FNV-1a 32 (offset basis 0x811C9DC5, prime 16777619).
uint32_t config_fnv1a32(const uint8_t* data, size_t size);

}  // namespace TessivaneV4
