// Post-processing settings without a window, each case in a child with its own environment: the
// PSX_BLOOM and PSX_POST_SHADER overrides, the clamps, and the diagnostics JSON.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>

#include "render/gl/gl_postfx.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace {

// A null value removes the variable from the child's environment, so a setting in the shell that
// runs the tests cannot change the outcome. An empty string is different: the variable is set,
// with nothing in it.
TvChildEnv Env(const char* name, const char* value) {
  TvChildEnv e;
  if (value) e.set.push_back({name, value});
  else e.unset.push_back(name);
  return e;
}

// Gives the JSON text, or a marked string with what the buffer holds when nothing was written, so
// that a failed comparison shows why.
std::string Debug() {
  char buf[4096];
  const int n = gl_renderer_post_shader_debug(buf, sizeof buf);
  return n > 0 ? std::string(buf, size_t(n)) : std::string("<0:") + buf + ">";
}

// The variable wins over the argument, and either one is limited to 0..2: "9" gives 2 and "-2"
// gives 0. NaN becomes 0. An empty variable counts as unset, so the argument 0.3 stands.
TEST(GlPostfxSettings, BloomFollowsPsxBloomAndClamps) {
  const struct {
    const char* env;
    float arg, want;
  } cases[] = {
      {nullptr, 5.0f, 2.0f}, {nullptr, -1.0f, 0.0f}, {nullptr, NAN, 0.0f}, {nullptr, 0.4f, 0.4f},
      {"1.5", 0.2f, 1.5f},   {"9", 0.0f, 2.0f},      {"", 0.3f, 0.3f},     {"-2", 1.0f, 0.0f},
  };
  for (const auto& c : cases) {
    // The lambda's result becomes the child's exit code, which is how a failed check reaches the
    // parent.
    const TvChildResult r = tv_run_in_child(Env("PSX_BLOOM", c.env), [&] {
      gl_renderer_set_bloom(c.arg);
      return gl_renderer_get_bloom() == c.want ? 0 : 1;
    });
    EXPECT_TRUE(r.exited && r.exit_code == 0) << (c.env ? c.env : "unset") << " " << c.arg << r.out;
  }
  const TvChildResult r = tv_run_in_child(Env("PSX_BLOOM", nullptr), [] {
    gl_renderer_set_bloom(0.5f);
    PfxBloomStats s{};
    // Unlike gl_renderer_set_bloom, which would limit 5 to 2, this call ignores a bad value: the
    // strength stays 0.5 and the threshold 0.55.
    gl_renderer_bloom_debug(0, &s, 5.0f, 0.0f);  // out of range: left alone
    if (s.strength != 0.5f || s.threshold != 0.55f) return 1;
    gl_renderer_bloom_debug(0, &s, 1.25f, 0.7f);
    // The pass and timing counts stay zero because nothing has been presented.
    if (gl_renderer_get_bloom() != 1.25f || s.threshold != 0.7f || s.passes != 0 || s.timed != 0) return 2;
    return 0;
  });
  EXPECT_TRUE(r.exited && r.exit_code == 0) << r.exit_code;
}

TEST(GlPostfxSettings, PostAaModes) {
  const TvChildResult r = tv_run_in_child({}, [] {
    // Each pair is the mode asked for and the mode expected. An unknown mode switches the effect
    // off and is not moved to the nearest valid one, yet the call still returns 1.
    const int modes[][2] = {{1, 1}, {2, 2}, {3, 0}, {-1, 0}, {0, 0}};
    for (const auto& m : modes) {
      if (gl_renderer_set_post_aa(m[0]) != 1 || gl_renderer_post_aa() != m[1]) return 1;
    }
    return gl_renderer_post_aa_gpu_us() == 0.0 ? 0 : 2;
  });
  EXPECT_TRUE(r.exited && r.exit_code == 0) << r.exit_code;
}

TEST(GlPostfxSettings, PsxPostShaderWinsOverEveryCall) {
  TvTempDir dir("tv_postfx_env");
  const std::string env_path = dir.file("env.pfx"), other = dir.file("other.pfx");
  std::ofstream(env_path) << "pfx 1\npass a\nshader builtin:fxaa\ninput u_tex source\n";
  // This preset has no passes and cannot load, so a call that did take it would also show as a
  // failed load.
  std::ofstream(other) << "pfx 1\n";
  const TvChildResult r = tv_run_in_child(Env("PSX_POST_SHADER", env_path.c_str()), [&] {
    gl_renderer_set_post_shader(other.c_str());
    if (Debug().find("\"path\":\"" + env_path + "\"") == std::string::npos) return 1;
    if (!gl_renderer_post_shader_loaded()) return 2;
    // Null normally clears the preset; with the variable set it must change nothing.
    gl_renderer_set_post_shader(nullptr);
    return Debug().find("\"path\":\"" + env_path + "\"") != std::string::npos && gl_renderer_post_shader_loaded() ? 0
                                                                                                                  : 3;
  });
  EXPECT_TRUE(r.exited && r.exit_code == 0) << r.exit_code << r.out;
  EXPECT_NE(r.out.find("tessivane: post shader '" + env_path + "' (1 passes)\n"), std::string::npos) << r.out;
}

