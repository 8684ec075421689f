// Timed launch stages (mod commits, disc digests, media preparation, plug-in activation, the host's
// overlay worker): a scope object times one slow start-up step and, when it ends, appends an
// entry to the process's ring of the last 256 timings, which the debug server reads. Scopes nest
// per thread: an entry names the scope that was open around it.
#pragma once

#include <cstdint>
#include <mutex>

namespace TessivaneV4 {

struct HostLaunchTimingEntry {
  uint64_t seq;          // 1-based append number
  uint64_t scope_id;     // 1-based, drawn at opening
  uint64_t parent_id;    // the enclosing scope on the same thread and ring; 0 for none
  uint64_t start_us;     // steady clock
  uint64_t duration_us;
  int32_t stage;
  uint32_t ok;
  uint32_t labels_truncated;
  char package[64];
  char feature[64];
};

struct HostLaunchTimingRing {
  std::mutex mutex;
  HostLaunchTimingEntry entries[256] = {};
  uint64_t next_scope_id = 0;
  uint64_t appended = 0;
};

HostLaunchTimingRing& host_launch_timing_ring();

class HostLaunchTimingScope {
 public:
  HostLaunchTimingScope(int32_t stage, const char* package, const char* feature,
                        HostLaunchTimingRing& ring = host_launch_timing_ring());
  ~HostLaunchTimingScope();
  HostLaunchTimingScope(const HostLaunchTimingScope&) = delete;
  HostLaunchTimingScope& operator=(const HostLaunchTimingScope&) = delete;
  // Marks the timed step as successful.
  void set_ok() { entry_.ok = 1; }

 private:
  HostLaunchTimingRing& ring_;
  HostLaunchTimingEntry entry_;
  HostLaunchTimingRing* saved_ring_;
  uint64_t saved_id_;
};

}  // namespace TessivaneV4

// The timed steps; host_launch_timing_stage_name gives each its text.
enum HostLaunchStage : int32_t {
  kHostLaunchProviderCommit = 0,
  kHostLaunchRuntimeCommit = 1,
  kHostLaunchCommit = 2,
  kHostLaunchDiscHash = 3,
  kHostLaunchPrepareResources = 4,
  kHostLaunchMediaProvider = 5,  // one media preparer call, labelled with package and feature
  kHostLaunchResolve = 6,
  kHostLaunchOverlayVerify = 7,
  kHostLaunchDerivedDisc = 8,
  kHostLaunchSaveState = 9,
  kHostLaunchBuildDiscIndex = 10,
  kHostLaunchOverlayWorker = 11,
  kHostLaunchOverlayJoin = 12,
  kHostLaunchPluginActivation = 13,
  kHostLaunchPluginCallback = 14,
  kHostLaunchProviderNetplayCommit = 15,
};

// Copies the newest min(capacity, stored) entries, oldest first; `total` and `overwritten` (when
// given) report the append count and how many entries the ring has dropped.
uint32_t host_launch_timing_snapshot(TessivaneV4::HostLaunchTimingEntry* out, uint32_t capacity, uint64_t* total,
                                     uint64_t* overwritten);
const char* host_launch_timing_stage_name(uint32_t stage);
// Empties the process's ring and numbers its scopes and entries from 1 again.
void host_launch_timing_reset();
