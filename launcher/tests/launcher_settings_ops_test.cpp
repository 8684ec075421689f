/*
 * Exercises the launcher model's settings operations directly, without drawing anything: stepping
 * through values, listing their labels, matching the renderer choice to what the game offers,
 * changing views and choosing a start entry. Tests build a model, mostly through model_with, whose
 * callback adjusts the game's offers before launcher_model_init sees them; they then set fields,
 * call an operation and read the fields back. Two helpers keep static state: model_with holds one
 * game information that its next call overwrites, so only the newest model should be used, and
 * note_context counts into an array that its test resets first.
 */
#include "launcher/launcher_settings_ops.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_rom.h"
#include "launcher/tests/launcher_test_support.h"

namespace {

using Field = int32_t KeshLauncherCSettings::*;

// The pointer to member lets one loop write and read whichever setting a row is about. The steps
// are separate pairs, not a walk: each starting value is written just before its cycle call, so
// their order does not matter.
struct CycleCase {
  const char* name;
  void (*cycle)(LauncherModel*);
  Field field;
  std::vector<std::pair<int32_t, int32_t>> steps;  // from, to
  void (*offer)(KeshLauncherCGameInfo&);
};

void none(KeshLauncherCGameInfo&) {}
// The test game offers VRR by default, which gives VSync a fourth value: 3 goes on to 4. Without
// the offer 3 goes back to 1, and a stored 4 is no longer a valid value.
void vrr_off(KeshLauncherCGameInfo& g) { g.offers_vrr = 0; }
// The names are static because only pointers to them are stored, and they have to outlive this
// call.
void layouts(KeshLauncherCGameInfo& g) {
  static const char* const kNames[] = {"Single", "Split", "Stacked"};
  g.display_layouts = kNames;
  g.display_layout_count = 3;
}
// view_modes is a set of bits, one for each aspect. 5 is binary 101, so aspects 0 and 2 are
// offered and the cycle skips 1; the 3 below is binary 011 and leaves out aspect 2.
void aspect_43_219(KeshLauncherCGameInfo& g) { g.view_modes = 5; }
void aspect_43_169(KeshLauncherCGameInfo& g) { g.view_modes = 3; }
// Labels and values are matched by position, and the setting stores the value, not the position.
// The gaps in 0, 3, 7 make a mix-up of the two visible: position 1 has to give 3.
void filter_list(KeshLauncherCGameInfo& g) {
  static const char* const kLabels[] = {"Point", "Smooth", "xBR"};
  static const int32_t kValues[] = {0, 3, 7};
  g.texture_filter_labels = kLabels;
  g.texture_filter_values = kValues;
  g.texture_filter_count = 3;
}

std::unique_ptr<LauncherModel> model_with(void (*offer)(KeshLauncherCGameInfo&)) {
  KeshLauncherCGameInfo g = launcher_test_ps1_info();
  offer(g);
  // The static copy also means that two models from this function share their game information, so
  // each test finishes with one before it builds another.
  static KeshLauncherCGameInfo kept;  // the model keeps the game's pointers
  kept = g;
  auto m = launcher_test_model();
  launcher_model_init(m.get(), nullptr, &kept, nullptr);
  return m;
}

// The text is copied into a string at once, so the list stays right even if the caller reuses its
// buffer for the next label.
void collect(const char* text, void* user) { static_cast<std::vector<std::string>*>(user)->push_back(text); }

int s_context_calls[2];
void note_context(int on) { ++s_context_calls[on ? 1 : 0]; }

int feature_count(void*) { return 2; }
// Both features are enabled but only number 1 turns VSync off, so a search that stops at the first
// enabled feature would return the wrong one.
int feature_get(void*, int n, KeshLauncherCModFeature* out) {
  std::snprintf(out->id, sizeof out->id, "feature%d", n);
  out->enabled = 1;
  out->vsync_off = n == 1;
  return 1;
}

}  // namespace

