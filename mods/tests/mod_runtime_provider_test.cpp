// The launcher's mod provider over a real session: an archive made here installed through the table,
// its features and options read back, edits saved and refused with reasons, and the launch commit.
#include "mods/mod_runtime_provider.h"

#include <gtest/gtest.h>

#include <fstream>

#include "launcher/launcher_interface.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_hooks.h"
#include "mods/tests/zip_writer.h"
#include "runtime/core/memory.h"
#include "testing/temp_dir.h"

using namespace TessivaneV4;
namespace fs = std::filesystem;

namespace {

const char kManifest[] = R"(format_version = 5
id = "demo.pack"
version = "1.0.0"
name = "Demo Pack"
author = "Ann"
[[target]]
game_id = "*"
[[feature]]
id = "main"
name = "Main"
[[feature]]
id = "extra"
name = "Extra"
default_enabled = true
[[option]]
feature = "main"
id = "level"
label = "Level"
type = "integer"
min = 0
max = 10
default = 2
)";

template <typename F>
F fn(const KeshLauncherCModProvider* p, int slot) {
  return reinterpret_cast<F>(p->slots[slot]);
}

class ModProvider : public ::testing::Test {
 protected:
  TvTempDir tmp{"tv_mod_provider"};
  fs::path root = tmp.path() / "mods";
  const KeshLauncherCModProvider* p = mod_runtime_launcher_provider();

  void SetUp() override {
    memory_init("/dev/zero");
    fs::create_directories(root);
    std::string error;
    ASSERT_TRUE(mod_runtime_initialize(root, "SLUS-00000", 0x80010000u, "", &error)) << error;
  }
  void TearDown() override {
    std::string error;
    mod_runtime_initialize(fs::path(), "", 0, "", &error);
  }
  std::string archive() {
    const std::vector<uint8_t> zip = mod_test::make_zip({{"manifest.toml", kManifest}});
    const fs::path path = tmp.path() / "demo.vizove";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(zip.data()), static_cast<std::streamsize>(zip.size()));
    return path.string();
  }
  std::string error() { return fn<KeshModErrorFn>(p, 13)(nullptr); }
  KeshLauncherCModFeature feature(int i) {
    KeshLauncherCModFeature f{};
    EXPECT_EQ(fn<KeshModFeatureGetFn>(p, 15)(nullptr, i, &f), 1);
    return f;
  }
};

TEST_F(ModProvider, InstallListEditAndCommit) {
  EXPECT_EQ(fn<KeshModPackageCountFn>(p, 1)(nullptr), 0);
  EXPECT_EQ(fn<KeshModInstallFn>(p, 7)(nullptr, (tmp.path() / "missing.vizove").c_str()), 0);
  EXPECT_FALSE(error().empty());
  ASSERT_EQ(fn<KeshModInstallFn>(p, 7)(nullptr, archive().c_str()), 1) << error();
  EXPECT_EQ(error(), "") << "a success clears the earlier reason";

  ASSERT_EQ(fn<KeshModPackageCountFn>(p, 1)(nullptr), 1);
  KeshLauncherCModPackage pk{};
  ASSERT_EQ(fn<KeshModPackageGetFn>(p, 2)(nullptr, 0, &pk), 1);
  EXPECT_STREQ(pk.name, "Demo Pack");
  EXPECT_STREQ(pk.version, "1.0.0");
  EXPECT_EQ(pk.enabled, 1) << "\"extra\" is on by default";
  EXPECT_EQ(pk.removable, 0) << "in use";
  EXPECT_EQ(fn<KeshModPackageGetFn>(p, 2)(nullptr, 1, &pk), 0);

  ASSERT_EQ(fn<KeshModFeatureCountFn>(p, 14)(nullptr), 2);
  KeshLauncherCModFeature main = feature(0);
  EXPECT_STREQ(main.name, "Main");
  EXPECT_STREQ(main.author, "Ann");
  EXPECT_EQ(main.enabled, 0);
  EXPECT_EQ(main.option_count, 1);
  EXPECT_EQ(feature(1).enabled, 1);

  ASSERT_EQ(fn<KeshModFeatureEnableFn>(p, 18)(nullptr, "demo.pack", "main", 1), 1) << error();
  EXPECT_EQ(feature(0).enabled, 1);
  KeshLauncherCModOption o{};
  ASSERT_EQ(fn<KeshModFeatureOptionGetFn>(p, 16)(nullptr, "demo.pack", "main", 0, &o), 1);
  EXPECT_STREQ(o.value, "2");
  EXPECT_EQ(o.type, 2);
  EXPECT_EQ(o.max, 10);
  ASSERT_EQ(fn<KeshModFeatureSetOptionFn>(p, 19)(nullptr, "demo.pack", "main", "level", "7"), 1) << error();
  EXPECT_EQ(fn<KeshModFeatureSetOptionFn>(p, 19)(nullptr, "demo.pack", "main", "level", "11"), 0);
  EXPECT_FALSE(error().empty());
  fn<KeshModFeatureOptionGetFn>(p, 16)(nullptr, "demo.pack", "main", 0, &o);
  EXPECT_STREQ(o.value, "7");
  EXPECT_EQ(fn<KeshModFeatureEnableFn>(p, 18)(nullptr, nullptr, "main", 1), 0);

  EXPECT_EQ(fn<KeshModRemoveFn>(p, 8)(nullptr, "demo.pack", "1.0.0"), 0) << "an active version stays";
  EXPECT_FALSE(error().empty());

  ASSERT_EQ(fn<KeshModCommitFn>(p, 12)(nullptr, nullptr), 1) << error();
  EXPECT_EQ(error(), "");
  EXPECT_FALSE(mod_runtime_fingerprint().empty());

  // The choices were saved: a new session reads them back.
  std::string err;
  ASSERT_TRUE(mod_runtime_initialize(root, "SLUS-00000", 0x80010000u, "", &err)) << err;
  EXPECT_EQ(feature(0).enabled, 1);
  fn<KeshModFeatureOptionGetFn>(p, 16)(nullptr, "demo.pack", "main", 0, &o);
  EXPECT_STREQ(o.value, "7");
}

}  // namespace
