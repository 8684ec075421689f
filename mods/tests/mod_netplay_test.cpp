// Netplay and mods: title profiles and their identities, the title commit, own-view plans, the
// adoption of a host's offer and the end of netplay, over packages written to disk here, plug-ins
// registered here, and a lobby record installed through the test setter.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>

#include "state/launcher_interface.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime_provider.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_netplay.h"
#include "mods/netplay_profile.h"
#include "mods/tests/mod_manifest_fixture.h"
#include "runtime/core/memory.h"
#include "state/psx_netplay.h"
#include "testing/temp_dir.h"

using namespace TessivaneV4;
namespace fs = std::filesystem;

namespace {

// SetUp registers this under every plug-in id it declares, so plans can resolve those ids while
// activation has no effect.
void noop() {}

// A profile with only the required fields; tests change what they check.
VIZOveNetplayProfile plain(const char* id) {
  // Value-initialisation leaves the other pointers null and the numbers zero, which is how a
  // profile says that it has no settings, loading or renderer. The id is stored as a pointer, so
  // the string passed in must outlive the profile.
  VIZOveNetplayProfile p{};
  p.id = id;
  p.version = "1";
  return p;
}

// The settings profile of the fixture's "set.pack".
VIZOveNetplayProfile settings_profile() {
  VIZOveNetplayProfile p = plain("t.sim");
  p.version = "2.1";
  p.rollback = 1;
  p.fast_boot = 1;
  // Bits 0 and 1, so aspect choices 0 and 1 are allowed and 2 is not.
  p.aspect_mask = 3;
  p.renderer_plugin = "t.wide";
  p.settings_package = "set.pack";
  p.settings_feature = "match";
  // Choosing "slow" for the option "mode" makes the plan ask for the renderer plug-in t.wide, as a
  // nonzero aspect also does. With "fast" and aspect 0 the plan goes without it.
  p.renderer_option = "mode";
  p.renderer_value = "slow";
  p.min_players = 2;
  p.max_players = 4;
  // A seat set to "none" takes one player off the maximum of 4, which leaves 3.
  p.seat_option = "seats";
  return p;
}

// The loading profile of the fixture's "load.pack".
VIZOveNetplayProfile loading_profile() {
  VIZOveNetplayProfile p = plain("t.load");
  p.texture_banks = 1;
  p.savestates = 1;
  p.loading_package = "load.pack";
  p.loading_feature = "loader";
  // The loading feature has to resolve to exactly this plug-in; the failure table swaps it for
  // t.wide to provoke the refusal.
  p.loading_plugin = "t.loader";
  return p;
}

TEST(NetplayProfiles, RegistrationRules) {
  // The registry is shared by the whole test process, so each test starts by emptying it and does
  // not depend on what ran before.
  psx_mod_netplay_clear_profiles_for_tests();
  struct Case {
    const char* name;
    std::function<void(VIZOveNetplayProfile&)> change;
    int accepted;
  };
  // Each change is applied to a fresh minimal profile, so a refusal comes from the rule that the
  // row names. Limits are shown by neighbours where it matters: a seat option is refused with 2
  // players and accepted with 3. Mask 8 sets bit 3, outside the three aspect choices.
  const Case cases[] = {
      {"plain", [](VIZOveNetplayProfile&) {}, 1},
      {"nine players", [](VIZOveNetplayProfile& p) { p.max_players = 9; }, 0},
      {"min above max", [](VIZOveNetplayProfile& p) { p.min_players = 3, p.max_players = 2; }, 0},
      {"seat option with 2 players",
       [](VIZOveNetplayProfile& p) { p.settings_package = "s", p.settings_feature = "f", p.max_players = 2, p.seat_option = "o"; }, 0},
      {"seat option with 3 players",
       [](VIZOveNetplayProfile& p) { p.settings_package = "s", p.settings_feature = "f", p.max_players = 3, p.seat_option = "o"; }, 1},
      {"loading and settings together",
       [](VIZOveNetplayProfile& p) {
         p.settings_package = "s", p.settings_feature = "f";
         p.loading_package = "l", p.loading_feature = "f", p.loading_plugin = "x";
       },
       0},
      {"loading feature without package", [](VIZOveNetplayProfile& p) { p.loading_feature = "f"; }, 0},
      {"aspect bit 3", [](VIZOveNetplayProfile& p) { p.aspect_mask = 8; }, 0},
      {"version of 64", [](VIZOveNetplayProfile& p) { p.version = "0123456789012345678901234567890123456789012345678901234567890123"; }, 0},
      {"empty renderer", [](VIZOveNetplayProfile& p) { p.renderer_plugin = ""; }, 0},
      {"opt-in without settings", [](VIZOveNetplayProfile& p) { p.opt_in = 1; }, 0},
      {"renderer option without renderer plug-in",
       [](VIZOveNetplayProfile& p) { p.settings_package = "s", p.settings_feature = "f", p.renderer_option = "o", p.renderer_value = "v"; }, 0},
  };
  for (const Case& c : cases) {
    psx_mod_netplay_clear_profiles_for_tests();
    // The registry keeps the address and not a copy, so the record must be static. It is emptied
    // at the top of each pass, before p is overwritten, so that no registered profile changes
    // underneath it.
    static VIZOveNetplayProfile p;
    p = plain("t.case");
    c.change(p);
    EXPECT_EQ(psx_mod_register_netplay_profile(&p), c.accepted) << c.name;
    // accepted doubles as the expected count: a refused profile must leave the registry empty.
    EXPECT_EQ(psx_mod_netplay_profile_count(), uint32_t(c.accepted)) << c.name;
  }
  EXPECT_EQ(psx_mod_register_netplay_profile(nullptr), 0);

  // The same record twice counts once, another record with its id is refused, a ninth is refused.
  psx_mod_netplay_clear_profiles_for_tests();
  static VIZOveNetplayProfile many[10];
  // Each profile needs its own id buffer because the profiles hold only pointers to them. A single
  // reused buffer would give all of them the last id.
  static char ids[10][8];
  for (int i = 0; i < 10; ++i) {
    std::snprintf(ids[i], sizeof ids[i], "t.p%d", i);
    many[i] = plain(ids[i]);
  }
  EXPECT_EQ(psx_mod_register_netplay_profile(&many[0]), 1);
  EXPECT_EQ(psx_mod_register_netplay_profile(&many[0]), 1);
  // Same contents as many[0] but another address. Sameness is judged by address, so this is a
  // clash of ids and not a repeated registration.
  static VIZOveNetplayProfile twin = plain("t.p0");
  EXPECT_EQ(psx_mod_register_netplay_profile(&twin), 0);
  for (int i = 1; i < 8; ++i) EXPECT_EQ(psx_mod_register_netplay_profile(&many[i]), 1);
  // Eight slots are filled by now, many[0] to many[7], so this is the ninth. The repeat of many[0]
  // took no slot, or many[7] would have been refused already.
  EXPECT_EQ(psx_mod_register_netplay_profile(&many[8]), 0);
  EXPECT_EQ(psx_mod_netplay_profile_count(), 8u);
  EXPECT_EQ(psx_mod_netplay_profile_at(8), nullptr);
  // Among profiles that are not opt-in, the one registered first is the title's profile.
  EXPECT_EQ(psx_mod_netplay_profile(), &many[0]);
  psx_mod_netplay_clear_profiles_for_tests();
}

TEST(NetplayProfiles, TitleChoiceAspectAndQueries) {
  psx_mod_netplay_clear_profiles_for_tests();
  // Without a profile every accessor answers as a title without one.
  EXPECT_EQ(psx_mod_netplay_session_id(77), 77u);
  EXPECT_STREQ(psx_mod_netplay_version("dflt"), "dflt");
  EXPECT_EQ(psx_mod_netplay_rollback_supported(), 1);
  EXPECT_EQ(psx_mod_netplay_renderer_allowed(0), 1);
  EXPECT_EQ(psx_mod_netplay_set_options_identity(""), 1);
  // Without a profile there are no options to identify, so even a well-formed digest is refused
  // while the empty string is accepted.
  EXPECT_EQ(psx_mod_netplay_set_options_identity(std::string(64, 'a').c_str()), 0);
  char out[65];
  // The given content digest comes back unchanged except for lower case. out needs 65 bytes: 64
  // digits and the terminator.
  EXPECT_EQ(psx_mod_netplay_content_identity(std::string(64, 'A').c_str(), out), 1);
  EXPECT_EQ(std::string(out), std::string(64, 'a'));
  EXPECT_EQ(psx_mod_netplay_content_identity(std::string(63, 'a').c_str(), out), 0);
  // Activation has no effect without a profile, so the query still answers 0.
  psx_mod_netplay_set_active(1);
  EXPECT_EQ(psx_mod_netplay_is_active(), 0);

  // An opt-in profile yields to a plain one registered after it.
  static VIZOveNetplayProfile opt = settings_profile();
  opt.id = "t.opt";
  opt.opt_in = 1;
  static VIZOveNetplayProfile wide = plain("t.abc");
  wide.version = "abc";
  wide.aspect_mask = 6;
  ASSERT_EQ(psx_mod_register_netplay_profile(&opt), 1);
  EXPECT_EQ(psx_mod_netplay_profile(), &opt);
  ASSERT_EQ(psx_mod_register_netplay_profile(&wide), 1);
  EXPECT_EQ(psx_mod_netplay_profile(), &wide);
  EXPECT_EQ(psx_mod_netplay_aspect(), 1u);  // the lowest choice mask 6 allows
  // Mask 6 is binary 110: choices 1 and 2 are allowed, 0 is masked out, and 3 lies outside the
  // mask.
  EXPECT_EQ(psx_mod_netplay_set_aspect(0), 0);
  EXPECT_EQ(psx_mod_netplay_set_aspect(3), 0);
  ASSERT_EQ(psx_mod_netplay_set_aspect(2), 1);
  EXPECT_EQ(psx_mod_netplay_aspect(), 2u);
  // A profile without settings or loading takes no options identity.
  EXPECT_EQ(psx_mod_netplay_set_options_identity(std::string(64, 'a').c_str()), 0);

  // Session id: FNV-1a of the version, mixed with the aspect only when the mask allows choices.
  static VIZOveNetplayProfile abc = plain("t.fnv");
  // This profile's aspect mask is zero, so the expected value is the plain FNV-1a hash of "abc"
  // with no aspect mixed in.
  abc.version = "abc";
  psx_mod_netplay_clear_profiles_for_tests();
  ASSERT_EQ(psx_mod_register_netplay_profile(&abc), 1);
  EXPECT_EQ(psx_mod_netplay_session_id(0), 0x1a47e90bu);
  // Zero gives the hash itself and all ones gives its complement, which shows that the base id is
  // combined by exclusive or.
  EXPECT_EQ(psx_mod_netplay_session_id(0xFFFFFFFFu), ~0x1a47e90bu);

  // Save states are refused only inside an active session of a profile that forbids them.
  EXPECT_EQ(psx_mod_netplay_savestates_supported(), 1);
  // plain() leaves savestates at 0. The query answered 1 just before, so the refusal comes from
  // the session becoming active.
  psx_mod_netplay_set_active(1);
  EXPECT_EQ(psx_mod_netplay_savestates_supported(), 0);
  EXPECT_EQ(psx_mod_netplay_has_state_digest(), 0);
  psx_mod_netplay_clear_profiles_for_tests();
}

TEST(NetplayProfiles, ContentIdentityGoldens) {
  psx_mod_netplay_clear_profiles_for_tests();
  static VIZOveNetplayProfile settings = settings_profile();
  ASSERT_EQ(psx_mod_register_netplay_profile(&settings), 1);
  ASSERT_EQ(psx_mod_netplay_set_aspect(1), 1);
  // Upper and lower case digits are mixed on purpose; both are accepted.
  ASSERT_EQ(psx_mod_netplay_set_options_identity(std::string("0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef").c_str()), 1);
  // Refusals keep the identity: 63 digits, a non-digit.
  EXPECT_EQ(psx_mod_netplay_set_options_identity(std::string(63, 'a').c_str()), 0);
  EXPECT_EQ(psx_mod_netplay_set_options_identity((std::string(63, 'a') + "g").c_str()), 0);
  EXPECT_EQ(psx_mod_netplay_set_options_identity(nullptr), 0);
  char out[65];
  ASSERT_EQ(psx_mod_netplay_content_identity(nullptr, out), 1);
  // A fixed value, because two machines compare these identities. If it changes, builds from
  // before and after the change no longer agree on the same content, so do not simply update it to
  // make the test pass.
  EXPECT_STREQ(out, "c19f34dad006d132654912d4fca396acbd1459c904ecb8000031d1070f1fd92b");
  EXPECT_EQ(psx_mod_netplay_content_identity(nullptr, nullptr), 0);

  psx_mod_netplay_clear_profiles_for_tests();
  static VIZOveNetplayProfile loading = loading_profile();
  ASSERT_EQ(psx_mod_register_netplay_profile(&loading), 1);
  psx_mod_netplay_set_loading(1);
  ASSERT_EQ(psx_mod_netplay_set_options_identity(std::string(64, 'f').c_str()), 1);
  ASSERT_EQ(psx_mod_netplay_content_identity("ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789", out), 1);
  EXPECT_STREQ(out, "2406d4d4b6e8f5fb431066bca8fa87a1aa59792a47a3719538d2ee6cce837308");
  // Renderer 0 is allowed when no profile is registered, but this loading profile accepts renderer
  // 1 and refuses 0.
  EXPECT_EQ(psx_mod_netplay_renderer_allowed(0), 0);
  EXPECT_EQ(psx_mod_netplay_renderer_allowed(1), 1);
  EXPECT_EQ(psx_mod_netplay_loading_feature("load.pack", "loader"), 1);
  // Package and feature must both match; a null feature does not stand for any feature.
  EXPECT_EQ(psx_mod_netplay_loading_feature("load.pack", nullptr), 0);
  psx_mod_netplay_clear_profiles_for_tests();
}

// ---- The session ----

const char kViewPack[] = R"(format_version = 13
id = "view.pack"
version = "1.0.0"
name = "View"
[[target]]
game_id = "*"
[[feature]]
id = "hud"
name = "HUD"
default_enabled = true
[[feature]]
id = "pad"
name = "Pad"
default_enabled = true
[[feature]]
id = "host"
name = "Host"
default_enabled = true
[[feature]]
id = "code"
name = "Code"
default_enabled = true
[[option]]
feature = "hud"
id = "size"
label = "Size"
type = "integer"
min = 0
max = 9
default = 1
[[plugin]]
feature = "hud"
id = "t.hud"
netplay = "local_view"
[[plugin]]
feature = "pad"
id = "t.pad"
netplay = "input"
[[plugin]]
feature = "host"
id = "t.host"
netplay = "host_only"
[[patch]]
feature = "code"
target = "main_exe"
address = 0x80010000
expected = "00"
replace = "01"
)";

