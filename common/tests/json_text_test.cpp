/*
 * Checks the JSON escaper and the key lookup against fixed texts. The escaper is run in two forms,
 * one that appends to a string and one that fills a caller's buffer, and both must give the same
 * text for a given input. The buffer form also reports how many input bytes it consumed, which
 * shows where a cut fell.
 */
#include "common/json_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(JsonText, EscapeTable) {
  const struct {
    // A std::string, since the row with an embedded NUL needs its explicit length of 5; a C string
    // would end after "nul".
    std::string in;
    const char* out;
  } cases[] = {
      {"plain", "plain"},
      {"q\"b\\", "q\\\"b\\\\"},
      {std::string("nul\0x", 5), "nul\\u0000x"},
      {"\t\n\x1F", "\\u0009\\u000A\\u001F"},
      {"caf\xC3\xA9 \xF0\x9F\x8E\xAE", "caf\xC3\xA9 \xF0\x9F\x8E\xAE"},
      {"\xFF\xC0\x80\xED\xA0\x80\xF4\x90\x80\x80", "\\u00FF\\u00C0\\u0080\\u00ED\\u00A0\\u0080\\u00F4\\u0090\\u0080\\u0080"},
      {"cut \xE2\x82", "cut \\u00E2\\u0082"},
  };
  for (const auto& c : cases) {
    std::string appended;
    psx::json_escape_append(&appended, c.in);
    EXPECT_EQ(appended, c.out) << c.in;
    char buf[128];
    size_t used = 0;
    EXPECT_EQ(psx::json_escape(buf, sizeof buf, c.in.data(), c.in.size(), &used), std::strlen(c.out));
    EXPECT_STREQ(buf, c.out);
    EXPECT_EQ(used, c.in.size());
  }
}

TEST(JsonText, EscapeStopsBeforeWhatDoesNotFit) {
  char buf[8];
  size_t used = 0;
  EXPECT_EQ(psx::json_escape(buf, sizeof buf, "ab\xF0\x9F\x8E\xAE", 6, &used), 6u);  // the 4 bytes fit whole
  EXPECT_EQ(used, 6u);
  // Two letters, four bytes and the terminator need 7, one more than the 6 offered, so the cut
  // falls before the multi-byte character.
  EXPECT_EQ(psx::json_escape(buf, 6, "ab\xF0\x9F\x8E\xAE", 6, &used), 2u);  // they do not: stop before
  EXPECT_STREQ(buf, "ab");
  EXPECT_EQ(used, 2u);
  EXPECT_EQ(psx::json_escape(buf, 7, "a\x01", 2, &used), 1u);  // six and the terminator do not fit
  EXPECT_STREQ(buf, "a");
  EXPECT_EQ(psx::json_escape(buf, 4, "ab\""), 2u);  // NUL-terminated text: the same cut
  EXPECT_STREQ(buf, "ab");
  EXPECT_EQ(psx::json_escape(buf, sizeof buf, nullptr), 0u);
  EXPECT_STREQ(buf, "");
}

// A hit points at the rest of the line after the colon and any spaces, hence expected values such
// as "1}" with the closing brace. Text inside a string value, escaped quotes included, must not
// pass for a key.
TEST(JsonText, FindValueMatchesKeysOnly) {
  const struct {
    const char* line;
    const char* value;  // null: not found
  } cases[] = {
      {R"({"k":1})", "1}"},
      {R"({"k" :  "v"})", "\"v\"}"},
      {R"({"note":"\"k\":2","k":3})", "3}"},
      {R"({"note":"k","k":4})", "4}"},
      {R"({"kk":5})", nullptr},
      {R"({"k")", nullptr},
      {R"({"open)", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    const char* at = psx::json_find_value(c.line, "k");
    if (!c.value) {
      EXPECT_EQ(at, nullptr) << c.line;
    } else {
      EXPECT_STREQ(at, c.value) << c.line;
    }
  }
}

}  // namespace
