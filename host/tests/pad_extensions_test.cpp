// The controller source, the pad transform and the order pad_ext_resolve applies them in, with a
// recording table of host callbacks. Module state is per process: cases that install plug-ins run
// in a child.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/pad_external_input.h"
#include "testing/child_process.h"

namespace {

// The state behind the recording callbacks. By default the guard is off and a local pad is present
// with every button released and the sticks centred.
struct Host {
  int guard = 0;
  int have_local = 1;
  PsxNetPad local = {0xFFFF, 0x80, 0x80, 0x80, 0x80, 1, 1};
  std::vector<std::string> log;
};

// The callbacks capture nothing and reach the Host through context, so h must outlive the returned
// table. Assigning a new Host to the same variable keeps a table usable, because the address does
// not change.
PadExtOps ops_for(Host* h, bool with_source, bool with_transform) {
  PadExtOps o{};
  o.context = h;
  o.guard_active = [](void* c) { return static_cast<Host*>(c)->guard; };
  o.capture_local = [](void* c, int, PsxNetPad* out, int) {
    Host* h = static_cast<Host*>(c);
    *out = h->local;
    return h->have_local;
  };
  if (with_source) o.source_sample = [](void*, int p, VIZOveControllerState* s, int* r) { return mod_controller_source_sample(p, s, r); };
  o.source_release = [](void* c, int, PsxNetPad* pad) {
    static_cast<Host*>(c)->log.push_back("release");
    *pad = kPsxNetPadNeutral;
  };
  // Sets the type and sticks but leaves the buttons alone, so the merge seen in ResolveOrder has
  // to happen in pad_ext_resolve.
  o.source_resolve = [](void*, int, const VIZOveControllerState* s, int, PsxNetPad* pad) {
    pad->type = uint8_t(s->analog);
    pad->lx = uint8_t(s->lx), pad->ly = uint8_t(s->ly), pad->rx = uint8_t(s->rx), pad->ry = uint8_t(s->ry);
  };
  o.mouse_reset = [](void* c) { static_cast<Host*>(c)->log.push_back("mouse_reset"); };
  o.mouse_fold = [](void* c, int, int, uint16_t, uint8_t*, uint8_t*) { static_cast<Host*>(c)->log.push_back("mouse_fold"); };
  if (with_transform)
    o.pad_transform = [](void*, int p, const VIZOvePadFrame* f, const VIZOvePadOutput* s, VIZOvePadOutput* out) {
      return mod_pad_transform_run(p, f, s, out);
    };
  return o;
}

// Bodies return a different number at each failed check, so the exit code in a failure message
// tells which one it was.
int child(const std::function<int()>& body) { return tv_run_in_child({}, body).exit_code; }

VIZOveControllerState g_state;
// Counts real calls to the source, which shows whether a sample came from it or from the copy kept
// for the current VBlank.
int g_calls = 0;
int source(VIZOveControllerState* s) {
  ++g_calls;
  *s = g_state;
  return 1;
}

// What the transform below returns; tests change it between runs without installing a new
// transform.
VIZOvePadOutput g_out;
int transform(const VIZOvePadFrame*, VIZOvePadOutput* out) {
  *out = g_out;
  return 1;
}

}  // namespace

// A cleared blocker set is live, a single set entry stops it, and a null pointer counts as not
// live.
TEST(PadExtensions, LiveNeedsEveryBlockerClear) {
  PadExtBlockers b{};
  EXPECT_EQ(pad_ext_live(&b), 1);
  b.v[10] = 1;  // UI capture only
  EXPECT_EQ(pad_ext_live(&b), 0);
  EXPECT_EQ(pad_ext_live(nullptr), 0);
}

