// Every refusal of the manifest reader, one manifest per message: read_manifest answers
// "<path>: <message>", and `modtool check` prints exactly that line and exits 1.
#include <gtest/gtest.h>

#include <vector>

#include "mods/mod_packages.h"
#include "mods/tests/mod_manifest_fixture.h"
#include "testing/run_command.h"
#include "testing/temp_dir.h"

using namespace TessivaneV4;
using namespace mod_test;

namespace {

// Builds one broken manifest per case, writes each into its own package folder, and checks that
// both the reader and the command line tool refuse it with the exact expected text. The small
// string helpers below supply table heads that are already filled in, so a case spells out little
// more than the fault it is about. refusals() joins them into the case table, the suite setup
// turns that table into folders, and expected() turns a case back into the full error line. Both
// tests rebuild the same table and rely on the folders written before them, so a case's name has
// to lead to the same folder at each step.
struct Refusal {
  // Used as the folder name under the temporary directory and as the label on a failed check. It
  // has to be unique, because a second case with the same name would overwrite the first one's
  // manifest.toml and leave the first expecting the wrong message. It points at a string literal,
  // so copying a Refusal is harmless.
  const char* name;
  // The complete TOML text, written unchanged to manifest.toml. The reader is expected to stop at
  // one message, so any second fault in the text must come later in its checks, unless the case is
  // there to pin that order.
  std::string manifest;
  // Holds only the part after the path; expected() puts the manifest path and ": " in front. The
  // placeholder is needed because the temporary folder is not known until the suite runs, as in
  // overlay_missing_file, whose message names absent.bin by its full path.
  std::string message;  // "{dir}" stands for the package folder
};

// A second feature for cases that need one besides "main". It opens a new table, so key lines
// placed after it would belong to "b" and no longer to "main". In requires_unknown_option the
// option flag belongs to "main" while the constraint names "b", which is why the option counts as
// unknown.
const std::string kF2 = "[[feature]]\nid = \"b\"\nname = \"B\"\n";
// Bytes are in little-endian memory order: 00 00 08 3C is the word 0x3C080000 and 00 00 08 35 is
// 0x35080000, both with a zero immediate. The ori reads and writes the register that lui loads,
// which makes the pair linked. The case mips_register_pair changes 08 to 09 in the second word, so
// the ori writes $t1 instead and the link is broken.
const std::string kLuiOri = "0000083C 00000835";  // lui $t0 / ori $t0, $t0
// Opens a [[patch]] owned by "main". The second argument carries both the target line and its
// position line, since main_exe cases use address and disc cases use offset. The default address
// is a multiple of four, so MIPS cases fail on alignment only when they ask for it, as
// mips_unaligned does with 0x80010002.
std::string patch(const std::string& fields, const char* target = "target = \"main_exe\"\naddress = 0x80010000") {
  // The newline after target is added here, so callers leave it off there but must end their own
  // fields with one. Any [[patch.fields]] tables have to come last in fields, because key lines
  // after such a header belong to the sub-table and not to the patch. The std::string conversion
  // is required, as two C strings cannot be joined with +.
  return "[[patch]]\nfeature = \"main\"\n" + std::string(target) + "\n" + fields;
}
// Opens an [[overlay]] owned by "main" with a valid target and offset, leaving the payload source
// and digests to the caller. Cases about the feature, target or offset write the table by hand,
// because TOML forbids giving a key twice and these lines could not be overridden through fields.
std::string overlay(const std::string& fields) {
  // The header and the fixed keys come first so that an inline when_feature table or a resource
  // key passed in fields still lands in this overlay.
  return "[[overlay]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = 16\n" + fields;
}
// A payload source that matches the payload.bin in each fixture folder. With it in place, a case
// such as gate_when_feature or overlay_offset cannot be refused for a missing file or a wrong
// checksum instead of its own fault. overlay_checksum deliberately pairs the same file with kSha
// to get the mismatch.
const std::string kFileOverlay = "file = \"payload.bin\"\nsha256 = \"" + kPayloadSha + "\"\n";
// A resource that declares both size and digest, for cases that need verified media. Its 100 bytes
// set the limit for slices: overlay_slice asks for 10 bytes from offset 91, which would end at
// 101. No file of that size is written, so these cases depend on the declaration alone.
const std::string kVerified = "[[resource]]\nfeature = \"main\"\nid = \"rom\"\nlabel = \"ROM\"\nsize = 100\nsha256 = \"" + kSha + "\"\n";
// Unlike kVerified, this gives neither size nor digest, so the resource stays unverified unless
// fields adds them. overlay_resource_unverified relies on that, and resource_duplicate simply uses
// it twice to repeat the id "res".
std::string resource(const std::string& fields) {
  // Feature, id and label are fixed here, so cases that test one of those three write their own
  // [[resource]] table rather than repeat a key.
  return "[[resource]]\nfeature = \"main\"\nid = \"res\"\nlabel = \"Res\"\n" + fields;
}
// The kind is left to the caller because each kind takes different keys. Options named in fields
// have to be declared in the same manifest text, which is why callers put opt_int, opt_bool or
// opt_choice in front of it.
std::string constraint(const std::string& fields) { return "[[constraint]]\nfeature = \"main\"\n" + fields; }
// Leaves package and requires_feature to the caller. requirement_own passes "test.pkg", the id
// that head() writes, which makes the package require itself.
std::string requirement(const std::string& fields) { return "[[requirement]]\nfeature = \"main\"\n" + fields; }
// Even with empty fields this forms a table with an owner and an id, which is all gate_plugin
// needs at format 4. The host-only cases join it with a patch, a plugin or a folder resource that
// is also owned by "main", since the rule applies within one feature.
std::string plugin(const std::string& fields) { return "[[plugin]]\nfeature = \"main\"\nid = \"psx.test\"\n" + fields; }
// For legacy manifests, which have no [[feature]]; derived_feature_style puts it into an fs()
// manifest on purpose to be refused. The caller supplies the patch path, and the kind where it
// matters.
std::string derived(const std::string& fields) {
  // Both digests have the right form, 64 lowercase hex digits, and the size is positive, so a case
  // reaches its own check on path or kind. derived_sha and derived_output_size need other values
  // for these keys and therefore write out the whole table.
  return "[[derived_disc]]\npatch_sha256 = \"" + kSha + "\"\noutput_size = 10\noutput_sha256 = \"" + kSha + "\"\n" + fields;
}
// Takes an inline table with its braces and ends the line, so the result can directly follow an
// expected line inside patch(). It is a key of the patch itself and must stand before any
// sub-table.
std::string rf(const std::string& table) { return "replace_from = " + table + "\n"; }

// Returns a new vector on each call, with the same cases in the same order, because it depends
// only on constants. Setup and both tests call it separately, so nothing that varies between calls
// may be added, or the folders on disk would stop matching the expectations. To add a case, pick a
// new name, keep the rest of the manifest valid up to the check in question, and copy the message
// exactly.
std::vector<Refusal> refusals() {
  // Two integer options with range 0 to 10 and defaults 2 for level and 5 for count. Listed as
  // level, count they satisfy a nondecreasing constraint, since 2 is not above 5. Swapping the
  // list in constraint_defaults demands 5 <= 2, and asking for nonincreasing in the original order
  // demands 2 >= 5, so both are refused for their defaults.
  const std::string ints = opt_int() + opt_int("count", "Count", 0, 10, 5);
  // Gate cases use the format just below the one required, such as replace_from in format 1. Limit
  // cases sit one step past the edge: level 0 to 200 with addend 56 reaches 256, too much for a
  // u8, and a u16le at offset 3 needs five bytes where four are guarded. 4294967297 would become 1
  // if cut to 32 bits, so it must be refused before narrowing. Some cases carry two faults to fix
  // which is reported first: channel_before_format_version expects the channel message despite
  // format 99, and requirement_unknown_field names extra although zeta is written first.
  return {
      // Format gates.
      {"gate_replace_from", fs(1, opt_int() + patch("expected = \"00\"\n" + rf("{ option = \"level\", encoding = \"u8\" }"))),
       "replace_from requires format_version 2"},
      {"gate_constraint", fs(2, ints + constraint("kind = \"ordered_integer\"\ndirection = \"nondecreasing\"\noptions = [\"level\", \"count\"]\n")),
       "constraints require format_version 3"},
      {"gate_mips", fs(2, opt_int() + patch("expected = \"" + kLuiOri + "\"\n" + rf("{ option = \"level\", encoding = \"mips_lui_ori_u32\" }"))),
       "typed MIPS encodings and omit_when_default require format_version 3"},
      {"gate_omit", fs(2, opt_int() + patch("expected = \"00\"\n" + rf("{ option = \"level\", encoding = \"u8\", omit_when_default = true }"))),
       "typed MIPS encodings and omit_when_default require format_version 3"},
      {"gate_requires_feature", fs(3, kF2 + constraint("kind = \"requires_feature\"\nrequires_feature = \"b\"\n")),
       "requires_feature constraints require format_version 4"},
      {"gate_fields", fs(3, patch("expected = \"00\"\n[[patch.fields]]\nreplace = \"01\"\n")),
       "sparse patch fields require format_version 4"},
      {"gate_when_integer", fs(3, opt_int() + patch("expected = \"00\"\nreplace = \"01\"\nwhen_integer = { option = \"level\", op = \"eq\", value = 2 }\n")),
       "when_integer requires format_version 4"},
      {"gate_when_feature", fs(3, overlay(kFileOverlay + "when_feature = { package = \"a\", feature = \"b\", enabled = true }\n")),
       "overlay when_feature requires format_version 4"},
      {"gate_resource", fs(4, "", "resource = []\n"), "resources require format_version 5"},
      {"gate_plugin", fs(4, plugin("")), "plugins require format_version 5"},
      {"gate_feature_channel", fs(5, "[[feature]]\nid = \"b\"\nname = \"B\"\nchannel = \"stable\"\n"),
       "per-feature channel requires format_version 6"},
      {"gate_requirement", fs(6, requirement("package = \"other\"\nrequires_feature = \"x\"\n")),
       "requirements require format_version 7"},
      {"gate_verified", fs(7, kVerified), "verified media requires format_version 8"},
      {"gate_prepare", fs(8, "", "prepare = \"prep\"\n"),
       "media preparation requires format_version 9 and a valid provider id"},
      {"prepare_bad_id", fs(9, "", "prepare = \"Prep\"\n"),
       "media preparation requires format_version 9 and a valid provider id"},
      {"gate_source_binding", fs(8, resource("hidden = true\n")), "source bindings require format_version 9"},
      {"gate_conditional_resource", fs(9, opt_bool() + resource("when_option = \"flag\"\nwhen_value = \"true\"\n")),
       "conditional resources require format_version 10"},
      {"gate_resource_overlay", fs(9, kVerified + overlay("resource = \"rom\"\nsize = 10\nsha256 = \"" + kSha + "\"\nexpected_sha256 = \"" + kSha + "\"\n")),
       "resource overlays require format_version 10"},
      {"gate_disables", fs(10, "", "disables = []\n"), "disables requires format_version 11"},
      {"gate_vsync", fs(10, "[[feature]]\nid = \"b\"\nname = \"B\"\nvsync = \"off\"\n"), "feature vsync requires format_version 11"},
      {"gate_distinct", fs(10, opt_choice() + opt_choice("speed", "slow") + constraint("kind = \"distinct_values\"\noptions = [\"mode\", \"speed\"]\n")),
       "distinct_values requires format_version 11"},
      {"gate_host_only", fs(10, plugin("netplay = \"host_only\"\n")), "plugin netplay = \"host_only\" requires format_version 11"},
      {"gate_slider", fs(11, opt_int("level", "Level", 0, 10, 2, "slider = true\n")), "binding/slider options require format_version 12"},
      {"gate_display_divisor", fs(12, opt_int("level", "Level", 0, 10, 2, "slider = true\ndisplay_divisor = 1\n")),
       "display_divisor requires a format-13 integer slider"},
      // Header.
      {"format_version_0", fs(0, ""), "unsupported format_version"},
      {"format_version_14", fs(14, ""), "unsupported format_version"},
      {"format_version_2_pow_32_plus_1", fs(1, "").replace(0, 18, "format_version = 4294967297"), "unsupported format_version"},
      {"package_id", "format_version = 1\nid = \"Bad\"\nversion = \"1.0.0\"\nname = \"T\"\n" + target(), "invalid package id"},
      {"package_version", "format_version = 1\nid = \"t\"\nversion = \"1.0\"\nname = \"T\"\n" + target(), "invalid semantic version"},
      {"package_name", "format_version = 1\nid = \"t\"\nversion = \"1.0.0\"\nname = \"\"\n" + target(), "package name is empty"},
      {"resolver", fs(1, "", "resolver = \"custom\"\n"), "resolver must be declarative or builtin:<id>"},
      {"save_compatibility", fs(1, "", "save_compatibility = \"private\"\n"), "save_compatibility must be shared or isolated"},
      {"no_target_before_features", head(1) + "[[feature]]\nid = \"Bad\"\nname = \"\"\n", "package has no [[target]] entries"},
      {"author_link_duplicate", fs(1, "", "[[author_link]]\nname = \"a\"\nurl = \"https://a\"\n[[author_link]]\nname = \"a\"\nurl = \"https://b\"\n"),
       "empty or duplicate author link name"},
      {"author_link_empty_name_bad_url", fs(1, "", "[[author_link]]\nname = \"\"\nurl = \"ftp://a\"\n"), "empty or duplicate author link name"},
      {"author_link_url", fs(1, "", "[[author_link]]\nname = \"a\"\nurl = \"HTTPS://a\"\n"), "author link URL must use http or https"},
      {"source_url", fs(1, "", "source_url = \"ftp://example.org\"\n"), "source URL must use http or https"},
      {"channel", fs(1, "", "channel = \"Stable\"\n"), "channel must be stable, experimental or developer"},
      {"channel_before_format_version", fs(99, "", "channel = \"beta\"\n"), "channel must be stable, experimental or developer"},
      {"target_game_id", head(1) + "[[target]]\ngame_id = \"\"\n", "target game_id is empty"},
      {"dependency_id", fs(1, "", "[[dependency]]\nid = \"Bad\"\n"), "invalid dependency id"},
      {"conflict_id", fs(1, "", "conflicts = [\"ok\", \"a/b\"]\n"), "invalid conflict id"},
      {"disables_self", fs(11, "", "disables = [\"test.pkg\"]\n"), "invalid disabled package id"},
      // Features and options.
      {"feature_empty_array", head(1, "feature = []\n") + target(), "package has no [[feature]] entries"},
      {"feature_vsync_on", fs(11, "[[feature]]\nid = \"b\"\nname = \"B\"\nvsync = \"on\"\n"), "feature vsync must be \"off\""},
      {"feature_channel_word", fs(6, "[[feature]]\nid = \"b\"\nname = \"B\"\nchannel = \"beta\"\n"),
       "channel must be stable, experimental or developer"},
      {"feature_duplicate", fs(1, "[[feature]]\nid = \"main\"\nname = \"Again\"\n"), "invalid or duplicate feature id"},
      {"feature_name", fs(1, "[[feature]]\nid = \"b\"\nname = \"\"\n"), "feature name is empty"},
      {"option_display_context", fs(1, opt_bool() + "display_context = \"always\"\n"),
       "option display_context must be any, offline or online"},
      {"option_display_divisor_50", fs(13, opt_int("level", "Level", 0, 10, 2, "slider = true\ndisplay_divisor = 50\n")),
       "display_divisor must be a power of ten from 1 to 1000000"},
      {"option_display_divisor_not_slider", fs(13, opt_int("level", "Level", 0, 10, 2, "display_divisor = 10\n")),
       "display_divisor requires a format-13 integer slider"},
      {"option_slider_choice", fs(12, opt_choice("mode", "fast", "slider = true\n")), "slider requires an integer option"},
      {"option_allow_wheel_integer", fs(12, opt_int("level", "Level", 0, 10, 2, "allow_wheel = true\n")),
       "allow_wheel requires a binding option"},
      {"option_unknown_feature", fs(1, "[[option]]\nfeature = \"nope\"\nid = \"x\"\nlabel = \"X\"\ntype = \"boolean\"\n"),
       "option references unknown feature"},
      {"option_duplicate", fs(1, opt_bool() + opt_bool()), "invalid or duplicate option id"},
      {"option_bad_id", fs(1, opt_bool("X")), "invalid or duplicate option id"},
      {"option_boolean_default", fs(1, opt_bool() + "default = \"yes\"\n"), "boolean default must be true or false"},
      {"option_choice_default", fs(1, opt_choice("mode", "medium")), "choice default is not declared"},
      {"option_integer_step", fs(1, opt_int("level", "Level", 0, 10, 10, "step = 3\n")), "invalid integer bounds/default"},
      {"option_integer_step_0", fs(1, opt_int("level", "Level", 0, 10, 0, "step = 0\n")), "invalid integer bounds/default"},
      {"option_integer_bounds", fs(1, opt_int("level", "Level", 5, 4, 5)), "invalid integer bounds/default"},
      {"option_decimal", fs(1, "[[option]]\nfeature = \"main\"\nid = \"d\"\nlabel = \"D\"\ntype = \"decimal\"\nmin = 0\nmax = 2\ndefault = \"2.0001\"\n"),
       "invalid decimal bounds/default"},
      {"option_binding", fs(12, "[[option]]\nfeature = \"main\"\nid = \"k\"\nlabel = \"K\"\ntype = \"binding\"\ndefault = \"key:0\"\n"),
       "invalid input binding default"},
      {"option_type", fs(1, "[[option]]\nfeature = \"main\"\nid = \"t\"\nlabel = \"T\"\ntype = \"text\"\n"), "unknown option type"},
      {"option_disabled_by_self", fs(1, opt_bool() + "disabled_by = \"flag\"\n"), "option disabled_by references itself"},
      {"option_disabled_by_integer", fs(1, opt_int() + opt_bool() + "disabled_by = \"level\"\n"),
       "option disabled_by must name a boolean option in the same feature"},
      // Resources.
      {"resource_directory_size", fs(8, resource("format = \"directory\"\nsize = 1\nsha256 = \"" + kSha + "\"\n")),
       "invalid verified media identity or format"},
      {"resource_mode2_size", fs(8, resource("format = \"psx-mode2\"\nsize = 1051200001\nsha256 = \"" + kSha + "\"\n")),
       "invalid verified media identity or format"},
      {"resource_disc_size", fs(8, resource("format = \"psx-disc\"\nsize = 536870913\nsha256 = \"" + kSha + "\"\n")),
       "invalid verified media identity or format"},
      {"resource_default_climbs", fs(5, resource("default = \"a/../../x\"\n")), "resource default must be a safe package-relative file or folder"},
      {"resource_default_bad_format", fs(5, resource("format = \"archive\"\ndefault = \"x\"\n")),
       "resource default must be a safe package-relative file or folder"},
      {"resource_shared_source", fs(9, resource("shared_source = \"disc\"\n")), "shared_source requires an input resource and valid id"},
      {"resource_shared_source_v8", fs(8, resource("shared_source = \"disc\"\n")), "source bindings require format_version 9"},
      {"resource_input_without_prepare", fs(9, resource("input_only = true\n")), "source inputs require a trusted preparer"},
      {"resource_unknown_feature", fs(5, "[[resource]]\nfeature = \"nope\"\nid = \"r\"\nlabel = \"R\"\n"), "resource references unknown feature"},
      {"resource_duplicate", fs(5, resource("") + resource("")), "invalid or duplicate resource id"},
      {"resource_label", fs(5, "[[resource]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"\"\n"), "resource label is empty"},
      {"resource_format", fs(5, resource("format = \"archive\"\n")), "unsupported resource format"},
      // Constraints.
      {"constraint_feature", fs(3, "[[constraint]]\nfeature = \"nope\"\nkind = \"weird\"\n"), "constraint references unknown feature"},
      {"constraint_direction", fs(3, ints + constraint("kind = \"ordered_integer\"\ndirection = \"up\"\noptions = [\"level\", \"count\"]\n")),
       "ordered_integer direction must be nondecreasing or nonincreasing"},
      {"constraint_one_option", fs(3, ints + constraint("kind = \"ordered_integer\"\ndirection = \"nondecreasing\"\noptions = [\"level\"]\n")),
       "ordered_integer requires at least two options"},
      {"constraint_not_integer", fs(3, opt_int() + opt_bool() + constraint("kind = \"ordered_integer\"\ndirection = \"nondecreasing\"\noptions = [\"level\", \"flag\"]\n")),
       "ordered_integer must reference same-feature integer options"},
      {"constraint_duplicate", fs(3, ints + constraint("kind = \"ordered_integer\"\ndirection = \"nondecreasing\"\noptions = [\"level\", \"level\"]\n")),
       "ordered_integer contains a duplicate option"},
      {"constraint_defaults", fs(3, ints + constraint("kind = \"ordered_integer\"\ndirection = \"nondecreasing\"\noptions = [\"count\", \"level\"]\n")),
       "constraint defaults are invalid: Count must be less than or equal to Level"},
      {"constraint_defaults_nonincreasing", fs(3, ints + constraint("kind = \"ordered_integer\"\ndirection = \"nonincreasing\"\noptions = [\"level\", \"count\"]\n")),
       "constraint defaults are invalid: Level must be greater than or equal to Count"},
      {"distinct_one", fs(11, opt_choice() + constraint("kind = \"distinct_values\"\noptions = [\"mode\"]\n")),
       "distinct_values requires at least two options"},
      {"distinct_repeat", fs(11, opt_choice() + constraint("kind = \"distinct_values\"\noptions = [\"mode\", \"mode\"]\n")),
       "distinct_values must reference distinct same-feature choice options"},
      {"distinct_defaults", fs(11, opt_choice() + opt_choice("speed", "fast") + constraint("kind = \"distinct_values\"\noptions = [\"mode\", \"speed\"]\n")),
       "distinct_values defaults must be unique"},
      {"requires_unknown_feature", fs(4, constraint("kind = \"requires_feature\"\nrequires_feature = \"nope\"\n")),
       "requires_feature references unknown feature"},
      {"requires_option_alone", fs(4, kF2 + constraint("kind = \"requires_feature\"\nrequires_feature = \"b\"\nrequires_option = \"x\"\n")),
       "requires_feature option constraint requires both requires_option and requires_value"},
      {"requires_unknown_option", fs(4, kF2 + opt_bool() + constraint("kind = \"requires_feature\"\nrequires_feature = \"b\"\nrequires_option = \"flag\"\nrequires_value = \"true\"\n")),
       "requires_feature references unknown option"},
      {"requires_invalid_value", fs(4, kF2 + opt_bool() + constraint("kind = \"requires_feature\"\nrequires_feature = \"main\"\nrequires_option = \"flag\"\nrequires_value = \"TRUE\"\n")),
       "requires_feature references invalid option value"},
      {"constraint_kind", fs(3, constraint("kind = \"weird\"\n")), "unknown constraint kind"},
      // Requirements.
      {"requirement_legacy", legacy(1, "[[requirement]]\nfeature = \"legacy\"\npackage = \"o\"\nrequires_feature = \"x\"\n"),
       "requirements require explicit [[feature]] ownership"},
      {"requirement_unknown_field", fs(7, requirement("package = \"o\"\nrequires_feature = \"x\"\nzeta = 1\nextra = 2\n")),
       "requirement has unknown field: extra"},
      {"requirement_feature", fs(7, "[[requirement]]\nfeature = \"nope\"\npackage = \"o\"\nrequires_feature = \"x\"\n"),
       "requirement references unknown feature"},
      {"requirement_id", fs(7, requirement("package = \"O\"\nrequires_feature = \"x\"\n")), "requirement references an invalid id"},
      {"requirement_own", fs(7, requirement("package = \"test.pkg\"\nrequires_feature = \"x\"\n")),
       "requirement names its own package; use a requires_feature [[constraint]] instead"},
      {"requirement_version", fs(7, requirement("package = \"o\"\nrequires_feature = \"x\"\nversion = \"\"\n")), "requirement version is empty"},
      // Patches.
      {"patch_feature", fs(1, "[[patch]]\nfeature = \"nope\"\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\n"),
       "patch references unknown feature"},
      {"patch_address", fs(1, patch("expected = \"00\"\nreplace = \"01\"\n", "target = \"main_exe\"\naddress = -1")), "patch address is negative"},
      {"patch_offset", fs(1, patch("expected = \"00\"\nreplace = \"01\"\n", "target = \"disc\"\noffset = -1")), "patch offset is negative"},
      {"patch_target", fs(1, patch("expected = \"00\"\nreplace = \"01\"\n", "target = \"ram\"")), "patch target must be main_exe, disc_raw, or disc_user"},
      {"patch_expected", fs(1, patch("expected = \"\"\nreplace = \"\"\n")), "patch expected must be non-empty hex"},
      {"patch_two_kinds", fs(4, patch("expected = \"00\"\nreplace = \"01\"\n[[patch.fields]]\nreplace = \"01\"\n")),
       "patch requires exactly one of replace, replace_from, or fields"},
      {"patch_replace_length", fs(1, patch("expected = \"0000\"\nreplace = \"01\"\n")), "patch expected/replace must be equal-length non-empty hex"},
      {"replace_from_field", fs(2, opt_int() + patch("expected = \"00\"\n" + rf("{ option = \"level\", encoding = \"u8\", scale = 2 }"))),
       "replace_from has unknown field: scale"},
      {"replace_from_offset", fs(2, opt_int() + patch("expected = \"00\"\n" + rf("{ option = \"level\", encoding = \"u8\", offset = -1 }"))),
       "replace_from offset must not be negative"},
      {"replace_from_encoding", fs(2, opt_int() + patch("expected = \"00\"\n" + rf("{ option = \"level\", encoding = \"u64\" }"))),
       "replace_from encoding is unsupported"},
      {"replace_from_option", fs(2, opt_bool() + patch("expected = \"00\"\n" + rf("{ option = \"flag\", encoding = \"u8\" }"))),
       "replace_from must reference a same-feature integer option"},
      {"replace_from_range", fs(2, opt_int() + patch("expected = \"00000000\"\n" + rf("{ option = \"level\", encoding = \"u16le\", offset = 3 }"))),
       "replace_from value exceeds expected byte range"},
      {"replace_from_fit_300", fs(2, opt_int("level", "Level", 0, 300, 0) + patch("expected = \"00\"\n" + rf("{ option = \"level\", encoding = \"u8\" }"))),
       "replace_from option range/addend does not fit encoding"},
      {"replace_from_addend_56", fs(2, opt_int("level", "Level", 0, 200, 0) + patch("expected = \"00\"\n" + rf("{ option = \"level\", encoding = \"u8\", addend = 56 }"))),
       "replace_from option range/addend does not fit encoding"},
      {"replace_from_addend_negative", fs(2, opt_int("level", "Level", 5, 10, 5) + patch("expected = \"00\"\n" + rf("{ option = \"level\", encoding = \"u8\", addend = -6 }"))),
       "replace_from option range/addend does not fit encoding"},
      {"mips_twelve_bytes", fs(3, opt_int() + patch("expected = \"" + kLuiOri + " 00000000\"\n" + rf("{ option = \"level\", encoding = \"mips_lui_ori_u32\" }"))),
       "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without an addend"},
      {"mips_unaligned", fs(3, opt_int() + patch("expected = \"" + kLuiOri + "\"\n" + rf("{ option = \"level\", encoding = \"mips_lui_ori_u32\" }"),
                                                  "target = \"main_exe\"\naddress = 0x80010002")),
       "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without an addend"},
      {"mips_register_pair", fs(3, opt_int() + patch("expected = \"0000083C 00000935\"\n" + rf("{ option = \"level\", encoding = \"mips_lui_ori_u32\" }"))),
       "typed MIPS encoding guard is not a linked LUI/ORI register pair"},
      {"fields_empty", fs(4, patch("expected = \"00\"\nfields = []\n")), "sparse patch fields must not be empty"},
      {"field_unknown", fs(4, patch("expected = \"00\"\n[[patch.fields]]\nreplace = \"01\"\nwidth = 1\n")), "sparse patch field has unknown field: width"},
      {"field_offset", fs(4, patch("expected = \"00\"\n[[patch.fields]]\noffset = -1\nreplace = \"01\"\n")),
       "sparse patch field offset must not be negative"},
      {"field_two_kinds", fs(4, opt_int() + patch("expected = \"00\"\n[[patch.fields]]\nreplace = \"01\"\noption = \"level\"\n")),
       "sparse patch field requires exactly one of literal replace or option encoding"},
      {"field_literal", fs(4, patch("expected = \"00\"\n[[patch.fields]]\nreplace = \"\"\n")), "sparse patch literal field must be non-empty hex"},
      {"field_dynamic_incomplete", fs(4, opt_int() + patch("expected = \"00\"\n[[patch.fields]]\noption = \"level\"\n")),
       "sparse dynamic field requires option and encoding"},
      {"field_encoding", fs(4, opt_int() + patch("expected = \"00\"\n[[patch.fields]]\noption = \"level\"\nencoding = \"u64\"\n")),
       "sparse dynamic field encoding is unsupported"},
      {"field_option", fs(4, opt_bool() + patch("expected = \"00\"\n[[patch.fields]]\noption = \"flag\"\nencoding = \"u8\"\n")),
       "sparse dynamic field must reference a same-feature integer option"},
      {"field_fit", fs(4, opt_int("level", "Level", 0, 300, 0) + patch("expected = \"00\"\n[[patch.fields]]\noption = \"level\"\nencoding = \"u8\"\n")),
       "sparse dynamic field option range/addend does not fit encoding"},
      {"field_mips_disc", fs(4, opt_int() + patch("expected = \"" + kLuiOri + "\"\n[[patch.fields]]\noption = \"level\"\nencoding = \"mips_lui_ori_u32\"\n",
                                                   "target = \"disc_raw\"\noffset = 0")),
       "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend"},
      {"field_exceeds", fs(4, patch("expected = \"00000000\"\n[[patch.fields]]\noffset = 3\nreplace = \"0102\"\n")),
       "sparse patch field exceeds expected guard"},
      {"fields_overlap", fs(4, opt_int() + patch("expected = \"00000000\"\n[[patch.fields]]\noption = \"level\"\nencoding = \"u16le\"\n[[patch.fields]]\noffset = 1\nreplace = \"01\"\n")),
       "sparse patch fields overlap"},
      {"main_exe_space", fs(1, patch("expected = \"0000000000000000\"\nreplace = \"0101010101010101\"\n", "target = \"main_exe\"\naddress = 0xFFFFFFFC")),
       "main_exe patch exceeds 32-bit guest address space"},
      {"main_exe_address", fs(1, patch("expected = \"00\"\nreplace = \"01\"\n", "target = \"main_exe\"\naddress = 0x100000000")),
       "main_exe patch exceeds 32-bit guest address space"},
      {"disc_user_sector", fs(1, patch("expected = \"000000000000000000\"\nreplace = \"010101010101010101\"\n", "target = \"disc_user\"\noffset = 2040")),
       "disc patch may not cross a sector boundary"},
      {"disc_lba", fs(1, patch("expected = \"00\"\nreplace = \"01\"\n", "target = \"disc_raw\"\noffset = 10101763293184")),
       "disc patch LBA exceeds runtime index range"},
      {"when_integer_field", fs(4, opt_int() + patch("expected = \"00\"\nreplace = \"01\"\nwhen_integer = { option = \"level\", op = \"eq\", value = 2, x = 1 }\n")),
       "when_integer has unknown field: x"},
      {"when_integer_op", fs(4, opt_int() + patch("expected = \"00\"\nreplace = \"01\"\nwhen_integer = { option = \"level\", op = \"is\", value = 2 }\n")),
       "when_integer op must be eq, ne, lt, le, gt, or ge"},
      {"when_integer_option", fs(4, opt_bool() + patch("expected = \"00\"\nreplace = \"01\"\nwhen_integer = { option = \"flag\", op = \"eq\", value = 2 }\n")),
       "when_integer must reference a same-feature integer option"},
      {"when_integer_bounds", fs(4, opt_int() + patch("expected = \"00\"\nreplace = \"01\"\nwhen_integer = { option = \"level\", op = \"lt\", value = 11 }\n")),
       "when_integer value is outside option bounds"},
      {"when_integer_selectable", fs(4, opt_int("level", "Level", 0, 10, 2, "step = 2\n") + patch("expected = \"00\"\nreplace = \"01\"\nwhen_integer = { option = \"level\", op = \"eq\", value = 5 }\n")),
       "when_integer equality value is not selectable"},
      // Overlays.
      {"overlay_legacy", legacy(1, "[[overlay]]\nfeature = \"legacy\"\n"), "disc overlays require explicit [[feature]] ownership"},
      {"overlay_feature", fs(1, "[[overlay]]\nfeature = \"nope\"\n"), "overlay references unknown feature"},
      {"overlay_target_disc", fs(1, "[[overlay]]\nfeature = \"main\"\ntarget = \"disc\"\noffset = 0\n" + kFileOverlay),
       "overlay target must be disc_raw or disc_user"},
      {"overlay_offset", fs(1, "[[overlay]]\nfeature = \"main\"\ntarget = \"disc_raw\"\noffset = -1\n" + kFileOverlay), "overlay offset is negative"},
      {"overlay_both", fs(10, kVerified + overlay(kFileOverlay + "resource = \"rom\"\n")), "overlay requires exactly one file or resource"},
      {"overlay_neither", fs(1, overlay("sha256 = \"" + kSha + "\"\n")), "overlay requires exactly one file or resource"},
      {"overlay_resource_unverified", fs(10, resource("") + overlay("resource = \"res\"\nsize = 1\nsha256 = \"" + kSha + "\"\n")),
       "overlay requires a verified same-feature file resource"},
      {"overlay_slice", fs(10, kVerified + overlay("resource = \"rom\"\nresource_offset = 91\nsize = 10\nsha256 = \"" + kSha + "\"\n")),
       "overlay resource slice is out of bounds"},
      {"overlay_file_unsafe", fs(1, overlay("file = \"../payload.bin\"\nsha256 = \"" + kPayloadSha + "\"\n")), "overlay file path is unsafe"},
      {"overlay_upper_sha", fs(1, overlay("file = \"payload.bin\"\nsha256 = \"" + std::string(64, 'A') + "\"\n")),
       "overlay hashes must be lowercase SHA-256"},
      {"overlay_upper_expected", fs(1, overlay(kFileOverlay + "expected_sha256 = \"" + std::string(63, 'a') + "B\"\n")),
       "overlay hashes must be lowercase SHA-256"},
      {"overlay_resource_expected", fs(10, kVerified + overlay("resource = \"rom\"\nsize = 10\nsha256 = \"" + kSha + "\"\n")),
       "resource overlay requires expected_sha256"},
      {"overlay_missing_file", fs(1, overlay("file = \"absent.bin\"\nsha256 = \"" + kSha + "\"\n")), "cannot open {dir}/absent.bin"},
      {"overlay_empty", fs(1, overlay("file = \"empty.bin\"\nsha256 = \"" + kSha + "\"\n")), "overlay payload is empty"},
      {"overlay_checksum", fs(1, overlay("file = \"payload.bin\"\nsha256 = \"" + kSha + "\"\n")), "overlay payload checksum failed"},
      {"when_feature_field", fs(4, overlay(kFileOverlay + "when_feature = { package = \"a\", feature = \"b\", enabled = true, z = 0 }\n")),
       "overlay when_feature has unknown field: z"},
      {"when_feature_id", fs(4, overlay(kFileOverlay + "when_feature = { package = \"A\", feature = \"b\", enabled = true }\n")),
       "overlay when_feature references an invalid id"},
      {"overlay_target_digest", head(1) + target(false) + "[[feature]]\nid = \"main\"\nname = \"Main\"\n" + overlay(kFileOverlay),
       "feature disc overlays require an exact disc_sha256 on every [[target]]"},
      // Plug-ins.
      {"plugin_legacy", legacy(5, "[[plugin]]\nfeature = \"legacy\"\nid = \"p\"\n"), "plugins require explicit [[feature]] ownership"},
      {"plugin_feature", fs(5, "[[plugin]]\nfeature = \"nope\"\nid = \"p\"\n"), "plugin references unknown feature"},
      {"plugin_id", fs(5, "[[plugin]]\nfeature = \"main\"\nid = \"Psx\"\n"), "invalid plugin id"},
      {"plugin_netplay", fs(11, plugin("netplay = \"spectator\"\n")),
       "plugin netplay must be \"local_view\", \"input\", \"host_output\" or \"host_only\""},
      // Derived discs.
      {"derived_feature_style", fs(1, derived("patch = \"patch.vcdiff\"\n")),
       "derived_disc is a legacy conversion artifact and may not be used by feature-style packages"},
      {"derived_kind", legacy(1, derived("patch = \"patch.vcdiff\"\nkind = \"bsdiff\"\n")), "derived_disc kind must be vcdiff"},
      {"derived_unsafe", legacy(1, derived("patch = \"/etc/passwd\"\n")), "derived_disc patch path is unsafe"},
      {"derived_sha", legacy(1, "[[derived_disc]]\npatch = \"patch.vcdiff\"\npatch_sha256 = \"" + std::string(64, 'F') +
                                     "\"\noutput_size = 10\noutput_sha256 = \"" + kSha + "\"\n"),
       "derived_disc hashes must be lowercase SHA-256"},
      {"derived_output_size", legacy(1, "[[derived_disc]]\npatch = \"patch.vcdiff\"\npatch_sha256 = \"" + kSha +
                                             "\"\noutput_size = 0\noutput_sha256 = \"" + kSha + "\"\n"),
       "derived_disc output_size must be positive"},
      {"derived_missing", legacy(1, derived("patch = \"gone/patch.vcdiff\"\n")), "derived_disc patch asset is missing: gone/patch.vcdiff"},
      // Host-only rule.
      {"host_only_patch", fs(11, plugin("netplay = \"host_only\"\n") + patch("expected = \"00\"\nreplace = \"01\"\n")),
       "feature main: a netplay = \"host_only\" plugin's feature may contribute only host_only plugins and local files"},
      {"host_only_other_plugin", fs(11, plugin("netplay = \"host_only\"\n") + "[[plugin]]\nfeature = \"main\"\nid = \"psx.other\"\n"),
       "feature main: a netplay = \"host_only\" plugin's feature may contribute only host_only plugins and local files"},
      {"host_only_folder", fs(11, plugin("netplay = \"host_only\"\n") + resource("format = \"folder\"\n")),
       "feature main: a netplay = \"host_only\" plugin's feature may contribute only host_only plugins and local files"},
      // Condition sets.
      {"condition_pair", fs(10, opt_bool() + resource("when_option = \"flag\"\nwhen_value = \"\"\n")),
       "resource condition requires both when_option and when_value"},
      {"condition_conflict", fs(1, opt_choice() + patch("expected = \"00\"\nreplace = \"01\"\nwhen_option = \"mode\"\nwhen_value = \"fast\"\nwhen = { mode = \"slow\" }\n")),
       "patch has conflicting conditions for mode"},
      {"condition_unknown_option", fs(1, opt_bool() + "[[feature]]\nid = \"b\"\nname = \"B\"\n" +
                                             "[[overlay]]\nfeature = \"b\"\ntarget = \"disc_user\"\noffset = 0\n" + kFileOverlay +
                                             "when = { flag = \"true\" }\n"),
       "overlay references unknown option"},
      {"condition_invalid_value", fs(5, opt_bool() + plugin("when = { flag = \"TRUE\" }\n")), "plugin condition has invalid option value"},
  };
}

// Shares one set of folders between the tests in this suite. That works because the tests only
// read them, so they can run in either order or alone; a test that changed a manifest would break
// the others.
class ModManifestRefusal : public ::testing::Test {
 protected:
  // The test framework runs this once before the suite's first test, not before each one, so the
  // folders are written a single time.
  static void SetUpTestSuite() {
    // Created here and not as a static object, so that nothing touches the disk during program
    // start-up. The suite owns the pointer until TearDownTestSuite deletes it.
    dir_ = new TvTempDir("mod_refusals");
    // The loop keeps the temporary vector alive until it ends. Each case also receives the payload
    // files, even when its manifest names none, so a missing-file error can come only from a path
    // that really is absent.
    for (const Refusal& r : refusals()) write_package(dir_->path() / r.name, r.manifest);
  }
  // Runs once after the last test of the suite; no test may keep a path for use beyond this point.
  static void TearDownTestSuite() {
    delete dir_;
    // Leaves no dangling pointer behind, and a repeated run of the suite in the same process
    // begins again from null.
    dir_ = nullptr;
  }
  // Builds the whole line without its newline. With D as the temporary directory,
  // overlay_missing_file gives "D/overlay_missing_file/manifest.toml: cannot open
  // D/overlay_missing_file/absent.bin". It uses dir_, so it may be called only between suite setup
  // and teardown.
  static std::string expected(const Refusal& r) {
    // Has to be composed exactly as in SetUpTestSuite and in the reader test, since the comparison
    // is on path text and not on whether two paths mean the same file.
    const std::filesystem::path folder = dir_->path() / r.name;
    // A copy, because the case is const and the placeholder is replaced in place.
    std::string message = r.message;
    const size_t at = message.find("{dir}");
    // The 5 is the length of "{dir}". Only the first occurrence is replaced, so a message with two
    // placeholders would keep the second one as plain text.
    if (at != std::string::npos) message.replace(at, 5, folder.string());
    // The file name is part of the expected line even for the tool, which is given just the
    // folder.
    return (folder / "manifest.toml").string() + ": " + message;
  }
  // Static because the suite-level setup and teardown have no test object to work on. It is null
  // outside the suite's run.
  static TvTempDir* dir_;
};
// The definition that the in-class declaration needs; it starts as null until setup assigns it.
TvTempDir* ModManifestRefusal::dir_ = nullptr;

// Calls the reader directly, which ties a failure to one named case and separates a wrong message
// from a problem in the tool's printing.
TEST_F(ModManifestRefusal, ReaderGivesThePathAndTheMessage) {
  for (const Refusal& r : refusals()) {
    // Declared inside the loop so each case starts with an empty package and an empty error.
    // Otherwise a refusal that set no text could be compared with what the previous case left
    // behind.
    ModPackage package;
    std::string error;
    // A non-fatal check, so one manifest that is wrongly accepted does not hide the results of the
    // cases after it. The case name is added because the line number is the same for the whole
    // table.
    EXPECT_FALSE(ModPackageManager::read_manifest(dir_->path() / r.name / "manifest.toml", package, &error)) << r.name;
    // Compares the full text, path included. Any change to the wording or punctuation of a message
    // in the reader has to be made in the table as well.
    EXPECT_EQ(error, expected(r)) << r.name;
  }
}

// One run over every folder: each refusal is one line, in argument order.
TEST_F(ModManifestRefusal, ModtoolCheckPrintsTheLineAndFails) {
  // MODTOOL_BIN has to be a macro that expands to a string literal, since it is joined to " check"
  // by literal concatenation.
  std::string command = MODTOOL_BIN " check";
  // Collects the expected output in the same loop that adds the arguments, which keeps the two in
  // step.
  std::string lines;
  for (const Refusal& r : refusals()) {
    // Paths are separated by a space and not quoted, so case names must contain no spaces or shell
    // characters. Here the folder is passed, while the reader test passes the manifest file
    // itself.
    command += " " + (dir_->path() / r.name).string();
    // The newline ends each line, including the last, because the outputs are compared as whole
    // strings.
    lines += expected(r) + "\n";
  }
  // A single process handles the whole table, which shows that the tool goes on after a refusal
  // instead of stopping at the first bad package.
  const TvCommandResult run = tv_run_command(command);
  // A POSIX wait status keeps the exit code in the second byte, so exit code 1 appears as 256.
  // Ending by a signal would set the low bits and fail this check. The code stays 1 however many
  // packages are refused; it is not a count.
  EXPECT_EQ(run.status, 1 << 8);
  // Exact equality leaves no room for a heading, a summary or a repeated line in the captured
  // output.
  EXPECT_EQ(run.out, lines);
  // Kept in a named variable because the reference below points into it; taking front() of the
  // temporary would leave that reference dangling.
  const std::vector<Refusal> all = refusals();
  // Any case would do here, as the content of the message is already covered above; the first is
  // simply at hand.
  const Refusal& one = all.front();
  // Repeats the check with one argument, so the format of the line and the exit code are shown not
  // to depend on how many folders are given.
  const TvCommandResult single = tv_run_command(MODTOOL_BIN " check " + (dir_->path() / one.name).string());
  EXPECT_EQ(single.status, 1 << 8);
  // One refusal still ends with a newline and carries the full manifest path, just as in the long
  // run.
  EXPECT_EQ(single.out, expected(one) + "\n");
}

}  // namespace
