// Input-route identity: the running product (disc serial, image, BIOS stem), the roster of discs
// that route events may insert, and the comparison of a route's recorded identity with the product.
// This product is built outside a source checkout and carries no pin, so every route that carries
// identity is refused.
#include <strings.h>

#include <cstring>
#include <string>

#include "input/input_route.h"
#include "input/input_route_internal.h"
#include "runtime/core/psx_sha256.h"
#include "disc/disc_digest_cache.h"

namespace {

// Holds what is known of the running product (serial, disc path, BIOS stem) and the disc roster,
// and answers identity questions from them. The setters store the text and drop the disc digests,
// which are computed again when next needed. One function compares an armed route's identity with
// the product and prints the differences; another writes the product's identity into a record. The
// product must be set before either gives a useful answer.
constexpr const char* kNoPin = "(none: built outside a tessivane git checkout)";

char s_product_serial[128];
char s_product_disc[4096];
char s_product_bios_stem[128];
// Two digests of the same product disc: s_digest is read without the digest cache, s_replay_digest
// with it. Each has its own flag, since verification accepts only the first.
uint32_t s_digest_kind = 0, s_replay_digest_kind = 0;
uint8_t s_digest[32], s_replay_digest[32];
int s_digest_cached = 0, s_replay_digest_cached = 0;
// Eight paths of up to 4095 characters plus the ending zero; the limits in
// input_route_session_set_disc_roster must match.
char s_disc_roster[8][4096];
uint32_t s_disc_roster_count = 0;

// Null becomes an empty string, which the checks below read as "not set". Longer text is cut to
// fit.
void copy_cut(char* out, size_t size, const char* text) { std::snprintf(out, size, "%s", text ? text : ""); }

// Calls and boot both on give "hle", calls alone "hle-calls", boot alone "hle-boot", neither
// "lle".
const char* boot_word(int hle_calls, int hle_boot) {
  return hle_calls ? (hle_boot ? "hle" : "hle-calls") : (hle_boot ? "hle-boot" : "lle");
}

void row(const char* name, const char* route, const char* product) {
  std::fprintf(stderr, "  %-10s route=%s  product=%s\n", name, route, product);
}

}  // namespace

// The returned stem points at static storage, which the next call overwrites.
const char* input_route_session_set_product(const char* serial, const char* disc_path, const char* bios_path) {
  copy_cut(s_product_serial, sizeof s_product_serial, serial);
  copy_cut(s_product_disc, sizeof s_product_disc, disc_path);
  copy_cut(s_product_bios_stem, sizeof s_product_bios_stem, replay_identity_bios_stem(bios_path).c_str());
  s_digest_cached = s_replay_digest_cached = 0;
  return s_product_bios_stem;
}

// Changes the disc but keeps the BIOS stem. The digests belong to the old image, so they are
// dropped.
void input_route_session_set_disc(const char* serial, const char* disc_path) {
  copy_cut(s_product_serial, sizeof s_product_serial, serial);
  copy_cut(s_product_disc, sizeof s_product_disc, disc_path);
  s_digest_cached = s_replay_digest_cached = 0;
}

int input_route_session_set_disc_roster(const char* const* discs, int count) {
  // Cleared first, so a refused list leaves an empty roster and not the previous one. A count of 0
  // is the way to clear it.
  s_disc_roster_count = 0;
  if (count == 0) return 1;
  if (!discs || count < 0 || count > 8) return 0;
  // All the paths are checked before the first is copied, so a bad entry cannot leave a
  // half-replaced roster.
  for (int i = 0; i < count; ++i)
    if (!discs[i] || !*discs[i] || std::strlen(discs[i]) > 4095) return 0;
  for (int i = 0; i < count; ++i) copy_cut(s_disc_roster[i], sizeof s_disc_roster[i], discs[i]);
  s_disc_roster_count = static_cast<uint32_t>(count);
  return 1;
}

uint32_t input_route_roster_count() { return s_disc_roster_count; }

// The index counts from 1; 0 or a number past the roster gives null.
const char* input_route_session_roster_path(uint32_t index) {
  return index >= 1 && index <= s_disc_roster_count ? s_disc_roster[index - 1] : nullptr;
}

const char* input_route_roster_digest(uint32_t index, uint32_t* kind, uint8_t digest[32]) {
  return disc_digest_path(input_route_session_roster_path(index), kind, digest, 0);
}

