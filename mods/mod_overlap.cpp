// Which bytes a guarded write owns, and where two writes disagree about them.
#include <algorithm>
#include <cstdio>

#include "mods/mod_packages.h"

namespace TessivaneV4 {

const char* mod_patch_target_name(ModPatchTarget target) {
  switch (target) {
    case ModPatchTarget::main_exe: return "main_exe";
    case ModPatchTarget::disc_raw: return "disc_raw";
    case ModPatchTarget::disc_user: return "disc_user";
  }
  return "main_exe";
}

// The pointers given to `visit` lead into the write's own vectors and last only as long as those
// stay unchanged. In a sparse write the guard pointer is advanced by the field's offset, so
// guard[i] and bytes[i] describe the same address.
void for_each_owned_span(const ModResolution::Write& write,
                         const std::function<void(uint64_t, const uint8_t*, const uint8_t*, uint64_t)>& visit) {
  if (write.fields.empty()) {
    visit(write.offset, write.expected.data(), write.replacement.data(), write.replacement.size());
    return;
  }
  for (const ModResolution::Write::Field& f : write.fields)
    visit(write.offset + f.offset, write.expected.data() + f.offset, f.bytes.data(), f.bytes.size());
}

namespace {

struct Span {
  uint64_t start;
  const uint8_t* guard;
  const uint8_t* bytes;
  uint64_t length;
};

std::vector<Span> spans_of(const ModResolution::Write& write) {
  std::vector<Span> spans;
  for_each_owned_span(write, [&](uint64_t start, const uint8_t* guard, const uint8_t* bytes, uint64_t length) {
    spans.push_back({start, guard, bytes, length});
  });
  return spans;
}

}  // namespace

bool writes_overlap(const ModResolution::Write& a, const ModResolution::Write& b) {
  if (a.target != b.target) return false;
  const std::vector<Span> sa = spans_of(a), sb = spans_of(b);
  // Spans are half-open, so ones that merely touch do not overlap: 0x100 to 0x104 and 0x104 to
  // 0x108 are separate.
  for (const Span& x : sa)
    for (const Span& y : sb)
      if (x.start < y.start + y.length && y.start < x.start + x.length) return true;
  return false;
}

bool write_overlap_mismatch(const ModResolution::Write& a, const ModResolution::Write& b, uint64_t* address) {
  const std::vector<Span> sa = spans_of(a), sb = spans_of(b);
  for (const Span& x : sa) {
    for (const Span& y : sb) {
      // With x at 0x100 and y at 0x102, both 4 long, the shared range is 0x102 up to 0x104 and
      // starts at i = 2, j = 0. Disjoint spans give lo >= hi and skip the loop.
      const uint64_t lo = std::max(x.start, y.start);
      const uint64_t hi = std::min(x.start + x.length, y.start + y.length);
      for (uint64_t at = lo; at < hi; ++at) {
        const uint64_t i = at - x.start, j = at - y.start;
        // Differing guards count too, even when both writes store the same byte, because the two
        // then expect different original content.
        if (x.guard[i] != y.guard[j] || x.bytes[i] != y.bytes[j]) {
          *address = at;
          return true;
        }
      }
    }
  }
  return false;
}

// The spans must intersect, or the printed end would not lie above the start. Spans 0x9310 of
// length 9 and 0x9318 of length 4 give 0x9318-0x9319.
std::string overlap_resource(ModPatchTarget target, uint64_t start_a, uint64_t length_a, uint64_t start_b,
                             uint64_t length_b) {
  char text[80];
  std::snprintf(text, sizeof text, ":0x%llx-0x%llx", static_cast<unsigned long long>(std::max(start_a, start_b)),
                static_cast<unsigned long long>(std::min(start_a + length_a, start_b + length_b)));
  return mod_patch_target_name(target) + std::string(text);
}

}  // namespace TessivaneV4
