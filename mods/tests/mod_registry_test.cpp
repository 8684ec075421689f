// The plug-in registry: slot and hook admission, overrides, option-changed callbacks, game netplay
// hooks and the manifest audit.
#include <gtest/gtest.h>

#include <fstream>

#include "mods/mod_plugins.h"
#include "mods/tests/mod_manifest_fixture.h"
#include "testing/temp_dir.h"

namespace TessivaneV4 {
namespace {

// Offers the registration functions good and bad ids, addresses and instruction words, then checks
// which were accepted and what the lookups return. The order of attempts within a test matters,
// since many refusals depend on an earlier entry being held. Most callbacks are stubs told apart
// by their address; cb_a and cb_b add different amounts to g_calls, so its total shows which ran.
// The registry is cleared around each test, and checks on the override and netplay lists allow for
// entries already there.
int g_calls = 0;
void cb_a() { g_calls += 1; }
void cb_b() { g_calls += 100; }
// Nothing here dispatches the stubs from this one down, so they only need the right signature.
void pcm(int16_t*, unsigned) {}
void entry(CPUState*, uint32_t) {}
int filter(CPUState*, uint32_t) { return 0; }
void instruction(CPUState*, uint32_t) {}
uint32_t memory_address(const CPUState*, uint32_t, uint32_t, uint32_t a) { return a; }
int override_fn(CPUState*) { return 1; }
int changed_a(const char*, const char*) { return 1; }
int changed_b(const char*, const char*) { return 0; }

class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    mod_clear_plugins_for_tests();
    g_calls = 0;
  }
  void TearDown() override { mod_clear_plugins_for_tests(); }
};

// The four slots take the same kind of callback, so one loop puts each through the same checks.
TEST_F(Registry, EachCallbackSlotKeepsTheFirstAndRefusesBadIds) {
  using Reg = int (*)(const char*, PsxModPluginFn);
  const std::pair<const char*, Reg> slots[] = {
      {"activation", psx_mod_register_activation_plugin}, {"session_reset", psx_mod_register_session_reset_plugin},
      {"vblank", psx_mod_register_vblank_plugin}, {"savestate", psx_mod_register_savestate_plugin}};
  for (const auto& [name, reg] : slots) {
    // Without this, p.one would already be known from the slot before, and the check that it is
    // registered would prove nothing about this slot.
    mod_clear_plugins_for_tests();
    EXPECT_EQ(reg("p.one", cb_a), 1) << name;
    EXPECT_EQ(reg("p.one", cb_b), 0) << name;
    for (const char* bad : std::initializer_list<const char*>{"", ".x", "x.", "Upper", "sp ace", nullptr}) EXPECT_EQ(reg(bad, cb_a), 0) << name;
    // 96 characters is the longest id accepted.
    EXPECT_EQ(reg(std::string(97, 'a').c_str(), cb_a), 0) << name;
    EXPECT_EQ(reg(std::string(96, 'a').c_str(), cb_a), 1) << name;
    EXPECT_EQ(reg("p.null", nullptr), 0) << name;
    // A refused registration must not leave an empty entry behind, or a plan could find a plug-in
    // that has no callback.
    EXPECT_FALSE(mod_plugin_registered("p.null")) << name;
    EXPECT_TRUE(mod_plugin_registered("p.one")) << name;
  }
  EXPECT_EQ(psx_mod_register_pcm_plugin("p.one", pcm), 1);
  EXPECT_EQ(psx_mod_register_pcm_plugin("p.one", pcm), 0);
  EXPECT_EQ(mod_pcm_callback("p.one"), &pcm);

  // The first callback stays: invoking calls cb_a, never cb_b.
  mod_clear_plugins_for_tests();
  ASSERT_TRUE(mod_register_activation_plugin("p.one", cb_a));
  ASSERT_FALSE(mod_register_activation_plugin("p.one", cb_b));
  mod_invoke_activation_plugin("p.one");
  mod_invoke_activation_plugin("p.absent");
  mod_invoke_vblank_plugin("p.one");  // slot empty: nothing
  EXPECT_EQ(g_calls, 1);
  ASSERT_TRUE(mod_register_session_reset_plugin("p.b", cb_b));
  ASSERT_TRUE(mod_register_session_reset_plugin("p.a", cb_a));
  mod_reset_plugin_sessions();
  // The earlier 1, plus 100 from p.b and 1 from p.a.
  EXPECT_EQ(g_calls, 102);
}

