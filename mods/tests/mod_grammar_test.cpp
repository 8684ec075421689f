// The text grammars, option values, condition sets, lookups, package files and digests.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sstream>
#include <unistd.h>

#include "mods/mod_manifest_internal.h"
#include "mods/mod_packages.h"
#include "testing/temp_dir.h"

using namespace TessivaneV4;

namespace {

// The table fixes the length at 1 to 96 characters, with 97 the first refused. Dots may stand
// inside an id but not at either end, and capitals, slashes and spaces are refused.
TEST(ModGrammar, Identifiers) {
  const struct {
    std::string text;
    bool valid;
  } cases[] = {{"a", true},         {std::string(96, 'a'), true}, {"", false},       {std::string(97, 'a'), false},
               {"my-mod_2.x", true}, {"a.b", true},               {".hidden", false}, {"name.", false},
               {"Mod", false},       {"a/b", false},              {"a b", false},     {"psx.enhancement.pgxp", true}};
  for (const auto& c : cases) EXPECT_EQ(valid_id(c.text), c.valid) << c.text;
}

// A digest text is exactly 64 lowercase hex digits. Each refused text differs from a good one in a
// single respect: case, length or one letter past f.
TEST(ModGrammar, Sha256Texts) {
  const std::string good(64, 'a');
  EXPECT_TRUE(valid_sha256(good));
  EXPECT_TRUE(valid_sha256("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"));
  EXPECT_FALSE(valid_sha256(std::string(63, 'a') + "A"));
  EXPECT_FALSE(valid_sha256(std::string(63, 'a')));
  EXPECT_FALSE(valid_sha256(std::string(65, 'a')));
  EXPECT_FALSE(valid_sha256(std::string(63, 'a') + "g"));
}

TEST(ModGrammar, HexBytes) {
  // The 9 is a marker: after a call it tells whether the vector was replaced or left alone.
  std::vector<uint8_t> out{9};
  // Spaces and underscores are skipped and both letter cases count, so eight digits make four
  // bytes.
  EXPECT_TRUE(parse_hex_bytes("DE ad_BE ef", &out));
  EXPECT_EQ(out, (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));
  out = {9};
  EXPECT_FALSE(parse_hex_bytes("abc", &out));
  EXPECT_EQ(out, std::vector<uint8_t>{9}) << "an odd count leaves the vector";
  EXPECT_FALSE(parse_hex_bytes("0g", &out));
  // No digits at all is a success with zero bytes, so the marker must be gone. Text made only of
  // separators behaves the same below.
  EXPECT_TRUE(parse_hex_bytes("", &out));
  EXPECT_TRUE(out.empty());
  out = {9};
  EXPECT_TRUE(parse_hex_bytes(" _\t\r\n", &out));
  EXPECT_TRUE(out.empty());
}

// Only the spelling that std::to_string would give is accepted, so a number has one text. Both
// ends of the int64_t range pass, and one past the upper end is refused rather than wrapped.
TEST(ModGrammar, CanonicalIntegers) {
  const struct {
    const char* text;
    bool valid;
    int64_t value;
  } cases[] = {{"0", true, 0},      {"-1", true, -1},   {"9223372036854775807", true, INT64_MAX},
               {"-9223372036854775808", true, INT64_MIN},
               {"+1", false, 0},    {"01", false, 0},   {"-0", false, 0}, {" 1", false, 0}, {"1 ", false, 0},
               {"9223372036854775808", false, 0},     {"", false, 0},   {"-", false, 0}, {"1e3", false, 0}};
  for (const auto& c : cases) {
    // A nonzero start value makes the "0" case meaningful, since the parser has to write the zero
    // itself.
    int64_t v = 12345;
    EXPECT_EQ(parse_canonical_int64(c.text, &v), c.valid) << c.text;
    if (c.valid) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

// The grammar is looser than the semver standard: leading zeros pass, a bare trailing hyphen means
// no prerelease, and the prerelease text may hold slashes. It wants exactly three numbers, takes
// no "+build" part, and refuses a number too large for int64_t.
TEST(ModGrammar, SemanticVersions) {
  const struct {
    const char* text;
    bool valid;
    int64_t major, minor, patch;
    const char* pre;
  } cases[] = {{"1.2.3", true, 1, 2, 3, ""},
               {"1.2.3-beta.1", true, 1, 2, 3, "beta.1"},
               {"1.2.3-", true, 1, 2, 3, ""},
               {"01.2.3", true, 1, 2, 3, ""},
               {"1.0.0-x/../../y", true, 1, 0, 0, "x/../../y"},
               {"1.2", false, 0, 0, 0, ""},
               {"1.2.3.4", false, 0, 0, 0, ""},
               {"r1.2.3", false, 0, 0, 0, ""},
               {"1.2.3+build", false, 0, 0, 0, ""},
               {"1.-2.3", false, 0, 0, 0, ""},
               {"", false, 0, 0, 0, ""},
               {"1..3", false, 0, 0, 0, ""},
               {"1.2.3.", false, 0, 0, 0, ""},
               {"1.2.99999999999999999999", false, 0, 0, 0, ""}};
  for (const auto& c : cases) {
    const SemVer v = parse_semver(c.text);
    EXPECT_EQ(v.valid, c.valid) << c.text;
    // Only the valid flag is fixed for refused text; the other fields are left unchecked.
    if (!c.valid) continue;
    EXPECT_EQ(v.major, c.major) << c.text;
    EXPECT_EQ(v.minor, c.minor) << c.text;
    EXPECT_EQ(v.patch, c.patch) << c.text;
    EXPECT_EQ(v.prerelease, c.pre) << c.text;
  }
}

// Numbers compare by value, so 1.10.0 is above 1.9.0 and 01.0.0 equals 1.0.0. Prereleases compare
// as text, which puts rc.10 below rc.2 because '1' sorts before '2', and a prerelease stands below
// its release. A text that is no version is still ordered: "abc" comes after "1.0.0".
TEST(ModGrammar, VersionOrder) {
  const struct {
    const char* left;
    const char* right;
    int order;
  } cases[] = {{"1.10.0", "1.9.0", 1},        {"2.0.0-alpha", "2.0.0", -1}, {"1.0.0-beta", "1.0.0-alpha", 1},
               {"1.0.0", "01.0.0", 0},        {"abc", "1.0.0", 1},          {"1.0.0-rc.10", "1.0.0-rc.2", -1},
               {"1.0.0-rc1", "1.0.0", -1},    {"1.2.3", "1.2.3", 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(compare_semver(c.left, c.right), c.order) << c.left << " vs " << c.right;
    // Swapping the sides must flip the sign, and the expected orders are exactly -1, 0 and 1, so a
    // comparison returning another positive number would fail.
    EXPECT_EQ(compare_semver(c.right, c.left), -c.order) << c.right << " vs " << c.left;
  }
}

// A caret accepts versions from the bound up to the next major, also for major 0: 0.9.1 satisfies
// ^0.2.0. A requirement without a known operator is matched as text, so 01.0.0 does not match
// 1.0.0 although the two order equal, and "=1.0.0" matches nothing here. An empty requirement and
// "*" accept the version.
TEST(ModGrammar, Requirements) {
  const struct {
    const char* version;
    const char* requirement;
    bool satisfied;
  } cases[] = {{"1.4.0", ">=1.2.0", true}, {"1.4.0", "<1.4.0", false},  {"1.4.0", "<=1.4.0", true},
               {"1.4.0", ">1.4.0", false}, {"2.0.0", "^1.2.0", false},  {"1.1.0", "^1.2.0", false},
               {"1.2.5", "^1.2.0", true},  {"0.9.1", "^0.2.0", true},   {"1.2.0", "", true},
               {"1.2.0", "*", true},       {"1.0.0", "1.0.0", true},    {"1.0.0", "01.0.0", false},
               {"1.0.0", "=1.0.0", false},
               // A bound that is no version matches nothing (byte order would have let this pass).
               {"1.2.0", "> 2.0.0", false}, {"9.0.0", ">=abc", false}, {"1.0.0", "<", false}};
  for (const auto& c : cases)
    EXPECT_EQ(version_satisfies(c.version, c.requirement), c.satisfied) << c.version << " " << c.requirement;
}

TEST(ModGrammar, Channels) {
  ModChannel c = ModChannel::developer;
  EXPECT_TRUE(mod_channel_from_name("experimental", &c));
  EXPECT_EQ(c, ModChannel::experimental);
  for (const char* bad : {"Stable", "stable ", "", "beta"}) {
    // Reset before each name, so a failed lookup that wrote to the output would show up as a
    // change from developer.
    c = ModChannel::developer;
    EXPECT_FALSE(mod_channel_from_name(bad, &c)) << bad;
    EXPECT_EQ(c, ModChannel::developer) << bad;
  }
  EXPECT_STREQ(mod_channel_name(ModChannel::developer), "developer");
  // A value outside the enum gets the name "stable" instead of a null pointer or a read past a
  // table.
  EXPECT_STREQ(mod_channel_name(static_cast<ModChannel>(7)), "stable");
}

// Width is the number of bytes patched in the target, not the size of the value. The lui/ori pair
// spans two 4-byte instructions that carry 16 bits each, so it is 8 bytes wide while its maximum
// stays at 4294967295.
TEST(ModGrammar, EncodingsAndPredicates) {
  const struct {
    const char* word;
    uint32_t width;
    int64_t max;
  } encodings[] = {{"u8", 1, 255}, {"u16le", 2, 65535}, {"u32le", 4, 4294967295}, {"mips_lui_ori_u32", 8, 4294967295}};
  for (const auto& e : encodings) {
    ModValueEncoding enc = ModValueEncoding::u8;
    ASSERT_TRUE(parse_value_encoding(e.word, &enc)) << e.word;
    EXPECT_EQ(mod_value_encoding_width(enc), e.width) << e.word;
    EXPECT_EQ(mod_value_encoding_max(enc), e.max) << e.word;
  }
  ModValueEncoding enc = ModValueEncoding::u16le;
  EXPECT_FALSE(parse_value_encoding("U8", &enc));
  EXPECT_EQ(enc, ModValueEncoding::u16le);
  // The words stand in the order of the enumerators, and the loop compares the index with the enum
  // value. Reordering the enum therefore breaks this test.
  const char* ops[] = {"eq", "ne", "lt", "le", "gt", "ge"};
  for (int i = 0; i < 6; ++i) {
    ModIntegerPredicateOp op = ModIntegerPredicateOp::eq;
    ASSERT_TRUE(parse_integer_predicate_op(ops[i], &op));
    EXPECT_EQ(static_cast<int>(op), i);
  }
  ModIntegerPredicateOp op = ModIntegerPredicateOp::ge;
  EXPECT_FALSE(parse_integer_predicate_op("==", &op));
}

// Builds an option with only the fields that the value checks need. Left at the defaults, the
// range holds nothing but 0, so numeric options pass their own bounds.
ModOption option(ModOptionType type, int64_t min = 0, int64_t max = 0, int64_t step = 1) {
  ModOption o;
  o.type = type;
  o.min = min;
  o.max = max;
  o.step = step;
  return o;
}

TEST(ModOptionValues, ByType) {
  // Within 0 to 10 by 2, "5" fails on the step alone and "12" on the range alone.
  ModOption integer = option(ModOptionType::integer, 0, 10, 2);
  // The step stays at 1 here, yet "1.5" is accepted below, so the step does not limit decimals.
  ModOption decimal = option(ModOptionType::decimal, 0, 2);
  ModOption decimal_default = decimal;
  // The one change from the option above: a text equal to the option's own default is accepted
  // even when it is no number.
  decimal_default.default_value = "default";
  ModOption binding = option(ModOptionType::binding);
  ModOption wheel = binding;
  wheel.allow_wheel = true;
  ModOption boolean = option(ModOptionType::boolean);
  ModOption choice = option(ModOptionType::choice);
  choice.choices = {{"fast", "Fast"}, {"slow", "Slow"}};
  // The distance from min to max does not fit in int64_t, so a step check that used plain signed
  // subtraction would overflow on the largest value.
  ModOption wide = option(ModOptionType::integer, INT64_MIN, INT64_MAX, 1);
  // A binding is "none" or one to three comma-separated entries, with keys from 1 to 511 and no
  // leading zeros. Repeats are allowed, and wheel entries need allow_wheel. Decimals may use an
  // exponent or hex form but must start with a digit, and a long run of leading zeros is refused
  // although its value is only 1.
  const struct {
    const ModOption* option;
    const char* value;
    bool valid;
  } cases[] = {
      {&integer, "4", true},        {&integer, "10", true},       {&integer, "5", false},
      {&integer, "04", false},      {&integer, "12", false},      {&integer, "-0", false},
      {&wide, "9223372036854775807", true},                       {&wide, "-9223372036854775808", true},
      {&decimal, "1.5", true},      {&decimal, "2", true},        {&decimal, "1e0", true},
      {&decimal, "0x1p0", true},    {&decimal, "2.0001", false},  {&decimal, ".5", false},
      {&decimal, "-1", false},      {&decimal, "1.5 ", false},    {&decimal, "default", false},
      {&decimal, "1,5", false},     {&decimal, "000000000000000000000000000000001", false},
      {&decimal_default, "default", true},
      {&binding, "key:44,mouse:1", true},                         {&binding, "none", true},
      {&binding, "key:1,key:1", true},                            {&binding, "key:511", true},
      {&binding, "key:44,wheel:up", false},                       {&binding, "key:1,key:2,key:3,key:4", false},
      {&binding, "key:44,", false}, {&binding, "key:044", false}, {&binding, "key:0", false},
      {&binding, "key:512", false}, {&binding, "mouse:6", false}, {&binding, "KEY:1", false},
      {&binding, "", false},        {&binding, " key:1", false},
      {&wheel, "wheel:down,key:44", true},                        {&wheel, "wheel:left", false},
      {&boolean, "true", true},     {&boolean, "false", true},    {&boolean, "TRUE", false},
      {&choice, "slow", true},      {&choice, "medium", false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_option_value(*c.option, c.value), c.valid) << c.value;
}

// The file name is only a label for the parser's messages; the text comes from memory and no such
// file is opened.
toml::value parse_toml(const std::string& text) {
  std::istringstream in(text);
  return toml::parse(in, "conditions.toml");
}

// The third option belongs to feature "b". A condition read for "main" must not find it, which is
// how the table below gets its unknown option.
std::vector<ModOption> condition_options() {
  ModOption mode = option(ModOptionType::choice);
  mode.feature = "main";
  mode.id = "mode";
  mode.choices = {{"fast", "Fast"}, {"slow", "Slow"}};
  ModOption flag = option(ModOptionType::boolean);
  flag.feature = "main";
  flag.id = "flag";
  ModOption other = flag;
  other.feature = "b";
  other.id = "only_b";
  return {mode, flag, other};
}

TEST(ModConditions, ReadAndChecked) {
  // The owner word opens each refusal message. The short form (when_option with when_value) and
  // the `when` table can both appear: the same pair in both gives one entry, while different
  // values for one option are a conflict. An empty when_value counts as missing.
  const struct {
    const char* owner;
    const char* text;
    const char* error;  // empty: accepted
    size_t entries;
  } cases[] = {
      {"resource", "when_option = \"flag\"\nwhen_value = \"\"\n", "resource condition requires both when_option and when_value", 0},
      {"patch", "when_option = \"mode\"\nwhen_value = \"fast\"\nwhen = { mode = \"slow\" }\n", "patch has conflicting conditions for mode", 0},
      {"patch", "when_option = \"mode\"\nwhen_value = \"fast\"\nwhen = { mode = \"fast\" }\n", "", 1},
      {"overlay", "when = { only_b = \"true\" }\n", "overlay references unknown option", 0},
      {"plugin", "when = { flag = \"TRUE\" }\n", "plugin condition has invalid option value", 0},
      {"plugin", "when = { mode = \"slow\", flag = \"true\" }\n", "", 2},
      {"plugin", "", "", 0},
  };
  for (const auto& c : cases) {
    ModConditions out;
    // Stays empty when nothing is thrown, so comparing it with an empty expected text also proves
    // that the conditions were accepted.
    std::string error;
    try {
      read_conditions(parse_toml(c.text), condition_options(), "main", out, c.owner);
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error) << c.text;
    // The entry count matters only on success; what a refused read leaves in the output is not
    // fixed here.
    if (!*c.error) {
      EXPECT_EQ(out.size(), c.entries) << c.text;
    }
  }
  ModConditions ordered;
  read_conditions(parse_toml("when = { mode = \"slow\", flag = \"true\" }\n"), condition_options(), "main", ordered, "x");
  EXPECT_EQ(ordered.begin()->first, "flag") << "entries iterate in key order";
  // An unquoted true is a TOML boolean, not a string. The library's own type error comes through
  // rather than one of the messages above.
  EXPECT_THROW(read_conditions(parse_toml("when = { flag = true }\n"), condition_options(), "main", ordered, "x"),
               toml::type_error);
}

TEST(ModLookups, FindSelectedVersion) {
  ModCatalog catalog;
  // Compared as text, 1.9.9 would be the greatest of these; compared as versions it is 1.10.0. The
  // set therefore tells the two orders apart.
  for (const char* v : {"1.2.0", "1.10.0", "1.9.9"}) {
    ModPackage p;
    p.id = "pkg";
    p.version = v;
    catalog["pkg"][v] = p;
  }
  ModSelection none;
  // A selection without a version means the newest one. The assertion stops the test before the
  // next line would follow a null pointer.
  ASSERT_NE(find_selected(catalog, "pkg", none), nullptr);
  EXPECT_EQ(find_selected(catalog, "pkg", none)->version, "1.10.0");
  ModSelection chosen;
  chosen.version = "1.2.0";
  EXPECT_EQ(find_selected(catalog, "pkg", chosen)->version, "1.2.0");
  // A chosen version that is not in the catalog gives null and does not fall back to the newest.
  chosen.version = "2.0.0";
  EXPECT_EQ(find_selected(catalog, "pkg", chosen), nullptr);
  EXPECT_EQ(find_selected(catalog, "other", none), nullptr);
  // Of versions that order equal, the first in text order wins.
  ModCatalog equal;
  // A later version replaces the current best only if it orders strictly above it. 01.0.0 and
  // 1.0.0 tie, so the first one visited stays.
  equal["e"]["01.0.0"].version = "01.0.0";
  equal["e"]["1.0.0"].version = "1.0.0";
  EXPECT_EQ(find_selected(equal, "e", none)->version, "01.0.0");
}

TEST(ModLookups, FeatureOptionResourceByIds) {
  ModPackage p;
  p.features.resize(2);
  p.features[0].id = "a";
  p.features[1].id = "b";
  // Both options end up with the id "x" in different features, so a lookup that ignored the
  // feature would return the first. The label on the second one reveals which was found.
  ModOption oa = option(ModOptionType::boolean), ob = oa;
  oa.feature = "a";
  oa.id = "x";
  ob.feature = "b";
  ob.id = "x";
  ob.label = "second";
  p.options = {oa, ob};
  ModResource r;
  r.feature = "b";
  r.id = "rom";
  p.resources = {r};
  // The result points into the package's own vector, not to a copy, so it must not be used after
  // that vector grows or the package goes away.
  EXPECT_EQ(find_feature(p, "b"), &p.features[1]);
  EXPECT_EQ(find_feature(p, "c"), nullptr);
  EXPECT_EQ(find_option(p, "b", "x")->label, "second");
  EXPECT_EQ(find_option(p, "c", "x"), nullptr);
  EXPECT_EQ(find_resource(p, "b", "rom"), &p.resources[0]);
  EXPECT_EQ(find_resource(p, "a", "rom"), nullptr);
}

// Names that start at a root, a drive letter or "..", end in a slash or a dot component, hold a
// zero byte or exceed 512 characters are refused. An inner ".." that stays below the start is
// accepted: "a/../b" comes to "b". A digit before a colon is no drive letter, so "1:x" passes.
TEST(ModPackageFiles, SafeNames) {
  const struct {
    std::string name;
    bool safe;
  } cases[] = {{"../evil", false}, {"/etc/x", false}, {"\\x", false},   {"C:/x", false},  {"c:", false},
               {"a/.", false},     {".", false},      {"a/..", false},  {"", false},      {std::string(513, 'a'), false},
               {std::string("a\0b", 3), false},       {"a/b/", false},  {"a/../b", true}, {"sub/file.bin", true},
               {std::string(512, 'a'), true},         {"a//b", true},   {"1:x", true}};
  for (const auto& c : cases) EXPECT_EQ(safe_archive_name(c.name), c.safe) << c.name;
}

TEST(ModPackageFiles, ReadWholeFileWithinTheLimit) {
  TvTempDir dir("mod_read_file");
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_FALSE(read_file(dir.file("absent"), &bytes, &error));
  EXPECT_EQ(error, "cannot open " + dir.file("absent"));
  // A directory can be opened but not read, so it reaches the second message where the absent file
  // stops at the first.
  EXPECT_FALSE(read_file(dir.path(), &bytes, &error));
  EXPECT_EQ(error, "cannot read " + dir.str());

  // Sparse files: exactly 0x10000000 bytes is read, one byte more is not.
  const std::string limit = dir.file("limit.bin"), over = dir.file("over.bin");
  for (const auto& [path, size] : {std::pair{limit, 0x10000000}, std::pair{over, 0x10000001}}) {
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // Growing the file with ftruncate sets its length without writing data, so a 256 MiB file
    // costs little disk space and time.
    ASSERT_EQ(ftruncate(fd, size), 0);
    close(fd);
  }
  // The oversized file must be refused with its own message. The accepted one comes last and
  // really loads 256 MiB into the vector, so this test needs that much memory.
  EXPECT_FALSE(read_file(over, &bytes, &error));
  EXPECT_EQ(error, "archive is too large");
  ASSERT_TRUE(read_file(limit, &bytes, &error)) << error;
  EXPECT_EQ(bytes.size(), 0x10000000u);
}

// Fixed digests pin the algorithm itself; comparing only the function's own results would not
// notice a changed hash.
TEST(ModDigests, FingerprintAndHex) {
  EXPECT_EQ(fingerprint_text(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(fingerprint_text("PAYLOAD"), "ea36e4da4017000028db7794d946b152540d7c68bbdb6c60e999f1dce19a409b");
  // The length is given because building the string from the literal alone would stop at the zero
  // byte and leave just "a".
  EXPECT_NE(fingerprint_text(std::string("a\0b", 3)), fingerprint_text("a")) << "zero bytes are hashed";
  // Each byte gives two lowercase digits and keeps its leading zero, so 0x00 becomes "00".
  EXPECT_EQ(hex_bytes({0x00, 0xab, 0x10}), "00ab10");
  EXPECT_EQ(hex_bytes({}), "");
}

TEST(ModConstraintCheck, OrderedIntegerPairs) {
  ModPackage p;
  for (const char* id : {"a", "b", "c"}) {
    ModOption o = option(ModOptionType::integer);
    o.feature = "f";
    o.id = id;
    o.label = std::string("Label ") + id;
    p.options.push_back(o);
  }
  ModConstraint c;
  c.feature = "f";
  // "gone" has a value but no option in the package, so a message about it has no label to use.
  c.options = {"a", "b", "c", "gone"};
  std::map<std::string, std::string> values{{"a", "1"}, {"b", "1"}, {"c", "2"}, {"gone", "3"}};
  // Captures by reference, so the later changes to values are seen without building a new source.
  const auto source = [&](const std::string& id) { return values[id]; };
  std::string error;
  // The values run 1, 1, 2, 3 and the direction is still the default. Equal neighbours are
  // accepted.
  EXPECT_TRUE(constraint_satisfied(p, c, source, &error));
  c.direction = ModOrderDirection::nonincreasing;
  // Pairs are checked in order: a and b are equal and pass, then b = 1 against c = 2 is the first
  // to break the rule and is the pair named in the message.
  EXPECT_FALSE(constraint_satisfied(p, c, source, &error));
  EXPECT_EQ(error, "Label b must be greater than or equal to Label c");
  c.direction = ModOrderDirection::nondecreasing;
  // Now 1, 1, 2, 0: the first two pairs hold and only the last one fails.
  values["gone"] = "0";
  EXPECT_FALSE(constraint_satisfied(p, c, source, &error));
  EXPECT_EQ(error, "Label c must be less than or equal to gone") << "an unknown option shows its id";
  // These are the spellings that the canonical integer parser refuses. None is read leniently as a
  // number or taken as 0.
  for (const char* bad : {"007", "+7", "", " 1"}) {
    values["b"] = bad;
    EXPECT_FALSE(constraint_satisfied(p, c, source, &error)) << bad;
    EXPECT_EQ(error, "constraint references a non-integer value") << bad;
  }
  c.kind = ModConstraintKind::distinct_values;
  // The loop above left its message here. Clearing it shows that the call below adds none.
  error.clear();
  EXPECT_FALSE(constraint_satisfied(p, c, source, &error));
  EXPECT_EQ(error, "");
}

}  // namespace
