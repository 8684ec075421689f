// Plan resolution: admission and checks, patch writes, content, conflict passes, and the exact
// canonical text the fingerprint is taken over.
#include <gtest/gtest.h>

#include "mods/mod_plugins.h"
#include "mods/tests/mod_manifest_fixture.h"
#include "mods/tests/mod_package_fixture.h"
#include "testing/temp_dir.h"

using namespace TessivaneV4;

namespace {

using mod_test::legacy_package;

// Has the 64-character length of a SHA-256 in hex. It is passed to resolve and heads the expected
// canonical texts as the source_disc line.
const std::string kDisc(64, 'd');


// Builds a patch guarded by the expected bytes. A non-empty replace covers the whole range. Tests
// pass an empty one when the new bytes come from fields or from an option. The target keeps its
// default, which the canonical text prints as main_exe.
ModPatch whole(uint64_t address, std::vector<uint8_t> expected, std::vector<uint8_t> replace, int64_t order = 0) {
  ModPatch p;
  p.feature = "legacy";
  p.offset = static_cast<int64_t>(address);
  p.expected = std::move(expected);
  p.replace = std::move(replace);
  p.order = order;
  return p;
}

// The default is text, like the values in a selection, while the limits are numbers.
ModOption integer_option(const std::string& id, int64_t min, int64_t max, const std::string& def) {
  ModOption o;
  o.feature = "legacy";
  o.id = id;
  o.type = ModOptionType::integer;
  o.min = min;
  o.max = max;
  o.default_value = def;
  return o;
}

// Tests fill the catalogue and the selections directly in memory, so the manager's root folder
// does not need to exist.
class ModResolve : public ::testing::Test {
 protected:
  ModPackageManager m{"/nonexistent"};
  // Stores a copy under id and version, replacing an earlier one with the same pair. Later edits
  // must therefore go through the catalogue or the returned reference, not through the package
  // passed in.
  ModPackage& add(const ModPackage& p, bool enable = true) {
    if (enable) m.selections[p.id].enabled = true;
    return m.catalog[p.id][p.version] = p;
  }
  // The last argument asks for a preview when true. The game id matters to the target check, which
  // refuses a package made for another game.
  ModResolution resolve() { return m.resolve("SLUS-00000", "", kDisc, false); }
};

// A package that is catalogued but not enabled must leave no mark on the fingerprint, or
// installing a mod without using it would change the plan.
TEST_F(ModResolve, NoActivePackageFingerprintsTheDiscLineAlone) {
  add(legacy_package("idle"), false);
  const ModResolution plan = resolve();
  ASSERT_TRUE(plan.ok);
  EXPECT_TRUE(plan.packages.empty());
  EXPECT_EQ(plan.fingerprint, fingerprint_text("source_disc=" + kDisc + "\n"));
}

TEST_F(ModResolve, LoneLegacyPackageCanonicalText) {
  add(legacy_package("solo", "2.1.0"));
  const ModResolution plan = resolve();
  ASSERT_TRUE(plan.ok);
  // An active package adds a line with its id and version, and then one for its feature's state.
  EXPECT_EQ(plan.fingerprint, fingerprint_text("source_disc=" + kDisc + "\nsolo@2.1.0\nfeature:legacy=enabled\n"));
  ASSERT_EQ(plan.selections.count("solo"), 1u);
}

TEST_F(ModResolve, WritesPluginsAndOptionsInTheCanonicalText) {
  // Registration lasts for the whole process, so when the test is repeated the second half accepts
  // a marker that is already there.
  ASSERT_TRUE(mod_register_function_override_marker("resolve.test.plugin") ||
              mod_plugin_registered("resolve.test.plugin"));
  ModPackage p = legacy_package("alpha");
  p.options.push_back(integer_option("level", 0, 300, "2"));
  p.patches.push_back(whole(0x80010000, {0x00, 0x01}, {0xAA, 0x01}, 5));
  // The guard covers four bytes but the patch owns only those its fields name, here offsets 3 and
  // 1. The other two are checked and not written.
  ModPatch sparse = whole(0x80020000, {0x10, 0x11, 0x12, 0x13}, {});
  sparse.fields.push_back({3, {0x99}, "", ModValueEncoding::u8, 0});
  sparse.fields.push_back({1, {}, "level", ModValueEncoding::u8, 0});
  // The lower order puts this write ahead of the one with order 5, although its address is higher.
  sparse.order = -1;
  p.patches.push_back(sparse);
  ModPlugin plugin;
  plugin.feature = "legacy";
  plugin.id = "resolve.test.plugin";
  p.plugins.push_back(plugin);
  plugin.host_only = true;  // the same id again: kept once, silently
  p.plugins.push_back(plugin);
  add(p);
  // Overrides the default of 2. The chosen 200 shows up twice in the text: as the option's value
  // and as the byte c8 at offset 1.
  m.selections["alpha"].values["level"] = "200";
  const ModResolution plan = resolve();
  ASSERT_TRUE(plan.ok) << (plan.errors.empty() ? "" : plan.errors[0]);
  ASSERT_EQ(plan.plugins.size(), 1u);
  // The fields were added as 3 and then 1 but are printed by offset, so the order in which they
  // were declared does not affect the fingerprint. The plugin listed twice gives one line.
  EXPECT_EQ(plan.fingerprint, fingerprint_text("source_disc=" + kDisc +
                                               "\nalpha@1.0.0\nfeature:legacy=enabled\nfeature:legacy:level=200\n"
                                               "sparse_main_exe@80020000:guard=10111213:owned=1=c8,3=99,:alpha:legacy\n"
                                               "main_exe@80010000:0001>aa01:alpha:legacy\n"
                                               "plugin:resolve.test.plugin:alpha:legacy\n"));
}

TEST_F(ModResolve, ReplaceFromEncodings) {
  struct Case {
    const char* name;
    ModValueEncoding encoding;
    std::vector<uint8_t> guard;
    int64_t addend;
    std::string value;
    std::vector<uint8_t> want;  // empty: the error line
  };
  // Only plain decimal text that fits the encoding is accepted. 70000 needs more than 16 bits,
  // "0x10" and "010" are not plain decimals, and 3 - 5 is negative. For lui/ori, 0x80123456 splits
  // into 0x8012 and 0x3456, each stored low byte first in its instruction, while the opcode halves
  // keep their guard bytes.
  const std::vector<Case> cases = {
      {"u16 max", ModValueEncoding::u16le, {0, 0, 0}, 0, "65535", {0, 0xFF, 0xFF}},
      {"u16 over", ModValueEncoding::u16le, {0, 0, 0}, 0, "70000", {}},
      {"hex text", ModValueEncoding::u8, {0, 0, 0}, 0, "0x10", {}},
      {"leading zero", ModValueEncoding::u8, {0, 0, 0}, 0, "010", {}},
      {"negative sum", ModValueEncoding::u8, {0, 0, 0}, -5, "3", {}},
      {"lui ori", ModValueEncoding::mips_lui_ori_u32, {0x00, 0x00, 0x08, 0x3C, 0x00, 0x00, 0x08, 0x35}, 0,
       std::to_string(0x80123456LL), {0x12, 0x80, 0x08, 0x3C, 0x56, 0x34, 0x08, 0x35}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one manager, so the previous package and its chosen value are dropped first.
    m.catalog.clear();
    m.selections.clear();
    ModPackage p = legacy_package("enc");
    p.options.push_back(integer_option("v", -100, 5000000000LL, "0"));
    ModPatch patch = whole(0x80001000, c.guard, {});
    patch.replace_from_option = "v";
    patch.replace_from_encoding = c.encoding;
    // The instruction pair fills its 8-byte guard from offset 0. The other encodings start at 1,
    // so the result also shows that byte 0 is copied from the guard.
    patch.replace_from_offset = c.encoding == ModValueEncoding::mips_lui_ori_u32 ? 0 : 1;
    patch.replace_from_addend = c.addend;
    p.patches.push_back(patch);
    p.options[0].type = ModOptionType::choice;  // lets the odd texts through the option check
    // The value is listed as a choice, so the option check passes and any error comes from the
    // encoding step.
    p.options[0].choices = {{c.value, c.name}};
    add(p);
    m.selections["enc"].values["v"] = c.value;
    const ModResolution plan = resolve();
    if (c.want.empty()) {
      EXPECT_FALSE(plan.ok);
      // Comparing the whole list also proves that the failure adds no second message.
      EXPECT_EQ(plan.errors, std::vector<std::string>{"enc/legacy: could not encode replace_from option v"});
    } else {
      ASSERT_TRUE(plan.ok);
      ASSERT_EQ(plan.writes.size(), 1u);
      // The replacement is as long as the guard, with the encoded value laid over a copy of it.
      EXPECT_EQ(plan.writes[0].replacement, c.want);
    }
  }
}

TEST_F(ModResolve, ConflictingWritesRejectThePlanWithoutContent) {
  ModPackage a = legacy_package("a.pkg");
  // Owns 0x100 to 0x103. The packages added later are measured against this write.
  a.patches.push_back(whole(0x100, {0, 0, 0, 0}, {1, 2, 3, 4}));
  ModPackage b = legacy_package("b.pkg");
  b.patches.push_back(whole(0x100, {0, 0, 0, 0}, {1, 2, 3, 4}));  // a duplicate: dropped silently
  ModPackage c = legacy_package("c.pkg");
  // Overlaps the last two bytes. At 0x102 both write 3, which is no conflict. At 0x103 one writes
  // 4 and the other 9, so the reported range is just 0x103-0x104, with an exclusive end.
  c.patches.push_back(whole(0x102, {0, 0}, {3, 9}));
  add(a);
  add(b);
  ModResolution plan = resolve();
  ASSERT_TRUE(plan.ok);
  EXPECT_EQ(plan.writes.size(), 1u);
  add(c);
  plan = resolve();
  EXPECT_FALSE(plan.ok);
  EXPECT_EQ(plan.errors, std::vector<std::string>{"c.pkg/legacy collides at main_exe:0x103-0x104 with a.pkg/legacy"});
  ASSERT_EQ(plan.diagnostics.size(), 1u);
  EXPECT_EQ(plan.diagnostics[0].resource, "main_exe:0x103-0x104");
  // A rejected plan is emptied, so a caller that overlooks ok finds no writes, packages or
  // fingerprint to act on.
  EXPECT_TRUE(plan.writes.empty());
  EXPECT_TRUE(plan.packages.empty());
  EXPECT_TRUE(plan.fingerprint.empty());

  // The selection for c.pkg stays enabled, but without a catalogue entry it adds no error.
  m.catalog.erase("c.pkg");
  ModPackage d = legacy_package("d.pkg");
  // No byte is written by both packages here. The guard expects 5 at 0x100 where a.pkg expects 0,
  // and one original image cannot satisfy both.
  ModPatch gap = whole(0x0FE, {7, 7, 5}, {});  // owns 0xFF only; the guards disagree at 0x100
  gap.fields.push_back({1, {8}, "", ModValueEncoding::u8, 0});
  d.patches.push_back(gap);
  add(d);
  plan = resolve();
  EXPECT_EQ(plan.errors,
            std::vector<std::string>{"d.pkg/legacy has an incompatible guard at main_exe:0x100-0x101 with a.pkg/legacy"});
}

TEST_F(ModResolve, AdmissionAndDependencyLines) {
  ModPackage a = legacy_package("a");
  a.dependencies.push_back({"b", "*"});
  ModPackage b = legacy_package("b");
  b.dependencies.push_back({"a", "*"});
  a.patches.push_back(whole(0x10, {0}, {1}));
  add(a);
  add(b);
  ModResolution plan = resolve();
  // The cycle is reported once, under a, and not again from b's side. The patch of a must not
  // remain in the plan.
  EXPECT_EQ(plan.errors, std::vector<std::string>{"dependency cycle includes a"});
  EXPECT_TRUE(plan.writes.empty());

  m.catalog.clear();
  m.selections.clear();
  // One resolve gathers several errors, so the user sees them together. The expected list also
  // fixes their order: selection problems first, then dependencies and conflicts.
  ModPackage user = legacy_package("user");
  user.dependencies.push_back({"base", ">=2.0.0"});
  user.conflicts.push_back("rival");
  ModPackage other_game = legacy_package("elsewhere");
  // The fixture resolves for SLUS-00000, so this package is refused as being for another game.
  other_game.targets = {{"SCUS-99999", "", ""}};
  add(user);
  add(legacy_package("base", "1.0.0"));
  add(legacy_package("rival"));
  add(other_game);
  m.selections["ghost"].enabled = true;  // not catalogued: no line
  // Asks for a version that is not installed. That keeps base out of the plan, so user is told
  // that base is not enabled and not that its version is too low.
  m.selections["base"].version = "9.9.9";
  plan = resolve();
  EXPECT_EQ(plan.errors, (std::vector<std::string>{
                             "selected package/version is not installed: base",
                             "package does not target this game/image: elsewhere",
                             "user requires enabled package base",
                             "user conflicts with rival",
                         }));
  // Without the pinned version the installed 1.0.0 is used, and now the message is about the
  // version, since 1.0.0 does not meet >=2.0.0.
  m.selections["base"].version.clear();
  m.selections["elsewhere"].enabled = false;
  plan = resolve();
  EXPECT_EQ(plan.errors, (std::vector<std::string>{"user requires base >=2.0.0", "user conflicts with rival"}));
}

TEST_F(ModResolve, AnOptionValueWithAControlByteIsInvalid) {
  ModPackage p = legacy_package("opt");
  ModOption o = integer_option("name", 0, 0, "x");
  o.type = ModOptionType::binding;
  p.options.push_back(o);
  add(p);
  // The canonical text is made of lines, so a newline inside a value would read as a second
  // feature line and could make different settings look alike. Such a value is refused before the
  // text is built.
  m.selections["opt"].values["name"] = "x\nfeature:legacy=disabled";
  const ModResolution plan = resolve();
  EXPECT_EQ(plan.errors, std::vector<std::string>{"opt/legacy: invalid value for name"});
  std::string error;
  m.catalog["opt"]["1.0.0"].options[0].default_value = "x";
  // The setter applies the same rule to a tab, so a bad value is stopped when it is entered as
  // well as when the plan is resolved.
  EXPECT_FALSE(m.set_option("opt", "name", "a\tb", &error));
}

TEST_F(ModResolve, FileOverlaysAreVerifiedAndCheckedAgainstWrites) {
  TvTempDir dir;
  mod_test::write_text(dir.path() / "ov" / "payload.bin", "PAYLOAD");
  ModPackage p = legacy_package("ov");
  ModOverlay o;
  o.feature = "legacy";
  o.target = ModPatchTarget::disc_raw;
  // The seven payload bytes cover 0x9318 to 0x931e in the raw disc image.
  o.offset = 0x9318;
  o.file = dir.path() / "ov" / "payload.bin";
  o.sha256 = mod_test::kPayloadSha;
  o.size = 7;
  p.overlays.push_back(o);
  // Writes the same two bytes the overlay puts there, so the overlap is accepted and both lines
  // appear in the text.
  ModPatch w = whole(0x9318, {0, 0}, {'P', 'A'});
  w.target = ModPatchTarget::disc_raw;
  p.patches.push_back(w);
  add(p);
  ModResolution plan = resolve();
  ASSERT_TRUE(plan.ok) << (plan.errors.empty() ? "" : plan.errors[0]);
  EXPECT_EQ(plan.overlays.size(), 1u);
  // No expected digest was given for the bytes being replaced, so its place between the two colons
  // is empty.
  EXPECT_EQ(plan.fingerprint, fingerprint_text("source_disc=" + kDisc +
                                               "\nov@1.0.0\nfeature:legacy=enabled\n"
                                               "disc_raw@9318:0000>5041:ov:legacy\n"
                                               "disc_raw_overlay@9318:" + mod_test::kPayloadSha + "::ov:legacy\n"));
  // The second byte now differs from the payload's 'A', so just 0x9319 collides. A package is
  // checked against its own overlay too, which is why both sides name ov/legacy.
  m.catalog["ov"]["1.0.0"].patches[0].replace = {'P', 'X'};
  plan = resolve();
  EXPECT_EQ(plan.errors, std::vector<std::string>{"ov/legacy collides at disc_raw:0x9319-0x931a with ov/legacy"});
  // Removes the collision so that the payload error stands alone. The new payload has the same
  // seven-byte length, so only the digest can reveal the change.
  m.catalog["ov"]["1.0.0"].patches.clear();
  mod_test::write_text(dir.path() / "ov" / "payload.bin", "PAYLOAX");
  plan = resolve();
  EXPECT_EQ(plan.errors, std::vector<std::string>{"ov/legacy: overlay payload changed after installation"});
}

TEST_F(ModResolve, VerifiedMediaSlicesAndPreviews) {
  TvTempDir dir;
  std::string media;
  for (int i = 0; i < 149; ++i) media += static_cast<char>('a' + i % 26);
  mod_test::write_text(dir.path() / "donor.bin", media);

  ModPackage p;
  p.id = "media";
  p.version = "1.0.0";
  p.targets.push_back({"*", "", ""});
  ModFeature f;
  f.id = "main";
  // The package is added below without its enabled flag, and this default is what makes it active.
  f.default_enabled = true;
  p.features.push_back(f);
  ModResource r;
  r.feature = "main";
  r.id = "donor";
  r.format = "file";
  r.size = 149;
  // The digest of the whole file is declared here, while the overlay further down has its own
  // digest for the slice it uses.
  r.sha256 = fingerprint_text(media);
  p.resources.push_back(r);
  ModOverlay o;
  o.feature = "main";
  o.target = ModPatchTarget::disc_user;
  o.offset = 0x800;
  o.resource = "donor";
  // Takes bytes 100 to 148, the last 49 of the 149, so the slice ends exactly at the end of the
  // file.
  o.resource_offset = 100;
  o.size = 49;
  o.sha256 = fingerprint_text(media.substr(100, 49));
  o.expected_sha256 = std::string(64, 'e');
  p.overlays.push_back(o);
  add(p, false);
  // The user's path to the media is stored in the selection, under the feature that asks for it.
  // It does not appear in the canonical text, so moving the file does not change the fingerprint.
  m.selections["media"].features["main"].resources["donor"] = (dir.path() / "donor.bin").string();

  ModResolution plan = resolve();
  ASSERT_TRUE(plan.ok) << (plan.errors.empty() ? "" : plan.errors[0]);
  ASSERT_EQ(plan.overlays.size(), 1u);
  // The payload holds only the slice, already cut from the media, while the resource keeps all 149
  // bytes.
  EXPECT_EQ(std::string(plan.overlays[0].payload.begin(), plan.overlays[0].payload.end()), media.substr(100));
  ASSERT_EQ(plan.resources.size(), 1u);
  EXPECT_EQ(plan.resources[0].media->size(), 149u);
  EXPECT_EQ(mod_plan_canonical_text(plan, kDisc),
            "source_disc=" + kDisc + "\nmedia@1.0.0\nfeature:main=enabled\ndisc_user_overlay@800:" + o.sha256 + ":" +
                o.expected_sha256 + ":media:main\nresource:media:main:donor=file:149:" + r.sha256 + "\n");

  // Previews of a package with a preparer take no media: no resource, no resource overlay.
  m.catalog["media"]["1.0.0"].prepare = "some.preparer";
  plan = m.resolve("SLUS-00000", "", kDisc, true);
  ASSERT_TRUE(plan.ok);
  EXPECT_TRUE(plan.overlays.empty());
  EXPECT_TRUE(plan.resources.empty());

  // The slice would end at 150, one byte past the media. The preparer is still set, but this is
  // not a preview, so the media is read and the bounds are checked.
  m.catalog["media"]["1.0.0"].overlays[0].size = 50;  // 100 + 50 of 149 bytes
  plan = resolve();
  EXPECT_EQ(plan.errors, std::vector<std::string>{"media/main: overlay resource is unavailable or out of bounds"});
  // Without the overlay the size error below is the only one. The file now has 150 bytes against
  // the declared 149.
  m.catalog["media"]["1.0.0"].overlays.clear();
  mod_test::write_text(dir.path() / "donor.bin", media + "!");
  plan = resolve();
  EXPECT_EQ(plan.errors, std::vector<std::string>{"media/main: donor: donor file size does not match"});
}

TEST_F(ModResolve, DerivedDiscsAndTheirSingleProvider) {
  ModPackage a = legacy_package("a");
  ModDerivedDisc d;
  // Nothing here creates this file and the plan still succeeds, so resolving does not open the
  // patch. The path is left out of the canonical text, which identifies the patch by its digest.
  d.patch = "/x/disc.vcdiff";
  d.patch_sha256 = std::string(64, 'a');
  d.output_size = 123456;
  d.output_sha256 = std::string(64, 'b');
  a.derived_discs.push_back(d);
  add(a);
  ModResolution plan = resolve();
  ASSERT_TRUE(plan.ok) << (plan.errors.empty() ? "" : plan.errors[0]);
  EXPECT_EQ(mod_plan_canonical_text(plan, kDisc), "source_disc=" + kDisc + "\na@1.0.0\nfeature:legacy=enabled\n"
                                                  "derived_disc:vcdiff:" + d.patch_sha256 + ":123456:" +
                                                  d.output_sha256 + ":a\n");
  // An exact copy under another id. Identical writes from two packages are merged, but a second
  // derived disc is refused even when it is the same one, and the message names both providers.
  ModPackage b = a;
  b.id = "b";
  add(b);
  plan = resolve();
  EXPECT_EQ(plan.errors, std::vector<std::string>{"more than one derived-disc provider is active: a, b"});
}

}  // namespace