// Neither feature is enabled by default, so a plan that contains "match" got it from the title
// profile and not from the user. The defaults are level 2, mode "fast" and seats "four"; the
// commit tests check that an offer without values returns to them.
const char kSetPack[] = R"(format_version = 13
id = "set.pack"
version = "1.0.0"
name = "Settings"
[[target]]
game_id = "*"
[[feature]]
id = "match"
name = "Match"
[[feature]]
id = "extra"
name = "Extra"
[[option]]
feature = "match"
id = "level"
label = "Level"
type = "integer"
min = 0
max = 10
default = 2
[[option]]
feature = "match"
id = "mode"
label = "Mode"
type = "choice"
default = "fast"
[[option.choice]]
value = "fast"
label = "Fast"
[[option.choice]]
value = "slow"
label = "Slow"
[[option]]
feature = "match"
id = "seats"
label = "Seats"
type = "choice"
default = "four"
[[option.choice]]
value = "four"
label = "Four"
[[option.choice]]
value = "none"
label = "None"
)";

// "loader" is on by default, which is the user's own choice when no lobby record exists. "other"
// is installed but is not the profile's loading feature, so offering it must be refused.
const char kLoadPack[] = R"(format_version = 13
id = "load.pack"
version = "1.0.0"
name = "Loading"
[[target]]
game_id = "*"
[[feature]]
id = "loader"
name = "Loader"
default_enabled = true
[[feature]]
id = "other"
name = "Other"
[[plugin]]
feature = "loader"
id = "t.loader"
)";

