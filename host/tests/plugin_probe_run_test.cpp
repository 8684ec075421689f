// The test build of the program holding one plug-in, run on the demo disc with its package selected
// through an archive made by Debian's zip: activation arms the function hook the package's option
// names, the hook fires on the demo's marker test, the PCM callback runs, and the plug-in's snapshot
// record rides in a save on slot 1 that a fresh run loads back. The package asks for isolated saves,
// so the slot's file carries the plan's "_mods_" token. Unselected, the same program runs the demo as
// the stock one does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "debug/debug_client.h"
#include "debug/tests/debug_test_support.h"
#include "testing/run_command.h"
#include "testing/temp_dir.h"
#include "testing/test_time.h"

namespace fs = std::filesystem;

namespace {

// The demo's marker test, where its game.toml lists the widescreen cull site.
uint32_t marker_address() {
  std::ifstream in(DEMO_GAME_TOML);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::smatch m;
  return std::regex_search(text, m, std::regex(R"re(screen_x_sites = \["(0x[0-9a-fA-F]+)")re"))
             ? uint32_t(std::stoul(m[1], nullptr, 16))
             : 0;
}

constexpr char kManifest[] =
    "format_version = 13\n"
    "id = \"probe.pack\"\n"
    "version = \"1.0.0\"\n"
    "name = \"Probe\"\n"
    "save_compatibility = \"isolated\"\n"
    "[[target]]\n"
    "game_id = \"*\"\n"
    "[[feature]]\n"
    "id = \"main\"\n"
    "name = \"Main\"\n"
    "default_enabled = true\n"
    "[[option]]\n"
    "feature = \"main\"\n"
    "id = \"function\"\n"
    "label = \"Function\"\n"
    "type = \"integer\"\n"
    "default = %u\n"
    "min = 0\n"
    "max = 4294967295\n"
    "[[plugin]]\n"
    "feature = \"main\"\n"
    "id = \"test.probe\"\n";

class PluginProbeRun : public testing::Test {
 protected:
  void SetUp() override {
    if (tv_run_command("command -v zip").status != 0) GTEST_SKIP() << "zip is not installed";
    // The program finds its mods beside itself: a link in the scratch folder gives it a folder of its own.
    fs::create_symlink(PROBE_BIN, dir_.path() / "probe");
    // The product build boots only its own BIOS, found beside the program.
    fs::create_directories(dir_.path() / "bios");
    fs::create_symlink(HOMEBIOS_BIN, dir_.path() / "bios" / "homebios.bin");
    fs::create_directories(dir_.path() / "pkg");
    address_ = marker_address();
    ASSERT_NE(address_, 0u);
    char manifest[sizeof kManifest + 16];
    std::snprintf(manifest, sizeof manifest, kManifest, address_);
    std::ofstream(dir_.path() / "pkg" / "manifest.toml") << manifest;
    ASSERT_EQ(tv_run_command("cd " + (dir_.path() / "pkg").string() + " && zip -q ../probe.zip manifest.toml").status, 0);
  }
  TvCommandResult modtool(const std::string& args) {
    return tv_run_command(std::string(MODTOOL_BIN) + " --mods-root " + (dir_.path() / "mods").string() +
                          " --state-dir " + (dir_.path() / "data" / "mods").string() + " " + args);
  }
  // Runs the program headless on the demo; `during` talks to its debug server once it answers.
  TvCommandResult run(const std::function<void(int port)>& during) {
    const int port = tv_free_loopback_port();
    TvCommandResult result;
    std::thread program([&] {
      result = tv_run_command(env_ + "SDL_AUDIO_DRIVER=dummy " + limit() + (dir_.path() / "probe").string() +
                              " --headless --no-launcher --data-dir " + (dir_.path() / "data").string() +
                              " --bios " HOMEBIOS_BIN " --game " DEMO_GAME_TOML " --disc " DEMO_CUE " --debug-port " + std::to_string(port));
    });
    during(port);
    std::string reply;
    debug_client_request(port, R"({"cmd":"quit"})", 20000, &reply);
    program.join();
    return result;
  }
  // The program's run is cut off after two minutes (scaled for the build).
  static std::string limit() { return "timeout " + std::to_string(tv_test_seconds(120)) + " "; }
  static std::string ask(int port, const std::string& request) {
    std::string reply;
    debug_client_request(port, request, 20000, &reply);
    return reply;
  }
  TvTempDir dir_{"tv_plugin_probe"};
  uint32_t address_ = 0;
  std::string env_;  // variables set for the program's runs
};

TEST_F(PluginProbeRun, ASelectedPackageRunsItsPluginAndKeepsItsRecordInIsolatedSaves) {
  ASSERT_EQ(modtool("install " + (dir_.path() / "probe.zip").string()).status, 0);
  ASSERT_EQ(modtool("select probe.pack 1.0.0").status, 0);
  ASSERT_EQ(modtool("enable probe.pack main on").status, 0);

  const TvCommandResult first = run([&](int port) {
    ASSERT_TRUE(tv_debug_wait_frames(port, 300, 90));
    EXPECT_NE(ask(port, R"({"cmd":"savestate","op":"save","slot":1})").find("\"ok\":true"), std::string::npos);
    tv_debug_wait_reply(port, R"({"cmd":"savestate_status"})", "\"last_ok\":1", 30);
  });
  char activated[64];
  std::snprintf(activated, sizeof activated, "probe: activated, hook at 0x%08X registered", address_);
  EXPECT_NE(first.out.find(activated), std::string::npos) << first.out;
  // The hook fires on the demo's marker test and the PCM callback mixes every SPU block.
  const std::regex report(R"(probe: vblanks=(\d+) calls=(\d+) pcm_blocks=(\d+))");
  std::smatch m, last;
  for (auto it = first.out.cbegin(); std::regex_search(it, first.out.cend(), m, report); it = m[0].second) last = m;
  ASSERT_FALSE(last.empty()) << first.out;
  EXPECT_GE(std::stoull(last[1]), 300u);
  EXPECT_GT(std::stoull(last[2]), 100u) << first.out;
  EXPECT_GT(std::stoull(last[3]), 250u);

  // The slot's file is named by the plan's digest and holds the plug-in's snapshot section (22).
  fs::path slot;
  for (const auto& e : fs::recursive_directory_iterator(dir_.path() / "data"))
    if (std::regex_match(e.path().filename().string(), std::regex(R"(state_80010000_mods_[0-9a-f]{64}_slot01\.pst)")))
      slot = e.path();
  ASSERT_FALSE(slot.empty()) << "no isolated slot 1 file";
  const TvCommandResult sections = tv_run_command(std::string(STATETOOL_BIN) + " sections " + slot.string());
  EXPECT_NE(sections.out.find("id=22 "), std::string::npos) << sections.out;

  // A fresh run loads it: the plug-in reads its VBlank count back.
  const TvCommandResult second = run([&](int port) {
    // Any point will do, the BIOS's boot too: the record comes back whole.
    ASSERT_TRUE(tv_debug_wait_frames(port, 60, 90));
    EXPECT_NE(ask(port, R"({"cmd":"savestate","op":"load","slot":1})").find("\"ok\":true"), std::string::npos);
    // Done when nothing is pending and the last operation, a load, went well: the plug-in's record is read.
    EXPECT_TRUE(tv_debug_wait_reply(port, R"({"cmd":"savestate_status"})",
                                    "\"pending\":0,\"last_ok\":1,\"last_op\":\"load\"", 60));
  });
  ASSERT_TRUE(std::regex_search(second.out, m, std::regex(R"(probe: restored vblanks=(\d+))"))) << second.out;
  EXPECT_GE(std::stoull(m[1]), 300u);

  // Switched off, the plug-in never activates.
  ASSERT_EQ(modtool("enable probe.pack main off").status, 0);
  const TvCommandResult off = run([&](int port) { ASSERT_TRUE(tv_debug_wait_frames(port, 60, 90)); });
  EXPECT_EQ(off.out.find("probe: activated"), std::string::npos) << off.out;
  EXPECT_NE(off.out.find("tty: HomeBIOS: booting"), std::string::npos) << off.out;
}

// With a resident cache folder the plug-in prepares a pack of two disc files: the first run builds and
// publishes it, the next finds it verified, and a changed plan builds another while the folder keeps
// the current pack and at most two older ones of the format. The same run uploads its picture.
TEST_F(PluginProbeRun, AResidentPackIsPreparedVerifiedAndPrunedAcrossPlans) {
  ASSERT_EQ(modtool("install " + (dir_.path() / "probe.zip").string()).status, 0);
  ASSERT_EQ(modtool("select probe.pack 1.0.0").status, 0);
  ASSERT_EQ(modtool("enable probe.pack main on").status, 0);
  const fs::path cache = dir_.path() / "cache";
  env_ = "PSX_RESIDENT_CACHE=" + cache.string() + " ";
  const fs::path folder = cache / "tessivane probe";
  auto status = [](const std::string& out) {
    const size_t at = out.find("probe: resident ");
    if (at == std::string::npos) return nlohmann::json();
    const size_t from = at + 16, end = out.find('\n', from);
    return nlohmann::json::parse(out.substr(from, end - from), nullptr, false);
  };
  auto packs = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const TvCommandResult first = run([&](int port) { ASSERT_TRUE(tv_debug_wait_frames(port, 130, 90)); });
  nlohmann::json j = status(first.out);
  ASSERT_TRUE(j.is_array() && j.size() == 1) << first.out;
  EXPECT_EQ(j[0]["state"], "prepared") << first.out;
  EXPECT_EQ(j[0]["files"], 2);
  EXPECT_NE(first.out.find("probe: image upload done"), std::string::npos) << first.out;
  ASSERT_EQ(packs().size(), 1u);
  EXPECT_TRUE(std::regex_match(packs()[0], std::regex(R"(demo-files-[0-9a-f]{32}\.pack)"))) << packs()[0];
  EXPECT_EQ(j[0]["path"], (folder / packs()[0]).string());

  const TvCommandResult again = run([&](int port) { ASSERT_TRUE(tv_debug_wait_frames(port, 30, 90)); });
  EXPECT_EQ(status(again.out)[0]["state"], "verified") << again.out;
  EXPECT_EQ(packs().size(), 1u);

  std::string current;
  for (int v = 1; v <= 3; ++v) {
    SCOPED_TRACE(v);
    ASSERT_EQ(modtool("set probe.pack main function " + std::to_string(address_ + 4u * uint32_t(v))).status, 0);
    const TvCommandResult changed = run([&](int port) { ASSERT_TRUE(tv_debug_wait_frames(port, 30, 90)); });
    j = status(changed.out);
    ASSERT_TRUE(j.is_array() && j.size() == 1) << changed.out;
    EXPECT_EQ(j[0]["state"], "prepared") << changed.out;
    current = j[0]["path"].get<std::string>();
    EXPECT_EQ(packs().size(), size_t(std::min(v + 1, 3)));
  }
  EXPECT_TRUE(fs::exists(current));
}

// A netplay start without content negotiation clears the player's mods and keeps only the features
// whose plug-ins change this player's own view: the plug-in's feature stays and activates, the
// main-program write goes. The match start is then refused (no transport), and the selections on disk
// are untouched.
TEST_F(PluginProbeRun, ANetplayStartKeepsOnlyTheOwnViewFeatureAndLeavesTheSelections) {
  const std::string manifest =
      "format_version = 13\nid = \"probe.view\"\nversion = \"1.0.0\"\nname = \"Probe view\"\n"
      "[[target]]\ngame_id = \"*\"\n"
      "[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n"
      "[[feature]]\nid = \"code\"\nname = \"Code\"\ndefault_enabled = true\n"
      "[[plugin]]\nfeature = \"main\"\nid = \"test.probe\"\nnetplay = \"local_view\"\n"
      "[[patch]]\nfeature = \"code\"\ntarget = \"main_exe\"\naddress = 0x80010000\nexpected = \"00\"\nreplace = \"01\"\n";
  fs::create_directories(dir_.path() / "view");
  std::ofstream(dir_.path() / "view" / "manifest.toml") << manifest;
  ASSERT_EQ(tv_run_command("cd " + (dir_.path() / "view").string() + " && zip -q ../view.zip manifest.toml").status, 0);
  ASSERT_EQ(modtool("install " + (dir_.path() / "view.zip").string()).status, 0);
  ASSERT_EQ(modtool("select probe.view 1.0.0").status, 0);
  ASSERT_EQ(modtool("enable probe.view main on").status, 0);
  ASSERT_EQ(modtool("enable probe.view code on").status, 0);
  const fs::path selections = dir_.path() / "data" / "mods" / "state.toml";
  auto slurp = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  const std::string before = slurp(selections);
  ASSERT_FALSE(before.empty());

  const TvCommandResult r = tv_run_command("SDL_AUDIO_DRIVER=dummy " + limit() + (dir_.path() / "probe").string() +
                                           " --headless --no-launcher --netplay --data-dir " + (dir_.path() / "data").string() +
                                           " --game " DEMO_GAME_TOML " --disc " DEMO_CUE " 2>&1");
  const size_t cleared = r.out.find("tessivane: mods cleared for netplay (vanilla session)\n");
  const size_t kept = r.out.find("tessivane: netplay keeps probe.view/main for this player's own view only\n");
  ASSERT_NE(cleared, std::string::npos) << r.out;
  ASSERT_NE(kept, std::string::npos) << r.out;
  EXPECT_LT(cleared, kept);
  EXPECT_EQ(r.out.find("probe.view/code"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("probe: activated", kept), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("tessivane: start refused (netplay_start)", kept), std::string::npos) << r.out;
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(slurp(selections), before);
}

}  // namespace
