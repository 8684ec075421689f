// State I/O identity: file digests and the settings digest over the PSX_ environment.
#include "state/source_stateio_identity.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/psx_env.h"
#include "runtime/core/psx_sha256.h"

namespace {

// Turns the PSX_ environment and chosen files into SHA-256 text that a saved state can be compared
// against. config_digest filters, sorts and hashes the settings; the exported digest functions
// differ in the DigestForm they pass it, and source_stateio_config_digest_accepts tries the
// current form before the older ones. The names listed here stay out of the digest, so changing
// one leaves it as it was. File-level buffers, used without a lock, keep the executable digest,
// the route digest and the last content binding.
const char* const kExcluded[] = {
    "PSX_INPUT_ROUTE_CAPTURE_DIR",        "PSX_INPUT_ROUTE_FILE",
    "PSX_CD_SOURCE_CLOCK_TAPE_EXTENSION", "PSX_TAS_SAVE_STATE_AT",
    "PSX_TAS_SAVE_STATE_PATH",            "PSX_TAS_RESUME_STATE",
    "PSX_TAS_RESUME_MANIFEST",            "PSX_TAS_RESUME_COMPATIBLE_BUILD",
    "PSX_TAS_RESUME_DISC_RELOCATION",     "PSX_TAS_RESUME_LEGACY_CLOCK_PATH",
    "PSX_TAS_RESUME_SPU_KEYOFF_FROM",     "PSX_TAS_RESUME_LEGACY_CLOCK_SHA256",
    "PSX_SOURCE_CPU_BOUNDARY_WINDOW",     "PSX_SOURCE_GPU_COMMAND_WINDOW",
    "PSX_SOURCE_RAM_SNAPSHOT_FRAMES",     "PSX_LOAD_SLOT",
    "PSX_E_SURVEY",                       "PSX_TAS_PERTURB_RESTORE",
    "PSX_STARVATION_TIMEOUT_US",          "PSX_LOAD_STATE",
};
// The value of these names is a file path; the current form hashes the file's digest and size in
// its place, so moving an unchanged file keeps the settings digest.
const char* const kBoundByContent[] = {"PSX_CD_SOURCE_CLOCK_TAPE", "PSX_REPLAY_FILE"};
constexpr size_t kMaxEntries = 512;

// Empty means not yet computed. A failed hash leaves the text empty, so the next call tries again.
char s_exe_hex[65] = "";
char s_route_hex[65] = "";
// Holds one binding, for the path in s_binding_path; another path replaces it.
char s_binding[128] = "";
char s_binding_path[1024] = "";

void to_hex(const uint8_t digest[32], char out[65]) {
  for (int i = 0; i < 32; ++i) std::snprintf(out + 2 * i, 3, "%02x", digest[i]);
}

bool name_in(const std::string& name, const char* const* list, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (name == list[i]) return true;
  return false;
}

struct DigestForm {
  bool bind_contents;
  const char* legacy_clock_path;  // substituted for PSX_CD_SOURCE_CLOCK_TAPE, or null
  bool drop_spu_keyoff;
};

void config_digest(const DigestForm& form, char out[65]) {
  std::vector<std::string> entries;
  // Past 512 kept entries the rest are ignored, in environment order, since the sort comes later.
  for (size_t i = 0; i < psx_env_psx_count() && entries.size() < kMaxEntries; ++i) {
    const std::string entry = psx_env_psx_entry(i);
    const size_t eq = entry.find('=');
    const std::string name = entry.substr(0, eq);
    if (name.size() <= 3 || name_in(name, kExcluded, std::size(kExcluded))) continue;
    entries.push_back(entry);
  }
  // Sorting makes the digest independent of the order in which the variables were set.
  std::sort(entries.begin(), entries.end());
  PsxSha256Context ctx;
  psx_sha256_init(&ctx);
  for (const std::string& entry : entries) {
    const size_t eq = entry.find('=');
    const std::string name = entry.substr(0, eq);
    const std::string value = eq == std::string::npos ? std::string() : entry.substr(eq + 1);
    std::string fed = entry;
    if (form.drop_spu_keyoff && name == "PSX_SPU_KEYOFF_MODEL") continue;
    if (form.legacy_clock_path && name == "PSX_CD_SOURCE_CLOCK_TAPE") {
      fed = name + "=" + form.legacy_clock_path;
    } else if (form.bind_contents && !value.empty() && name_in(name, kBoundByContent, std::size(kBoundByContent))) {
      char binding[128];
      // When the binding fails, as for a file that cannot be read, the entry is hashed with its
      // path as it stands.
      if (source_stateio_content_binding(value.c_str(), binding, sizeof binding)) fed = name + "=" + binding;
    }
    psx_sha256_update(&ctx, fed.data(), fed.size());
    // The line break keeps neighbours apart: without it A=1 then B=2 would hash like the single
    // entry A=1B=2.
    psx_sha256_update(&ctx, "\n", 1);
  }
  uint8_t digest[32];
  psx_sha256_final(&ctx, digest);
  to_hex(digest, out);
}

bool env_nonempty(const char* name) {
  const char* v = psx_env_get(name);
  return v && *v;
}

bool env_is(const char* name, const char* want) {
  const char* v = psx_env_get(name);
  return v && std::strcmp(v, want) == 0;
}

// The legacy-clock form; false when its conditions fail.
bool legacy_digest(bool drop_spu_keyoff, char out[65]) {
  const char* legacy = psx_env_get("PSX_TAS_RESUME_LEGACY_CLOCK_PATH");
  // Without a legacy path, file paths are hashed as written and not replaced by contents.
  if (!legacy || !*legacy) {
    config_digest({false, nullptr, drop_spu_keyoff}, out);
    return true;
  }
  // A line break ends an entry in the hashed text, so one inside the path would pass for a further
  // setting.
  if (std::strpbrk(legacy, "\r\n")) return false;
  const char* want = psx_env_get("PSX_TAS_RESUME_LEGACY_CLOCK_SHA256");
  const char* tape = psx_env_get("PSX_CD_SOURCE_CLOCK_TAPE");
  if (!want || std::strlen(want) != 64 || !tape || !*tape) return false;
  char have[65];
  // The tape must still have the wanted contents before the old path may replace the current one
  // in the digest. The comparison heeds case, so the wanted digest has to be lower-case hex.
  if (!source_stateio_file_sha256(tape, have) || std::strcmp(have, want) != 0) return false;
  config_digest({false, legacy, drop_spu_keyoff}, out);
  return true;
}

bool spu_keyoff_conditions() {
  return env_is("PSX_TAS_RESUME_SPU_KEYOFF_FROM", "unversioned") && env_is("PSX_SPU_KEYOFF_MODEL", "source-1.11.9") &&
         env_is("PSX_TAS_RESUME_COMPATIBLE_BUILD", "1") && env_nonempty("PSX_TAS_RESUME_STATE");
}

}  // namespace