// Each test gets its own package folder and a newly initialised runtime. The helpers change the
// user's selections, install a lobby record or read back what was saved, and the tests compare
// these around a commit.
class NetplaySession : public ::testing::Test {
 protected:
  TvTempDir tmp{"tv_netplay_mods"};
  fs::path root = tmp.path() / "mods";
  // The test setter is given this raw pointer, so the record must stay alive until TearDown
  // replaces it with null.
  std::unique_ptr<PsxLobbyMatchCaps> caps = std::make_unique<PsxLobbyMatchCaps>();

  void SetUp() override {
    memory_init("/dev/zero");
    psx_mod_netplay_clear_profiles_for_tests();
    mod_clear_plugins_for_tests();
    // "t.none" and "t.unknown" are left out on purpose, because the failure table uses them as
    // plug-ins that are not registered.
    for (const char* id : {"t.hud", "t.pad", "t.host", "t.sim", "t.wide", "t.loader", "t.load"})
      psx_mod_register_activation_plugin(id, &noop);
    mod_test::write_text(root / "installed" / "view.pack" / "1.0.0" / "manifest.toml", kViewPack);
    mod_test::write_text(root / "installed" / "set.pack" / "1.0.0" / "manifest.toml", kSetPack);
    mod_test::write_text(root / "installed" / "load.pack" / "1.0.0" / "manifest.toml", kLoadPack);
    // Comes last so that the manifests are on disk and the plug-ins registered before the runtime
    // reads the packages.
    init();
  }
  void TearDown() override {
    // Done first, because the record is freed together with the fixture. The runtime is then
    // initialised with an empty root so that it no longer refers to the temporary folder.
    psx_lobby_set_match_caps_for_tests(nullptr);
    std::string error;
    mod_runtime_initialize(fs::path(), "", 0, "", &error);
    psx_mod_netplay_clear_profiles_for_tests();
    mod_clear_plugins_for_tests();
  }
  // Tests also call this halfway through to drop unsaved choices and start again from the stored
  // selections. A failed ASSERT in here or in enable() leaves the helper but not the calling test.
  void init() {
    std::string error;
    ASSERT_TRUE(mod_runtime_initialize(root, "SLUS-00000", 0x80010000u, "", &error)) << error;
  }
  void enable(const char* package, const char* feature, bool on) {
    std::string error;
    ASSERT_TRUE(state().manager.set_feature_enabled(package, feature, on, &error)) << error;
  }
  // A valid match record; offers are {package, version, features}.
  void lobby(int32_t count, std::vector<std::array<const char*, 3>> offers, const std::string& fp) {
    *caps = PsxLobbyMatchCaps{};
    caps->valid = 1;
    // The announced count is separate from the offers filled in, which lets tests announce -1, two
    // with none present, or 13 when the record has room for 12.
    caps->offer_count = count;
    std::snprintf(caps->offer_fingerprint, sizeof caps->offer_fingerprint, "%s", fp.c_str());
    for (size_t i = 0; i < offers.size() && i < 12; ++i) {
      std::snprintf(caps->offers[i].package, 96, "%s", offers[i][0]);
      std::snprintf(caps->offers[i].version, 96, "%s", offers[i][1]);
      std::snprintf(caps->offers[i].features, 392, "%s", offers[i][2]);
    }
    psx_lobby_set_match_caps_for_tests(caps.get());
  }
  // Writes the current manager's selections to state.toml and returns the text. Comparing two
  // results therefore compares everything the user has stored, not single options.
  std::string saved_state() {
    std::string error;
    EXPECT_TRUE(state().manager.save_state(&error)) << error;
    return mod_test::slurp(state().manager.state_dir() / "state.toml");
  }
  static bool vanilla() {
    const RuntimeMods& s = state();
    // A vanilla session still has an installed plan, but an empty one with no fingerprint. An
    // inactive title profile and no own view complete the condition.
    return s.plan_installed && s.committed_plan.plugins.empty() && s.committed_plan.writes.empty() &&
           s.committed_plan.fingerprint.empty() && !psx_mod_netplay_is_active() && !s.netplay_view;
  }
};

