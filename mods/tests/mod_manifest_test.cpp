// Manifests the reader accepts: boundaries, defaults and what lands in the records, the golden
// summaries of `modtool check`, and the messages it passes through from the TOML library.
#include <gtest/gtest.h>

#include <clocale>
#include <fstream>
#include <functional>
#include <sstream>

#include "mods/mod_packages.h"
#include "mods/tests/mod_manifest_fixture.h"
#include "testing/child_process.h"
#include "testing/run_command.h"
#include "testing/temp_dir.h"

using namespace TessivaneV4;
using namespace mod_test;

namespace {

// Shared by the two mips_lui_ori_u32 cases. The space between the two groups is part of the test:
// the reader has to take a hex string with whitespace in it and still see eight bytes.
const std::string kLuiOri = "0000083C 00000835";

// Builds one [[patch]] entry owned by feature "main", so the manifest around it must declare that
// feature. The newline after target is added here, but fields has to end with its own, because
// cases append further entries directly behind it. Fields may also open [[patch.fields]]
// sub-tables, which TOML attaches to the latest [[patch]].
std::string patch(const std::string& target, const std::string& fields) {
  return "[[patch]]\nfeature = \"main\"\n" + target + "\n" + fields;
}

// One row of the acceptance table. The name is both the package's folder name and the label in
// failure output, so two rows must not share one.
struct Accepted {
  const char* name;
  std::string manifest;
  std::function<void(const ModPackage&)> check;
};

std::vector<Accepted> accepted() {
  // For rows where being accepted is the whole assertion.
  const auto nothing = [](const ModPackage&) {};
  // Several rows sit exactly on a limit. Eight bytes at disc_user offset 2040 end at 2048, while
  // the raw disc target takes nine there and ends at 2049. Four bytes at 0xFFFFFFFC end at the top
  // of the 32-bit range. An option maximum of 200 plus addend 55 gives 255, the largest u8. With
  // step 3 from 0 the values run 0, 3, 6, 9, so 9 is a legal default though the maximum of 10 is
  // off the grid.
  return {
      {"format_1", fs(1, ""), [](const ModPackage& p) { EXPECT_EQ(p.format_version, 1); }},
      {"format_13", fs(13, ""), [](const ModPackage& p) { EXPECT_EQ(p.format_version, 13); }},
      {"project_page", fs(1, "", "source_url = \"https://example.org\"\n"),
       [](const ModPackage& p) { EXPECT_EQ(p.source_name, "Project page"); }},
      {"lax_optional_keys", fs(1, opt_int("level", "Level", 0, 10, 2, "step = \"two\"\nslider = 1\n"), "prepare = 9\n"),
       [](const ModPackage& p) {
         // Optional keys of the wrong type don't reject the manifest: step = "two" leaves the
         // default of 1 and slider = 1 leaves false. The integer in prepare is tolerated in the
         // same way.
         EXPECT_EQ(p.options[0].step, 1);
         EXPECT_FALSE(p.options[0].slider);
       }},
      {"mode2_limit",
       fs(8, "[[resource]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"R\"\nformat = \"psx-mode2\"\nsize = 1051200000\nsha256 = \"" +
                 kSha + "\"\n"),
       [](const ModPackage& p) { EXPECT_EQ(p.resources[0].size, 1051200000); }},
      {"folder_default", fs(5, "[[resource]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"R\"\nformat = \"folder\"\ndefault = \"a/b\"\n"),
       [](const ModPackage& p) { EXPECT_EQ(p.resources[0].default_path, "a/b"); }},
      {"input_with_prepare",
       fs(9, "[[resource]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"R\"\ninput_only = true\nshared_source = \"disc\"\n",
          "prepare = \"prep\"\n"),
       [](const ModPackage& p) { EXPECT_EQ(p.resources[0].shared_source, "disc"); }},
      {"same_ids_in_two_features",
       fs(5, opt_bool() + "[[feature]]\nid = \"b\"\nname = \"B\"\n[[option]]\nfeature = \"b\"\nid = \"flag\"\nlabel = \"F\"\ntype = \"boolean\"\n" +
                 "[[resource]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"R\"\n[[resource]]\nfeature = \"b\"\nid = \"r\"\nlabel = \"R\"\n"),
       [](const ModPackage& p) {
         // The resource id "r" is declared under both "main" and "b". Both records must survive,
         // since an id repeated in another feature is neither an error nor an overwrite.
         EXPECT_EQ(p.options.size(), 2u);
         EXPECT_EQ(p.resources.size(), 2u);
       }},
      {"integer_step_3_default_9", fs(1, opt_int("level", "Level", 0, 10, 9, "step = 3\n")),
       [](const ModPackage& p) { EXPECT_EQ(p.options[0].default_value, "9"); }},
      {"display_divisor_100", fs(13, opt_int("level", "Level", 0, 10, 2, "slider = true\ndisplay_divisor = 100\n")),
       [](const ModPackage& p) { EXPECT_EQ(p.options[0].display_divisor, 100); }},
      {"boolean_toml_true", fs(1, opt_bool() + "default = true\n"),
       [](const ModPackage& p) { EXPECT_EQ(p.options[0].default_value, "true"); }},
      {"boolean_toml_false", fs(1, opt_bool() + "default = false\n"),
       [](const ModPackage& p) { EXPECT_EQ(p.options[0].default_value, "false"); }},
      {"boolean_other_type", fs(1, opt_bool() + "default = 1\n"),
       [](const ModPackage& p) { EXPECT_EQ(p.options[0].default_value, "false"); }},
      {"disc_user_2040_8", fs(1, patch("target = \"disc_user\"\noffset = 2040", "expected = \"0000000000000000\"\nreplace = \"0101010101010101\"\n")),
       [](const ModPackage& p) { EXPECT_EQ(p.patches[0].target, ModPatchTarget::disc_user); }},
      {"disc_raw_2040_9", fs(1, patch("target = \"disc\"\noffset = 2040", "expected = \"000000000000000000\"\nreplace = \"010101010101010101\"\n")),
       [](const ModPackage& p) { EXPECT_EQ(p.patches[0].target, ModPatchTarget::disc_raw); }},
      {"main_exe_top", fs(1, patch("target = \"main_exe\"\naddress = 0xFFFFFFFC", "expected = \"00000000\"\nreplace = \"01010101\"\n")),
       [](const ModPackage& p) { EXPECT_EQ(p.patches[0].offset, 0xFFFFFFFCll); }},
      {"u8_addend_55", fs(2, opt_int("level", "Level", 0, 200, 0) + patch("target = \"main_exe\"\naddress = 0", "expected = \"00\"\nreplace_from = { option = \"level\", encoding = \"u8\", addend = 55 }\n")),
       [](const ModPackage& p) { EXPECT_EQ(p.patches[0].replace_from_addend, 55); }},
      {"mips_pair", fs(3, opt_int() + patch("target = \"main_exe\"\naddress = 0x80010000", "expected = \"" + kLuiOri + "\"\nreplace_from = { option = \"level\", encoding = \"mips_lui_ori_u32\" }\n")),
       [](const ModPackage& p) { EXPECT_EQ(p.patches[0].replace_from_encoding, ModValueEncoding::mips_lui_ori_u32); }},
      {"sparse_mips_and_byte_2", fs(4, opt_int() + patch("target = \"main_exe\"\naddress = 0x80010000",
                                                            "expected = \"" + kLuiOri + "\"\n[[patch.fields]]\noption = \"level\"\nencoding = \"mips_lui_ori_u32\"\n[[patch.fields]]\noffset = 2\nreplace = \"01\"\n")),
       [](const ModPackage& p) { EXPECT_EQ(p.patches[0].fields.size(), 2u); }},
      {"when_integer_ge", fs(4, opt_int("level", "Level", 0, 10, 2, "step = 2\n") + patch("target = \"main_exe\"\naddress = 0", "expected = \"00\"\nreplace = \"01\"\nwhen_integer = { option = \"level\", op = \"ge\", value = 5 }\n")),
       [](const ModPackage& p) {
         // The threshold 5 is not a value the option can take, as step 2 from 0 gives 4 and then
         // 6. A predicate value need not lie on the option's step grid.
         EXPECT_TRUE(p.patches[0].has_when_integer);
         EXPECT_EQ(p.patches[0].when_integer_op, ModIntegerPredicateOp::ge);
       }},
      {"patch_orders", fs(1, patch("target = \"main_exe\"\naddress = 0", "expected = \"00\"\nreplace = \"01\"\n") +
                                 patch("target = \"main_exe\"\naddress = 4", "expected = \"00\"\nreplace = \"01\"\norder = 1\n") +
                                 patch("target = \"main_exe\"\naddress = 8", "expected = \"00\"\nreplace = \"01\"\norder = 1\n") +
                                 patch("target = \"main_exe\"\naddress = 12", "expected = \"00\"\nreplace = \"01\"\n")),
       [](const ModPackage& p) {
         // Fatal, so the indexing below can't run past a short vector.
         ASSERT_EQ(p.patches.size(), 4u);
         // A patch without an order key gets its index in the manifest. The first is therefore 0
         // and the last 3, not 2 as counting on from the previous order would give. The explicit 1
         // may occur twice and stays as written.
         EXPECT_EQ(p.patches[0].order, 0);
         EXPECT_EQ(p.patches[1].order, 1);
         EXPECT_EQ(p.patches[2].order, 1);
         EXPECT_EQ(p.patches[3].order, 3);
       }},
      {"condition_repeated", fs(1, opt_choice() + patch("target = \"main_exe\"\naddress = 0", "expected = \"00\"\nreplace = \"01\"\nwhen_option = \"mode\"\nwhen_value = \"fast\"\nwhen = { mode = \"fast\" }\n")),
       [](const ModPackage& p) {
         // The manifest states mode = "fast" twice, once through when_option and when_value and
         // once in the when table. The two collapse into a single condition, and the older pair of
         // fields stays filled in.
         EXPECT_EQ(p.patches[0].conditions.size(), 1u);
         EXPECT_EQ(p.patches[0].when_option, "mode");
         EXPECT_EQ(p.patches[0].when_value, "fast");
       }},
      {"overlay_size_from_file", fs(1, "[[overlay]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = 0\nfile = \"payload.bin\"\nsha256 = \"" + kPayloadSha + "\"\n"),
       [](const ModPackage& p) {
         // The manifest gives no size, so 7 is measured from payload.bin. Changing that payload
         // means changing this number and kPayloadSha together.
         EXPECT_EQ(p.overlays[0].size, 7);
         EXPECT_EQ(p.overlays[0].file.filename(), "payload.bin");
       }},
      {"targets_without_digest_and_no_overlay", head(1) + target(false) + "[[feature]]\nid = \"main\"\nname = \"Main\"\n", nothing},
      {"host_only_with_file", fs(11, "[[plugin]]\nfeature = \"main\"\nid = \"psx.h\"\nnetplay = \"host_only\"\n[[resource]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"R\"\n" + opt_bool()),
       [](const ModPackage& p) { EXPECT_TRUE(p.features[0].host_only); }},
      {"legacy_feature", legacy(1, "[[option]]\nid = \"flag\"\nlabel = \"Flag\"\ntype = \"boolean\"\n", "author = \"A\"\n"),
       [](const ModPackage& p) {
         // With no feature key on the option, the reader makes up a single feature to own it. That
         // feature takes its author from the package-level key, and the option is assigned to its
         // id.
         ASSERT_EQ(p.features.size(), 1u);
         EXPECT_EQ(p.features[0].id, "legacy");
         EXPECT_EQ(p.features[0].name, "Test");
         EXPECT_EQ(p.features[0].author, "A");
         EXPECT_TRUE(p.features[0].legacy);
         EXPECT_EQ(p.options[0].feature, "legacy");
       }},
  };
}

TEST(ModManifestReader, AcceptsTheBoundaries) {
  TvTempDir dir("mod_accepted");
  for (const Accepted& a : accepted()) {
    const auto manifest = write_package(dir.path() / a.name, a.manifest);
    // Fresh for each row, so no check can pass on records left by the row before.
    ModPackage package;
    std::string error;
    // Fatal: the first rejected manifest ends the test and the later rows don't run.
    ASSERT_TRUE(ModPackageManager::read_manifest(manifest, package, &error)) << a.name << ": " << error;
    EXPECT_EQ(package.path, manifest.parent_path()) << a.name;
    // The check lambdas don't know which row they belong to; the trace adds the name to their
    // failures.
    SCOPED_TRACE(a.name);
    // A fatal assertion inside the lambda returns only from the lambda, so the loop still goes on
    // to the next row.
    a.check(package);
  }
}

TEST(ModManifestReader, GoldenSummaries) {
  for (const char* name : {"full_package", "legacy_package"}) {
    const std::string folder = std::string(MOD_TEST_DATA) + "/" + name;
    // Runs the built tool rather than calling the reader. MODTOOL_BIN has to expand to a string
    // literal, because it is joined to " check " by literal concatenation.
    const TvCommandResult run = tv_run_command(MODTOOL_BIN " check " + folder);
    EXPECT_EQ(run.status, 0) << name << run.out;
    // Compared byte for byte with a file beside the package folder, such as full_package.summary,
    // so any change to the output format needs both goldens updated.
    EXPECT_EQ(run.out, slurp(folder + ".summary")) << name;
  }
}

TEST(ModManifestReader, PassesTheTomlLibraryMessagesThrough) {
  TvTempDir dir("mod_toml_messages");
  const struct {
    const char* name;
    std::string manifest;
    // Only a fragment is matched, which leaves the rest of the library's wording free to change.
    const char* contains;
  } cases[] = {
      {"sha_without_size", fs(8, "[[resource]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"R\"\nsha256 = \"" + kSha + "\"\n"), "\"size\""},
      {"missing_id", "format_version = 1\nversion = \"1.0.0\"\nname = \"x\"\n", "\"id\""},
      {"wrong_type", fs(1, "", "author = 5\n"), "author"},
      {"entry_not_table", fs(1, "", "target = [1]\n").replace(0, 0, ""), "table"},
      {"syntax", "format_version = \n", "format_version"},
  };
  for (const auto& c : cases) {
    std::string manifest = c.manifest;
    // This row uses head() alone, so target = [1] is tested without the body that fs() adds.
    if (std::string(c.name) == "entry_not_table") manifest = head(1, "target = [1]\n");
    const auto path = write_package(dir.path() / c.name, manifest);
    ModPackage package;
    std::string error;
    EXPECT_FALSE(ModPackageManager::read_manifest(path, package, &error)) << c.name;
    // rfind with position 0 can match only at the start, which makes this a prefix test: each
    // message opens with the manifest's path.
    EXPECT_EQ(error.rfind(path.string() + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(c.contains), std::string::npos) << c.name << ": " << error;
  }
  ModPackage package;
  std::string error;
  EXPECT_FALSE(ModPackageManager::read_manifest(dir.path() / "nowhere" / "manifest.toml", package, &error));
  // Here the whole text is fixed. The path appears twice, once as the common prefix and once
  // inside the "cannot open" message itself.
  EXPECT_EQ(error, (dir.path() / "nowhere" / "manifest.toml").string() + ": cannot open " +
                       (dir.path() / "nowhere" / "manifest.toml").string());
}

TEST(ModPackageRecord, DefaultsAndDeepCopies) {
  const ModPackage empty;
  EXPECT_EQ(empty.resolver, "declarative");
  EXPECT_EQ(empty.save_compatibility, "shared");
  EXPECT_EQ(empty.channel, ModChannel::stable);
  EXPECT_EQ(empty.origin, ModPackageOrigin::installed);
  EXPECT_TRUE(empty.features.empty() && empty.options.empty() && empty.patches.empty() && empty.targets.empty());
  // The same default that the lax_optional_keys row falls back to.
  EXPECT_EQ(ModOption{}.step, 1);
  EXPECT_EQ(ModOption{}.group, "General");
  EXPECT_EQ(ModRequirement{}.version, "*");
  EXPECT_TRUE(ModOverlay{}.when_feature_enabled);

  ModPackage package;
  std::string error;
  ASSERT_TRUE(ModPackageManager::read_manifest(std::string(MOD_TEST_DATA) + "/full_package/manifest.toml", package, &error))
      << error;
  ModPackage copy = package;
  // The three edits reach a nested byte vector, a string and a map. If a copy shared storage at
  // any of these levels, the original would change too.
  copy.patches[0].expected[0] = 0x99;
  copy.overlays[0].sha256 = "changed";
  copy.resources[0].conditions["x"] = "y";
  // Relies on full_package: its first patch must expect 0x00 first, and its first resource must
  // have no conditions.
  EXPECT_EQ(package.patches[0].expected[0], 0x00);
  EXPECT_NE(package.overlays[0].sha256, "changed");
  EXPECT_TRUE(package.resources[0].conditions.empty());
}

// A locale that writes decimals with a comma, the rest copied from POSIX.
const char kCommaLocale[] = R"(comment_char %
escape_char /
LC_CTYPE
copy "POSIX"
END LC_CTYPE
LC_COLLATE
copy "POSIX"
END LC_COLLATE
LC_NUMERIC
decimal_point "<U002C>"
thousands_sep ""
grouping -1
END LC_NUMERIC
LC_MONETARY
copy "POSIX"
END LC_MONETARY
LC_TIME
copy "POSIX"
END LC_TIME
LC_MESSAGES
copy "POSIX"
END LC_MESSAGES
)";

// Decimal values are manifest data: a process running under a comma-decimal locale reads them as
// the C locale does. The locale is compiled here when the system can; otherwise the case is skipped.
TEST(ModManifestReader, DecimalValuesIgnoreTheProcessLocale) {
  // Must outlive the child process, which loads the compiled locale from this directory through
  // LOCPATH.
  TvTempDir locales("mod_locale");
  write_text(locales.path() / "comma.def", kCommaLocale);
  // -c: the categories left out only warn.
  tv_run_command("localedef -c -i " + locales.file("comma.def") + " -f ANSI_X3.4-1968 " + locales.file("comma"));
  // The command's status is not consulted; the presence of the compiled LC_NUMERIC file decides
  // whether the case can run.
  if (!std::filesystem::exists(locales.path() / "comma" / "LC_NUMERIC"))
    GTEST_SKIP() << "no comma-decimal locale can be made here";
  TvTempDir dir("mod_locale_pkg");
  const auto manifest = write_package(
      dir.path() / "p",
      fs(1, "[[option]]\nfeature = \"main\"\nid = \"d\"\nlabel = \"D\"\ntype = \"decimal\"\nmin = 0\nmax = 2\ndefault = \"1.5\"\n"));
  // setlocale changes the whole process, so it happens in a child and the other tests keep their
  // locale. The distinct exit codes 3 to 6 tell which step failed.
  const TvChildResult child = tv_run_in_child({{{"LOCPATH", locales.str()}}, {}}, [&] {
    if (!std::setlocale(LC_ALL, "comma")) return 3;
    // Under a point-decimal locale strtod stops at the comma and returns 1. Without this guard the
    // case could pass without testing anything.
    if (std::strtod("1,5", nullptr) != 1.5) return 4;  // the locale really reads commas
    ModPackage package;
    std::string error;
    if (!ModPackageManager::read_manifest(manifest, package, &error)) return 5;
    ModOption o = package.options[0];
    // Both directions matter: 1.25 lies within 0 to 2 and must be valid, while "1,5" must be
    // refused even though strtod in this process has just read it as 1.5.
    return valid_option_value(o, "1.25") && !valid_option_value(o, "1,5") ? 0 : 6;
  });
  // The exit code means something only if the child ended by exiting, so this is checked first and
  // is fatal.
  ASSERT_TRUE(child.exited) << child.err;
  EXPECT_EQ(child.exit_code, 0) << child.err;
}

}  // namespace