TEST_F(Registry, HookAdmission) {
  // One plug-in: an entry hook and a filter whose addresses differ only in segment bits collide.
  EXPECT_EQ(psx_mod_register_function_entry_plugin("p.a", 0x80001000, entry), 1);
  // Both addresses mask to 0x00001000, and one plug-in may hold an address once, whether as an
  // entry hook or as a filter. Another plug-in may still hook it, as the next line shows.
  EXPECT_EQ(psx_mod_register_function_filter_plugin("p.a", 0x00001000, filter), 0);
  EXPECT_EQ(psx_mod_register_function_filter_plugin("p.b", 0x00001000, filter), 1);
  EXPECT_EQ(psx_mod_register_function_entry_plugin("p.a", 0, entry), 0);
  EXPECT_EQ(psx_mod_register_function_entry_plugin("p.a", 0x1004, nullptr), 0);
  // The refused attempts left nothing in the list.
  ASSERT_EQ(mod_function_entry_hooks("p.a").size(), 1u);
  EXPECT_EQ(mod_function_entry_hooks("p.a")[0].address, 0x80001000u);  // as given
  EXPECT_TRUE(mod_function_entry_hooks("p.none").empty());

  struct GuestCase {
    const char* id;
    uint32_t number;
    int accepted;
  };
  // The rows run in order and build on each other: the second is refused only because the first
  // was accepted.
  const GuestCase guest[] = {
      {"p.a", 0x8F000000, 1},  // masked 0x0F000000
      {"p.b", 0x0F000000, 0},  // held by p.a
      {"p.a", 0x1F000000, 0},  // masked value outside the range
      {"p.a", 0x0F000002, 0},  // not a multiple of 4
      {"p.a", 0xCF000000, 0},  // at or above 0xC0000000
      {"p.a", 0x0FFFFFFC, 1},
  };
  for (const GuestCase& c : guest)
    EXPECT_EQ(psx_mod_register_guest_function_plugin(c.id, c.number, entry), c.accepted) << std::hex << c.number;
  // Guest functions are stored masked, unlike the entry hook above, which keeps the address it was
  // given.
  EXPECT_EQ(mod_guest_functions("p.a")[0].address, 0x0F000000u);

  // lw reads memory and addiu only adds, so a memory-address hook has an address to change only on
  // the first.
  const uint32_t lw = 0x8C820000, addiu = 0x24420001;
  EXPECT_EQ(psx_mod_register_instruction_plugin("p.c", 0x80010000, addiu, instruction), 1);
  EXPECT_EQ(psx_mod_register_memory_address_plugin("p.c", 0x80010000, addiu, memory_address), 0);  // not a load
  // p.c already has a hook at this pc, but for another word, so the two can stand side by side.
  EXPECT_EQ(psx_mod_register_memory_address_plugin("p.c", 0x80010000, lw, memory_address), 1);
  EXPECT_EQ(psx_mod_register_memory_address_plugin("p.c", 0x00010000, lw, memory_address), 0);  // same pc and word
  EXPECT_EQ(psx_mod_register_instruction_plugin("p.d", 0x80010000, lw, instruction), 1);
  // An instruction hook and a memory-address hook may share both pc and word; only a second hook
  // of the same kind is refused.
  EXPECT_EQ(psx_mod_register_memory_address_plugin("p.d", 0x80010000, lw, memory_address), 1);
  EXPECT_EQ(psx_mod_register_instruction_plugin("p.d", 0x00010000, lw, instruction), 0);  // p.d has that pc
  EXPECT_EQ(psx_mod_register_instruction_plugin("p.e", 0x80010002, lw, instruction), 0);  // unaligned
  EXPECT_EQ(psx_mod_register_instruction_plugin("p.e", 0x80800000, lw, instruction), 0);  // past 8 MiB
  EXPECT_EQ(psx_mod_register_instruction_plugin("p.e", 0xC0000000, lw, instruction), 0);
  // The list holds both kinds of hook, with masked addresses.
  EXPECT_EQ(mod_instruction_hooks("p.c").size(), 2u);
  EXPECT_EQ(mod_instruction_hooks("p.c")[0].address, 0x00010000u);
  // Each attempt by p.e was refused, so the id stays unknown.
  EXPECT_FALSE(mod_plugin_registered("p.e"));
}