TEST_F(NetplaySession, TitleCommitFailuresEndVanilla) {
  static VIZOveNetplayProfile p;
  struct Case {
    const char* name;
    std::function<void()> setup;  // registers the profile and the lobby record
    const char* error;
  };
  // Well formed, but not the fingerprint of any plan here, so rows with an acceptable offer fail
  // at the comparison and the others fail earlier with their own message.
  const std::string any_fp(64, 'e');
  // The rows follow three kinds of profile. Loading profiles take at most one offer, and it must
  // name the loading feature. Settings profiles take their declared package, version and feature,
  // so "match,extra" fails although both features exist. A plain profile takes no packages at all.
  // In the last row the newline inside the value of mode is what gets it refused.
  const Case cases[] = {
      {"simulation plug-in unknown", [&] { p = plain("t.none"); }, "Title netplay simulation plugin is not registered"},
      {"two loading offers", [&] { p = loading_profile(); lobby(2, {}, any_fp); }, "Unsupported mod in the title netplay loading plan"},
      {"offer count -1 on the loading path", [&] { p = loading_profile(); lobby(-1, {}, any_fp); },
       "Unsupported mod in the title netplay loading plan"},
      {"offer of another feature", [&] { p = loading_profile(); lobby(1, {{"load.pack", "1.0.0", "other"}}, any_fp); },
       "Unsupported mod in the title netplay loading plan"},
      {"loading plan not the host's", [&] { p = loading_profile(); lobby(1, {{"load.pack", "1.0.0", "loader"}}, any_fp); },
       "Title loading option differs from the host's verified plan"},
      {"loading feature resolves to another plug-in", [&] { p = loading_profile(), p.loading_plugin = "t.wide"; },
       "Title loading option must resolve to its native plugin"},
      {"settings not the host's", [&] { p = settings_profile(); lobby(1, {{"set.pack", "1.0.0", "match"}}, any_fp); },
       "Title netplay settings fingerprint does not match the host offer"},
      {"second entry after a comma", [&] { p = settings_profile(); lobby(1, {{"set.pack", "1.0.0", "match,extra"}}, any_fp); },
       "Title netplay profile accepts only its declared settings feature"},
      {"another version", [&] { p = settings_profile(); lobby(1, {{"set.pack", "9.0.0", "match"}}, any_fp); },
       "Title netplay profile accepts only its declared settings package"},
      {"renderer plug-in unknown", [&] { p = settings_profile(), p.renderer_plugin = "t.unknown"; },
       "Title netplay renderer plugin is not registered"},
      {"packages offered to a plain profile", [&] { p = plain("t.sim"); lobby(1, {{"view.pack", "", ""}}, any_fp); },
       "Title netplay profile does not accept package mod plans"},
      {"a control byte in an option value",
       [&] { p = settings_profile(); lobby(1, {{"set.pack", "1.0.0", "match=mode~fast\nlevel=9"}}, any_fp); },
       "invalid feature option value"},
  };
  for (const Case& c : cases) {
    // The profiles are cleared before setup rewrites p, since the registry may still point at it.
    // Dropping the lobby record and starting the runtime again removes what the previous row left.
    psx_mod_netplay_clear_profiles_for_tests();
    psx_lobby_set_match_caps_for_tests(nullptr);
    init();
    c.setup();
    ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1) << c.name;
    // Applies to the settings profiles, whose mask is 3. Aspect 1 makes the plan need the renderer
    // plug-in although mode is still "fast", and without that the unknown renderer would go
    // unnoticed.
    if (p.aspect_mask & 2) psx_mod_netplay_set_aspect(1);
    // An earlier plan of the user's own is dropped too.
    enable("view.pack", "code", true);
    std::string error;
    // Commits an ordinary plan with the "code" patch first, so the vanilla check after the failure
    // proves that an existing plan was removed.
    ASSERT_TRUE(mod_runtime_commit("", &error, false)) << error;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(mod_runtime_commit_netplay("", &error)) << c.name;
    // The exact text matters: the clear is reported once, and no line announces a title profile
    // that was not installed.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "tessivane: mods cleared for netplay (vanilla session)\n") << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_TRUE(vanilla()) << c.name;
    EXPECT_FALSE(offline_manager_saved()) << c.name;
  }
}