TEST(LauncherSettingsOps, EveryCycleInOrderAndFromOutside) {
  // Values outside a list follow each setting's own rule, not a common one. A scale of 9, 0 or -3
  // goes to 1, a width of 1000 goes to 1280 as 960 does, and a rewind interval of 2 goes to 30 as
  // 15 does. Such values can come from an edited settings file, so a change to a cycle has to keep
  // them in mind.
  const CycleCase cases[] = {
      {"scale", launcher_model_cycle_scale, &KeshLauncherCSettings::WindowScale,
       {{1, 2}, {5, 6}, {6, 1}, {9, 1}, {0, 1}, {-3, 1}}, none},
      {"freq", launcher_model_cycle_freq, &KeshLauncherCSettings::AudioFreq,
       {{32000, 44100}, {44100, 48000}, {48000, 32040}, {32040, 32000}, {22050, 32000}}, none},
      {"window size", launcher_model_cycle_window_size, &KeshLauncherCSettings::WindowWidth,
       {{960, 1280}, {1600, 1920}, {1920, 960}, {1000, 1280}}, none},
      {"supersampling", launcher_model_cycle_supersampling, &KeshLauncherCSettings::Supersampling,
       {{1, 2}, {4, 1}, {0, 2}, {-1, 2}, {7, 1}}, none},
      {"aa", launcher_model_cycle_aa, &KeshLauncherCSettings::AntiAliasing, {{0, 2}, {4, 8}, {8, 0}, {3, 0}}, none},
      {"fmv", launcher_model_cycle_fmv_filter, &KeshLauncherCSettings::FmvFilter, {{1, 2}, {4, 1}, {0, 1}, {9, 1}},
       none},
      {"screen kind", launcher_model_cycle_screen_kind, &KeshLauncherCSettings::ScreenKind,
       {{0, 1}, {3, 0}, {7, 0}, {-2, 1}}, none},
      {"interpolation", launcher_model_cycle_interp_fps, &KeshLauncherCSettings::InterpolationFps,
       {{0, 90}, {165, 240}, {240, 0}, {100, 90}}, none},
      {"rewind depth", launcher_model_cycle_rewind_depth, &KeshLauncherCSettings::RewindDepth,
       {{50, 100}, {200, 50}, {70, 100}}, none},
      {"rewind interval", launcher_model_cycle_rewind_interval, &KeshLauncherCSettings::RewindInterval,
       {{1, 4}, {15, 30}, {30, 1}, {2, 30}}, none},
      {"vsync with VRR", launcher_model_cycle_vsync, &KeshLauncherCSettings::VSync, {{3, 4}, {4, 1}, {0, 2}}, none},
      {"vsync", launcher_model_cycle_vsync, &KeshLauncherCSettings::VSync, {{1, 2}, {3, 1}, {4, 2}, {-1, 2}}, vrr_off},
      {"fullscreen", launcher_model_cycle_fullscreen, &KeshLauncherCSettings::Fullscreen,
       {{0, 1}, {2, 0}, {9, 0}, {-1, 1}}, none},
      {"language", launcher_model_cycle_language, &KeshLauncherCSettings::Language, {{0, 1}, {1, 0}, {5, 0}}, none},
      {"layout", launcher_model_cycle_display_layout, &KeshLauncherCSettings::DisplayLayout,
       {{0, 1}, {2, 0}, {-1, 1}, {8, 0}}, layouts},
      {"aspect", launcher_model_cycle_aspect, &KeshLauncherCSettings::DisplayAspect, {{0, 1}, {1, 2}, {2, 0}, {-4, 1}},
       none},
      {"aspect without 16:9", launcher_model_cycle_aspect, &KeshLauncherCSettings::DisplayAspect, {{0, 2}, {2, 0}},
       aspect_43_219},
      {"aspect without 21:9", launcher_model_cycle_aspect, &KeshLauncherCSettings::DisplayAspect, {{0, 1}, {1, 0}},
       aspect_43_169},
      {"texture filter list", launcher_model_toggle_texture_filter, &KeshLauncherCSettings::TextureFilter,
       {{0, 3}, {7, 0}, {5, 0}}, filter_list},
      {"texture filter", launcher_model_toggle_texture_filter, &KeshLauncherCSettings::TextureFilter,
       {{0, 1}, {1, 0}, {4, 0}}, none},
  };
  LauncherScratch t;
  for (const CycleCase& c : cases) {
    // A fresh model for each row keeps offers and settings from leaking into the next; the
    // Fullscreen row, for example, would otherwise stop a later scale cycle.
    auto m = model_with(c.offer);
    for (const auto& [from, to] : c.steps) {
      m->settings.*c.field = from;
      c.cycle(m.get());
      EXPECT_EQ(m->settings.*c.field, to) << c.name << " from " << from;
    }
  }
  auto m = model_with(none);
  m->settings.Fullscreen = 1;
  m->settings.WindowScale = 2;
  launcher_model_cycle_scale(m.get());
  EXPECT_EQ(m->settings.WindowScale, 2);  // no scale while fullscreen
  // The steps are 5 wide and end at 50. 7 counts as 5 and goes on to 10, while 50 and anything
  // above wrap to 0, and a negative value acts like 0 and gives 5.
  const struct {
    int32_t from, to;
  } deadzones[] = {{7, 10}, {50, 0}, {0, 5}, {99, 0}, {-5, 5}};
  for (const auto& d : deadzones) {
    m->settings.Deadzone[0] = d.from;
    launcher_model_cycle_deadzone_pct(m.get());
    EXPECT_EQ(m->settings.Deadzone[0], d.to) << d.from;
    // Only the first pad's value was set, yet both have to end up equal: the cycle writes one dead
    // zone for the two of them.
    EXPECT_EQ(m->settings.Deadzone[1], d.to);
  }
  // Two flags together hold three choices: neither, linear, sharp, and back to neither. Both on at
  // once is no valid choice and goes back to neither.
  const struct {
    int32_t linear, sharp, want_linear, want_sharp;
  } filters[] = {{0, 0, 1, 0}, {1, 0, 0, 1}, {0, 1, 0, 0}, {1, 1, 0, 0}};
  m->game.offers_sharp_fractional = 1;
  for (const auto& f : filters) {
    m->settings.LinearFiltering = f.linear, m->settings.SharpFractional = f.sharp;
    launcher_model_cycle_scaling_filter(m.get());
    EXPECT_EQ(m->settings.LinearFiltering, f.want_linear);
    EXPECT_EQ(m->settings.SharpFractional, f.want_sharp);
  }
  // The last row above left both flags at 0. Turning linear on through the plain toggle has to
  // clear sharp, or the two would be on together.
  m->settings.SharpFractional = 1;
  launcher_model_toggle_filter(m.get());
  EXPECT_EQ(m->settings.LinearFiltering, 1);
  EXPECT_EQ(m->settings.SharpFractional, 0);
}