TEST(PadExtensions, ControllerSourceSamples) {
  EXPECT_EQ(child([] {
    VIZOveControllerState s{};
    // Starts at 7 so that the 0 written by the sample call can be seen.
    int released = 7;
    if (mod_controller_source_sample(0, &s, &released) != 0 || released != 0) return 1;  // none installed
    // A source for player 1 is refused and must not be left installed.
    if (psx_mod_set_controller_source(1, source) != 0 || mod_controller_source_present(1)) return 2;
    psx_mod_set_controller_source(0, source);
    // Digital state: sticks centred.
    g_state = {28, 0xFFFE, 0, 0, 0, 0, 0};
    // The source reports a digital state with sticks at 0. They must come out as 128, or they
    // would read as pushed fully to one side.
    if (!mod_controller_source_sample(0, &s, &released) || s.lx != 128 || s.ry != 128 || s.buttons != 0xFFFE) return 3;
    // Once per VBlank.
    mod_controller_source_sample(0, &s, &released);
    // Two samples were taken in this VBlank, but the source ran once. begin_frame is what allows
    // the next real call.
    if (g_calls != 1) return 4;
    mod_controller_source_begin_frame();
    mod_controller_source_sample(0, &s, &released);
    if (g_calls != 2) return 5;
    // Removal: one released neutral sample, then none.
    psx_mod_set_controller_source(0, nullptr);
    // The release comes at once, without a new frame. It reports every button up, so nothing the
    // source held stays pressed.
    if (!mod_controller_source_sample(0, &s, &released) || released != 1 || s.buttons != 0xFFFF || s.analog != 1) return 6;
    mod_controller_source_begin_frame();
    if (mod_controller_source_sample(0, &s, &released) != 0) return 7;
    // A replaced source owes no release.
    psx_mod_set_controller_source(0, source);
    // Installing a source over another is not a removal, so the next sample is an ordinary one
    // with released at 0.
    psx_mod_set_controller_source(0, source);
    mod_controller_source_begin_frame();
    if (!mod_controller_source_sample(0, &s, &released) || released) return 8;
    // Only the switch value 2 is refused here. 0 is accepted and must then read back as
    // disconnected.
    if (psx_mod_set_controller_source_connected(0, 2) || !psx_mod_set_controller_source_connected(0, 0) ||
        mod_controller_source_connected(0))
      return 9;
    return 0;
  }), 0);
}