TEST_F(NetplaySession, TitleCommitsOfSettingsAndPlainProfiles) {
  // A plain profile: the plan is the simulation plug-in alone, named by the version.
  static VIZOveNetplayProfile p = plain("t.sim");
  ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
  lobby(0, {}, "");
  // Starts non-empty to show that a successful commit clears the caller's error text.
  std::string error = "old";
  testing::internal::CaptureStdout();
  ASSERT_TRUE(mod_runtime_commit_netplay("", &error)) << error;
  // The session is cleared before the profile is installed, hence the order of the lines. The "1"
  // in brackets is the profile's version.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "tessivane: mods cleared for netplay (vanilla session)\ntessivane: title netplay profile t.sim (1)\n");
  EXPECT_TRUE(error.empty());
  ASSERT_EQ(state().committed_plan.plugins.size(), 1u);
  // The simulation plug-in comes from the profile and not from a package, so its package name is
  // empty.
  EXPECT_EQ(state().committed_plan.plugins[0].package, "");
  EXPECT_EQ(state().committed_plan.fingerprint, "1");
  EXPECT_TRUE(session_plan_fp().empty());
  EXPECT_TRUE(psx_mod_netplay_is_active());

  // A settings profile: the user's own values, fingerprinted in option order whatever the order of setting.
  psx_mod_netplay_clear_profiles_for_tests();
  init();
  static VIZOveNetplayProfile settings = settings_profile();
  ASSERT_EQ(psx_mod_register_netplay_profile(&settings), 1);
  psx_lobby_set_match_caps_for_tests(nullptr);
  ModResolution plan;
  std::string defaults_fp, fp_a, fp_b;
  // The null argument means that there is no host offer, so the user's own values are used. These
  // are still the defaults, and the fingerprint is kept to play the host's part further down.
  ASSERT_TRUE(prepare_profile_settings(settings, nullptr, plan, &defaults_fp, &error)) << error;
  ASSERT_TRUE(state().manager.set_feature_option("set.pack", "match", "level", "7", &error));
  ASSERT_TRUE(state().manager.set_feature_option("set.pack", "match", "mode", "slow", &error));
  ASSERT_TRUE(prepare_profile_settings(settings, nullptr, plan, &fp_a, &error)) << error;
  // Starts from the defaults again so that the same two values can be set in the opposite order.
  init();
  ASSERT_TRUE(state().manager.set_feature_option("set.pack", "match", "mode", "slow", &error));
  ASSERT_TRUE(state().manager.set_feature_option("set.pack", "match", "level", "7", &error));
  ASSERT_TRUE(prepare_profile_settings(settings, nullptr, plan, &fp_b, &error)) << error;
  EXPECT_EQ(fp_a, fp_b);
  // Guards against a fingerprint that ignores the values, which would also pass the equality check
  // above.
  EXPECT_NE(fp_a, defaults_fp);
  EXPECT_EQ(plan.selections.at("set.pack").features.at("match").values.at("level"), "7");
  EXPECT_FALSE(state().manager.feature_enabled("set.pack", "match"));  // the manager itself is untouched

  // The host's offer naming only the settings feature puts every option back to its default.
  lobby(1, {{"set.pack", "1.0.0", "match"}}, defaults_fp);
  ASSERT_TRUE(mod_runtime_commit_netplay("", &error)) << error;
  const ModResolution& committed = state().committed_plan;
  // The user's level is 7 at this point, yet the committed plan has 2: an offer without values
  // means the package defaults, not the player's own choices.
  EXPECT_EQ(committed.selections.at("set.pack").features.at("match").values.at("level"), "2");
  ASSERT_EQ(committed.plugins.size(), 1u);  // aspect 0 and mode "fast": no renderer plug-in
  EXPECT_EQ(committed.plugins[0].feature, "match");
  EXPECT_EQ(committed.fingerprint.size(), 64u);
  EXPECT_TRUE(session_plan_fp().empty());
  EXPECT_EQ(psx_mod_netplay_player_count(), 4u);

  // The host's own values: mode "slow" asks for the renderer plug-in, seats "none" drops a player.
  ModResolution scratch;
  // A copy, because lobby() resets *caps. In the offer text "=" follows the feature, "+" separates
  // options and "~" separates an option from its value.
  PsxLobbyMatchCaps offered = *caps;
  std::snprintf(offered.offers[0].features, 392, "match=mode~slow+seats~none");
  std::string host_fp;
  // Gets the fingerprint from the offer the way a host would, so the commit below can resolve the
  // same values and match it.
  ASSERT_TRUE(mod_runtime_netplay_settings_fingerprint(offered, &host_fp, &error)) << error;
  lobby(1, {{"set.pack", "1.0.0", "match=mode~slow+seats~none"}}, host_fp);
  ASSERT_TRUE(mod_runtime_commit_netplay("", &error)) << error;
  ASSERT_EQ(state().committed_plan.plugins.size(), 2u);
  EXPECT_EQ(state().committed_plan.plugins[1].id, "t.wide");
  EXPECT_EQ(psx_mod_netplay_player_count(), 3u);
  // The limit follows the profile's seats, 4 - 1 = 3, and not the 2 passed in.
  EXPECT_EQ(mod_runtime_netplay_player_limit(2), 3);
}