// Every (cycle, label) pair a drop-down uses lists distinct labels and ends without looping; the live
// model never changes.
TEST(LauncherSettingsOps, EachCycleLabelListsEveryPairOnce) {
  const struct {
    const char* name;
    LauncherCycleFn cycle;
    LauncherLabelFn label;
    // The count is the number of different values the cycle visits: 6 for the scales 1 to 6, 11
    // for the dead zones 0 to 50 in steps of 5.
    int count;
  } pairs[] = {
      {"scale", launcher_model_cycle_scale, launcher_model_scale_label, 6},
      {"freq", launcher_model_cycle_freq, launcher_model_freq_label, 4},
      {"window", launcher_model_cycle_window_size, launcher_model_window_size_label, 4},
      {"supersampling", launcher_model_cycle_supersampling, launcher_model_supersampling_label, 4},
      {"aa", launcher_model_cycle_aa, launcher_model_aa_label, 4},
      {"texture", launcher_model_toggle_texture_filter, launcher_model_texture_filter_label, 2},
      {"fmv", launcher_model_cycle_fmv_filter, launcher_model_fmv_filter_label, 4},
      {"screen", launcher_model_cycle_screen_kind, launcher_model_screen_kind_label, 4},
      {"interp", launcher_model_cycle_interp_fps, launcher_model_interp_fps_label, 6},
      {"depth", launcher_model_cycle_rewind_depth, launcher_model_rewind_depth_label, 4},
      {"interval", launcher_model_cycle_rewind_interval, launcher_model_rewind_interval_label, 6},
      {"vsync", launcher_model_cycle_vsync, launcher_model_vsync_label, 4},
      {"fullscreen", launcher_model_cycle_fullscreen, launcher_model_fullscreen_label, 3},
      {"language", launcher_model_cycle_language, launcher_model_language_label, 2},
      {"deadzone", launcher_model_cycle_deadzone_pct, launcher_model_deadzone_pct_label, 11},
      {"layout", launcher_model_cycle_display_layout, launcher_model_display_layout_label, 3},
      {"aspect", launcher_model_cycle_aspect, launcher_model_aspect_label, 3},
      {"view mode", launcher_model_cycle_view_mode, launcher_model_view_mode_label, 3},
      {"scaling filter", launcher_model_cycle_scaling_filter, launcher_model_scaling_filter_label, 1},
  };
  LauncherScratch t;
  auto m = model_with(layouts);
  // Both settings start on a value of their own cycle. From a value outside it, such as a scale of
  // 0, stepping leads to 1 and then stays within 1 to 6, so the start would never come round
  // again.
  m->settings.WindowScale = 1;
  m->settings.AudioFreq = 32000;
  // The copy is compared with the whole model after all the listings, so a listing that stepped
  // the live settings, or touched any other field, would be noticed.
  const auto before = std::make_unique<LauncherModel>(*m);
  for (const auto& p : pairs) {
    std::vector<std::string> labels;
    EXPECT_EQ(launcher_model_each_cycle_label(m.get(), p.cycle, p.label, collect, &labels), p.count) << p.name;
    for (size_t i = 0; i < labels.size(); ++i)
      for (size_t k = 0; k < i; ++k) EXPECT_NE(labels[i], labels[k]) << p.name;
  }
  EXPECT_EQ(std::memcmp(before.get(), m.get(), sizeof *m), 0);
  std::vector<std::string> sizes;
  launcher_model_each_cycle_label(m.get(), launcher_model_cycle_window_size, launcher_model_window_size_label, collect,
                                  &sizes);
  EXPECT_EQ(sizes, (std::vector<std::string>{"960 \xC3\x97 720", "1280 \xC3\x97 960", "1600 \xC3\x97 1200",
                                             "1920 \xC3\x97 1440"}));
  // Without a model there is nothing to list, and the result is 0.
  EXPECT_EQ(launcher_model_each_cycle_label(nullptr, launcher_model_cycle_aa, launcher_model_aa_label, collect, &sizes),
            0);
}

