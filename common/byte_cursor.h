// The one byte cursor of serialised state: snapshot sections, wires and file headers are packed
// and unpacked little-endian, field after field, without gaps, through these two cursors.
//
// Both are bounded and their failure is sticky: a write past the end stores nothing more, a read
// past the end yields 0 from then on, and ok() stays false, so a caller checks once at the end. A
// writer without a buffer only counts, which sizes a section with the same code that writes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

class PsxByteWriter {
 public:
  // buffer null: count only (ok() stays true).
  PsxByteWriter(uint8_t* buffer, size_t size) : p_(buffer), size_(buffer ? size : 0), counting_(buffer == nullptr) {}

  void u8(uint8_t v) { bytes(&v, 1); }
  void u16(uint16_t v) {
    const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    bytes(b, 2);
  }
  void u32(uint32_t v) {
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    bytes(b, 4);
  }
  void u64(uint64_t v) {
    u32(uint32_t(v));
    u32(uint32_t(v >> 32));
  }
  void bytes(const void* data, size_t n) {
    if (!counting_ && ok_) {
      if (size_ - pos_ < n) {
        ok_ = false;
      } else if (n) {
        std::memcpy(p_ + pos_, data, n);
      }
    }
    pos_ += n;
  }
  void zeros(size_t n) {
    static const uint8_t kZero[64] = {};
    for (; n > sizeof kZero; n -= sizeof kZero) bytes(kZero, sizeof kZero);
    bytes(kZero, n);
  }
  // Leaves n bytes as they are (filled in place by someone else).
  void skip(size_t n) {
    if (!counting_ && ok_ && size_ - pos_ < n) ok_ = false;
    pos_ += n;
  }
  // A four-character tag such as "GPR1", stored as its bytes.
  void tag(const char* four) { bytes(four, 4); }

  size_t count() const { return pos_; }  // bytes written, or that would have been
  bool ok() const { return ok_; }

 private:
  uint8_t* p_;
  size_t size_;
  size_t pos_ = 0;
  bool counting_;
  bool ok_ = true;
};

class PsxByteReader {
 public:
  PsxByteReader(const uint8_t* data, size_t size) : p_(data), size_(data ? size : 0), ok_(data != nullptr) {}

  uint8_t u8() {
    uint8_t v = 0;
    bytes(&v, 1);
    return v;
  }
  uint16_t u16() {
    uint8_t b[2] = {};
    bytes(b, 2);
    return uint16_t(b[0] | b[1] << 8);
  }
  uint32_t u32() {
    uint8_t b[4] = {};
    bytes(b, 4);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  }
  uint64_t u64() {
    const uint64_t lo = u32();
    return lo | uint64_t(u32()) << 32;
  }
  // Copies n bytes out; on failure out is zeroed.
  bool bytes(void* out, size_t n) {
    if (!ok_ || size_ - pos_ < n) {
      ok_ = false;
      if (n) std::memset(out, 0, n);
      return false;
    }
    if (n) std::memcpy(out, p_ + pos_, n);
    pos_ += n;
    return true;
  }
  bool skip(size_t n) {
    if (!ok_ || size_ - pos_ < n) return ok_ = false;
    pos_ += n;
    return true;
  }
  // Consumes a four-character tag; a different one fails the cursor.
  bool tag(const char* four) {
    char b[4];
    if (!bytes(b, 4)) return false;
    if (std::memcmp(b, four, 4) != 0) ok_ = false;
    return ok_;
  }
  // The unread rest in place (null after a failure).
  const uint8_t* here() const { return ok_ ? p_ + pos_ : nullptr; }

  size_t pos() const { return pos_; }
  size_t remaining() const { return size_ - pos_; }
  bool at_end() const { return ok_ && pos_ == size_; }
  bool ok() const { return ok_; }

 private:
  const uint8_t* p_;
  size_t size_;
  size_t pos_ = 0;
  bool ok_;
};
