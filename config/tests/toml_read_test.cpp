// Hex reader and the shared value parsers.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "config/setting_values.h"
#include "config/tests/config_test_util.h"
#include "config/toml_parse.h"
#include "config/toml_parse_detail.h"
#include "config/toml_read.h"

using namespace TessivaneV4;

namespace {

// Checks the code that turns text into values: the hex reader, the resolution and aspect ratio
// parsers, TOML quoting, and toml_parse with its limits. For TOML the library is the yardstick:
// outcome() folds a parse into one string of values, types, places and comments, or the exception,
// so two readers can be compared with a plain equality. The fast reader may decline a text, and
// toml_parse must then still give the library's value. Refusals by size, depth, key length or
// encoding come from toml_parse itself as toml_limit_error and are tested separately.
TEST(ParseHex, Values) {
    struct Row {
        const char* text;
        uint64_t value;
    };
    // The prefix is optional and its x may be upper case; without it the digits are still hex, so
    // 12 gives 0x12. Leading blanks and a plus sign are allowed.
    const Row rows[] = {
        {"0x80010000", 0x80010000}, {"80010000", 0x80010000}, {"0XaBc", 0xABC}, {"  \t12", 0x12},
        {"+1f", 0x1F},              {"0", 0},                 {"0xFFFFFFFFFFFFFFFF", 0xFFFFFFFFFFFFFFFFull},
    };
    for (const Row& r : rows) EXPECT_EQ(parse_hex(r.text, "k"), r.value) << r.text;
}

TEST(ParseHex, Refusals) {
    struct Row {
        const char* text;
        const char* reason;
    };
    // Blanks pass in front but not behind, and a trailing comment is refused as well. The reason
    // "stoul" covers texts without a digit and values past 64 bits, such as 0x10000000000000000. A
    // minus sign needs its own refusal because the standard stoul functions accept it and wrap the
    // result around.
    const Row rows[] = {
        {"12zz", "trailing text"},   {"0x12 ", "trailing text"}, {"12 # note", "trailing text"},
        {"", "stoul"},               {"   ", "stoul"},           {"0x", "stoul"},
        {"zz", "stoul"},             {"-1", "negative"},         {"0x10000000000000000", "stoul"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(config_test::error_of([&] { parse_hex(r.text, "a.b"); }),
                  fmt::format("config field 'a.b': expected hex string, got '{}' ({})", r.text, r.reason));
    EXPECT_EQ(parse_hex32("0xFFFFFFFF", "k"), 0xFFFFFFFFu);
    // 1FFFFFFFF fits in 64 bits but not in 32, so it must be refused and not cut down to FFFFFFFF.
    EXPECT_EQ(config_test::error_of([] { parse_hex32("1FFFFFFFF", "game.x"); }),
              "config field 'game.x': expected hex string, got '1FFFFFFFF' (does not fit in 32 bits)");
}

TEST(SettingValues, InternalResolution) {
    struct Row {
        const char* text;
        bool ok;
        int value;
    };
    // One int carries several kinds of setting. Plain numbers from 2 to 8640 stand for themselves
    // and 4K gives 2160; Display is -1, auto -2 and native 1, yet the text "1" is refused.
    // Multipliers from 1x to 32x are stored as -(100 + n), so 32X becomes -132. Leading zeros do
    // not matter: 0720 is 720.
    const Row rows[] = {
        {"4K", true, 2160},    {"Display", true, -1}, {"auto", true, -2},  {"native", true, 1},
        {"1x", true, -101},    {"32X", true, -132},   {"0720", true, 720}, {"2", true, 2},
        {"8640", true, 8640},  {"1", false, 0},       {"8641", false, 0},  {"3x2", false, 0},
        {"33x", false, 0},     {"", false, 0},        {"99999999999999999999", false, 0},
    };
    for (const Row& r : rows) {
        // An unlikely start value shows that a refused text leaves the output untouched.
        int out = 12345;
        EXPECT_EQ(psx_ir_parse(r.text, &out), r.ok) << r.text;
        EXPECT_EQ(out, r.ok ? r.value : 12345) << r.text;
    }
    // A null text is refused without writing through the null output pointer.
    EXPECT_FALSE(psx_ir_parse(nullptr, nullptr));
}

TEST(SettingValues, AspectRatio) {
    struct Row {
        const char* text;
        bool ok;
    };
    // 4:3 and 32:9 pass while the narrower 5:4 and the wider 33:9 do not. A leading blank is
    // allowed, trailing text is not, and both numbers must be there.
    const Row rows[] = {{"4:3", true},  {"16:9", true},  {"32:9", true}, {" 21:9", true}, {"5:4", false},
                        {"33:9", false}, {"100:9", false}, {":9", false}, {"16:", false},  {"16:9x", false},
                        {"16", false},   {"0:0", false}};
    for (const Row& r : rows) {
        int w = -1, h = -1;
        EXPECT_EQ(parse_aspect_ratio(r.text, &w, &h), r.ok) << r.text;
        if (!r.ok) {
            EXPECT_EQ(w, -1) << r.text;
        }
    }
}

}  // namespace

namespace {

// Every value below v with its type, place (line, column, length, line text) and comments.
void describe(const toml::value& v, const std::string& name, std::ostringstream& out) {
  // The place is part of the result, so a reader that finds the right value but records the wrong
  // line or column fails the comparison.
  const toml::source_location at = v.location();
  out << '|' << name << ':' << static_cast<int>(v.type()) << '@' << at.line() << ':' << at.column() << '+'
      << at.region() << '[' << at.line_str() << ']';
  for (const auto& c : v.comments()) out << '#' << c;
  // Names grow on the way down, with a key or an index added at each level, so a mismatch shows
  // which nested value differs.
  if (v.is_table())
    for (const auto& [k, e] : v.as_table()) describe(e, name + "." + k, out);
  if (v.is_array())
    for (std::size_t i = 0; i < v.as_array().size(); ++i) describe(v.as_array()[i], name + "." + std::to_string(i), out);
}

// What a parse gives: the value written back out, or the exception's type and message.
// how: 0 the library, 1 toml_parse, 2 the fast reader alone.
std::string outcome(int how, const std::string& text) {
  std::istringstream in(text);
  try {
    // All the readers are given the same file name, because error messages contain it and are
    // compared as text.
    const toml::value v = how == 0   ? toml::parse(in, "case.toml")
                          : how == 1 ? toml_parse(in, "case.toml")
                                     : toml_parse_detail::fast(text, "case.toml");
    std::ostringstream out;
    out << toml::format(v) << "|comments:";
    for (const auto& c : v.comments()) out << c << ';';
    // toml::format shows the values only as written back; describe adds the type and source place
    // of each one.
    describe(v, "", out);
    return out.str();
  } catch (const toml::syntax_error& e) {
    // The library's own exception types are caught before std::exception so that the type becomes
    // part of the compared string.
    return std::string("syntax_error:") + e.what();
  } catch (const toml::internal_error& e) {
    return std::string("internal_error:") + e.what();
  } catch (const toml_parse_detail::NotFast&) {
    // Not an error: the fast reader has declined the text and leaves it to the library.
    return "not taken";
  } catch (const std::exception& e) {
    return std::string("exception:") + e.what();
  }
}

// Text the library takes is read by the fast reader itself, to the same values in the same places
// with the same comments; every other text gives the library's exception.
TEST(TomlParse, GivesTheLibrarysValueOrItsErrorForEveryCase) {
  // Line endings, a byte order mark, comments around keys and a missing last newline vary here
  // because they shift places or comments even where the values stay the same.
  const std::vector<std::string> good = {
      "",
      "\n",
      "# file comment\n\nkey = 1\n",
      "  # a\n#b\n \t\nkey = 1\n",
      "# a\n# b\nkey = 1\n",
      "# only\n",
      "# a\r\n\r\n[t]\r\nk = 1\r\n",
      "# a\n\n# b\n\nk = 1\n",
      "# value comment\nkey = \"a\"\n",
      "a = 1\nb = 'two'\nc = [1, 2, 3]\nd = { x = 1, y = \"z\" }\ne.f = true\n",
      "a = 1\n[t]\nb = 2\n[t.u]\nc = 3\n",
      "[[arr]]\nx = 1\n[[arr]]\nx = 2\n[other]\ny = 3\n",
      "  [ spaced . key ]  # comment\n  v = 1.5\n",
      "[a]\n[[a.b]]\nc = 1\n[[a.b]]\nc = 2\n",
      "[\"quoted key\".'lit' . bare]\n\"k\\u0041\" = 1\n'raw' = 2\n\"a\".b.'c' = 3\n",
      "[[\"q\"]]\nx = [{ a = 1 }, { a = 2 }]\n",
      "x = \"\"\"\nmulti\nline\"\"\"\ny = '''raw\\n'''\n",
      "\xEF\xBB\xBF" "bom = 1\n",
      "no_newline_at_end = 1",
      "crlf = 1\r\n[t]\r\nk = 2\r\n",
      "date = 1979-05-27T07:32:00Z\nt = 07:32:00\n",
      "a = 1 # trailing\n\n\n# only a comment\n[t] # c\n",
      "i = 0\nj = -0\nk = +5\nl = 123456789012345678\nm = 1234567890123456789\nn = -42 # c\no = [1,2]\n",
      "u = 1_000\nv = 0x1F\nw = 1e3\nx = 1.5\ny = -inf\nz = 1979-05-27\n",
      "s = \"\"\nt = \"tab\there\"\nu = \"esc\\\"q\"\nv = \"caf\xC3\xA9\"\nw = {a = \"b\", c = true}\n",
      "b = true\nc = false # no\n# before\nd = \"x\" # after\n",
      "a . b\t.c = 1\n[ x .y ]\nz = 2\n[[ p . q ]] # c\nr = 3\n[x.\"q\"]\ns = 4\n",
      "[t]\r\n# c\r\n\r\na = \"v\"\r\n[[u]]\r\n",
  };
  // These texts go through the library and toml_parse only; the fast reader's own answer to them
  // is not looked at.
  const std::vector<std::string> bad = {
      "a = \n",           "a = 1 b = 2\n",  "[t\nk = 1\n",     "[[t]\nk = 1\n",  "[t] x\n",
      "[[t]] x\n",        "a = 1\na = 2\n", "[t]\n[t]\n",      "= 1\n",          "a = [1, 2\n",
      "[t]\n= 3\n",       "a = 1\n]\n",     "[]\n",            "[[]]\n",         "a.b = 1\n[a]\nb = 2\n",
      "key = \"unterminated\n", "\"k = 1\n", "a . = 1\n",      "[a.\"b]\n",      "x = { a = }\n",
      "a = 1_\n",         "a = 01\n",      "a = truex\n",     "[a.]\n",         "[ a . b ]x\n",
      "a = \"x\ny\"\n",    "a = 1 2\n",     "a = \"\\q\"\n",   "[[a]\n",         "a = -\n",
  };
  for (const std::string& text : good) {
    SCOPED_TRACE(text);
    const std::string lib = outcome(0, text);
    // Guards the table: if the library refused a row, the checks below could pass by comparing one
    // error with another.
    ASSERT_EQ(lib.find("error:"), std::string::npos) << lib;
    // Asks the fast reader alone. A valid text that it merely declined would fail here, although
    // toml_parse would still give the right value.
    EXPECT_EQ(outcome(2, text), lib);
    EXPECT_EQ(outcome(1, text), lib);
  }
  // Valid text the fast reader hands back whole: the library's value all the same.
  for (const std::string& text : {std::string("# caf\xC3\xA9 comment\na = 1\n")}) {
    SCOPED_TRACE(text);
    // The same non-ASCII letter is taken inside a string in the table above; in a comment it makes
    // the fast reader decline the whole text.
    EXPECT_EQ(outcome(2, text), "not taken");
    EXPECT_EQ(outcome(1, text), outcome(0, text));
  }
  for (const std::string& text : bad) {
    SCOPED_TRACE(text);
    const std::string lib = outcome(0, text);
    // The opposite guard: a row that the library accepts does not belong among the bad texts.
    ASSERT_NE(lib.find("error:"), std::string::npos) << lib;
    EXPECT_EQ(outcome(1, text), lib);
  }
}

// What the program writes reads back as the same text through the parser, whatever bytes it holds.
TEST(TomlQuote, EveryTextReadsBackUnchanged) {
    EXPECT_EQ(toml_quote("a\tb\x01\"\\\n\r\x7f\b\f"), "\"a\\tb\\u0001\\\"\\\\\\n\\r\\u007F\\b\\f\"");
    std::string every;
    // Stops at 0x7F because a lone higher byte is not valid UTF-8, which toml_parse refuses;
    // longer sequences are covered by the umlaut and the check mark below.
    for (int c = 1; c < 0x80; ++c) every += static_cast<char>(c);
    for (const std::string& text : {std::string(), every, std::string("\xC3\xBCmlaut \xE2\x9C\x93")}) {
        std::istringstream in("k = " + toml_quote(text) + "\n");
        EXPECT_EQ(toml::find<std::string>(toml_parse(in), "k"), text);
    }
}

TEST(TomlParse, MissingFileFailsAsTheLibraryDoes) {
  const std::string path = "/nonexistent-dir/none.toml";
  std::string fast, lib;
  try {
    toml_parse(std::filesystem::path(path));
  } catch (const std::runtime_error& e) {
    fast = e.what();
  }
  try {
    toml::parse(path);
  } catch (const std::runtime_error& e) {
    lib = e.what();
  }
  // If neither call threw, both strings would be empty and equal; this check rules that out.
  EXPECT_FALSE(lib.empty());
  EXPECT_EQ(fast, lib);
}

}  // namespace

namespace {

std::string toml_repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// The refusal's text, or "" when the text was parsed (or refused by the parser, not a limit).
std::string toml_limit_refusal(const std::string& text) {
    std::istringstream in(text);
    try {
        (void)toml_parse(in, "mods/x/manifest.toml");
    } catch (const toml_limit_error& e) {
        return e.what();
    } catch (const std::exception&) {
    }
    return "";
}

}  // namespace

TEST(TomlParse, LimitsRefuseDeepOrHugeTextsWithTheFileAndLine) {
    // One part over the limit: parts - 1 times "k." and a final k make 65 parts.
    const int parts = kTomlMaxKeyParts + 1;
    struct Row {
        const char* name;
        std::string text;
        const char* refusal;  // the message's tail, or nullptr when the limits let it through
    };
    // Arrays and inline tables share one depth count: 40 times "[{" inside an outer array opens 81
    // levels, over the 64 allowed. Several rows are broken TOML as well, and the limit is what
    // gets reported. Brackets in strings and comments do not count, which is why the unclosed
    // string hides its 500, and the dots in floats and times are no key parts. Bad UTF-8 is
    // refused even inside a comment.
    const Row rows[] = {
        {"10,000 arrays", "a = 1\n\nb = " + toml_repeat("[", 10000) + "\n",
         "mods/x/manifest.toml:3: arrays or inline tables nested deeper than 64"},
        {"4,000 inline tables", "a = " + toml_repeat("{b = ", 4000) + "1" + toml_repeat("}", 4000),
         "mods/x/manifest.toml:1: arrays or inline tables nested deeper than 64"},
        {"arrays of inline tables", "a = [\n" + toml_repeat("[{c = ", 40) + "1",
         "mods/x/manifest.toml:2: arrays or inline tables nested deeper than 64"},
        {"dotted header", "[" + toml_repeat("k.", parts - 1) + "k]\n", "key has more than 64 dotted parts"},
        {"dotted key", "x = 1\n" + toml_repeat("k.", parts - 1) + "k = 1\n", "mods/x/manifest.toml:2: key has"},
        {"dotted key in an inline table", "t = {a = 1, " + toml_repeat("k.", parts - 1) + "k = 1}", "dotted parts"},
        {"unclosed string", "a = 1\nb = \"\"\"open\n" + toml_repeat("[", 500), nullptr},
        {"at the nesting limit", "a = " + toml_repeat("[", kTomlMaxNesting) + toml_repeat("]", kTomlMaxNesting), nullptr},
        {"at the key limit", toml_repeat("k.", kTomlMaxKeyParts - 1) + "k = 1\n", nullptr},
        {"brackets in strings and comments",
         "a = \"" + toml_repeat("[{", 500) + "\"\nb = '" + toml_repeat("[", 500) + "' # " + toml_repeat("[", 500) +
             "\nc = \"\"\"\n" + toml_repeat("{", 500) + "\n\"\"\"\nd = '''" + toml_repeat("[.", 500) + "'''\n",
         nullptr},
        {"escaped quotes", "a = \"\\\"" + toml_repeat("[", 500) + "\\\\\"\nb = " + toml_repeat("[", 60) + toml_repeat("]", 60),
         nullptr},
        {"floats and dates are no key parts", "a = [" + toml_repeat("1.5, ", 200) + "1979-05-27T07:32:00.999Z]\n", nullptr},
        {"invalid UTF-8 in a literal string", "a = 1\nb = 'keyb\xEF" "ard'\n", "mods/x/manifest.toml:2: text is not valid UTF-8"},
        {"truncated UTF-8 at the end", "a = '\xC3", "mods/x/manifest.toml:1: text is not valid UTF-8"},
        {"overlong or surrogate", "# \xC0\xAF \xED\xA0\x80\n", "text is not valid UTF-8"},
        {"valid UTF-8 everywhere", "# caf\xC3\xA9\na = 'caf\xC3\xA9 \xF0\x9F\x8E\xAE'\n", nullptr},
        {"over the size", "a = \"" + std::string(kTomlMaxBytes, 'x') + "\"\n", "bytes, more than the 8388608 a settings file may have"},
    };
    for (const Row& r : rows) {
        const std::string got = toml_limit_refusal(r.text);
        if (!r.refusal) {
            // An empty result means parsed or refused for bad syntax; either way no limit stepped
            // in.
            EXPECT_EQ(got, "") << r.name;
            continue;
        }
        EXPECT_NE(got.find("mods/x/manifest.toml:"), std::string::npos) << r.name << ": " << got;
        // Checked apart from the file name because some rows give only part of the message,
        // without the line number.
        EXPECT_NE(got.find(r.refusal), std::string::npos) << r.name << ": " << got;
    }
    // What the limits let through parses to the library's value.
    std::istringstream in("a = " + toml_repeat("[", kTomlMaxNesting) + "7" + toml_repeat("]", kTomlMaxNesting));
    // Exactly at the nesting limit, so this depth must still be parsed and keep its innermost
    // value.
    toml::value v = toml_parse(in, "deep.toml").at("a");
    // Takes off one array level per pass. The element is copied into a new value before v is
    // overwritten, since it lives inside the v being replaced.
    for (int i = 0; i < kTomlMaxNesting; ++i) v = toml::value(v.as_array().at(0));
    EXPECT_EQ(v.as_integer(), 7);
}