TEST(LauncherSettingsOps, RendererReconciliation) {
  static const char* const kLabels[] = {"Software", "OpenGL (Recommended)"};
  static const char* const kIds[] = {"sw", "gl", "vk"};
  static const char* const kOneId[] = {"gl"};
  // With labels alone the index counts: 5 is cut to the last entry, 1, and the renderer text stays
  // as it was. With ids the text decides: "vk" gives index 2 although 0 was stored, while an
  // unknown or empty text falls back to entry 0, whatever the index was. An empty id list gives 0
  // and no text. With no list at all the index is held to 0 or 1, so 7 becomes 1.
  const struct {
    const char* const* labels;
    const char* const* ids;
    int count;
    int32_t index;
    const char* renderer;
    int32_t want_index;
    const char* want_renderer;
  } cases[] = {
      {kLabels, nullptr, 2, 5, "", 1, ""},   {kLabels, nullptr, 2, 0, "x", 0, "x"}, {nullptr, kIds, 3, 0, "vk", 2, "vk"},
      {nullptr, kIds, 3, 2, "zz", 0, "sw"},  {nullptr, kIds, 3, 1, "", 0, "sw"},    {nullptr, kIds, 0, 4, "gl", 0, ""},
      {nullptr, nullptr, 0, 7, "", 1, ""},   {nullptr, nullptr, 0, 0, "", 0, ""},
  };
  LauncherScratch t;
  for (const auto& c : cases) {
    KeshLauncherCGameInfo g = launcher_test_ps1_info();
    g.renderer_labels = c.labels;
    g.renderer_ids = c.ids;
    g.renderer_count = c.count;
    KeshLauncherCSettings s{};
    s.RendererIndex = c.index;
    std::strcpy(s.Renderer, c.renderer);
    auto m = launcher_test_model();
    launcher_model_init(m.get(), &s, &g, nullptr);
    EXPECT_EQ(m->settings.RendererIndex, c.want_index) << c.index << " " << c.renderer;
    EXPECT_STREQ(m->settings.Renderer, c.want_renderer);
  }
  KeshLauncherCGameInfo g = launcher_test_ps1_info();
  g.renderer_labels = nullptr;
  g.renderer_ids = kOneId;
  g.renderer_count = 1;
  g.offers_shader = 1;
  auto m = launcher_test_model();
  launcher_model_init(m.get(), nullptr, &g, nullptr);
  // Choosing a shader also selects the output that can run it: method 2, which config.ini writes
  // as opengl, and renderer index 1. The game has only one id, so index 1 has no text to go with
  // it.
  launcher_model_set_shader_path(m.get(), "/shaders/crt.glsl");
  EXPECT_EQ(m->settings.RendererIndex, 1);
  EXPECT_STREQ(m->settings.Renderer, "");
  EXPECT_EQ(m->settings.OutputMethod, 2);
  g.renderer_ids = kIds;
  g.renderer_count = 3;
  // A second init on the same model takes in the longer list. With no settings passed the choice
  // starts at "sw", so one toggle reaches "gl"; without labels, the id itself serves as the label.
  launcher_model_init(m.get(), nullptr, &g, nullptr);
  launcher_model_toggle_renderer(m.get());
  EXPECT_STREQ(launcher_model_renderer_label(m.get()), "gl");
  launcher_model_set_renderer_id(m.get(), "vk");
  EXPECT_EQ(m->settings.RendererIndex, 2);
  // An index far past the list must not be stored as it is; the choice stays on 2, the last entry.
  launcher_model_set_renderer(m.get(), 40);
  EXPECT_EQ(m->settings.RendererIndex, 2);
}