int source_stateio_file_sha256(const char* path, char out[65]) {
  out[0] = '\0';
  if (!path || !*path) return 0;
  uint8_t digest[32];
  if (psx_sha256_file(path, digest) != PSX_FILE_HASH_OK) return 0;
  to_hex(digest, out);
  return 1;
}

int source_stateio_exe_sha256(char out[65]) {
  out[0] = '\0';
  if (!s_exe_hex[0]) {
    char target[1024];
    const ssize_t n = ::readlink("/proc/self/exe", target, sizeof target);
    // readlink adds no NUL. A result of 1024 may be a cut path, and 1023 is the longest that
    // leaves room for the NUL.
    if (n < 1 || n > 1023) return 0;
    target[n] = '\0';
    if (!source_stateio_file_sha256(target, s_exe_hex)) return 0;
  }
  std::memcpy(out, s_exe_hex, 65);
  return 1;
}

int source_stateio_route_sha256(char out[65]) {
  out[0] = '\0';
  if (!s_route_hex[0]) {
    const char* route = psx_env_get("PSX_INPUT_ROUTE_FILE");
    if (!route || !*route || !source_stateio_file_sha256(route, s_route_hex)) return 0;
  }
  std::memcpy(out, s_route_hex, 65);
  return 1;
}

int source_stateio_content_binding(const char* path, char* buf, uint32_t size) {
  if (!buf || size == 0) return 0;
  buf[0] = '\0';
  // A longer path would be cut in s_binding_path and would not match on the next call.
  if (!path || std::strlen(path) >= sizeof s_binding_path) return 0;
  if (!s_binding[0] || std::strcmp(path, s_binding_path) != 0) {
    char hex[65];
    struct stat st;
    if (!source_stateio_file_sha256(path, hex) || ::stat(path, &st) != 0) return 0;
    char text[sizeof s_binding];
    std::snprintf(text, sizeof text, "content:%s:%lld", hex, static_cast<long long>(st.st_size));
    std::memcpy(s_binding, text, sizeof s_binding);
    std::snprintf(s_binding_path, sizeof s_binding_path, "%s", path);
  }
  const size_t n = std::strlen(s_binding);
  // A 1000-byte file gives 8 + 64 + 1 + 4 = 77 characters, so the buffer needs 78 bytes.
  if (n + 1 > size) return 0;
  std::memcpy(buf, s_binding, n + 1);
  return 1;
}

int source_stateio_config_digest_hex(char out[65]) {
  config_digest({true, nullptr, false}, out);
  return 1;
}

int source_stateio_config_digest_legacy_hex(char out[65]) {
  if (legacy_digest(false, out)) return 1;
  out[0] = '\0';
  return 0;
}

int source_stateio_config_digest_spu_keyoff_legacy_hex(char out[65], int form) {
  out[0] = '\0';
  if (!spu_keyoff_conditions()) return 0;
  // Form 0 is the current form without the key-off entry, form 1 the legacy one without it;
  // another number is refused.
  if (form == 0) {
    config_digest({true, nullptr, true}, out);
    return 1;
  }
  if (form == 1 && legacy_digest(true, out)) return 1;
  out[0] = '\0';
  return 0;
}

int source_stateio_config_digest_accepts(const char* digest, int* form) {
  if (form) *form = 0;
  if (!digest) return 0;
  char have[65];
  if (source_stateio_config_digest_hex(have) && std::strcmp(have, digest) == 0) return 1;
  const int forms[] = {1, 2, 3};
  for (int f : forms) {
    // Form 1 is the legacy digest; 2 and 3 are the key-off digests 0 and 1, hence f - 2. A form
    // whose conditions fail is passed over.
    const int ok = f == 1 ? source_stateio_config_digest_legacy_hex(have)
                          : source_stateio_config_digest_spu_keyoff_legacy_hex(have, f - 2);
    if (ok && std::strcmp(have, digest) == 0) {
      if (form) *form = f;
      return 1;
    }
  }
  return 0;
}