TEST(PadExtensions, BadSourceStatesAreNeutralAndWarnedEvery600) {
  const TvChildResult r = tv_run_in_child({}, [] {
    psx_mod_set_controller_source(0, source);
    // The size is 24 where the other tests use 28, so the state is invalid. Its button word of 0
    // would press everything, which makes a missing neutral fallback easy to see.
    g_state = {24, 0x0000, 1, 2, 3, 4, 1};
    VIZOveControllerState s{};
    int released = 0;
    // 601 bad frames reach the second warning: the first is printed at 1 and the next at 601, with
    // 600 between them.
    for (int i = 0; i < 601; ++i) {
      mod_controller_source_begin_frame();
      mod_controller_source_sample(0, &s, &released);
      if (s.buttons != 0xFFFF || s.lx != 128) return 1;
    }
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.err.find("(1 so far)"), std::string::npos);
  EXPECT_NE(r.err.find("(601 so far)"), std::string::npos);
  EXPECT_EQ(r.err.find("(2 so far)"), std::string::npos);
}

TEST(PadExtensions, TransformDescriptorsAndOutputs) {
  const TvChildResult r = tv_run_in_child({}, [] {
    // Bit n of the mask allows type n. 0x2 allows only type 1, so an initial type of 0 contradicts
    // it and the descriptor is refused, leaving the initial type at -1.
    VIZOvePadTransformDesc d = {24, 0x2, 0, 0, transform};
    if (psx_mod_set_pad_transform(0, &d) != 0 || mod_pad_transform_initial_type(0) != -1) return 1;
    if (mod_pad_transform_present(0)) return 7;
    // 0x3 allows types 0 and 1, so the same descriptor now passes with initial type 1.
    d.allowed_types = 0x3, d.initial_type = 1;
    if (psx_mod_set_pad_transform(0, &d) != 1 || mod_pad_transform_initial_type(0) != 1) return 2;
    if (!mod_pad_transform_present(0) || mod_pad_transform_present(1)) return 8;
    const VIZOvePadFrame f = {44, 0, 0xFFF0, 1, 2, 3, 4, 1, 0, 0, 0};
    VIZOvePadOutput out{};
    g_out = {40, 0x1234, 2, 9, 9, 9, 9, 0, 0, 0};  // type 2 is not allowed
    // Type 2 is outside the mask, so the whole output is dropped, including its buttons. The pad
    // gets all released, centred sticks and type 1.
    if (!mod_pad_transform_run(0, &f, nullptr, &out) || out.buttons != 0xFFFF || out.type != 1 || out.lx != 128) return 3;
    g_out.type = 0;
    if (!mod_pad_transform_run(0, &f, nullptr, &out) || out.buttons != 0x1234 || out.type != 0) return 4;
    // Removal: one neutral frame of the input type, then nothing.
    psx_mod_set_pad_transform(0, nullptr);
    if (mod_pad_transform_present(0)) return 9;
    if (!mod_pad_transform_run(0, &f, nullptr, &out) || out.type != 1 || out.buttons != 0xFFFF) return 5;
    // The neutral frame owed after the removal was delivered by the run before, so this one must
    // report nothing.
    if (mod_pad_transform_run(0, &f, nullptr, &out) != 0) return 6;
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.err.find("rejected: struct_size 24 (expected 24), callback set, allowed_types 0x2, initial_type 0"),
            std::string::npos);
  EXPECT_NE(r.err.find("returned an invalid frame (struct_size 40, type 2, buttons 0x1234); delivering neutral (1 so far)"),
            std::string::npos);
}

// Walks one Host through the cases in turn. The installed source and transform stay in place
// between steps, so the order of the steps matters.
TEST(PadExtensions, ResolveOrder) {
  EXPECT_EQ(child([] {
    Host h;
    PsxNetPad pad{};
    // No source, no local pad: nothing, the mouse reset.
    h.have_local = 0;
    PadExtOps o = ops_for(&h, true, true);
    if (pad_ext_resolve(&o, 0, &pad) != 0 || h.log != std::vector<std::string>{"mouse_reset"}) return 1;
    // A source merges its buttons with the local pad's.
    h = Host{};
    // Buttons are active low, so merging is a bitwise AND: 0xFFEF from the local pad and 0xFFFE
    // from the source give 0xFFEE, with both buttons pressed. The sticks come from the source.
    h.local.buttons = 0xFFEF;
    o = ops_for(&h, true, true);
    psx_mod_set_controller_source(0, source);
    g_state = {28, 0xFFFE, 10, 20, 30, 40, 1};
    mod_controller_source_begin_frame();
    if (!pad_ext_resolve(&o, 0, &pad) || pad.buttons != 0xFFEE || pad.lx != 10 || pad.ry != 40) return 2;
    // A NeGcon transform output: lx, third, first, second further values; the mouse is not folded.
    VIZOvePadTransformDesc d = {24, 0xF, 3, 0, transform};
    psx_mod_set_pad_transform(0, &d);
    g_out = {40, 0xFFFD, 3, 11, 12, 13, 14, 21, 22, 23};
    // Drops the entries from the previous resolve so that the comparison below sees this one
    // alone.
    h.log.clear();
    mod_controller_source_begin_frame();
    if (!pad_ext_resolve(&o, 0, &pad) || pad.type != 3 || pad.buttons != 0xFFFD) return 3;
    // The three further values 21, 22 and 23 land in rx, ry and ly, in that order, and replace the
    // transform's own 12, 13 and 14.
    if (pad.lx != 11 || pad.ly != 23 || pad.rx != 21 || pad.ry != 22) return 4;
    if (h.log != std::vector<std::string>{"mouse_reset"}) return 5;
    // The input guard: the transform runs, but the pad is all released with centred sticks.
    g_out = {40, 0x0000, 1, 0, 0, 0, 0, 0, 0, 0};
    h.guard = 1;
    mod_controller_source_begin_frame();
    // The transform returned every button pressed with sticks at 0, and the guard must override
    // both. The type 1 it chose is kept, which shows that it still ran.
    if (!pad_ext_resolve(&o, 0, &pad) || pad.buttons != 0xFFFF || pad.lx != 128 || pad.type != 1) return 6;
    // Source removed: released, restored, no transform this VBlank.
    psx_mod_set_controller_source(0, nullptr);
    h.log.clear();
    mod_controller_source_begin_frame();
    // The log must hold exactly these two entries in this order: the release comes before the
    // mouse reset.
    if (!pad_ext_resolve(&o, 0, &pad) || h.log != std::vector<std::string>{"release", "mouse_reset"}) return 7;
    return 0;
  }), 0);
}
