// The emulator-thread half without sockets: scanners, senders, the table and its dispatch.
#include <cstring>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "debug/debug_server.h"
#include "debug/debug_server_internal.h"
#include "diag/diag_services.h"

namespace {

// Copies exactly g_debug_reply.len bytes, so the result does not depend on a terminator. While the
// buffer is still null the length has to be 0, since the empty literal stands in for it.
std::string run(const char* request) {
  debug_server_dispatch(request);
  return std::string(g_debug_reply.buf ? g_debug_reply.buf : "", g_debug_reply.len);
}

// A number may be quoted and its prefix chooses the base: 010 is octal 8 and 0x10 is 16.
// 4294967297 is 2^32 + 1 and keeps only its low 32 bits, giving 1. The last row holds "id":5
// inside a string value, which must not be taken for the key.
TEST(DebugScanners, IntegerTable) {
  const struct {
    const char* request;
    int expected;
  } cases[] = {
      {"{\"id\":\"12\"}", 12}, {"{\"id\":\"x\"}", 0},  {"{\"id\":010}", 8},         {"{\"id\":0x10}", 16},
      {"{\"id\" : -3}", -3},   {"{\"cmd\":1}", 0},     {"{\"id\":4294967297}", 1}, {"{\"note\":\"\\\"id\\\":5\"}", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(json_get_int(c.request, "id", 0), c.expected) << c.request;
  // The table's default is 0, the same as an unparsable value gives, so a distinct default is
  // needed to show that an absent key returns it.
  EXPECT_EQ(json_get_int("{}", "id", 77), 77);
}

// Bare decimal numbers come back as hex text: 2147549184 becomes 0x80010000, and a number too
// large for 64 bits is held at the maximum. Text already in hex is copied as written. Escapes
// become UTF-8, a surrogate pair joining into one four-byte character, while half a pair, an
// embedded NUL or a raw control byte makes the whole value null.
TEST(DebugScanners, StringTable) {
  const struct {
    const char* request;
    const char* expected;  // null: key absent
  } cases[] = {
      {"{\"addr\":2147549184}", "0x80010000"},
      {"{\"addr\":\"80010000\"}", "80010000"},
      {"{\"addr\":99999999999999999999999}", "0xFFFFFFFFFFFFFFFF"},
      {"{\"addr\":0x10,\"x\":1}", "0x10"},
      {"{\"addr\":abc def}", "abc"},
      {"{\"addr\":,\"x\":1}", ""},
      {"{\"addr\":\"a\\\"b\"}", "a\"b"},
      {R"({"addr":"\u0041\n\/\u00e9\ud83c\udfae"})", "A\n/\xC3\xA9\xF0\x9F\x8E\xAE"},
      {R"({"note":"\"addr\":\"inside\"","addr":"key"})", "key"},
      {R"({"addr" : "spaced"})", "spaced"},
      {R"({"addr":"\u0000"})", nullptr},
      {R"({"addr":"\ud83c"})", nullptr},
      {R"({"addr":"\q"})", nullptr},
      {"{\"addr\":\"\xC3\"}", nullptr},
      {"{\"addr\":\"tab\there\"}", nullptr},
      {"{\"x\":1}", nullptr},
  };
  for (const auto& c : cases) {
    // The prefilled text shows whether a failing call wrote to the buffer before it gave up.
    char buf[32] = "untouched";
    const char* got = json_get_str(c.request, "addr", buf, sizeof buf);
    if (!c.expected) {
      EXPECT_EQ(got, nullptr) << c.request;
      EXPECT_STREQ(buf, "untouched");
    } else {
      EXPECT_STREQ(got, c.expected) << c.request;
    }
  }
  // Four bytes hold three characters and the terminator, so a value that is too long is cut, not
  // refused.
  char small[4];
  EXPECT_STREQ(json_get_str("{\"cmd\":\"abcdef\"}", "cmd", small, sizeof small), "abc");
}

TEST(DebugScanners, WordArrayStopsShortOfTheEnd) {
  // A quoted word takes 12 characters and each later one a comma as well. Three words with both
  // brackets come to 40, and a fourth would need 53, more than the 48 available, so it is left out
  // whole and the array still closes.
  char buf[48];
  size_t pos = 0;
  const uint32_t words[] = {1, 0xDEADBEEF, 3, 4};
  append_word_array(buf, sizeof buf, &pos, words, 4);
  EXPECT_STREQ(buf, "[\"0x00000001\",\"0xDEADBEEF\",\"0x00000003\"]");
  EXPECT_EQ(pos, std::strlen(buf));
}

TEST(DebugDispatch, RepliesTable) {
  // The frame command answers with this counter, so it must be set before the table runs.
  s_frame_count = 9;
  const struct {
    const char* request;
    const char* reply;
  } cases[] = {
      {"{\"cmd\":\"frame\",\"id\":3}", "{\"id\":3,\"ok\":true,\"frame\":9}\n"},
      {"frame \r", "{\"id\":0,\"ok\":true,\"frame\":9}\n"},
      {"{\"note\":\"cmd\",\"cmd\":\"frame\",\"id\":4}", "{\"id\":4,\"ok\":true,\"frame\":9}\n"},
      {R"({"note":"\"cmd\":\"nope\"","cmd":"frame"})", "{\"id\":0,\"ok\":true,\"frame\":9}\n"},
      // A request that is not well-formed text is refused whole, before its handler reads it.
      {R"({"cmd":"frame","id":5,"path":"\u0000"})", "{\"id\":5,\"ok\":false,\"error\":\"malformed string\"}\n"},
      {R"({"cmd":"frame","id":5,"path":"\x"})", "{\"id\":5,\"ok\":false,\"error\":\"malformed string\"}\n"},
      {"{\"cmd\":\"frame\",\"id\":5,\"path\":\"\xFF\"}", "{\"id\":5,\"ok\":false,\"error\":\"malformed string\"}\n"},
      {"{\"cmd\":\"frame\",\"id\":5,\"n\":\x01}",
       "{\"id\":5,\"ok\":false,\"error\":\"control or non-ASCII byte outside a string\"}\n"},
      {R"({"cmd":"frame","id":5,"path":"open)", "{\"id\":5,\"ok\":false,\"error\":\"malformed string\"}\n"},
      {"{\"cmd\":\"Frame\",\"id\":6}", "{\"id\":6,\"ok\":false,\"error\":\"unknown command\"}\n"},
      {"{\"cmd\":\"ws_hud_mode\",\"id\":2}", "{\"id\":2,\"ok\":false,\"error\":\"missing tag_rects (0|1)\"}\n"},
      {"{\"cmd\":\"write_bulk\",\"id\":1}", "{\"id\":1,\"ok\":false,\"error\":\"missing or invalid hex string\"}\n"},
      {"", ""},
  };
  // Whole replies are compared, so text left from the row before would show. The last row, an
  // empty request, must leave nothing at all.
  for (const auto& c : cases) EXPECT_EQ(run(c.request), c.reply) << c.request;
  EXPECT_EQ(g_debug_in_command, 0);
}

TEST(DebugDispatch, SendersGrowUpToTheCapAndDropWhatDoesNotFit) {
  // No command is running here, so the line has nowhere to go. The empty request that follows adds
  // nothing of its own and must find nothing.
  debug_server_send_line("outside a command");
  EXPECT_EQ(run(""), "");
  // Raising the flag by hand makes the senders append as they would inside a handler, without a
  // dispatch that would end the command.
  g_debug_in_command = 1;
  g_debug_reply.len = 0;
  const std::string big(70u << 20, 'x');
  debug_server_send_line(big.c_str());
  EXPECT_EQ(g_debug_reply.len, 0u) << "a 70 MiB line must be dropped";
  const std::string large(100000, 'y');
  debug_server_send_fmt("%s", large.c_str());  // longer than the formatter's local buffer
  debug_server_send_line("z");
  // The long line and its line feed make 100001 bytes, and "z" with its own adds 2. The dropped
  // line contributes nothing.
  EXPECT_EQ(g_debug_reply.len, 100000u + 1 + 2);
  EXPECT_EQ(std::string(g_debug_reply.buf + 100001), "z\n");
  // No dispatch ends this command, so the flag is lowered by hand; left up, later lines sent
  // outside a command would be kept.
  g_debug_in_command = 0;
  debug_reply_free();
}

TEST(DebugDispatch, TableHas377UniqueNamesInOrder) {
  std::set<std::string> names;
  size_t n = 0;
  // A null name marks the end of the table. The set drops duplicates, so its size equals the count
  // only when the names are unique.
  for (const char* name; (name = debug_server_command_name(n)) != nullptr; ++n) names.insert(name);
  EXPECT_EQ(n, 377u);
  EXPECT_EQ(names.size(), 377u);
  // These samples pin positions: a command inserted at index 5 would move "ping" to 11 and fail
  // here.
  EXPECT_STREQ(debug_server_command_name(0), "phase_profile");
  EXPECT_STREQ(debug_server_command_name(10), "ping");
  EXPECT_STREQ(debug_server_command_name(24), "frame");
  EXPECT_STREQ(debug_server_command_name(120), "irq_state");
  EXPECT_STREQ(debug_server_command_name(200), "watch");
  EXPECT_STREQ(debug_server_command_name(318), "quit");
  EXPECT_STREQ(debug_server_command_name(376), "overlay_rescan");
}

TEST(DebugDispatch, FunctionDumpArguments) {
  uint64_t lo, hi;
  uint32_t alo, ahi;
  int count;
  // With no arguments the window is the last 1048576 entries before the current sequence number,
  // here 3951424 to 5000000, over the whole address range.
  fn_dump_parse("{}", 5000000, &lo, &hi, &alo, &ahi, &count);
  EXPECT_EQ(lo, 5000000u - 1048576u);
  EXPECT_EQ(hi, 5000000u);
  EXPECT_EQ(alo, 0u);
  EXPECT_EQ(ahi, 0xFFFFFFFFu);
  EXPECT_EQ(count, 256);
  // Quoted hex, an upper-case prefix and a bare decimal are all accepted, and 2147549184 is
  // 0x80010000 again. The missing upper sequence falls back to the current 100, and a count of
  // 9999 is held at 2048.
  fn_dump_parse("{\"seq_lo\":\"0x10\",\"addr_lo\":\"0X80010000\",\"addr_hi\":2147549184,\"count\":9999}", 100, &lo, &hi,
                &alo, &ahi, &count);
  EXPECT_EQ(lo, 16u);
  EXPECT_EQ(hi, 100u);
  EXPECT_EQ(alo, 0x80010000u);
  EXPECT_EQ(ahi, 0x80010000u);
  EXPECT_EQ(count, 2048);
}

}  // namespace
