// The present thread: the slot queue with fake callbacks (waits, stop order, results handed back or
// disposed), then the GL glue on a hidden window (slots, redirect, fences, scaling, JSON).
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "render/gl/gl_present_thread.h"
#include "render/gl/tests/gl_test_support.h"

namespace {

// A recording fake: every callback appends a line; a present can be held at a gate.
struct Fake {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> log;
  int hold = 0;           // presents wait while set
  int fail_context = 0;   // the context call with 1 fails
  int presents_entered = 0;

  void note(const std::string& s) {
    std::lock_guard<std::mutex> l(m);
    log.push_back(s);
  }
  void release() {
    std::lock_guard<std::mutex> l(m);
    hold = 0;
    cv.notify_all();
  }
  void wait_entered(int n) {
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [&] { return presents_entered >= n; });
  }
  static int32_t context(void* u, int32_t on) {
    Fake* f = static_cast<Fake*>(u);
    f->note("context " + std::to_string(on));
    return on && f->fail_context ? 0 : 1;
  }
  static uint64_t present(void* u, int32_t slot, uint64_t payload) {
    Fake* f = static_cast<Fake*>(u);
    std::unique_lock<std::mutex> l(f->m);
    f->presents_entered += 1;
    f->cv.notify_all();
    f->cv.wait(l, [&] { return !f->hold; });
    f->log.push_back("present " + std::to_string(slot) + " " + std::to_string(payload));
    return payload + 100;
  }
  static void dispose(void* u, uint64_t result) { static_cast<Fake*>(u)->note("dispose " + std::to_string(result)); }
  PtConfig config(int slots) { return {slots, context, present, dispose, this}; }
};

TEST(PtQueue, RefusesBadStartsAndAnswersNothingWhenOff) {
  Fake f;
  PtConfig no_context = f.config(3), no_present = f.config(3);
  no_context.context = nullptr;
  no_present.present = nullptr;
  const PtConfig one = f.config(1), five = f.config(5);
  for (const PtConfig* c : std::initializer_list<const PtConfig*>{nullptr, &no_context, &no_present, &one, &five}) EXPECT_EQ(pt_start(c), 0);
  EXPECT_TRUE(f.log.empty());
  f.fail_context = 1;
  const PtConfig failing = f.config(2);
  EXPECT_EQ(pt_start(&failing), 0);
  EXPECT_EQ(f.log, std::vector<std::string>{"context 1"});  // the thread ended without releasing
  EXPECT_EQ(pt_running(), 0);
  EXPECT_EQ(pt_current(), -1);
  uint64_t prev = 7, waited = 7;
  EXPECT_EQ(pt_submit(1, &prev, &waited), -1);
  EXPECT_EQ(prev, 0u);
  EXPECT_EQ(waited, 0u);
  pt_drain();
  pt_stop();
}