TEST_F(NetplaySession, LoadingProfileSwapsTheManagerUntilNetplayEnds) {
  static VIZOveNetplayProfile p = loading_profile();
  ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
  const std::string before = saved_state();
  // Without capabilities the user's own choice (on) stays.
  std::string error;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(mod_runtime_commit_netplay("", &error)) << error;
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("tessivane: title netplay loading = resident assets\n"), std::string::npos) << out;
  // One plug-in from the loading package and one for the simulation, with the loader first.
  ASSERT_EQ(state().committed_plan.plugins.size(), 2u);
  EXPECT_EQ(state().committed_plan.plugins[0].id, "t.loader");
  EXPECT_EQ(session_plan_fp().size(), 64u);
  EXPECT_TRUE(offline_manager_saved());
  // The user has this feature on. It reads as off because the session runs on a replacement
  // manager while the user's own is set aside.
  EXPECT_FALSE(state().manager.feature_enabled("view.pack", "hud"));
  EXPECT_EQ(psx_mod_netplay_loading(), 1);

  // A match with capabilities and no offer switches loading off: no plug-in but the simulation's.
  lobby(0, {}, "");
  // A second commit without ending netplay in between. The manager set aside must remain the
  // user's original, which the comparison with before checks at the end.
  ASSERT_TRUE(mod_runtime_commit_netplay("", &error)) << error;
  ASSERT_EQ(state().committed_plan.plugins.size(), 1u);
  EXPECT_EQ(state().committed_plan.plugins[0].id, "t.load");
  EXPECT_EQ(psx_mod_netplay_loading(), 0);

  mod_runtime_end_netplay();
  // The committed plan is empty after netplay ends, while latest_plan below already holds the
  // user's own selections again. Resolving them does not install them.
  EXPECT_TRUE(vanilla());
  EXPECT_FALSE(offline_manager_saved());
  EXPECT_TRUE(session_plan_fp().empty());
  EXPECT_TRUE(state().manager.feature_enabled("view.pack", "hud"));
  EXPECT_EQ(saved_state(), before);
  EXPECT_TRUE(state().latest_plan.ok);  // re-resolved from the user's selections
  EXPECT_FALSE(state().latest_plan.plugins.empty());
}

TEST_F(NetplaySession, ViewFeaturesOfAPlan) {
  using P = ModResolution::Plugin;
  ModResolution plan;
  // Each feature tests one rule. "mixed" is dropped because plug-in b has no role set, and
  // "written" because the plan has a write for it. "dd" has a derived disc and its feature is not
  // kept either. The resource in "ok" belongs to the feature "files", so the package's other two
  // features stay.
  plan.plugins = {P{"a", "pk", "mixed", true, false, false, false}, P{"b", "pk", "mixed", false, false, false, false},
                  P{"c", "pk", "view", true, false, false, false},  P{"d", "pk", "written", false, true, false, false},
                  P{"e", "dd", "view", false, false, true, false},  P{"f", "ok", "input", false, true, false, false},
                  P{"g", "ok", "host", false, false, false, true}};
  plan.writes.push_back({});
  plan.writes.back().package = "pk", plan.writes.back().feature = "written";
  plan.derived_discs.push_back({});
  plan.derived_discs.back().package = "dd";
  plan.resources.push_back({});
  plan.resources.back().package = "ok", plan.resources.back().feature = "files";
  // Plug-ins of "pk" come first in the plan but last here, so the result is sorted and not in plan
  // order.
  EXPECT_EQ(mod_runtime_netplay_view_features(plan), (std::vector<std::string>{"ok/host", "ok/input", "pk/view"}));
}

