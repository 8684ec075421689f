// Projection capture and replay: geometric in-between images for render passes. While a guest frame
// runs, every GTE perspective transform (RTPS, RTPT) is recorded with the rotation and translation it
// used; at the frame's end each record is paired with the same primitive's record of the frame
// before; while a render pass re-runs the drawing code, each transform of a paired primitive gets a
// matrix blended between the two. The GTE reaches this module through g_psx_projection_command,
// installed only while a history captures or replays. Emulator thread only.
#pragma once
#include <cstdint>

#include "render/pass/motion_capture.h"
#include "runtime/core/psx_abi.h"

struct ProjectionHistory;

struct ProjectionStats {
  uint32_t captured, blended, moving, unmatched, rejected, dropped, replayed;
};

// Null for a capacity outside 1..262144 (records per frame) or no memory.
ProjectionHistory* psx_projection_create(uint32_t capacity);
void psx_projection_destroy(ProjectionHistory* history);
// Back to empty (no previous frame); the replay weight stays.
void psx_projection_invalidate(ProjectionHistory* history);
// Every history invalidated and the hook removed (after a state load, after plug-ins start).
void psx_projection_reset_session();
// Starts recording a guest frame; refused while a render pass runs.
void psx_projection_capture_begin(ProjectionHistory* history);
// Ends it and pairs it with the frame `frames` guest frames before (1..8); a primitive whose
// translation moved more than frames x max_step is not blended.
void psx_projection_capture_end(ProjectionHistory* history, uint32_t frames, double max_step);
// Inside a render pass: transforms of paired primitives blend weight_q16 / 65536 of the way from the
// previous frame's matrix to the current one (at most 1.0).
void psx_projection_replay_begin(ProjectionHistory* history, uint32_t weight_q16);
void psx_projection_replay_end(ProjectionHistory* history);
void psx_projection_stats(const ProjectionHistory* history, ProjectionStats* out);
// The GTE hook: 1 when it replaced RT and TR for this command (the GTE restores them afterwards).
int psx_projection_command(CPUState* cpu, uint32_t command, int is_rtpt);
