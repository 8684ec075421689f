// The recorded-input container "PSXRTI3": one format for replays (".psxrpl") and the input routes
// that drive the pad port. A 28-byte header, an area of tagged extension entries, then one record
// per frame, all little-endian. Every reader applies the same framing and checks; readers differ in
// what they admit (record layouts, markers, checkpoints, replay entries), chosen by the arrays the
// caller hands in. A refused file gives one constant text and nothing is copied out.
//
// This header also holds the records replays exchange with the host: the replay identity lives in
// `InputRouteV3Info`, the four state digests in `ReplayStateDigests`.
#pragma once

#include <cstdint>
#include <cstdio>

constexpr uint64_t kInputRouteV3Magic = 0x0033495452585350ull;  // "PSXRTI3\0"
constexpr uint32_t kInputRouteV3HeaderBytes = 28;
constexpr uint32_t kInputRouteV3MaxFrames = 4000000;
constexpr uint32_t kInputRouteV3UnadmittedFrames = 1000000;  // longer routes need the capacity admission
constexpr uint32_t kInputRouteV3MaxExtension = 0x1000000;
constexpr uint32_t kInputRouteReplaySteps = 65536;   // what the replay reader makes room for
constexpr uint32_t kInputRouteRouteSteps = 131072;   // what the input-route reader makes room for
constexpr uint32_t kInputRouteMaxMarkers = 256;
constexpr uint32_t kInputRouteMaxCheckpoints = 256;
constexpr uint32_t kInputRouteCheckpointBytes = 4144;
constexpr uint32_t kInputRouteRamBytes = 2097152;  // checkpoints cover the first 2 MiB of guest RAM
constexpr uint32_t kInputRoutePages = 512;
constexpr uint32_t kReplayCardBytes = 131072;

enum InputRouteTag : uint32_t {
  kTagPortLayout = 0x201,
  kTagConsoleEvents = 0x202,
  kTagDiscSet = 0x203,
  kTagCapacity = 0x204,
  kTagReplayAnchor = 0x301,
  kTagReplaySettings = 0x302,
  kTagReplayDigests = 0x303,
  kTagReplayPowerOn = 0x306,
  kTagReplayCards = 0x307,
  kTagPin = 0x80000101,
  kTagSerial = 0x80000102,
  kTagDiscDigest = 0x80000103,
  kTagBiosName = 0x80000104,
  kTagBootMode = 0x80000105,
  kTagMarker = 0x80000110,
  kTagCheckpoint = 0x80000111,
  kTagReplayThumbnail = 0x80000304,
  kTagReplayName = 0x80000305,
  kTagReplayProduct = 0x80000308,
};

enum InputRouteMarkerKind : uint8_t { kMarkerMenu = 1, kMarkerGameplay = 2, kMarkerEnd = 3 };

struct InputRouteConsoleEvent {
  uint32_t frame;
  uint8_t kind;  // 1, 2 tray open, 3 tray close, 4 disc select
  uint8_t disc;  // 1-based into the disc set (kinds 3 and 4)
};

struct InputRouteDiscEntry {
  uint8_t kind;  // 1 cue-sheet digest, 2 image digest
  uint8_t digest[32];
};

// The route description; the five identity fields are the replay identity.
struct InputRouteV3Info {
  uint32_t record_size;
  uint32_t frame_count;
  uint32_t step_count;
  uint32_t identity_present;
  char pin[128];
  char serial[128];
  char bios[128];
  char boot_mode[128];
  uint32_t disc_digest_kind;
  uint8_t disc_digest[32];
  uint32_t marker_count;
  uint32_t checkpoint_count;
  uint32_t capacity_admitted;
  uint8_t port_count;
  uint8_t port_device[2];
  uint32_t console_event_count;
  InputRouteConsoleEvent console_events[256];
  uint32_t disc_set_count;
  InputRouteDiscEntry disc_set[8];
};

// What replay mode adds; positions count from the container's first byte.
struct InputRouteV3Replay {
  uint32_t anchor_present;
  int64_t anchor_position;
  uint32_t anchor_length;
  uint32_t settings_length;
  char settings[4097];
  uint32_t digest_count;
  uint32_t digest_length;
  int64_t digest_position;  // of the payload's count word
  uint32_t thumb_width;
  uint32_t thumb_height;
  int64_t thumb_position;  // of the first pixel
  char name[97];
  uint32_t power_on;
  uint32_t cards_present;
  uint32_t card_mask;
  int64_t card_position;  // of the first card image
  char product[1025];
};

// One run of identical DualShock frames; sticks in stored order (each pair swapped).
struct InputRouteStep {
  uint32_t count;
  uint16_t buttons;
  uint8_t sticks[4];
  uint8_t analog;  // the Analog mode button held
};
struct InputRouteDigitalStep {
  uint32_t count;
  uint16_t buttons;
};
struct InputRouteTwoPadStep {
  uint32_t count;
  uint16_t buttons[2];
};

struct InputRouteMarker {
  uint32_t frame;
  uint8_t kind;
};

struct InputRouteCheckpoint {
  uint32_t frame;
  uint64_t cycle;
  uint8_t ram_sha256[32];
  uint64_t page_hash[kInputRoutePages];  // FNV-1a 64 of each 4 KiB page
};

// The step arrays a reader offers, all of `capacity` entries. A null array refuses that layout.
struct InputRouteStepArrays {
  InputRouteStep* dualshock;
  InputRouteDigitalStep* digital;
  InputRouteTwoPadStep* two_pad;
  uint32_t capacity;
  uint32_t unadmitted_capacity = 0;  // steps without the capacity admission; 0: `capacity`
};

// Record layouts of the step reader.
enum InputRouteLayout { kInputRouteDigital, kInputRouteDualShock, kInputRouteTwoPad };

// The four state digests a replay records and compares every 60 frames.
struct ReplayStateDigests {
  uint32_t core;
  uint32_t av;
  uint32_t aux;
  uint32_t ext;
};
struct ReplayDigestEntry {
  uint32_t frame;
  ReplayStateDigests d;
};
constexpr uint32_t kReplayDigestEntryBytes = 20;

// Reads one container from `file`, positioned at its first byte. Returns null when accepted (info,
// replay and the arrays filled), else a constant refusal text; info and replay are zeroed on entry.
// markers and checkpoints hold 256 entries or are null (not admitted); replay non-null switches
// replay mode on.
const char* input_route_v3_read_impl_capacity(FILE* file, InputRouteV3Info* info, const InputRouteStepArrays* steps,
                                              InputRouteMarker* markers, InputRouteCheckpoint* checkpoints,
                                              InputRouteV3Replay* replay);

// Reads `frames` records of `layout` from `file` into run-length steps of the layout's array, at most
// `capacity` of them; null with *count set, or the refusal text.
const char* input_route_read_step_records(FILE* file, InputRouteLayout layout, uint32_t frames,
                                          const InputRouteStepArrays* steps, uint32_t capacity, uint32_t* count);

// An identity text of `length` bytes (1-127, each 32-126) into buffer (128 bytes), terminated.
const char* input_route_v3_text(FILE* file, uint32_t length, char* buffer);
// One entry: tag, length, payload, zero padding to 4. 1, or 0 on a short write.
int input_route_v3_put_entry(FILE* file, uint32_t tag, const void* data, uint32_t length);
uint64_t input_route_le64(const uint8_t* bytes);

// The checkpoint of a 2 MiB RAM image at a frame boundary.
void input_route_checkpoint_compute(const uint8_t* ram, uint32_t frame, uint64_t cycle, InputRouteCheckpoint* out);