// Turns the digest reader's convention round: that returns null on success, this returns 1.
int input_route_session_asset_digest(const char* path, uint32_t* kind, uint8_t digest[32]) {
  return kind && digest && !disc_digest_path(path, kind, digest, 0);
}

int input_route_session_prefetch_disc_digest() {
  // Either digest will do, as input_route_session_identity can use both.
  if (s_digest_cached || s_replay_digest_cached) return 1;
  if (disc_digest_path(s_product_disc, &s_replay_digest_kind, s_replay_digest, 1)) return 0;
  s_replay_digest_cached = 1;
  return 1;
}

int input_route_session_verify_identity(int hle_calls, int hle_boot) {
  const InputRouteV3Info& r = g_input_route.meta;
  const char* boot = boot_word(hle_calls, hle_boot);
  // Only here is the result 1: no route is armed, or it carries no identity. The rest just
  // explains the refusal.
  if (!g_input_route.route_armed || !r.identity_present) return 1;
  std::fprintf(stderr, "tessivane: input route refused: it was recorded on a different product\n");
  row("pin", r.pin, kNoPin);
  if (std::strcmp(r.serial, s_product_serial) != 0) row("disc", r.serial, s_product_serial[0] ? s_product_serial : "(none)");
  // The BIOS stem is compared without regard to case, the serial and boot mode exactly.
  if (strcasecmp(r.bios, s_product_bios_stem) != 0)
    row("bios", r.bios, s_product_bios_stem[0] ? s_product_bios_stem : "(none)");
  if (std::strcmp(r.boot_mode, boot) != 0) row("boot", r.boot_mode, boot);
  // A digest that came through the cache is not accepted here, so the image is read even after a
  // prefetch.
  if (!s_digest_cached) {
    if (const char* e = disc_digest_path(s_product_disc, &s_digest_kind, s_digest, 0)) {
      row("disc hash", "(recorded)", e);
      return 0;
    }
    s_digest_cached = 1;
  }
  // Hashes of different kinds cannot be compared, so the kinds are shown instead.
  if (s_digest_kind != r.disc_digest_kind) {
    char route[16], product[16];
    std::snprintf(route, sizeof route, "%s image", r.disc_digest_kind == 1 ? "cue" : "file");
    std::snprintf(product, sizeof product, "%s image", s_digest_kind == 1 ? "cue" : "file");
    row("disc hash", route, product);
  } else if (std::memcmp(s_digest, r.disc_digest, 32) != 0) {
    char route[65], product[65];
    psx_sha256_hex(r.disc_digest, route);
    psx_sha256_hex(s_digest, product);
    row("disc hash", route, product);
  }
  return 0;
}

// All failures come before the first write to out, so a failed call leaves the record untouched.
int input_route_session_identity(InputRouteV3Info* out, int hle_calls, int hle_boot, char* error, size_t size) {
  auto fail = [&](const char* why) {
    if (error && size) std::snprintf(error, size, "%s", why);
    return 0;
  };
  if (!out) return fail("no identity record");
  if (!s_product_serial[0] || !s_product_bios_stem[0])
    return fail("a disc with a boot serial and a BIOS file are required");
  // Prefers the digest read without the cache, if verification has already computed it, and
  // otherwise falls back to the replay digest.
  const uint8_t* digest = s_digest;
  uint32_t kind = s_digest_kind;
  if (!s_digest_cached) {
    if (!s_replay_digest_cached) {
      if (const char* e = disc_digest_path(s_product_disc, &s_replay_digest_kind, s_replay_digest, 1)) return fail(e);
      s_replay_digest_cached = 1;
    }
    digest = s_replay_digest, kind = s_replay_digest_kind;
  }
  out->identity_present = 1;
  // With no pin to record, the field gets forty '0' characters and an ending zero.
  std::memset(out->pin, '0', 40);
  out->pin[40] = 0;
  copy_cut(out->serial, sizeof out->serial, s_product_serial);
  copy_cut(out->bios, sizeof out->bios, s_product_bios_stem);
  copy_cut(out->boot_mode, sizeof out->boot_mode, boot_word(hle_calls, hle_boot));
  out->disc_digest_kind = kind;
  std::memcpy(out->disc_digest, digest, 32);
  return 1;
}
