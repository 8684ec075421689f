/*
 * Checks how a start is matched to a disc through the regional catalog: a temporary package holds
 * two empty executables, their discs and a catalog with each disc's digest and size. Each start
 * runs in a child process and prints its result and selected disc, so a test compares output text
 * and no state of the launcher carries over except what is on disk. In these results -1 lets the
 * program go on, 0 is a finished probe or selection, and 1 ends the start. The selection record in
 * the package folder is the state that links successive starts, so the order of steps within a
 * test matters.
 */
#include "host/regional.h"

#include <gtest/gtest.h>

#include <fstream>

#include <toml.hpp>

#include "host/disc_roster.h"
#include "host/tests/host_disc_fixture.h"
#include "host/tests/host_test_support.h"
#include "runtime/core/psx_sha256.h"
#include "testing/child_process.h"

namespace fs = std::filesystem;
namespace regional = TessivaneV4::regional;

namespace {

// Uses EXPECT because a fatal assertion cannot return from a function with a string result; after
// a failed read the test is marked failed and still gets a digest string.
std::string file_sha256(const fs::path& p) {
  uint8_t d[32] = {};
  EXPECT_EQ(psx_sha256_file(p.c_str(), d), PSX_FILE_HASH_OK);
  return TessivaneV4::sha256_hex(d);
}

// Digest and size come from the file itself, so the entry is right for exactly this disc, and a
// test breaks one field by what it passes or by writing the entry by hand. The id and backend go
// in unescaped: a quote or backslash would break the TOML.
std::string profile_toml(const std::string& id, const fs::path& disc, const std::string& backend) {
  return "[[profile]]\nid = \"" + id + "\"\nsha256 = \"" + file_sha256(disc) + "\"\nsize = " +
         std::to_string(fs::file_size(disc)) + "\nbackend = \"" + backend + "\"\n";
}

// A package: us/tessivane (this program) and eu/tessivane, each with its own disc.
struct Package {
  HostTempDir tmp;
  disc_test::TempDir discs;
  fs::path us_exe, eu_exe, us_disc, eu_disc, odd_disc;
  std::string catalog;
  Package() {
    us_exe = tmp.write("pkg/us/tessivane", "");
    eu_exe = tmp.write("pkg/eu/tessivane", "");
    us_disc = host_disc(discs, "us", "SLUS_123.45").bin;
    eu_disc = host_disc(discs, "eu", "SCES_123.45").bin;
    // The US disc with one byte changed past the file system.
    odd_disc = discs.path() / "odd.bin";
    // The copy keeps the US disc's size, so only the digest can tell the two apart.
    fs::copy_file(us_disc, odd_disc);
    std::fstream f(odd_disc, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(fs::file_size(odd_disc) - 100));
    f.put('\x5A');
    f.close();
    // Backends are written relative to the folder that holds the catalog, not to the executable
    // that reads it.
    catalog = profile_toml("SLUS-12345", us_disc, "us/tessivane") + profile_toml("SCES-12345", eu_disc, "eu/tessivane");
    write_catalog(catalog);
  }
  void write_catalog(const std::string& text) const { tmp.write("pkg/regional-launch.toml", text); }
  fs::path record() const { return tmp.root / "pkg" / "europe-selection.toml"; }
  // Puts the executable's path in front as argv[0], the US one unless another is given. The result
  // line follows whatever startup printed, so one string compares both.
  TvChildResult start(std::vector<std::string> args, const fs::path& exe = {}) const {
    args.insert(args.begin(), (exe.empty() ? us_exe : exe).string());
    return tv_run_in_child({}, [args] {
      HostArgv a(args);
      const int r = regional::startup(a.argc(), a.argv());
      std::printf("result=%d selected=%s\n", r, regional::selected_disc().c_str());
      return 0;
    });
  }
};

// A file that cannot be opened reads as an empty string, so a search in it fails the expectation.
std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(Regional, CatalogErrorsStopTheStart) {
  Package pkg;
  // A valid entry for the running executable, so that in the cases starting with it the added
  // entry is what stops the start.
  const std::string good = profile_toml("SLUS-12345", pkg.us_disc, "us/tessivane");
  // A second name for the US executable: a backend spelled differently still counts as a duplicate
  // when it leads to the same file.
  fs::create_symlink(pkg.us_exe, pkg.tmp.root / "pkg" / "us" / "alias");
  const struct {
    std::string catalog;
    const char* message;
  } cases[] = {
      {good + profile_toml("SCES-12345", pkg.eu_disc, "/abs/tessivane"), "Profile backend must be relative"},
      {good + profile_toml("SCES-12345", pkg.eu_disc, ""), "Profile backend must be relative"},
      {good + profile_toml("SCES-12345", pkg.eu_disc, "../outside/tessivane"), "Profile backend escapes package"},
      {good + profile_toml("SCES-12345", pkg.eu_disc, "eu/../../pkg2/x"), "Profile backend escapes package"},
      {good + profile_toml("", pkg.eu_disc, "eu/tessivane"), "Invalid regional identity"},
      {good + "[[profile]]\nid = \"X\"\nsha256 = \"ab\"\nsize = 5\nbackend = \"eu/tessivane\"\n",
       "Invalid regional identity"},
      {good + "[[profile]]\nid = \"X\"\nsha256 = \"" + std::string(64, 'a') + "\"\nsize = 0\nbackend = \"eu/t\"\n",
       "Invalid regional identity"},
      {good + profile_toml("SLUS-12345", pkg.eu_disc, "eu/tessivane"), "Duplicate regional profile"},
      {good + profile_toml("SCES-12345", pkg.eu_disc, "us/alias"), "Duplicate regional profile"},
      {profile_toml("SCES-12345", pkg.eu_disc, "eu/tessivane"), "Executable not declared in regional catalog"},
      {"profile = []\n", "Executable not declared in regional catalog"},
  };
  for (const auto& c : cases) {
    pkg.write_catalog(c.catalog);
    const TvChildResult r = pkg.start({});
    EXPECT_EQ(r.out, "result=1 selected=\n") << c.message;
    EXPECT_EQ(r.err, std::string("regional launcher: ") + c.message + "\n");
  }
  // The rest of this message is the parser's own wording, so only the launcher's prefix is
  // compared.
  pkg.write_catalog("profile = [");  // a syntax error
  const TvChildResult r = pkg.start({});
  EXPECT_EQ(r.out, "result=1 selected=\n");
  EXPECT_EQ(r.err.rfind("regional launcher: ", 0), 0u);
}

TEST(Regional, CatalogSearchReachesThreeFoldersUp) {
  Package pkg;
  // The entry stops before the backend's value, which each half of the test appends for its own
  // depth.
  const std::string deep = "[[profile]]\nid = \"SLUS-12345\"\nsha256 = \"" + file_sha256(pkg.us_disc) +
                           "\"\nsize = " + std::to_string(fs::file_size(pkg.us_disc)) + "\nbackend = ";
  pkg.write_catalog(deep + "\"a/b/tessivane\"\n");
  // The executable's folder is pkg/a/b, so the catalog in pkg is two folders up and is found.
  const fs::path two_up = pkg.tmp.write("pkg/a/b/tessivane", "");
  EXPECT_EQ(pkg.start({"--regional-probe", "--disc", pkg.us_disc.string()}, two_up).out,
            "regional profile=SLUS-12345 backend=tessivane\nresult=0 selected=\n");
  pkg.write_catalog(deep + "\"a/b/c/d/tessivane\"\n");
  // From pkg/a/b/c/d the catalog is four folders up, past the search: the start goes on as if
  // there were none, and even the probe argument prints nothing.
  const fs::path four_up = pkg.tmp.write("pkg/a/b/c/d/tessivane", "");
  EXPECT_EQ(pkg.start({"--regional-probe", "--disc", pkg.us_disc.string()}, four_up).out, "result=-1 selected=\n");
}

TEST(Regional, StartupDecisions) {
  Package pkg;
  const std::string us = pkg.us_disc.string(), eu = pkg.eu_disc.string(), odd = pkg.odd_disc.string();
  // These cases run with no record on disk. In the --game case the first --disc is that option's
  // value and the second takes the EU disc, which belongs to the other executable, hence 1.
  const struct {
    std::vector<std::string> args;
    const char* out;
    const char* err;
  } cases[] = {
      {{}, "result=-1 selected=\n", ""},
      {{"--regional-probe"}, "result=1 selected=\n", ""},
      {{"--regional-select-only"}, "result=1 selected=\n", ""},
      {{"--regional-probe", "--disc", eu}, "regional profile=SCES-12345 backend=tessivane\nresult=0 selected=\n", ""},
      {{"--game", "--disc", "--disc", eu}, "result=1 selected=\n", ""},  // --game's value is skipped
      {{"--regional-exec-probe", "--disc", us}, "regional entered=SLUS-12345\nresult=0 selected=\n", ""},
      {{"--regional-ui-route-probe", "--disc", eu}, "result=1 selected=\n", ""},
      {{"--disc", odd}, "result=1 selected=\n", "Unsupported European disc or missing backend\n"},
      {{"--regional-probe", "--disc", odd}, "result=1 selected=\n", "Unsupported European disc or missing backend\n"},
  };
  for (const auto& c : cases) {
    const TvChildResult r = pkg.start(c.args);
    EXPECT_EQ(r.out, c.out) << c.args.size();
    EXPECT_EQ(r.err, c.err);
    // None of these may leave a record, or the next case without a disc would read it.
    EXPECT_FALSE(fs::exists(pkg.record()));
  }

  // This executable's disc: the start goes on with it, and the choice is remembered.
  EXPECT_EQ(pkg.start({"--disc", us}).out, "result=-1 selected=" + us + "\n");
  const toml::value rec = toml::parse(pkg.record().string());
  EXPECT_EQ(toml::get<std::string>(rec.at("profile")), "SLUS-12345");
  EXPECT_EQ(toml::get<std::string>(rec.at("disc")), us);
  EXPECT_FALSE(fs::exists(pkg.tmp.root / "pkg" / "europe-selection-0.tmp"));

  // Another build's disc: ends with 1; select-only records it.
  EXPECT_EQ(pkg.start({"--disc", eu}).out, "result=1 selected=\n");
  EXPECT_EQ(pkg.start({"--regional-select-only", "--disc", eu}).out,
            "regional profile=SCES-12345 backend=tessivane\nresult=0 selected=\n");
  // The record named the US disc until now, so this shows that select-only replaced it.
  EXPECT_NE(read_file(pkg.record()).find("SCES-12345"), std::string::npos);
  // The record is read again when no disc is given.
  EXPECT_EQ(pkg.start({}).out, "result=1 selected=\n");
  EXPECT_EQ(pkg.start({"--regional-probe"}).out,
            "regional profile=SCES-12345 backend=tessivane\nresult=0 selected=\n");

  // A record naming a disc one byte off: a plain start goes on without a regional choice.
  pkg.tmp.write("pkg/europe-selection.toml", "profile = \"SLUS-12345\"\ndisc = \"" + odd + "\"\n");
  // The same disc given with --disc ended the start with 1; coming from the record it only prints
  // the message and gives -1.
  TvChildResult r = pkg.start({});
  EXPECT_EQ(r.out, "result=-1 selected=\n");
  EXPECT_EQ(r.err, "Unsupported European disc or missing backend\n");
  pkg.tmp.write("pkg/europe-selection.toml", "profile = [");
  r = pkg.start({});
  EXPECT_EQ(r.out, "result=-1 selected=\n");
  EXPECT_EQ(r.err, "Ignoring unreadable European selection record\n");
  // Valid TOML, but the disc is a number and the profile is absent; it is treated like the syntax
  // error above.
  pkg.tmp.write("pkg/europe-selection.toml", "disc = 5\n");
  EXPECT_EQ(pkg.start({}).err, "Ignoring unreadable European selection record\n");

  // A missing backend makes even the right disc unknown.
  fs::remove(pkg.eu_exe);
  // The digest still matches the EU entry, but its executable is gone. This stays last because the
  // package is no longer whole.
  EXPECT_EQ(pkg.start({"--regional-probe", "--disc", eu}).out, "result=1 selected=\n");
}

TEST(Regional, PickedAndNoCatalog) {
  Package pkg;
  const TvChildResult r = tv_run_in_child({}, [&] {
    // Both loads share one child, so the second also shows that a load drops the profiles of the
    // one before.
    regional::load(pkg.us_exe.c_str());
    std::printf("%d %d %d %d\n", regional::picked(pkg.eu_disc.string()), regional::picked(pkg.odd_disc.string()),
                regional::picked(pkg.us_disc.string()), regional::profiles_loaded() ? 1 : 0);
    std::printf("%s\n", regional::executable_folder().c_str());
    regional::load((pkg.tmp.root / "tessivane").c_str());  // no catalog anywhere above
    // Without profiles the disc that was refused above with -1 gives 0.
    std::printf("%d %d\n", regional::picked(pkg.odd_disc.string()), regional::profiles_loaded() ? 1 : 0);
    return 0;
  });
  // With the catalog, 1 is the other build's disc, -1 an unknown one and 0 this executable's own.
  EXPECT_EQ(r.out, "1 -1 0 1\n" + (pkg.tmp.root / "pkg" / "us").string() + "\n0 0\n");
  EXPECT_NE(read_file(pkg.record()).find("SLUS-12345"), std::string::npos);
}
