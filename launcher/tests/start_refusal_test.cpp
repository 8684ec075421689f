// The start refusal records: folders cut out of every outside text, the first refusal kept, and the
// three JSON values the run report writes.
#include "launcher/start_refusal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The records outlive a single test, so tests that read them start here. The disc warning needs
// its own call because the reset leaves it standing.
void clear_records() {
  psx_start_refusal_reset();
  psx_disc_warning_set(nullptr);
}

// The buffer is filled with a byte other than NUL, so a terminator the writer forgot shows up as
// filler in the result. Returning c_str() cuts the string at the first NUL, and the length check
// ties the returned count to that text.
std::string refusal_json(size_t size = 7072) {
  std::string buf(size, '\x7f');
  const size_t n = psx_start_refusal_json(buf.data(), size);
  EXPECT_EQ(n, std::strlen(buf.c_str()));
  return buf.c_str();
}

std::string status_json(size_t size = 3904) {
  std::string buf(size, '\x7f');
  psx_start_launcher_status_json(buf.data(), size);
  return buf.c_str();
}

std::string warning_json(size_t size = 6148) {
  std::string buf(size, '\x7f');
  psx_disc_warning_json(buf.data(), size);
  return buf.c_str();
}

TEST(StartRefusal, TextsLoseTheirFolders) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Folder names may hold spaces, so a cut runs on to the last separator it can reach: two paths
  // in one sentence leave only e.bin. In the quoted case the cut stops before the next line, so
  // c.toml and y both survive. Text with a single slash, such as a/b or /dev, is left alone.
  const Case cases[] = {
      {"Could not open /home/user/games/disc.cue: no such file", "Could not open disc.cue: no such file"},
      {"C:\\Games\\Disc\\game.bin missing", "game.bin missing"},
      {"see \\\\server\\share\\file.iso", "see file.iso"},
      {"a/b", "a/b"},
      {"use / here", "use / here"},
      {"/dev", "/dev"},
      {"v1C:/a/b: no drive after a digit", "v1C:/a/b: no drive after a digit"},
      {"two /a/b/c.cue and /d/e.bin here", "two e.bin here"},
      {"path=\"/a/b/c.toml\"\nsecond /x/y line\nplain", "path=\"c.toml\"\nsecond y line\nplain"},
      {"", ""},
  };
  for (const Case& c : cases) {
    char out[256];
    psx_start_refusal_without_folders(out, sizeof out, c.in);
    EXPECT_STREQ(out, c.out) << c.in;
  }
  // Six bytes hold five characters and the terminator; with a size of 1 only the terminator fits.
  char small[6] = "xxxxx";
  psx_start_refusal_without_folders(small, sizeof small, "abcdefgh");
  EXPECT_STREQ(small, "abcde");
  psx_start_refusal_without_folders(small, 1, "abc");
  EXPECT_STREQ(small, "");
  psx_start_refusal_without_folders(nullptr, 8, "abc");  // must not crash
}

TEST(StartRefusal, OnlyTheFirstRefusalIsKeptAndCut) {
  clear_records();
  // An empty or null kind records nothing and does not use up the place of the first refusal, so
  // the long one below is still taken.
  psx_start_refusal_set("", "ignored", "ignored");
  psx_start_refusal_set(nullptr, "ignored", "ignored");
  EXPECT_EQ(psx_start_refusal_kind(), nullptr);
  EXPECT_EQ(refusal_json(), "null");
  const std::string long_kind(60, 'k'), long_title(120, 't'), long_message(2000, 'm');
  // The path comes after 2000 characters, well past the 1023 that are kept, so it cannot show in
  // the expected message.
  psx_start_refusal_set(long_kind.c_str(), long_title.c_str(), (long_message + " /x/y/z").c_str());
  psx_start_refusal_set("second", "second", "second");
  ASSERT_NE(psx_start_refusal_kind(), nullptr);
  EXPECT_EQ(std::string(psx_start_refusal_kind()), long_kind.substr(0, 47));
  EXPECT_EQ(refusal_json(), "{\"kind\": \"" + long_kind.substr(0, 47) + "\", \"title\": \"" + long_title.substr(0, 95) +
                                "\", \"message\": \"" + long_message.substr(0, 1023) + "\"}");
  psx_start_refusal_reset();
  // The kind is an identifier: stored as given, folders and all.
  psx_start_refusal_set("no_disc/x/y", "No disc selected", "Chosen: /media/disc/game.cue");
  EXPECT_EQ(refusal_json(), "{\"kind\": \"no_disc/x/y\", \"title\": \"No disc selected\", \"message\": \"Chosen: game.cue\"}");
}

