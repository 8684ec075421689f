// The translator's environment switches (PSX_LANG, PSX_XLATE_LE, PSX_XLATE_CAPTURE). Switches are
// read once per process, so this binary's parent never touches the module: every case is a child.
#include "overlay/tests/text_xlate_fixture.h"
#include "testing/child_process.h"

namespace {

using namespace xlate_test;

TEST_F(TextXlate, LanguageByteOrderAndCaptureSwitches) {
  write("t.toml", std::string(kHello) + "[[entry]]\nsrc_hex = \"8341834383458347\"\nen = \"k\"\n");
  // PSX_LANG wins over the caller's language and falls back to en texts.
  TvChildResult r = tv_run_in_child({{{"PSX_LANG", "fr"}}, {}}, [&] {
    text_xlate_init(dir_.str().c_str(), "de");
    return stats()["lang"] == "fr" ? 0 : 1;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("(lang=fr apply=on)"), std::string::npos) << r.err;
  // Low byte first on the main path.
  r = tv_run_in_child({{{"PSX_XLATE_LE", "1"}}, {}}, [&] {
    memory_init("/dev/zero");
    load("en");
    put(0x80080000, {0x82, 0xA0, 0x82, 0xA2, 0x00});
    call(0x80080000);
    return peek(kScratch, 7) == std::vector<uint8_t>{0x67, 0x82, 0x89, 0x82, 0x49, 0x81, 0x00} ? 0 : 1;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Capture: starts of strings that look like Japanese text, once per hash, with the table marking.
  r = tv_run_in_child({{{"PSX_XLATE_CAPTURE", "1"}, {"PSX_LANG", "jp"}}, {}}, [&] {
    memory_init("/dev/zero");
    load("");
    const std::vector<uint8_t> kana = {0x83, 0x41, 0x83, 0x43, 0x83, 0x45, 0x83, 0x47, 0x00};
    put(0x800B0001, kana);                               // after a NUL: a string start
    put(0x800B0100, {0x41, 0x83, 0x41, 0x83, 0x43, 0x83, 0x45, 0x83, 0x47, 0x00});
    put(0x800B0200, {0x41, 0x42, 0x43, 0x44, 0x00});  // letters are not worth recording
    put(0x800B0301, {0x83, 0x41, 0x83, 0x43, 0x83, 0x45, 0x00});
    call(0x800B0001, 0x800B0101);  // the second is inside a string
    call(0x800B0001, 0x800B0200);
    call(0x800B0301);
    const nlohmann::json all = nlohmann::json::parse(json("all"));
    const nlohmann::json todo = nlohmann::json::parse(json("todo"));
    if (all.size() != 2 || todo.size() != 1) return 1;
    for (const auto& rec : all)
      if (rec["hex"] == "8341834383458347" && (rec["count"] != 2 || rec["xl"] != true || rec["ra"] != "80012345"))
        return 2;
    return todo[0]["hex"] == "834183438345" ? 0 : 3;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST_F(TextXlate, CaptureStopsAtSixtyThousandMessages) {
  write("t.toml", kHello);
  const TvChildResult r = tv_run_in_child({{{"PSX_XLATE_CAPTURE", "1"}}, {}}, [&] {
    memory_init("/dev/zero");
    load("en");
    for (uint32_t i = 0; i <= 60000; ++i) {
      std::vector<uint8_t> kana;
      for (uint32_t k = 0, rest = i; k < 4; ++k, rest /= 63) kana.insert(kana.end(), {0x83, static_cast<uint8_t>(0x40 + rest % 63)});
      kana.push_back(0);
      put(0x800B0001, kana);
      call(0x800B0001);
    }
    return stats()["distinct_captured"] == 60000 ? 0 : 1;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

}  // namespace