TEST(GlPostfxSettings, ABrokenPresetIsReportedAndClearingKeepsTheStatus) {
  TvTempDir dir("tv_postfx_broken");
  const std::string path = dir.file("broken.pfx");
  std::ofstream(path) << "pfx 1\npass a\nscale 9\n";
  const TvChildResult r = tv_run_in_child(Env("PSX_POST_SHADER", nullptr), [&] {
    gl_renderer_set_post_shader(path.c_str());
    if (gl_renderer_post_shader_loaded()) return 1;
    const std::string loaded = Debug();
    gl_renderer_set_post_shader(nullptr);
    const std::string cleared = Debug();
    const size_t at = loaded.find(",\"status\":");
    // Clearing empties the path, but everything from the status onwards must stay the same, so the
    // reason for the failure can still be read.
    if (at == std::string::npos || cleared != "\"path\":\"\"" + loaded.substr(at)) return 2;
    return 0;
  });
  EXPECT_TRUE(r.exited && r.exit_code == 0) << r.exit_code << r.out;
  const std::string line = "tessivane: post effect '" + path + "' not loaded: line 3: ";
  const size_t at = r.out.find(line);
  EXPECT_NE(at, std::string::npos) << r.out;
  // A second search just past the first match shows that the message was printed only once.
  EXPECT_EQ(r.out.find(line, at + 1), std::string::npos) << r.out;
}

TEST(GlPostfxSettings, DebugJsonEscapesAndDropsWhatDoesNotFit) {
  const TvChildResult r = tv_run_in_child(Env("PSX_POST_SHADER", nullptr), [] {
    // The path holds a quote, a backslash and a control byte, which JSON must escape. The hex
    // escape ends at the dot, as a dot is not a hex digit.
    gl_renderer_set_post_shader("/nowhere/a\"b\\c\x01.pfx");
    psx_host_set_post_uniform("u_a", 1.0f, 0.5f, -2.0f, 0.1f);
    psx_host_set_post_uniform("u_a", 1.0f, 0.5f, -2.0f, 0.25f);  // the same entry again
    psx_host_set_post_uniform("u_nan", NAN, 0, 0, 0);             // refused
    // A name of 32 characters is one too long and must not appear in the output.
    psx_host_set_post_uniform(std::string(32, 'x').c_str(), 1, 1, 1, 1);
    const std::string want =
        "\"path\":\"/nowhere/a\\\"b\\\\c\\u0001.pfx\",\"status\":\"not loaded: cannot open "
        "'/nowhere/a\\\"b\\\\c\\u0001.pfx'\",\"uniforms\":{\"u_a\":[1,0.5,-2,0.25]}";
    if (Debug() != want) return 1;
    // The old content shows whether the call really empties a buffer that is too small.
    char small[16] = "unchanged";
    if (gl_renderer_post_shader_debug(small, sizeof small) != 0 || small[0] != '\0') return 2;
    char exact[256];
    // The text needs its length plus one byte for the terminator, and the result does not count
    // that byte. One byte less must give 0.
    const int n = gl_renderer_post_shader_debug(exact, int(want.size()) + 1);
    if (n != int(want.size())) return 3;
    if (gl_renderer_post_shader_debug(exact, int(want.size())) != 0) return 4;
    if (gl_renderer_post_shader_debug(nullptr, 100) != 0 || gl_renderer_post_shader_debug(exact, 0) != 0) return 5;
    // The table holds 16 names. u_a has one place and u_0 to u_14 take the other 15, so u_15 and
    // later are dropped; the two refused names used no place.
    for (int i = 0; i < 20; ++i) psx_host_set_post_uniform(("u_" + std::to_string(i)).c_str(), 1, 2, 3, 4);
    const std::string full = Debug();
    if (full.find("\"u_14\"") == std::string::npos || full.find("\"u_15\"") != std::string::npos) return 6;
    return 0;
  });
  EXPECT_TRUE(r.exited && r.exit_code == 0) << r.exit_code << r.out;
}

}  // namespace