TEST(StartRefusal, JsonStringsEscapeWhatJsonCannotHold) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Tab and escape become a space, a carriage return is dropped and a newline is written as an
  // escape. Valid UTF-8 passes through unchanged, while each byte of a malformed sequence is
  // escaped by itself.
  const Case cases[] = {
      {"q\"b\\t\tff\xFF", "\"q\\\"b\\\\t ff\\u00FF\""},
      {"line\r\nnext\x1B", "\"line\\u000Anext \""},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAE", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAE\""},
      {"\xED\xA0\x80", "\"\\u00ED\\u00A0\\u0080\""},         // a UTF-16 surrogate
      {"\xE0\x80\xAF", "\"\\u00E0\\u0080\\u00AF\""},         // overlong
      {"\xF4\x90\x80\x80", "\"\\u00F4\\u0090\\u0080\\u0080\""},  // past U+10FFFF
      {"cut \xC3", "\"cut \\u00C3\""},
      {"", "\"\""},
  };
  for (const Case& c : cases) {
    char out[128];
    size_t at = 0;
    ASSERT_EQ(put_json_string(out, sizeof out, &at, c.in), 1) << c.in;
    EXPECT_STREQ(out, c.out) << c.in;
    EXPECT_EQ(at, std::strlen(c.out));
  }
  // Too small: 0 and the position stays.
  char out[8] = "ab";
  // Writing starts behind the two characters already there. "abcd" would need 2 + 6 + 1 = 9 bytes,
  // one more than the buffer has.
  size_t at = 2;
  EXPECT_EQ(put_json_string(out, sizeof out, &at, "abcd"), 0);
  EXPECT_EQ(at, 2u);
  EXPECT_EQ(put_json_string(out, sizeof out, &at, "abc"), 1);  // "ab" + "\"abc\"" + NUL is 8 bytes
  EXPECT_STREQ(out, "ab\"abc\"");
}

TEST(StartRefusal, ValuesThatDoNotFitBecomeNull) {
  clear_records();
  psx_start_refusal_set("no_bios", "No BIOS", "message");
  // The whole object needs 61 characters and a NUL, so 20 bytes give null instead of a truncated
  // object. Five bytes are exactly enough for null; with four the result is an empty string and a
  // count of 0.
  EXPECT_EQ(refusal_json(20), "null");
  EXPECT_EQ(refusal_json(5), "null");
  EXPECT_EQ(refusal_json(4), "");
  // A size of 0 must not write even the terminator, so the byte has to keep its value.
  char one = 'x';
  EXPECT_EQ(psx_start_refusal_json(&one, 0), 0u);
  EXPECT_EQ(one, 'x');
  EXPECT_EQ(psx_start_refusal_json(nullptr, 10), 0u);
}

TEST(StartRefusal, StatusLinesAndDiscWarning) {
  clear_records();
  EXPECT_EQ(status_json(), "null");
  EXPECT_EQ(warning_json(), "null");
  // One known name is enough to turn the status from null into an object, in which the other name
  // shows as an empty string. Folders are cut here too.
  psx_start_note_launcher("bios", "SCPH5552.BIN at /home/u/bios/SCPH5552.BIN (CRC OK).");
  psx_start_note_launcher("BIOS", "ignored: names match exactly");
  psx_start_note_launcher("other", "ignored");
  psx_start_note_launcher(nullptr, "ignored");
  EXPECT_EQ(status_json(), "{\"bios\": \"SCPH5552.BIN at SCPH5552.BIN (CRC OK).\", \"disc\": \"\"}");
  psx_start_note_launcher("disc", "verdict=ok serial=X");
  EXPECT_EQ(status_json(), "{\"bios\": \"SCPH5552.BIN at SCPH5552.BIN (CRC OK).\", \"disc\": \"verdict=ok serial=X\"}");
  psx_disc_warning_set("Wrong disc /a/b/x.bin");
  EXPECT_EQ(warning_json(), "\"Wrong disc x.bin\"");
  // The quoted warning takes 18 characters and a NUL, so ten bytes yield null.
  EXPECT_EQ(warning_json(10), "null");
  psx_start_refusal_set("k", "t", "m");
  psx_start_refusal_reset();  // the warning outlives a reset
  EXPECT_EQ(refusal_json(), "null");
  EXPECT_EQ(status_json(), "null");
  EXPECT_EQ(warning_json(), "\"Wrong disc x.bin\"");
  psx_disc_warning_set("");
  EXPECT_EQ(warning_json(), "null");
}

// Every stored byte may escape to six characters; the report's buffers still hold each whole value.
TEST(StartRefusal, ReportBuffersHoldTheWorstCase) {
  clear_records();
  // 0x80 cannot start a UTF-8 sequence, so every stored byte grows to six characters.
  const std::string worst(2000, '\x80');
  psx_start_refusal_set(worst.c_str(), worst.c_str(), worst.c_str());
  psx_start_note_launcher("bios", worst.c_str());
  psx_start_note_launcher("disc", worst.c_str());
  psx_disc_warning_set(worst.c_str());
  const std::string r = refusal_json(), s = status_json(), w = warning_json();
  // The three sizes come to 7030, 3852 and 6140 characters, which with the NUL fit the helpers'
  // 7072, 3904 and 6148 bytes. A value that did not fit would come back as null and fail here.
  EXPECT_EQ(r.size(), std::string("{\"kind\": \"\", \"title\": \"\", \"message\": \"\"}").size() + 6 * (47 + 95 + 1023));
  EXPECT_EQ(s.size(), std::string("{\"bios\": \"\", \"disc\": \"\"}").size() + 6 * (319 + 319));
  EXPECT_EQ(w.size(), 2 + 6u * 1023);
  clear_records();
}

}  // namespace