TEST_F(NetplaySession, OwnViewKeepsRoleFeaturesAndLeavesTheUserSelections) {
  const std::string before = saved_state();
  std::string error = "old";
  testing::internal::CaptureStdout();
  // Works without a lobby record: the kept features come from the user's own selections, here the
  // defaults with all four features on.
  ASSERT_TRUE(mod_runtime_commit_netplay_view("", &error));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "tessivane: mods cleared for netplay (vanilla session)\n"
            "tessivane: netplay keeps view.pack/host for this player's own view only\n"
            "tessivane: netplay keeps view.pack/hud for this player's own view only\n"
            "tessivane: netplay keeps view.pack/pad for this player's own view only\n");
  EXPECT_TRUE(error.empty());
  EXPECT_TRUE(state().committed_plan.writes.empty());  // the main-program write stays out
  EXPECT_EQ(state().committed_plan.plugins.size(), 3u);
  EXPECT_TRUE(mod_runtime_netplay_view_active());
  EXPECT_TRUE(mod_runtime_netplay_input_active());
  EXPECT_EQ(saved_state(), before);
  // This path leaves the user's manager in place, so there is nothing to restore later.
  EXPECT_FALSE(offline_manager_saved());

  // Host-only: the input and local-view features go.
  testing::internal::CaptureStdout();
  // The last argument limits the kept features to those marked host_only, so hud and pad drop out.
  ASSERT_TRUE(commit_netplay_own_features("", &error, true));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "tessivane: mods cleared for netplay (vanilla session)\n"
            "tessivane: netplay keeps view.pack/host for this player's own view only\n");
  EXPECT_FALSE(mod_runtime_netplay_input_active());
  EXPECT_TRUE(mod_runtime_feature_host_only("view.pack", "host"));
  EXPECT_FALSE(mod_runtime_feature_host_only("view.pack", "hud"));

  // Nothing role-carrying selected: vanilla, only the clear's line.
  for (const char* f : {"hud", "pad", "host"}) enable("view.pack", f, false);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(mod_runtime_commit_netplay_view("", &error));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "tessivane: mods cleared for netplay (vanilla session)\n");
  EXPECT_TRUE(vanilla());
}

TEST_F(NetplaySession, AdoptionOfTheHostsOffer) {
  // The plan the host resolves to: view.pack's HUD at size 5 (and this player's host-only feature).
  for (const char* f : {"pad", "code"}) enable("view.pack", f, false);
  enable("load.pack", "loader", false);
  std::string error;
  ASSERT_TRUE(state().manager.set_feature_option("view.pack", "hud", "size", "5", &error));
  // Taken while the manager holds the host's choices. It leaves out the code patch and the input
  // feature, so an adopting player must arrive at the same plan from the offer text alone.
  const std::string host_fp = mod_runtime_plan_fingerprint_portable("", nullptr);
  ASSERT_EQ(host_fp.size(), 64u);
  init();  // the user's own selections again: every feature on, size 1
  const std::string before = saved_state();

  struct Case {
    const char* name;
    int32_t count;
    const char* features;
    const char* fp;
    const char* error;  // null: adopted
  };
  const std::string other_fp(64, 'b');
  // An empty entry at the start or in the middle counts as a feature with an empty name, which is
  // why those messages end in a space. A single trailing comma is accepted. The adopted row must
  // be last, because it replaces the manager that the earlier rows compare with before.
  const Case cases[] = {
      {"leading comma", 1, ",hud=size~5", host_fp.c_str(), "view.pack: unknown netplay feature "},
      {"two commas", 1, "hud=size~5,,pad", host_fp.c_str(), "view.pack: unknown netplay feature "},
      {"unknown feature", 1, "hud=size~5,zoom", host_fp.c_str(), "view.pack: unknown netplay feature zoom"},
      {"no fingerprint", 1, "hud=size~5", "", "Netplay mod plan is missing its fingerprint."},
      {"another plan", 1, "hud=size~4", host_fp.c_str(), nullptr},
      {"mismatched fingerprint", 1, "hud=size~5", other_fp.c_str(), nullptr},
      {"trailing comma", 1, "hud=size~5,", host_fp.c_str(), nullptr},
  };
  for (const Case& c : cases) {
    lobby(c.count, {{"view.pack", "", c.features}}, c.fp);
    error.clear();
    const bool ok = mod_runtime_commit_for_netplay("", &error);
    // Adoption is decided by the row's name. A null error in another row only means that the
    // message is not compared; the commit must still fail.
    const bool adopted = std::string(c.name) == "trailing comma";
    EXPECT_EQ(ok, adopted) << c.name << ": " << error;
    if (c.error) {
      EXPECT_EQ(error, c.error) << c.name;
    }
    if (!adopted) {
      // The offer is tried out before the fingerprint is compared, so a mismatch found late must
      // still leave no trace in the user's selections.
      EXPECT_EQ(saved_state(), before) << c.name;  // the user's manager exactly as it was
      EXPECT_TRUE(session_plan_fp().empty()) << c.name;
      EXPECT_FALSE(offline_manager_saved()) << c.name;
    }
  }
  EXPECT_EQ(state().committed_plan.fingerprint, host_fp);
  EXPECT_EQ(session_plan_fp(), host_fp);
  EXPECT_TRUE(offline_manager_saved());
  // Enabled by the user but not in the offer, so it is off for the session. Otherwise its write to
  // the main program would make this machine differ from the host.
  EXPECT_FALSE(state().manager.feature_enabled("view.pack", "code"));
  EXPECT_TRUE(state().manager.feature_enabled("view.pack", "host"));  // host-only features stay the user's
  EXPECT_EQ(state().manager.selections.at("view.pack").version, "");  // an empty version keeps the user's

  mod_runtime_end_netplay();
  EXPECT_FALSE(offline_manager_saved());
  EXPECT_EQ(saved_state(), before);
  EXPECT_TRUE(state().latest_plan.ok);
  // The single write is the patch of "code", back in the plan now that the user's selections apply
  // again.
  EXPECT_EQ(state().latest_plan.writes.size(), 1u);
}