TEST(LauncherSettingsOps, ViewModeWalks) {
  static const char* const kAspects[] = {"Original", "Wide", "Ultra"};
  // Each expected walk ends with the label it began with, which proves that the cycle closes after
  // the last choice and does not stop there.
  const struct {
    const char* name;
    void (*offer)(KeshLauncherCGameInfo&);
    std::vector<std::string> walk;
  } cases[] = {
      {"no aspect data",
       [](KeshLauncherCGameInfo& g) { g.view_modes = 0, g.offers_widescreen = 1, g.offers_adaptive_view = 1; },
       {"Native", "16:9 fixed", "Adaptive", "Native"}},
      {"aspect list",
       [](KeshLauncherCGameInfo& g) {
         g.aspect_values = kAspects, g.aspect_count = 3, g.offers_adaptive_view = 1;
       },
       {"Original", "Wide", "Ultra", "Adaptive", "Original"}},
      {"aspect flags", [](KeshLauncherCGameInfo& g) { g.view_modes = 7, g.offers_adaptive_view = 1; },
       {"4:3 (Native)", "16:9 (Widescreen)", "21:9 (Ultrawide)", "Adaptive", "4:3 (Native)"}},
      {"16:9 only", [](KeshLauncherCGameInfo& g) { g.view_modes = 3; },
       {"4:3 (Native)", "16:9 (Widescreen)", "4:3 (Native)"}},
  };
  LauncherScratch t;
  for (const auto& c : cases) {
    auto m = model_with(c.offer);
    std::vector<std::string> walk;
    // The label is taken before each step, so the first entry is the mode the model starts in. A
    // walk of four labels therefore shows three choices and the return to the first.
    for (size_t i = 0; i < c.walk.size(); ++i) {
      walk.push_back(launcher_model_view_mode_label(m.get()));
      launcher_model_cycle_view_mode(m.get());
    }
    EXPECT_EQ(walk, c.walk) << c.name;
  }
}

