/*
 * Matches perspective transforms between two captured frames and substitutes blended matrices when
 * the same transforms run again in a render pass. Capture appends one record per GTE command to
 * current; its end pairs them with previous and leaves keys indexing current, which replay
 * searches. The next capture swaps the two lists, so each capture becomes the reference for the
 * one after it. One history at a time is active, and the GTE hook serves that one alone.
 */
#include "render/pass/projection_capture.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <new>
#include <unordered_map>
#include <vector>

#include "runtime/core/gte.h"
#include "runtime/core/psx_cycles.h"

namespace {

// The key hashes the call site, command and vertices but not the matrix, so a primitive that moved
// still finds its earlier record. prev_matrix and blendable are filled in only by pairing.
struct Projection {
  uint64_t key;
  uint32_t v0_xy, v0_z, v1_xy, v1_z, v2_xy, v2_z;
  uint32_t call_site, command;
  MotionMatrix matrix, prev_matrix;
  uint8_t blendable;
};

constexpr double kMaxRotation = 1.2;  // radians a blended primitive may turn between two frames

}  // namespace

// keys and used serve two phases: during pairing they refer to previous, and during replay to
// current. valid says whether current may be the reference for the next capture.
struct ProjectionHistory {
  uint32_t capacity = 0;
  std::vector<Projection> current, previous;
  std::unordered_map<uint64_t, std::vector<uint32_t>> keys;  // key -> records in capture order
  std::vector<uint8_t> used;
  ProjectionStats stats{};
  int capturing = 0, replaying = 0, valid = 0;
  double weight = 1.0;
  // The last blend replayed: a run of primitives under one matrix pair blends it once.
  MotionMatrix blend_from{}, blend_to{}, blend_out{};
  bool blend_known = false;
  ProjectionHistory* next = nullptr;
};

