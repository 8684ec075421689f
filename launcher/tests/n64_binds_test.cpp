// The N64 bind file input.cfg: the fresh file, reading its lines, slot rules and labels.
#include "launcher/n64_binds.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "launcher/tests/launcher_test_support.h"

namespace {

// Drives the bind store through its path-based calls and compares what it returns with the text of
// the file on disk. The first test writes small files by hand, has init read them, then queries
// one slot through this helper, which gives (kind, value), with (0, -1) for an empty slot. Device
// 0 matches the kb. lines and device 1 the pad. lines. Calls after an edit see the edited state,
// so the order of set, read and init matters.
std::pair<int, int> get(const std::string& path, int device, int input, int slot) {
  int32_t kind = 0, value = 0;
  kesh_n64_binds_get(path.c_str(), device, input, slot, &kind, &value);
  return {kind, value};
}

int lines_starting(const std::string& text, const std::string& prefix) {
  int n = 0;
  // With no newline left, find gives npos and npos + 1 wraps to 0, so the break below is what ends
  // the scan of a text without a final newline.
  for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
    if (text.compare(at, prefix.size(), prefix) == 0) ++n;
    if (text.find('\n', at) == std::string::npos) break;
  }
  return n;
}

TEST(N64Binds, FreshFileAndSlotRules) {
  LauncherScratch t;
  const std::string path = t.path("input.cfg").string();
  kesh_n64_binds_init(path.c_str());
  kesh_n64_binds_reset_device(path.c_str(), 0);
  const std::string fresh = launcher_test_read(path);
  EXPECT_EQ(lines_starting(fresh, "#"), 4);
  EXPECT_EQ(lines_starting(fresh, "kb."), 20);
  EXPECT_EQ(lines_starting(fresh, "pad."), 19);
  EXPECT_NE(fresh.find("\nkb.START.1=key:88\n"), std::string::npos);
  EXPECT_NE(fresh.find("\npad.Z.1=axis+:5\n"), std::string::npos);

  struct Case {
    std::string file;
    int device, input, slot;
    std::pair<int, int> want;
  };
  // START in slot 0 is 40 by default, so the first case shows the default surviving a skipped
  // line. Writing that same 40 explicitly still empties slot 1. An axis without a sign is not
  // accepted, so C_UP keeps (4, 3).
  const Case cases[] = {
      {"kb.start.0=key:9\n", 0, 3, 0, {1, 40}},                   // lower-case input: ignored
      {"kb.A.0=key:4\nkb.A.1=key:7\n", 0, 0, 1, {1, 7}},
      {"kb.A.1=key:7\nkb.A.0=key:4\n", 0, 0, 1, {0, -1}},         // a slot-0 line clears slot 1
      {"kb.START.0=key:40\n", 0, 3, 1, {0, -1}},
      {"pad.C_UP.0=joyaxis-: 7\n", 1, 10, 0, {7, 7}},
      {"pad.C_UP.0=axis:7\npad.C_UP.2=key:1\nmouse.A.0=key:1\nkb.A.0=key\n", 1, 10, 0, {4, 3}},
      {"kb.B.0=none\n", 0, 1, 0, {0, -1}},
      {std::string(300, '#') + "\nkb.B.0=key:5\n", 0, 1, 0, {1, 5}},
  };
  for (const Case& c : cases) {
    launcher_test_write(path, c.file);
    kesh_n64_binds_init(path.c_str());
    EXPECT_EQ(get(path, c.device, c.input, c.slot), c.want) << c.file;
  }

  // Clearing both slots of an input survives a reload instead of bringing the default back.
  kesh_n64_binds_init(path.c_str());
  kesh_n64_binds_set(path.c_str(), 0, 2, 1, 0, -1);
  EXPECT_EQ(launcher_test_read(path).find("kb.Z.1="), std::string::npos);
  kesh_n64_binds_set(path.c_str(), 0, 2, 0, 0, -1);
  // Kind 9 is not a known kind; it is stored as an unbound slot and written as none.
  kesh_n64_binds_set(path.c_str(), 1, 0, 1, 9, 3);
  EXPECT_NE(launcher_test_read(path).find("\npad.A.1=none\n"), std::string::npos);
  kesh_n64_binds_init(path.c_str());
  EXPECT_EQ(get(path, 0, 2, 0), std::make_pair(0, -1));
  EXPECT_EQ(get(path, 0, 2, 1), std::make_pair(0, -1));
  // An input or device out of range reads as an empty slot.
  EXPECT_EQ(get(path, 0, 99, 0), std::make_pair(0, -1));
  EXPECT_EQ(get(path, -1, 0, 0), std::make_pair(0, -1));
}

TEST(N64Binds, Labels) {
  const struct {
    int kind, value;
    // A known kind with an unnamed value gets a generic text, such as Axis+ for (3, 7); an unknown
    // kind shows the same dash as an unbound slot.
    const char* label;
  } cases[] = {{3, 5, "RT"}, {4, 1, "L-Stick Up"}, {2, 20, "Button"}, {2, 9, "LB"}, {5, 3, "Btn 3"},
               {6, 2, "Axis 2+"}, {7, 2, "Axis 2-"}, {9, 0, "\xE2\x80\x94"}, {0, -1, "\xE2\x80\x94"}, {3, 7, "Axis+"}};
  for (const auto& c : cases) {
    char out[32];
    kesh_n64_binds_label(c.kind, c.value, out, sizeof out);
    EXPECT_STREQ(out, c.label) << c.kind << " " << c.value;
  }
  char out[32];
  kesh_n64_binds_label(1, 88, out, sizeof out);
  EXPECT_STRNE(out, "");
  // Four bytes leave room for three characters and the terminator, so the label is cut, not
  // overrun.
  char tiny[4];
  kesh_n64_binds_label(3, 0, tiny, sizeof tiny);
  EXPECT_STREQ(tiny, "L-S");
}

}  // namespace