TEST(LauncherSettingsOps, ViewsStartFromAndQueries) {
  LauncherScratch t;
  static KeshLauncherCNetplayCallbacks table{};  // every slot null: not offered
  auto m = model_with([](KeshLauncherCGameInfo& g) {
    g.netplay_enabled = 1;
    g.netplay_callbacks = &table;
    // The callback is stored as a general function pointer, so its real type, void(int), has to be
    // restored by whoever calls it.
    g.netplay_context_changed = reinterpret_cast<KeshLauncherCFn>(&note_context);
  });
  // The counters are cleared after the model is built, so only the view changes below are counted.
  s_context_calls[0] = s_context_calls[1] = 0;
  launcher_model_set_view(m.get(), 7);
  launcher_model_set_view(m.get(), 3);
  // Views 7 and 3 both belong to netplay, so moving between them does not report the context a
  // second time. Only going home to view 0 reports its end, and that also resets netplay_screen.
  EXPECT_EQ(s_context_calls[1], 1);
  m->netplay_screen = 1;
  launcher_model_set_view(m.get(), 0);
  EXPECT_EQ(s_context_calls[0], 1);
  EXPECT_EQ(m->netplay_screen, 0);
  // View 10 is out of range and is ignored. A player number that is too high is handled
  // differently below: 12 is cut to 7, the last player.
  launcher_model_set_view(m.get(), 10);
  EXPECT_EQ(m->view, 0);
  launcher_model_open_config(m.get(), 12);
  EXPECT_EQ(m->view, 2);
  EXPECT_EQ(m->configured_player, 7);
  EXPECT_STREQ(launcher_view_name(8), "?");
  EXPECT_STREQ(launcher_view_name(7), "Lobby");

  // 60 entries are offered but the model keeps 48, so the list has to be cut without writing past
  // its end.
  std::vector<LauncherStartEntry> entries(60);
  entries[0].kind = 2;
  std::strcpy(entries[0].path, "/r/run.psxrpl");
  entries[1].kind = 1;
  entries[1].slot = 4;
  std::strcpy(entries[1].path, "/s/state_00000001_slot04.pst");
  launcher_model_set_start_entries(m.get(), entries.data(), 60, nullptr);
  EXPECT_EQ(launcher_model_start_count(m.get()), 48);
  // The outputs start with values that no result would leave there, so the checks show that a call
  // with nothing selected really resets both. With a selection, the return value is the entry's
  // kind.
  int slot = 9;
  const char* path = "x";
  EXPECT_EQ(launcher_model_start_handover(m.get(), &slot, &path), 0);
  EXPECT_EQ(slot, -1);
  EXPECT_EQ(path, nullptr);
  launcher_model_select_start(m.get(), 0);
  EXPECT_EQ(launcher_model_start_handover(m.get(), &slot, &path), 2);
  EXPECT_STREQ(path, "/r/run.psxrpl");
  launcher_model_select_start(m.get(), 1);
  EXPECT_EQ(launcher_model_start_handover(m.get(), &slot, &path), 1);
  EXPECT_EQ(slot, 4);
  EXPECT_STREQ(path, "/s/state_00000001_slot04.pst");
  // Recording a replay and starting from an entry exclude each other, so switching recording on
  // drops the selection to -1.
  launcher_model_toggle_record_replay(m.get());
  EXPECT_EQ(launcher_model_start_selected(m.get()), -1);

  // The arguments are the item's top and bottom, the view's top and bottom, and a margin; the
  // result is how far to scroll. An item ending at 140 in a view ending at 120, with a margin of
  // 4, needs 24. One taller than the view gives 0, as no scroll could show all of it, and one that
  // starts 15 above the view gives -15.
  EXPECT_FLOAT_EQ(launcher_model_scroll_into_view(100, 140, 0, 120, 4), 24);
  EXPECT_FLOAT_EQ(launcher_model_scroll_into_view(10, 300, 20, 120, 0), 0);
  EXPECT_FLOAT_EQ(launcher_model_scroll_into_view(5, 15, 20, 120, 0), -15);
  EXPECT_FLOAT_EQ(launcher_model_scroll_into_view(30, 40, 20, 120, 0), 0);

  m->game.offers_scanlines = 1;
  launcher_model_toggle_scanlines(m.get());
  EXPECT_EQ(m->settings.ScanlineStrength, 50);
  // The largest possible step checks that the sum is limited without overflowing: the volume ends
  // at 100.
  launcher_model_volume_delta(m.get(), INT32_MAX);
  EXPECT_EQ(m->settings.Volume, 100);

  static KeshLauncherCModProvider provider{};
  // Slots 14 and 15 are where the model looks for the number of features and for one feature's
  // data. The other slots stay null.
  provider.slots[14] = reinterpret_cast<void*>(&feature_count);
  provider.slots[15] = reinterpret_cast<void*>(&feature_get);
  // Before the provider is attached nothing can force VSync off, so the answer is null. Afterwards
  // the feature's id is returned.
  EXPECT_EQ(launcher_model_vsync_forced_off_by(m.get()), nullptr);
  m->game.mod_provider = &provider;
  EXPECT_STREQ(launcher_model_vsync_forced_off_by(m.get()), "feature1");
}