namespace {

ProjectionHistory* s_histories = nullptr;
ProjectionHistory* s_active = nullptr;

bool rtpt(uint32_t command) { return (command & 0x3F) == 0x30; }

// An FNV-1a step that takes a whole word at a time. The result depends on order, so exchanging two
// vertices gives another key.
uint64_t fold(uint64_t h, uint64_t v) { return (h ^ v) * 0x100000001B3ull; }

// For a single-vertex command the second and third vertices stay zero, which lets same_inputs
// compare every field for both commands.
void fill(Projection* p, const CPUState* cpu, uint32_t command) {
  *p = Projection{};
  const bool three = rtpt(command);
  p->v0_xy = cpu->gte_data[0], p->v0_z = cpu->gte_data[1] & 0xFFFF;
  if (three) {
    p->v1_xy = cpu->gte_data[2], p->v1_z = cpu->gte_data[3] & 0xFFFF;
    p->v2_xy = cpu->gte_data[4], p->v2_z = cpu->gte_data[5] & 0xFFFF;
  }
  // Register 31 is the MIPS return address. The mask drops the segment bits, so 0x80012340 and
  // 0xA0012340 both give 0x00012340.
  p->call_site = cpu->gpr[31] & 0x1FFFFFFF;
  p->command = command;
  const uint32_t* c = cpu->gte_ctrl;
  // Control registers 0 to 3 each pack two rotation entries, low half first; register 4 holds the
  // ninth alone.
  for (int i = 0; i < 4; ++i) {
    p->matrix.m[2 * i] = int16_t(c[i] & 0xFFFF);
    p->matrix.m[2 * i + 1] = int16_t(c[i] >> 16);
  }
  p->matrix.m[8] = int16_t(c[4] & 0xFFFF);
  for (int i = 0; i < 3; ++i) p->matrix.t[i] = int32_t(c[5 + i]);
  uint64_t h = 0x14650FB0739D0383ull;
  for (uint32_t v : {p->call_site, p->command, p->v0_xy, p->v0_z}) h = fold(h, v);
  if (three)
    for (uint32_t v : {p->v1_xy, p->v1_z, p->v2_xy, p->v2_z}) h = fold(h, v);
  p->key = h;
}

// Confirms a key match field by field, since different inputs can share a hash.
bool same_inputs(const Projection& a, const Projection& b) {
  return a.call_site == b.call_site && a.command == b.command && a.v0_xy == b.v0_xy && a.v0_z == b.v0_z &&
         a.v1_xy == b.v1_xy && a.v1_z == b.v1_z && a.v2_xy == b.v2_xy && a.v2_z == b.v2_z;
}

bool same_matrix(const MotionMatrix& a, const MotionMatrix& b) {
  return std::memcmp(a.m, b.m, sizeof(a.m)) == 0 && std::memcmp(a.t, b.t, sizeof(a.t)) == 0;
}

// Indices are added in ascending order, so identical primitives are later tried in the order they
// were captured.
void index_keys(ProjectionHistory* h, const std::vector<Projection>& records) {
  h->keys.clear();
  for (uint32_t i = 0; i < records.size(); ++i) h->keys[records[i].key].push_back(i);
}

// Does nothing for a history that is not active, so ending one leaves another's hook in place.
void deactivate(ProjectionHistory* h) {
  if (s_active == h) {
    s_active = nullptr;
    g_psx_projection_command = nullptr;
  }
}

void activate(ProjectionHistory* h) {
  s_active = h;
  g_psx_projection_command = psx_projection_command;
}

// RT33 goes in sign-extended and the rest are full words, so the block stays canonical.
void write_matrix(CPUState* cpu, const MotionMatrix& m) {
  for (int i = 0; i < 4; ++i)
    cpu->gte_ctrl[i] = uint32_t(uint16_t(m.m[2 * i])) | uint32_t(uint16_t(m.m[2 * i + 1])) << 16;
  cpu->gte_ctrl[4] = uint32_t(int32_t(m.m[8]));
  for (int i = 0; i < 3; ++i) cpu->gte_ctrl[5 + i] = uint32_t(m.t[i]);
}

// Pairs each current record with the unused previous record of the same primitive nearest to it.
void pair_frames(ProjectionHistory* h, uint32_t frames, double max_step) {
  ProjectionStats& st = h->stats;
  index_keys(h, h->previous);
  h->used.assign(h->previous.size(), 0);
  // Applied to each axis separately: 2 frames with a max_step of 100 allow 200 units on X, Y and Z
  // alike.
  const double limit = double(frames) * max_step;
  for (Projection& c : h->current) {
    const auto it = h->keys.find(c.key);
    int best = -1;
    double best_distance = 0;
    if (it != h->keys.end())
      for (uint32_t i : it->second) {
        const Projection& p = h->previous[i];
        if (h->used[i] || !same_inputs(p, c)) continue;
        double d = 0;
        for (int k = 0; k < 3; ++k) {
          const double dt = double(c.matrix.t[k]) - double(p.matrix.t[k]);
          d += dt * dt;
        }
        for (int k = 0; k < 9; ++k) {
          // Rotation entries have 4096 for 1.0, so dividing by 16 makes a change of 1.0 weigh as
          // much as 256 units of translation.
          const double dm = (double(c.matrix.m[k]) - double(p.matrix.m[k])) / 16;
          d += dm * dm;
        }
        if (best < 0 || d < best_distance) best = int(i), best_distance = d;
      }
    if (best < 0) {
      ++st.unmatched;
      continue;
    }
    // Taken even if the blend is rejected below, so a later duplicate cannot claim the same
    // previous record.
    h->used[size_t(best)] = 1;
    c.prev_matrix = h->previous[size_t(best)].matrix;
    bool far = false;
    // The 64-bit subtraction keeps two distant 32-bit translations from overflowing.
    for (int k = 0; k < 3; ++k)
      if (double(std::llabs(int64_t(c.matrix.t[k]) - c.prev_matrix.t[k])) > limit) far = true;
    MotionMatrix mid;
    // A trial blend at the midpoint whose result is discarded; only success matters. Replay
    // ignores the blend's return value and relies on this test.
    if (far || !psx_motion_blend_matrix(&c.prev_matrix, &c.matrix, &mid, 0.5, kMaxRotation)) {
      ++st.rejected;
      continue;
    }
    c.blendable = 1;
    ++st.blended;
    if (!same_matrix(c.prev_matrix, c.matrix)) ++st.moving;
  }
}

}  // namespace

ProjectionHistory* psx_projection_create(uint32_t capacity) {
  if (capacity < 1 || capacity > 262144) return nullptr;
  ProjectionHistory* h = new (std::nothrow) ProjectionHistory;
  if (!h) return nullptr;
  try {
    // Reserving both lists up front means the hook's push_back, which stops at capacity, never
    // reallocates in the middle of a frame.
    h->current.reserve(capacity);
    h->previous.reserve(capacity);
    h->used.reserve(capacity);
  } catch (const std::bad_alloc&) {
    delete h;
    return nullptr;
  }
  h->capacity = capacity;
  h->next = s_histories;
  s_histories = h;
  return h;
}

// Capacity and the list link also survive, so the history can capture again at once.
void psx_projection_invalidate(ProjectionHistory* h) {
  if (!h) return;
  deactivate(h);
  h->current.clear();
  h->previous.clear();
  h->keys.clear();
  h->used.clear();
  h->stats = ProjectionStats{};
  h->capturing = h->replaying = h->valid = 0;
}

