// The mod text-path registry, the mod listing rules and the text lookup, against a small fake provider.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_i18n.h"
#include "launcher/launcher_mod_text_path.h"
#include "launcher/launcher_mod_visibility.h"
#include "state/launcher_interface.h"

namespace {

// The descriptor starts zeroed and each copy is length-limited, so the title keeps its final zero
// byte. The pattern list itself is not bounded here: callers must pass no more patterns than the
// array holds.
KeshLauncherCModTextPath desc(const char* title, std::vector<const char*> patterns) {
  KeshLauncherCModTextPath d{};
  std::strncpy(d.title, title, sizeof d.title - 1);
  d.pattern_count = static_cast<int32_t>(patterns.size());
  for (size_t i = 0; i < patterns.size(); ++i) std::strncpy(d.patterns[i], patterns[i], 63);
  return d;
}

// A provider over a fixed feature list; records the option writes it receives.
struct FakeProvider {
  struct Feature {
    const char* package;
    int enabled, hidden;
  };
  std::vector<Feature> features;
  std::vector<std::string> writes;
  // Slots that the constructor does not fill stay null, which the code under test has to read as
  // an operation the provider does not offer.
  KeshLauncherCModProvider table{};

  explicit FakeProvider(std::vector<Feature> f, bool hide) : features(std::move(f)) {
    // Slot 0 is the context that comes back as the first argument of each callback. It holds this
    // object's address, so a FakeProvider must not be copied or moved once built.
    table.slots[0] = this;
    // The unary plus turns a captureless lambda into a plain function pointer, which can then be
    // stored in an untyped slot. The "pkg " prefix in the log shows that the package-wide write
    // was chosen.
    table.slots[11] = reinterpret_cast<void*>(+[](void* u, const char* pkg, const char* opt, const char* v) {
      static_cast<FakeProvider*>(u)->writes.push_back(std::string("pkg ") + pkg + " " + opt + "=" + v);
      return 1;
    });
    table.slots[14] = reinterpret_cast<void*>(
        +[](void* u) { return static_cast<int>(static_cast<FakeProvider*>(u)->features.size()); });
    table.slots[15] = reinterpret_cast<void*>(+[](void* u, int i, KeshLauncherCModFeature* out) {
      auto* self = static_cast<FakeProvider*>(u);
      // A bad index returns 0 and leaves the output untouched.
      if (i < 0 || i >= static_cast<int>(self->features.size())) return 0;
      std::strcpy(out->package_id, self->features[i].package);
      out->enabled = self->features[i].enabled;
      out->hidden = self->features[i].hidden;
      return 1;
    });
    // The same write for one feature; its "feat " prefix keeps it apart from slot 11 in the log.
    table.slots[19] = reinterpret_cast<void*>(
        +[](void* u, const char* pkg, const char* feat, const char* opt, const char* v) {
          static_cast<FakeProvider*>(u)->writes.push_back(std::string("feat ") + pkg + "/" + feat + " " + opt + "=" + v);
          return 1;
        });
    set_hiding(hide);
  }
  void set_hiding(bool on) {
    // Slot 30 carries data, not a function: the first 32-bit word is the hiding flag and the
    // second is zero. With eight-byte pointers the two words fill the slot exactly.
    const int32_t words[2] = {on ? 1 : 0, 0};
    std::memcpy(&table.slots[30], words, sizeof words);
  }
};

class ModTextPaths : public ::testing::Test {
 protected:
  void TearDown() override {
    // The registry outlives a single test, so both owners are emptied here. Leftover entries would
    // otherwise be found by later tests and upset the count of 128.
    kesh_launcher_unregister_mod_text_paths(&owner_);
    kesh_launcher_unregister_mod_text_paths(&other_);
  }
  // Just the addresses matter, as two distinct owner keys; the values are not used.
  int owner_ = 0, other_ = 0;
};

TEST_F(ModTextPaths, RegisterReplaceGetAndRemove) {
  const auto a = desc("Subtitle file", {"*.srt", "*.txt"});
  ASSERT_EQ(kesh_launcher_register_mod_text_path_v1(&owner_, "pkg", nullptr, "subs", &a), 1);
  KeshLauncherCModTextPath out;
  ASSERT_EQ(kesh_launcher_get_mod_text_path_v1(&owner_, "pkg", "", "subs", &out), 1) << "null feature is empty";
  EXPECT_STREQ(out.title, "Subtitle file");
  EXPECT_EQ(out.pattern_count, 2);
  EXPECT_STREQ(out.patterns[1], "*.txt");

  // Same owner, package, feature and option, so this replaces the first entry. The earlier
  // description had "*.txt" at index 1 and this one has a single pattern, which shows whether old
  // patterns linger.
  const auto b = desc("Script", {"*.lua"});
  ASSERT_EQ(kesh_launcher_register_mod_text_path_v1(&owner_, "pkg", "", "subs", &b), 1);
  ASSERT_EQ(kesh_launcher_get_mod_text_path_v1(&owner_, "pkg", "", "subs", &out), 1);
  EXPECT_STREQ(out.title, "Script");
  EXPECT_EQ(out.patterns[1][0], 0) << "patterns beyond the count are cleared";
  EXPECT_EQ(kesh_launcher_get_mod_text_path_v1(&other_, "pkg", "", "subs", &out), 0) << "the owner is part of the key";

  // A null description means removal. It returns 1 whether or not an entry existed, so a caller
  // can remove without looking first.
  ASSERT_EQ(kesh_launcher_register_mod_text_path_v1(&owner_, "pkg", "", "subs", nullptr), 1);
  EXPECT_EQ(kesh_launcher_register_mod_text_path_v1(&owner_, "pkg", "", "subs", nullptr), 1) << "nothing to remove";
  // Fills the output with the letter A, so that an output left alone on a miss would be noticed.
  std::memset(&out, 0x41, sizeof out);
  EXPECT_EQ(kesh_launcher_get_mod_text_path_v1(&owner_, "pkg", "", "subs", &out), 0);
  EXPECT_EQ(out.title[0], 0) << "the output is cleared on a miss";
}

TEST_F(ModTextPaths, RefusesBadIdentifiersAndDescriptions) {
  const auto ok = desc("T", {"*.txt"});
  // The two sides of the length limit: 95 characters are accepted for package, feature and option
  // alike, 96 are refused.
  const std::string id95(95, 'x'), id96(96, 'x');
  EXPECT_EQ(kesh_launcher_register_mod_text_path_v1(&owner_, id95.c_str(), id95.c_str(), id95.c_str(), &ok), 1);
  struct Case {
    const void* owner;
    const char *pkg, *feat, *opt;
  };
  // Each row spoils one argument and keeps the rest valid. An empty feature is allowed, so it
  // appears in good rows too, while owner, package and option are required.
  const Case bad[] = {{nullptr, "p", "", "o"},        {&owner_, nullptr, "", "o"}, {&owner_, "", "", "o"},
                      {&owner_, id96.c_str(), "", "o"}, {&owner_, "p", id96.c_str(), "o"},
                      {&owner_, "p", "", ""},           {&owner_, "p", "", id96.c_str()}};
  for (const Case& c : bad) EXPECT_EQ(kesh_launcher_register_mod_text_path_v1(c.owner, c.pkg, c.feat, c.opt, &ok), 0);

  // An empty pattern inside the count is refused, even though the first one is valid.
  auto empty_second = desc("T", {"*.txt", ""});
  auto too_many = desc("T", {"*.a"});
  // The count is set by hand, with one real pattern behind it, so the refusal has to come from the
  // number itself.
  too_many.pattern_count = 9;
  auto unterminated = desc("T", {"*.a"});
  // Overwrites the whole title including its zero byte. The check must look for the end within the
  // field and not read past it.
  std::memset(unterminated.title, 'x', sizeof unterminated.title);
  for (const auto* d : {&empty_second, &too_many, &unterminated})
    EXPECT_EQ(kesh_launcher_register_mod_text_path_v1(&owner_, "p", "", "o", d), 0);
}

TEST_F(ModTextPaths, HoldsAtMost128AndUnregistersByOwner) {
  // A description without patterns is valid, with a count of 0.
  const auto d = desc("T", {});
  for (int i = 0; i < 100; ++i)
    ASSERT_EQ(kesh_launcher_register_mod_text_path_v1(&owner_, "p", "", std::to_string(i).c_str(), &d), 1);
  // 100 entries plus 28 make 128. The limit is shared by all owners, so the next new key is
  // refused although this owner holds few.
  for (int i = 0; i < 28; ++i)
    ASSERT_EQ(kesh_launcher_register_mod_text_path_v1(&other_, "p", "", std::to_string(i).c_str(), &d), 1);
  EXPECT_EQ(kesh_launcher_register_mod_text_path_v1(&other_, "p", "", "128", &d), 0);
  EXPECT_EQ(kesh_launcher_register_mod_text_path_v1(&other_, "p", "", "5", &d), 1) << "replacing does not count";

  // Removes the 100 entries of owner_. Option "5" was registered under both owners, so the two
  // lookups below show that the other one's entry survives.
  kesh_launcher_unregister_mod_text_paths(&owner_);
  KeshLauncherCModTextPath out;
  EXPECT_EQ(kesh_launcher_get_mod_text_path_v1(&owner_, "p", "", "5", &out), 0);
  EXPECT_EQ(kesh_launcher_get_mod_text_path_v1(&other_, "p", "", "5", &out), 1);
  EXPECT_EQ(kesh_launcher_register_mod_text_path_v1(&other_, "p", "", "128", &d), 1) << "room again";
}

TEST(ModTextPathSet, PicksTheSlotByFeatureAndCapsTheValue) {
  FakeProvider p({}, false);
  EXPECT_EQ(launcher_mod_text_path_set(&p.table, "pkg", "", "file", "a.txt"), 1);
  // A null feature is treated like an empty one and goes to the package slot; a named feature goes
  // to slot 19.
  EXPECT_EQ(launcher_mod_text_path_set(&p.table, "pkg", nullptr, "file", "b.txt"), 1);
  EXPECT_EQ(launcher_mod_text_path_set(&p.table, "pkg", "feat", "file", "c.txt"), 1);
  // The longest accepted value has 127 characters. A longer one is refused whole, not shortened,
  // so the log below holds four writes and no trace of v128.
  const std::string v127(127, 'v'), v128(128, 'v');
  EXPECT_EQ(launcher_mod_text_path_set(&p.table, "pkg", "", "file", v127.c_str()), 1);
  EXPECT_EQ(launcher_mod_text_path_set(&p.table, "pkg", "", "file", v128.c_str()), 0);
  EXPECT_EQ(launcher_mod_text_path_set(nullptr, "pkg", "", "file", "x"), 0);
  EXPECT_EQ(launcher_mod_text_path_set(&p.table, "pkg", "", nullptr, "x"), 0);
  EXPECT_EQ(p.writes, (std::vector<std::string>{"pkg pkg file=a.txt", "pkg pkg file=b.txt", "feat pkg/feat file=c.txt",
                                                "pkg pkg file=" + v127}));
  // Without the feature slot the call fails; it does not fall back to the package slot, which
  // would set the option for the wrong scope.
  p.table.slots[19] = nullptr;
  EXPECT_EQ(launcher_mod_text_path_set(&p.table, "pkg", "feat", "file", "x"), 0);
}

TEST(ModListing, HiddenFeaturesFollowTheProvidersFlag) {
  // pkg.a: one visible and one hidden-enabled feature; pkg.b: only hidden ones (one enabled);
  // the player-settings package is never listed.
  FakeProvider p({{"pkg.a", 1, 0}, {"pkg.a", 1, 1}, {"pkg.b", 1, 1}, {"pkg.b", 0, 1}, {"psx.runtime.settings", 1, 0}},
                 true);
  EXPECT_EQ(launcher_mod_package_listed(&p.table, "pkg.a"), 1);
  EXPECT_EQ(launcher_mod_package_listed(&p.table, "pkg.b"), 0);
  EXPECT_EQ(launcher_mod_package_listed(&p.table, "pkg.none"), 1) << "a package without features";
  // With hiding on, one of the five rows counts: the visible feature of pkg.a. The settings row is
  // visible as well but is left out by its package name.
  EXPECT_EQ(launcher_mod_listed_feature_count(&p.table), 1);
  KeshLauncherCModFeature hidden{};
  hidden.hidden = 1;
  hidden.enabled = 1;
  EXPECT_EQ(launcher_mod_feature_concealed(&p.table, &hidden), 1);

  // With hiding off the count is 3: both rows of pkg.a and the enabled row of pkg.b. The disabled
  // hidden row and the settings row stay out.
  p.set_hiding(false);
  EXPECT_EQ(launcher_mod_package_listed(&p.table, "pkg.b"), 1);
  EXPECT_EQ(launcher_mod_listed_feature_count(&p.table), 3) << "hidden ones only when enabled";
  EXPECT_EQ(launcher_mod_feature_concealed(&p.table, &hidden), 0);
  // Without a provider there is no hiding flag, so a hidden feature is judged by its enabled state
  // alone.
  EXPECT_EQ(launcher_mod_feature_listed(nullptr, &hidden), 1);
  hidden.enabled = 0;
  EXPECT_EQ(launcher_mod_feature_listed(nullptr, &hidden), 0);
  EXPECT_EQ(launcher_mod_feature_listed(&p.table, nullptr), 0);
  EXPECT_EQ(launcher_mod_listed_feature_count(nullptr), 0);
  // No provider means no features, and a package without features counts as listed.
  EXPECT_EQ(launcher_mod_package_listed(nullptr, "pkg.b"), 1);
}

TEST(LauncherTexts, EnglishSourceTexts) {
  EXPECT_STREQ(launcher_i18n_language(), "en");
  // In English the lookup key is itself the shown text. Null gives an empty string, so the result
  // can be used as text without a check.
  EXPECT_STREQ(launcher_i18n_text("Play"), "Play");
  EXPECT_STREQ(launcher_i18n_text(nullptr), "");
}

}  // namespace