TEST_F(Registry, OverrideKeysAndTheMarker) {
  const uint32_t guard[2] = {0x27BDFFE8, 0xAFBF0010};
  struct Case {
    const char* key;
    uint32_t address;
    unsigned count;
    int cycles;
    int accepted;
  };
  // Run in order, as the repeated key needs its first row in place. Three rows are accepted: two
  // for ov.a and one for ov.b. A cycles value of -1 passes while -2 does not.
  const Case cases[] = {
      {":a", 0x80010000, 0, 0, 0},        // empty id
      {"a:", 0x80010000, 0, 0, 0},        // colon last
      {"", 0x80010000, 0, 0, 0},
      {"ov.a:first", 0x80010000, 2, 12, 1},
      {"ov.a:first", 0x80010000, 0, 0, 0},  // same key and address
      {"ov.a:first", 0x80010010, 0, -1, 1},  // same key, other address
      {"ov.b", 0x80020000, 0, 0, 1},
      {"ov.c", 0x80000000, 0, 0, 0},  // no low-29 bit
      {"ov.c", 0x80020002, 0, 0, 0},  // unaligned
      {"ov.c", 0x80020000, 5, 0, 0},  // too many guards
      {"ov.c", 0x80020000, 0, -2, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(psx_mod_register_function_override(c.key, c.address, override_fn, guard, c.count, c.cycles), c.accepted)
        << c.key;
  // Asks for one guard word but passes no array to read it from.
  EXPECT_EQ(psx_mod_register_function_override("ov.c", 0x80020000, override_fn, nullptr, 1, 0), 0);
  // Counted from the end because the list may hold earlier entries: the last three are this
  // test's, and the first of them is ov.a at 0x80010000.
  const FunctionOverridePlugin& first = function_override_plugins().at(function_override_plugins().size() - 3);
  EXPECT_EQ(first.plugin, "ov.a");
  EXPECT_EQ(first.guard_words[1], guard[1]);
  // Guard words beyond the given count are zeroed, not read from the caller's array.
  EXPECT_EQ(first.guard_words[2], 0u);
  // Registering only records an override; arming is a separate step.
  EXPECT_FALSE(first.armed);
  // Overrides alone count for plan resolution, yet never list (so the audit never calls them undeclared).
  EXPECT_TRUE(mod_plugin_registered("ov.a"));
  EXPECT_TRUE(mod_plugin_registered("ov.b"));
  EXPECT_FALSE(mod_plugin_registered("ov.c"));
  EXPECT_TRUE(mod_registered_plugin_ids().empty());
}

TEST_F(Registry, OptionChangedAndGameNetplayHooks) {
  // This id would be refused for a callback slot, but here only an empty or null one is. The last
  // registration also wins, where slots keep the first.
  EXPECT_EQ(psx_mod_register_option_changed_plugin("Any Id!", changed_a), 1);
  EXPECT_EQ(psx_mod_register_option_changed_plugin("Any Id!", changed_b), 1);
  EXPECT_EQ(option_changed_plugins().at("Any Id!"), &changed_b);
  EXPECT_EQ(psx_mod_register_option_changed_plugin("", changed_a), 0);
  EXPECT_EQ(psx_mod_register_option_changed_plugin(nullptr, changed_a), 0);

  // The list may already hold hooks from elsewhere in the process, so the test measures growth.
  const size_t before = game_netplay_entry_hooks().size();
  EXPECT_EQ(psx_game_register_netplay_function_entry(0x80030000, entry), 1);
  EXPECT_EQ(psx_game_register_netplay_function_entry(0x00030000, entry), 1);  // identical once masked
  EXPECT_EQ(psx_game_register_netplay_function_filter(0x80030000, filter), 1);
  EXPECT_EQ(psx_game_register_netplay_function_entry(0, entry), 0);
  // Three calls returned 1 but only two entries were added: the repeated entry hook is accepted
  // without being stored again, and the filter counts separately.
  EXPECT_EQ(game_netplay_entry_hooks().size(), before + 2);
}

TEST_F(Registry, AuditReadsManifestsAndNamesUndeclaredIds) {
  ASSERT_TRUE(mod_register_vblank_plugin("audit.declared", cb_a));
  ASSERT_TRUE(mod_register_vblank_plugin("audit.stray", cb_a));
  ASSERT_TRUE(mod_register_function_override_marker("audit.marker"));

  // With no roots to read, each id that holds a callback counts as undeclared. The marker is left
  // out even so.
  ModPluginAudit none = mod_audit_registered_plugins({});
  EXPECT_TRUE(none.errors.empty());
  EXPECT_EQ(none.undeclared, (std::vector<std::string>{"audit.declared", "audit.stray"}));

  TvTempDir tmp;
  const auto root = tmp.path() / "mods";
  mod_test::write_text(root / "good" / "1.0.0" / "manifest.toml",
                       mod_test::fs(5, "[[plugin]]\nfeature = \"main\"\nid = \"audit.declared\"\n"));
  // A key without a value is not valid TOML, so this manifest has to end up among the errors and
  // not in the count.
  mod_test::write_text(root / "broken" / "manifest.toml", "id = ");
  std::ofstream(tmp.path() / "file.txt") << "x";

  // The second root is a plain file, which gives an error of its own without stopping the audit.
  const ModPluginAudit audit = mod_audit_registered_plugins({root, tmp.path() / "file.txt"});
  EXPECT_EQ(audit.manifests, 1u);
  EXPECT_EQ(audit.declared, std::vector<std::string>{"audit.declared"});
  EXPECT_EQ(audit.undeclared, std::vector<std::string>{"audit.stray"});
  ASSERT_EQ(audit.errors.size(), 2u);
  // rfind with position 0 tests for a prefix, so only the path is fixed and the parser's wording
  // may change.
  EXPECT_EQ(audit.errors[0].rfind((root / "broken" / "manifest.toml").string() + ": ", 0), 0u) << audit.errors[0];
  EXPECT_EQ(audit.errors[1], (tmp.path() / "file.txt").string() + ": not a directory");
}

}  // namespace
}  // namespace TessivaneV4