TEST(PtQueue, SecondSubmitWaitsForABlockingPresentWithTwoSlots) {
  Fake f;
  f.hold = 1;
  const PtConfig c = f.config(2);
  ASSERT_EQ(pt_start(&c), 1);
  EXPECT_EQ(pt_current(), 0);
  EXPECT_EQ(pt_submit(10, nullptr, nullptr), 1);  // slot 1 was free
  f.wait_entered(1);                              // slot 0 is being presented and held there
  std::atomic<int> returned{-2};
  uint64_t waited = 0;
  std::thread producer([&] { returned = pt_submit(11, nullptr, &waited); });
  PtStats st;
  for (int i = 0; i < 5000; ++i) {  // until the producer is counted as waiting
    pt_get_stats(&st);
    if (st.waits) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(returned.load(), -2) << "the submit must wait while both slots are taken";
  f.release();
  producer.join();
  EXPECT_EQ(returned.load(), 0);
  EXPECT_GT(waited, 0u);
  pt_drain();
  pt_get_stats(&st);
  EXPECT_EQ(st.submits, 2u);
  EXPECT_EQ(st.presents, 2u);
  EXPECT_EQ(st.waits, 1u);
  EXPECT_EQ(st.wait_ns, waited);
  EXPECT_EQ(st.slots, 2);
  EXPECT_GE(st.present_ns_total, st.present_ns_max);
  EXPECT_GE(st.present_ns_max, 40'000'000u);  // the held present took the sleep
  pt_stop();
  EXPECT_EQ(pt_running(), 0);
}

TEST(PtQueue, StopPresentsEveryQueuedSlotThenDisposes) {
  Fake f;
  f.hold = 1;
  const PtConfig c = f.config(4);
  ASSERT_EQ(pt_start(&c), 1);
  EXPECT_EQ(pt_submit(10, nullptr, nullptr), 1);
  f.wait_entered(1);
  EXPECT_EQ(pt_submit(11, nullptr, nullptr), 2);
  EXPECT_EQ(pt_submit(12, nullptr, nullptr), 3);  // slots 1 and 2 queued behind the held present
  std::thread stopper([] { pt_stop(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  f.release();
  stopper.join();
  const std::vector<std::string> want = {"context 1",   "present 0 10", "present 1 11", "present 2 12",
                                         "dispose 110", "dispose 111",  "dispose 112",  "context 0"};
  EXPECT_EQ(f.log, want);
  PtStats st;
  pt_get_stats(&st);
  EXPECT_EQ(st.queued_high, 2);
}

TEST(PtQueue, PreviousResultIsHandedBackOrDisposedAndStartStopStartWorks) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Fake f;
    const PtConfig c = f.config(2);
    ASSERT_EQ(pt_start(&c), 1);
    ASSERT_EQ(pt_start(&c), 0);  // already running
    uint64_t prev = 99;
    EXPECT_EQ(pt_submit(5, &prev, nullptr), 1);
    EXPECT_EQ(prev, 0u);
    pt_drain();
    EXPECT_EQ(pt_submit(6, &prev, nullptr), 0);
    EXPECT_EQ(prev, 105u);  // slot 0's present of payload 5
    pt_drain();
    EXPECT_EQ(pt_submit(7, nullptr, nullptr), 1);  // slot 1's result 106 goes to the dispose callback
    pt_stop();
    const std::vector<std::string> want = {"context 1", "present 0 5", "present 1 6", "dispose 106",
                                           "present 0 7", "dispose 107", "context 0"};
    EXPECT_EQ(f.log, want);
    PtStats st;
    pt_get_stats(&st);
    EXPECT_EQ(st.submits, 3u);
    EXPECT_EQ(st.presents, 3u);
  }
}

// Many frames through three slots: each payload presented once, in order.
TEST(PtQueue, KeepsOrderUnderLoad) {
  struct Order {
    uint64_t last = 0, count = 0;
    int in_order = 1;
  } order;
  PtConfig c = {3, [](void*, int32_t) -> int32_t { return 1; },
                [](void* u, int32_t, uint64_t payload) -> uint64_t {
                  Order* o = static_cast<Order*>(u);
                  if (payload != o->last + 1) o->in_order = 0;
                  o->last = payload;
                  o->count += 1;
                  return 0;
                },
                nullptr, &order};
  ASSERT_EQ(pt_start(&c), 1);
  for (uint64_t i = 1; i <= 5000; ++i) ASSERT_GE(pt_submit(i, nullptr, nullptr), 0);
  pt_stop();
  EXPECT_EQ(order.count, 5000u);
  EXPECT_EQ(order.in_order, 1);
}

// ---- GL glue on a hidden window ----

class PtGlTest : public GlTest {
 protected:
  void TearDown() override {
    pt_end();
    g_gl_swap_readback = nullptr;
    gl_renderer_set_present_thread(0, 3);
    if (s_win) {
      SDL_SetWindowSize(s_win, 64, 64);
      SDL_SyncWindow(s_win);
    }
  }
  // Starts the present thread, returning what it printed.
  std::string begin(int slots) {
    gl_renderer_set_present_thread(1, slots);
    testing::internal::CaptureStdout();
    const int on = pt_begin();
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(on, 1) << out;
    return out;
  }
  // Clears the current slot (framebuffer 0, redirected) to a colour, left and right halves apart.
  static void draw_halves(int w, int h, float lr, float lg, float rr, float rg) {
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, w, h);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, w / 2, h);
    glClearColor(lr, lg, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glScissor(w / 2, 0, w - w / 2, h);
    glClearColor(rr, rg, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
  }
  std::vector<uint8_t> pixels_ = std::vector<uint8_t>(512 * 512 * 4);
  GlSwapReadback readback_ = {pixels_.data(), (int32_t)pixels_.size(), 0, 0, 0};
  const uint8_t* at(int x, int y) const { return &pixels_[((size_t)y * readback_.width + x) * 4]; }
};

TEST_F(PtGlTest, SlotCountsAreClampedAndTheStartIsReported) {
  for (auto [asked, want] : {std::pair{1, 2}, std::pair{9, 4}, std::pair{3, 3}}) {
    SCOPED_TRACE(asked);
    const std::string out = begin(asked);
    EXPECT_EQ(out, "tessivane: present thread on (" + std::to_string(want) + " slots)\n");
    EXPECT_EQ(gl_renderer_present_thread_active(), 1);
    PtStats st;
    pt_get_stats(&st);
    EXPECT_EQ(st.slots, want);
    pt_end();
    EXPECT_EQ(gl_renderer_present_thread_active(), 0);
    EXPECT_EQ(pt_running(), 0);
  }
  gl_renderer_set_present_thread(0, 3);
  EXPECT_EQ(pt_begin(), 0);  // not wanted
}

TEST_F(PtGlTest, FramebufferZeroBindsTheCurrentSlotForDrawingAndReading) {
  begin(3);
  const GLuint slot = pt_target_fbo();
  ASSERT_NE(slot, 0u);
  EXPECT_EQ(pt_target_fbo(), slot);  // same size: kept
  p_glBindFramebuffer_raw(GL_FRAMEBUFFER, s_hr_fbo);
  for (GLenum target : {GL_READ_FRAMEBUFFER, GL_DRAW_FRAMEBUFFER}) {
    p_glBindFramebuffer(target, 0);
    GLint bound = -1;
    glGetIntegerv(target == GL_READ_FRAMEBUFFER ? GL_READ_FRAMEBUFFER_BINDING : GL_DRAW_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ((GLuint)bound, slot);
  }
  p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);  // other binds pass through
  GLint bound = -1;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
  EXPECT_EQ((GLuint)bound, s_hr_fbo);
  // After the swap the slot is unbound and the next bind of 0 lands on the next slot.
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  gl_present_swap();
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
  EXPECT_EQ(bound, 0);
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &bound);
  EXPECT_EQ(bound, 0);
  EXPECT_EQ(pt_current(), 1);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
  EXPECT_NE((GLuint)bound, slot);
  EXPECT_NE(bound, 0);
  pt_end();
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
  EXPECT_EQ(bound, 0);
}

TEST_F(PtGlTest, FramesReachTheWindowInOrderThroughFences) {
  begin(3);
  g_gl_swap_readback = &readback_;
  int w = 0, h = 0;
  SDL_GetWindowSizeInPixels(s_win, &w, &h);
  for (int frame = 0; frame < 20; ++frame) {
    const float v = (float)frame / 19.0f;
    draw_halves(w, h, v, 0, 0, 1 - v);
    gl_present_swap();
  }
  pt_drain();
  ASSERT_EQ(readback_.width, w);
  EXPECT_EQ(at(0, 0)[0], 255);  // the last frame: left red, right green
  EXPECT_EQ(at(0, 0)[1], 0);
  EXPECT_EQ(at(w - 1, h - 1)[0], 0);
  EXPECT_EQ(at(w - 1, h - 1)[1], 0);
  EXPECT_EQ(at(w / 2 - 1, 0)[0], 255);  // 1:1, no filtering at the seam
  PtStats st;
  pt_get_stats(&st);
  EXPECT_EQ(st.submits, 20u);
  EXPECT_EQ(st.presents, 20u);
  EXPECT_LE(st.queued_high, 3);
  char json[512];
  const int n = gl_renderer_present_thread_json(json, sizeof json);
  ASSERT_GT(n, 0);
  const auto parsed = nlohmann::json::parse("{" + std::string(json, (size_t)n) + "}");
  const auto& pt = parsed.at("present_thread");
  EXPECT_EQ(pt.at("active"), 1);
  EXPECT_EQ(pt.at("slots"), 3);
  EXPECT_EQ(pt.at("submits"), 20);
  EXPECT_EQ(pt.at("presents"), 20);
  EXPECT_GE(pt.at("swap_ms_max").get<double>(), pt.at("swap_ms_avg").get<double>());
}

TEST_F(PtGlTest, AResizedWindowGetsTheSlotScaledLinearly) {
  begin(2);
  g_gl_swap_readback = &readback_;
  // Both slots hold the picture at the old size.
  draw_halves(64, 64, 1, 0, 0, 1);
  gl_present_swap();
  draw_halves(64, 64, 1, 0, 0, 1);
  SDL_SetWindowSize(s_win, 128, 96);
  SDL_SyncWindow(s_win);
  int w = 0, h = 0;
  SDL_GetWindowSizeInPixels(s_win, &w, &h);
  ASSERT_EQ(w, 128);
  ASSERT_EQ(h, 96);
  // The pictures drawn at the old size are submitted as they are (a resize between draw and present);
  // the first swap lets the window's buffers take the new size, the second is read back.
  for (int i = 0; i < 2; ++i) {
    GLsync fence = p_glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    glFlush();
    uint64_t previous = 0;
    pt_submit((uint64_t)(uintptr_t)fence, &previous, nullptr);
    if (previous) p_glDeleteSync((GLsync)(uintptr_t)previous);
  }
  pt_drain();
  ASSERT_EQ(readback_.width, 128);
  ASSERT_EQ(readback_.height, 96);
  for (auto [x, y] : {std::pair{0, 0}, std::pair{40, 95}}) {  // left: red, whole height
    EXPECT_EQ(at(x, y)[0], 255) << x << "," << y;
    EXPECT_EQ(at(x, y)[1], 0);
  }
  EXPECT_EQ(at(127, 0)[1], 255);
  // At the seam the two colours mix: linear filtering, not nearest.
  const uint8_t* seam = at(63, 48);
  EXPECT_GT(seam[0], 100);
  EXPECT_LT(seam[0], 255);
  EXPECT_GT(seam[1], 0);
  EXPECT_LT(seam[1], 155);
}

TEST(PtJson, SwapTimingWritesWhatFits) {
  std::string full(600, '\0');
  const int n = gl_renderer_swap_timing_json(full.data(), (int)full.size());
  full.resize((size_t)n);
  std::string want = "\"measured\":0,\"gap_ms\":[0";
  for (int i = 1; i < 64; ++i) want += ",0";
  want += "]";
  EXPECT_EQ(full, want);
  struct Case {
    int size;
    const char* text;
  } cases[] = {
      {8, "\"measur"},
      {20, "\"measured\":0"},
      {24, "\"measured\":0,\"gap_ms\":["},
      {25, "\"measured\":0,\"gap_ms\":[0"},
      {26, "\"measured\":0,\"gap_ms\":[0"},
      {27, "\"measured\":0,\"gap_ms\":[0,0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::string buf((size_t)c.size, 'x');
    const int len = gl_renderer_swap_timing_json(buf.data(), c.size);
    EXPECT_EQ(std::string(buf.data(), (size_t)len), c.text);
    EXPECT_EQ(buf[(size_t)len], '\0');
  }
  // Room for every value but not the bracket.
  std::string nearly((size_t)n, 'x');
  const int m = gl_renderer_swap_timing_json(nearly.data(), n);
  EXPECT_EQ(std::string(nearly.data(), (size_t)m), want.substr(0, want.size() - 1));
}

}  // namespace