void psx_projection_destroy(ProjectionHistory* h) {
  if (!h) return;
  psx_projection_invalidate(h);
  // Unlinking before the delete keeps psx_projection_reset_session from walking into freed memory.
  for (ProjectionHistory** p = &s_histories; *p; p = &(*p)->next)
    if (*p == h) {
      *p = h->next;
      break;
    }
  delete h;
}

void psx_projection_reset_session() {
  for (ProjectionHistory* h = s_histories; h; h = h->next) psx_projection_invalidate(h);
  g_psx_projection_command = nullptr;
}

void psx_projection_capture_begin(ProjectionHistory* h) {
  if (!h || g_psx_render_pass_active) return;
  // The swap reuses the storage of both lists; the older frame's records are the ones cleared.
  std::swap(h->current, h->previous);
  h->current.clear();
  h->stats = ProjectionStats{};
  h->capturing = 1;
  h->replaying = 0;
  activate(h);
}

void psx_projection_capture_end(ProjectionHistory* h, uint32_t frames, double max_step) {
  if (!h) return;
  h->capturing = 0;
  deactivate(h);
  ProjectionStats& st = h->stats;
  st.captured = uint32_t(h->current.size());
  h->keys.clear();
  // Without a usable reference nothing is paired, but a complete, non-empty capture still becomes
  // the reference for the next one.
  if (!h->valid || frames < 1 || frames > 8) {
    st.unmatched = st.captured;
    h->valid = st.dropped == 0 && !h->current.empty();
  } else if (st.dropped) {
    // An overfull frame holds only its first records, so it is neither paired nor used as a
    // reference.
    st.unmatched = st.captured;
    h->valid = 0;
  } else {
    pair_frames(h, frames, max_step);
    h->valid = !h->current.empty();
  }
  // Must come last, because pair_frames leaves the index describing previous.
  index_keys(h, h->current);
}

// Clearing used lets the same capture be replayed several times, and dropping the cached blend is
// needed because the weight may differ.
void psx_projection_replay_begin(ProjectionHistory* h, uint32_t weight_q16) {
  if (!h || !g_psx_render_pass_active) return;
  h->capturing = 0;
  h->replaying = 1;
  h->used.assign(h->current.size(), 0);
  h->stats.replayed = 0;
  h->blend_known = false;
  activate(h);
  // 32768 gives 0.5; 65536 and above give 1.0, the current matrix's end.
  h->weight = double(weight_q16 < 65536 ? weight_q16 : 65536) / 65536.0;
}

void psx_projection_replay_end(ProjectionHistory* h) {
  if (!h) return;
  h->replaying = 0;
  deactivate(h);
}

void psx_projection_stats(const ProjectionHistory* h, ProjectionStats* out) {
  if (!out) return;
  *out = h ? h->stats : ProjectionStats{};
}

// Returning 0 leaves the GTE's own matrix in use. The operation is decoded from the command, so
// the last argument is ignored.
int psx_projection_command(CPUState* cpu, uint32_t command, int) {
  ProjectionHistory* h = s_active;
  const uint32_t op = command & 0x3F;
  if (!h || !cpu || (op != 0x01 && op != 0x30)) return 0;
  // A replay still switched on after its pass has ended turns itself off here, so normal guest
  // drawing is not altered.
  if (h->replaying && !g_psx_render_pass_active) {
    h->replaying = 0;
    deactivate(h);
    return 0;
  }
  Projection rec;
  fill(&rec, cpu, command);
  if (h->capturing && !g_psx_render_pass_active) {
    if (h->current.size() >= h->capacity) ++h->stats.dropped;
    else h->current.push_back(rec);
    return 0;
  }
  if (!h->replaying || !g_psx_render_pass_active) return 0;
  const auto it = h->keys.find(rec.key);
  if (it == h->keys.end()) return 0;
  for (uint32_t i : it->second) {
    Projection& p = h->current[i];
    // The live matrix must equal the captured one, so a transform the pass runs with another
    // matrix is left alone. Each record serves one command per replay.
    if (i >= h->used.size() || h->used[i] || !same_inputs(p, rec) || !same_matrix(p.matrix, rec.matrix)) continue;
    h->used[i] = 1;
    // A matrix that did not change needs no blend. The record stays used, so the next duplicate
    // moves on to its own.
    if (!p.blendable || same_matrix(p.prev_matrix, p.matrix)) return 0;
    if (!h->blend_known || !same_matrix(h->blend_from, p.prev_matrix) || !same_matrix(h->blend_to, p.matrix)) {
      psx_motion_blend_matrix(&p.prev_matrix, &p.matrix, &h->blend_out, h->weight, kMaxRotation);
      h->blend_from = p.prev_matrix, h->blend_to = p.matrix, h->blend_known = true;
    }
    write_matrix(cpu, h->blend_out);
    ++h->stats.replayed;
    return 1;
  }
  return 0;
}
