// BIOS resolution for generate: the retail test, the order of staged choice, bios.cfg files, the
// search near the project and the product and the shared folder, adoption, and the shared copy.
// Every case runs in a child with its own working directory and shared folder.
#include "launcher/codegen_bios.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "launcher/codegen_sidecars.h"
#include "launcher/tests/codegen_test_support.h"
#include "testing/child_process.h"

namespace fs = std::filesystem;

namespace {

TEST(CodegenBios, RetailTest) {
  CodegenTree t;
  struct Case {
    const char* what;
    std::string path;
    int ok;
  };
  // The two images of the wrong size are written with the expected CRC-32, so the size alone has
  // to turn them down; the second row changes only the checksum.
  const Case cases[] = {
      {"the expected image", codegen_write_bios(t.at("good.bin")), 1},
      {"another CRC-32", codegen_write_bios(t.at("other.bin"), 0x12345678u), 0},
      {"one byte more", codegen_write_bios(t.at("long.bin"), kExpectedBiosCrc, kExpectedBiosSize + 1), 0},
      {"one byte less", codegen_write_bios(t.at("short.bin"), kExpectedBiosCrc, kExpectedBiosSize - 1), 0},
      {"a folder", t.dir("folder.bin"), 0},
      {"missing", t.at("gone.bin"), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(retail_bios_file_ok_c(c.path.c_str()), c.ok) << c.what;
}

// The project lives at games/proj, its product at games/proj/build-release/varnock_ii, the working
// directory is cwd/ and the shared folder shared/.
struct BiosCase {
  const char* what;
  std::function<void(const CodegenTree&)> build;
  // Null and "" are different cases: null makes no call at all, while "" passes on the choice of
  // no retail BIOS.
  const char* staged;     // passed to host_persist_setup first, or null
  const char* product;    // the product path, relative; null: the default
  // The expected return value of resolve_bios_arg.
  int ok;
  const char* result;     // expected, relative to the tree ("" none)
  bool adopted;           // bios.cfg written in the project root and the working directory
};

TEST(CodegenBios, ResolutionOrderAndAdoption) {
  const auto cfg = [](const CodegenTree& t, const std::string& rel, const std::string& target) {
    // The carriage return shows that a bios.cfg with Windows line ends still yields a usable path.
    t.write(rel, t.at(target) + "\r\n");
  };
  const BiosCase cases[] = {
      {"a staged BIOS stands, retail or not",
       [](const CodegenTree& t) { t.write("games/proj/bios/mine.bin", "x"); codegen_write_bios(t.at("bios/SCPH5552.BIN")); },
       "bios/mine.bin", nullptr, 1, "games/proj/bios/mine.bin", false},
      {"the project's bios.cfg first",
       [&](const CodegenTree& t) {
         // One-letter files are no retail images, so these cases also show that a bios.cfg line is
         // used without the retail test. Three different targets make the winning bios.cfg visible
         // in the result; the next two cases each take away the leading one.
         t.write("a.bin", "a");
         t.write("b.bin", "b");
         t.write("c.bin", "c");
         cfg(t, "games/proj/bios.cfg", "a.bin");
         cfg(t, "games/proj/build-release/bios.cfg", "b.bin");
         cfg(t, "cwd/bios.cfg", "c.bin");
       },
       nullptr, nullptr, 1, "a.bin", false},
      {"then the product's",
       [&](const CodegenTree& t) {
         t.write("b.bin", "b");
         t.write("c.bin", "c");
         cfg(t, "games/proj/build-release/bios.cfg", "b.bin");
         cfg(t, "cwd/bios.cfg", "c.bin");
       },
       nullptr, nullptr, 1, "b.bin", false},
      {"then the working directory's",
       [&](const CodegenTree& t) { t.write("c.bin", "c"); cfg(t, "cwd/bios.cfg", "c.bin"); }, nullptr, nullptr, 1,
       "c.bin", false},
      {"an explicit choice of no retail BIOS ends the search",
       [](const CodegenTree& t) { codegen_write_bios(t.at("games/proj/bios/SCPH5552.BIN")); }, "", nullptr, 0, "",
       false},
      {"a bios.cfg whose file is gone blocks the search",
       [&](const CodegenTree& t) {
         cfg(t, "games/proj/bios.cfg", "gone.bin");
         // A good dump lies where the search would find it, so the case fails if the stale line is
         // merely skipped.
         codegen_write_bios(t.at("games/proj/bios/SCPH5552.BIN"));
       },
       nullptr, nullptr, 0, "", false},
      {"so does a stale one in the working directory",
       [&](const CodegenTree& t) {
         cfg(t, "cwd/bios.cfg", "gone.bin");
         codegen_write_bios(t.at("games/proj/bios/SCPH5552.BIN"));
       },
       nullptr, nullptr, 0, "", false},
      {"an unreadable bios.cfg counts as absent",
       [](const CodegenTree& t) {
         // A folder of that name cannot be read as a text file, so the search runs and adopts the
         // dump. It also occupies the place of the product's own bios.cfg, which the checks at the
         // end allow for.
         t.dir("games/proj/build-release/bios.cfg");
         codegen_write_bios(t.at("games/proj/system/SCPH-5552.BIN"));
       },
       nullptr, nullptr, 1, "games/proj/system/SCPH-5552.BIN", true},
      {"a dump in bios/ two levels above the project",
       [](const CodegenTree& t) { codegen_write_bios(t.at("bios/scph5552.bin")); }, nullptr, nullptr, 1,
       "bios/scph5552.bin", true},
      {"the search folders in order",
       [](const CodegenTree& t) {
         // Both dumps are valid, and the one that should lose is written first, so neither its
         // contents nor the order of creation explains the expected result.
         codegen_write_bios(t.at("games/proj/firmware/SCPH5552.BIN"));
         codegen_write_bios(t.at("games/proj/SCPH5552.BIN"));
       },
       nullptr, nullptr, 1, "games/proj/SCPH5552.BIN", true},
      {"near the product", [](const CodegenTree& t) { codegen_write_bios(t.at("prod/tessivane/bios/SCPH-5552.bin")); },
       nullptr, "prod/varnock_ii", 1, "prod/tessivane/bios/SCPH-5552.bin", true},
      {"524,289 bytes are not the dump",
       [](const CodegenTree& t) { codegen_write_bios(t.at("games/proj/bios/SCPH5552.BIN"), kExpectedBiosCrc, kExpectedBiosSize + 1); },
       nullptr, nullptr, 0, "", false},
      {"the shared folder, never a .part file",
       [](const CodegenTree& t) {
         // This holds a full retail image, so only its name can rule it out. The other dump does
         // not carry the usual label, which shows that a file is accepted under another name, and
         // the empty hidden file must not get in the way.
         codegen_write_bios(t.at("shared/SCPH5552.BIN.part"));
         codegen_write_bios(t.at("shared/zz_kept.bin"));
         t.write("shared/.hidden.bin", "");
       },
       nullptr, nullptr, 1, "shared/zz_kept.bin", true},
      {"only a .part file in the shared folder",
       [](const CodegenTree& t) { codegen_write_bios(t.at("shared/SCPH5552.BIN.part")); }, nullptr, nullptr, 0, "",
       false},
  };
  for (const BiosCase& c : cases) {
    CodegenTree t;
    const std::string root = t.project("games/proj");
    t.dir("games/proj/build-release");
    const std::string cwd = t.dir("cwd"), shared = t.dir("shared");
    // The files are laid out before the child starts, so the child changes only its own working
    // directory, environment and globals, and no case sees the state of another.
    c.build(t);
    const std::string product = t.at(c.product ? c.product : "games/proj/build-release/varnock_ii");
    const char* staged = c.staged;
    const TvChildResult r = tv_run_in_child({{{"TESSIVANE_BIOS_DIR", shared}}, {}}, [&] {
      // A code of its own lets the exit code check below tell a failed chdir from a wrong
      // resolution.
      if (chdir(cwd.c_str()) != 0) return 90;
      // The reset empties the project root and the product path, so both must be assigned after
      // it.
      tessivane_codegen_host_reset(&kCodegenConfig);
      g_project_root = root;
      g_exe_path = product;
      if (staged) host_persist_setup(nullptr, nullptr, staged);
      std::string out;
      const int ok = resolve_bios_arg(&out);
      // Return value, resolved path and staged choice in one line. An adopted dump gives
      // "1|path|path", a path from bios.cfg gives "1|path|" and a failed search gives "0||".
      std::printf("%d|%s|%s", ok, out.c_str(), codegen_wizard_bios().c_str());
      return 0;
    });
    ASSERT_EQ(r.exit_code, 0) << c.what;
    // An empty result stays empty; joined to the tree it would become a path.
    const std::string expected = c.result[0] ? t.at(c.result) : "";
    // Resolution restages only a staged choice or an adopted file; a bios.cfg line is used as it is.
    const bool restaged = c.ok && (c.adopted || (c.staged && *c.staged));
    EXPECT_EQ(r.out, std::to_string(c.ok) + "|" + expected + "|" + (restaged ? expected : "")) << c.what;
    // Compared with the flag in both directions, so an adoption line that should not be there
    // fails the case as well.
    EXPECT_EQ(r.err.find("tessivane-codegen: setup adopted retail BIOS " + expected + "\n") != std::string::npos,
              c.adopted)
        << c.what << ": " << r.err;
    if (c.adopted) {
      EXPECT_EQ(codegen_slurp(root + "/bios.cfg"), expected + "\n") << c.what;
      EXPECT_EQ(codegen_slurp(cwd + "/bios.cfg"), expected + "\n") << c.what;
      // The third copy lies beside the product: in build-release/ by default, in prod/ for the
      // case that names its own product.
      const std::string beside = fs::path(product).parent_path() / "bios.cfg";
      // Skipped only where the case put a folder in the file's place.
      if (!fs::is_directory(beside)) {
        EXPECT_EQ(codegen_slurp(beside), expected + "\n") << c.what;
      }
    }
  }
}

TEST(CodegenBios, SharedCopy) {
  struct Case {
    const char* what;
    bool retail;
    const char* already;  // a retail image already in the shared folder, or null
    bool blocked;         // the shared folder's path is a file
    // Only null or not null matters here; the contents are compared with the staged file, not with
    // this text.
    const char* kept;     // the file expected under the label afterwards, or null
  };
  const Case cases[] = {
      {"kept under the label", true, nullptr, false, "staged"},
      {"no second copy", true, "mine.bin", false, nullptr},
      {"only the retail image", false, nullptr, false, nullptr},
      {"no folder can be made", true, nullptr, true, nullptr},
  };
  for (const Case& c : cases) {
    CodegenTree t;
    const std::string staged = c.retail ? codegen_write_bios(t.at("staged.bin")) : t.write("staged.bin", "not a bios");
    const std::string shared = t.at("data/shared");
    // The image already there has another name than the label, so the store has to recognise it by
    // more than its file name to avoid a second copy.
    if (c.already) codegen_write_bios(shared + "/" + c.already);
    // A plain file at the folder's path keeps the folder from being made.
    if (c.blocked) t.write("data/shared", "a file");
    const TvChildResult r = tv_run_in_child({{{"TESSIVANE_BIOS_DIR", shared}}, {}}, [&] {
      tessivane_codegen_host_reset(&kCodegenConfig);
      codegen_stage_bios(staged);
      // The staged file is its only input here; the outcome is read from the folder and from the
      // error output.
      shared_bios_store();
      return 0;
    });
    ASSERT_EQ(r.exit_code, 0) << c.what;
    const std::string label = shared + "/SCPH5552.BIN";
    EXPECT_EQ(codegen_exists(label), c.kept != nullptr) << c.what;
    if (c.kept) {
      // Compares the whole contents, so a copy that was cut short fails.
      EXPECT_EQ(codegen_slurp(label), codegen_slurp(staged)) << c.what;
      EXPECT_EQ(r.err, "tessivane-codegen: BIOS kept for every port in " + label + "\n") << c.what;
    } else {
      // The cases that keep nothing must also print nothing, even when the folder could not be
      // made.
      EXPECT_EQ(r.err, "") << c.what;
    }
    // Checked in every case, so neither a finished copy nor a refused one may leave a partial file
    // behind.
    EXPECT_FALSE(codegen_exists(label + ".part")) << c.what;
  }
}

}  // namespace