TEST_F(NetplaySession, AdoptionReadsAtMostTwelveOffersAndHostsWithoutPackages) {
  // 13 offers announced: the twelfth is read (an uninstalled package), nothing past the record.
  std::vector<std::array<const char*, 3>> offers(12, {"", "", ""});
  // The eleven offers before it have an empty package name and are passed over. The error naming
  // this package proves that the last slot was reached.
  offers[11] = {"gone.pack", "", ""};
  lobby(13, offers, std::string(64, 'c'));
  std::string error;
  EXPECT_FALSE(mod_runtime_commit_for_netplay("", &error));
  EXPECT_EQ(error, "gone.pack is not installed");

  // No offered packages: only host-only features, for this player's own view.
  lobby(0, {}, "");
  testing::internal::CaptureStdout();
  // Adoption with zero offers still succeeds and needs no fingerprint. hud and pad are left out
  // although the user has them on.
  ASSERT_TRUE(mod_runtime_commit_for_netplay("", &error)) << error;
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "tessivane: mods cleared for netplay (vanilla session)\n"
            "tessivane: netplay keeps view.pack/host for this player's own view only\n");

  // An offered version that is not installed.
  lobby(1, {{"view.pack", "3.0.0", ""}}, std::string(64, 'c'));
  // Version 1.0.0 is installed. A named version must be present, unlike an empty one, which falls
  // back to the user's own.
  EXPECT_FALSE(mod_runtime_commit_for_netplay("", &error));
  EXPECT_FALSE(error.empty());
}

TEST_F(NetplaySession, DirectCommitsPublishThePortableFingerprintAndKeepTheFirstManager) {
  const std::string before = saved_state();
  std::string error;
  // No lobby record is involved: the user's current selections become the session's plan, and
  // their portable fingerprint is published for the other side.
  ASSERT_TRUE(mod_runtime_commit_for_direct_netplay("", &error)) << error;
  const std::string fp = mod_runtime_fingerprint();
  EXPECT_EQ(session_plan_fp(), fp);
  EXPECT_TRUE(offline_manager_saved());
  // A second direct commit after the user changed a choice keeps the first saved manager.
  enable("view.pack", "code", false);
  ASSERT_TRUE(mod_runtime_commit_for_direct_netplay("", &error)) << error;
  EXPECT_NE(session_plan_fp(), fp);
  mod_runtime_end_netplay();
  // before has "code" on. If the second commit had replaced the saved manager, the restored state
  // would have it off.
  EXPECT_EQ(saved_state(), before);
  EXPECT_TRUE(state().manager.feature_enabled("view.pack", "code"));

  // The check at installation: a session fingerprint another machine resolved differs from here.
  mod_runtime_set_session_plan_fp(std::string(64, 'a'));
  EXPECT_FALSE(mod_runtime_verify_session_plan_fp(&error));
  EXPECT_EQ(error, "this machine resolves the session's mods differently from the host (host aaaaaaaaaaaaaaaa, here " +
                       fp.substr(0, 16) + ")");
  mod_runtime_set_session_plan_fp("");
  // An empty session fingerprint means there is nothing to compare, so the check passes.
  EXPECT_TRUE(mod_runtime_verify_session_plan_fp(&error));
}

TEST_F(NetplaySession, ProviderSlotAndLobbyView) {
  const KeshLauncherCModProvider* provider = mod_runtime_launcher_provider();
  ASSERT_NE(provider->commit_netplay, nullptr);
  // No profile and no negotiation: a null path is an empty one, and the session is only cleared.
  mod_runtime_set_netplay_content_negotiation(false);
  testing::internal::CaptureStdout();
  EXPECT_EQ(provider->commit_netplay(nullptr, nullptr), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "tessivane: mods cleared for netplay (vanilla session)\n");
  EXPECT_TRUE(vanilla());
  // With negotiation the host's offer is adopted, and its refusal is the provider's error.
  mod_runtime_set_netplay_content_negotiation(true);
  lobby(1, {{"view.pack", "", "hud"}}, "");
  // The provider is a C interface: failure is a 0 result, and the text has to be fetched with
  // error() afterwards.
  EXPECT_EQ(provider->commit_netplay(nullptr, nullptr), 0);
  EXPECT_STREQ(provider->error(nullptr), "Netplay mod plan is missing its fingerprint.");
  mod_runtime_set_netplay_content_negotiation(false);

  // The lobby's view of a title with a loading option lists only that feature.
  const int all = provider->feature_count(nullptr);
  static VIZOveNetplayProfile p = loading_profile();
  ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
  mod_runtime_set_netplay_lobby_view(true);
  // load.pack alone has two features. One entry means that "other" is hidden along with the
  // features of the other packages.
  EXPECT_EQ(provider->feature_count(nullptr), 1);
  KeshLauncherCModFeature feature;
  ASSERT_EQ(provider->feature_get(nullptr, 0, &feature), 1);
  EXPECT_STREQ(feature.id, "loader");
  // Like the negotiation flag, this would otherwise stay set for the tests that follow.
  mod_runtime_set_netplay_lobby_view(false);
  EXPECT_EQ(provider->feature_count(nullptr), all);
}

}  // namespace
