// The "pfx 1" parser: messages and line numbers, limits, the last-pass rules, the built-in
// presets, file reading and the confinement of shader paths to the preset's folder.
#include "render/gl/gl_pfx.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "testing/run_command.h"
#include "testing/temp_dir.h"

namespace {

// Loads "x" as a tiny body and counts what is alive, so failures can show they freed everything.
int g_alive = 0;
// Stands in for the file loader. The argument "bad" gives an error without a line number, because
// the parser puts "line N: " in front of whatever the loader writes.
char* test_loader(const char* arg, const char*, char* err, size_t err_size) {
  if (std::strcmp(arg, "bad") == 0) {
    std::snprintf(err, err_size, "cannot open 'dir/bad'");
    return nullptr;
  }
  ++g_alive;
  // The body must come from malloc, since the chain owns it and releases it with free.
  return strdup("void main() {}");
}

// Keeps a chain on the heap and cleans it up at the end of the scope, including when an ASSERT
// leaves the test early.
struct ChainBox {
  std::unique_ptr<PfxChain> c = std::make_unique<PfxChain>();
  // A destructor's body runs before its members are destroyed, so the struct still exists while
  // the shaders it holds are released.
  ~ChainBox() { pfx_chain_free(c.get()); }
};

// Gives "ok" or the error text, so one string comparison checks both result and message. The
// folder "dir" matches the path in test_loader's error. Starting with an empty err means that a
// failure without a message shows up as an empty string.
std::string parse(const std::string& text, PfxChain* c, PfxShaderLoader loader = test_loader) {
  char err[256] = "";
  const int ok = pfx_chain_parse(text.c_str(), "t", loader, "dir", c, err, sizeof err);
  return ok ? "ok" : err;
}

std::string header_pass(const std::string& body) { return "pfx 1\npass a\nshader x\n" + body; }

TEST(PfxParse, FailuresNameTheLineAndLeaveTheChainEmpty) {
  // The text to parse and the whole message expected from it.
  struct Case {
    std::string text;
    std::string want;
  };
  const std::string many_passes = [] {
    std::string t = "pfx 1\n";
    for (int i = 0; i < 17; ++i) t += "pass p" + std::to_string(i) + "\nshader x\n";
    return t;
  }();
  // A directive word of 308 characters, far longer than a message quotes.
  const std::string long_msg = header_pass("unknown_" + std::string(300, 'z') + "\n");
  // A fault in a directive names its own line, and text that ends too early names the last line
  // read. The last two cases have no line number because they concern a whole pass: a missing
  // shader, and a blend that is wrong only because another pass follows. An overlong word is
  // quoted up to 32 characters, one more than a name may have. The number 1e39 is refused because
  // it does not fit a float.
  const Case cases[] = {
      {"", "line 0: empty preset"},
      {"# one\n\n  # two\n", "line 3: empty preset"},
      {"pfx 1\n", "line 1: no passes"},
      {"pfx 2\npass a\n", "line 1: expected 'pfx 1' first"},
      {"pfx\n", "line 1: expected 'pfx 1' first"},
      {"pass a\n", "line 1: expected 'pfx 1' first"},
      {"pfx 1\nshader x\n", "line 2: 'shader' outside a pass"},
      {"pfx 1\nwhatever 1\n", "line 2: 'whatever' outside a pass"},
      {"pfx 1\npass a\npfx 1\n", "line 3: unknown directive 'pfx'"},
      {"pfx 1\npass\n", "line 2: pass needs a name"},
      {"pfx 1\npass a\nshader x\npass a\n", "line 4: duplicate pass 'a'"},
      {many_passes.c_str(), "line 34: more than 16 passes"},
      {"pfx 1\npass a\nshader\n", "line 3: shader needs an argument"},
      {"pfx 1\npass a\n\nshader bad\n", "line 4: cannot open 'dir/bad'"},
      {"pfx 1\npass a\nshader x\ninput u_tex\n", "line 4: input <sampler> <source>"},
      {"pfx 1\npass a\nshader x\ninput u_tex previous\n", "line 4: the first pass has no previous"},
      {"pfx 1\npass a\nshader x\ninput u_tex a\n",
       "line 4: unknown input 'a' (source, mask, depth, history, previous or an earlier pass)"},
      {"pfx 1\npass a\nshader x\npass b\nshader x\ninput u b\n",
       "line 6: unknown input 'b' (source, mask, depth, history, previous or an earlier pass)"},
      {"pfx 1\npass a\nshader x\ninput a source\ninput b source\ninput c source\ninput d source\ninput e source\n",
       "line 8: more than 4 inputs"},
      {"pfx 1\npass a\nshader x\nuniform\n", "line 4: uniform needs a name"},
      {"pfx 1\npass a\nshader x\nuniform u\n", "line 4: uniform 'u' needs 1..4 values"},
      {"pfx 1\npass a\nshader x\nuniform u 1 2x\n", "line 4: bad number '2x'"},
      {"pfx 1\npass a\nshader x\nuniform u 1 2 3 4 5\n", "line 4: too many words after 'uniform'"},
      {"pfx 1\npass a\nshader x\nuniform u 1 2 3 4 5 6 7 8 9\n", "line 4: too many words after 'uniform'"},
      {"pfx 1\npass a\nshader x\nuniform u inf\n", "line 4: bad number 'inf'"},
      {"pfx 1\npass a\nshader x\nuniform u 1 -nan\n", "line 4: bad number '-nan'"},
      {"pfx 1\npass a\nshader x\nuniform u 1e39\n", "line 4: bad number '1e39'"},
      {"pfx 1\npass a b\n", "line 2: too many words after 'pass'"},
      {"pfx 1\npass a\nshader x\ninput u source extra\n", "line 4: too many words after 'input'"},
      {"pfx 1\npass a\nshader x\nscale 1 2\n", "line 4: too many words after 'scale'"},
      {"pfx 1\npass " + std::string(32, 'p') + "\n", "line 2: '" + std::string(32, 'p') + "' is longer than 31 characters"},
      {"pfx 1\npass a\nshader x\nuniform " + std::string(40, 'u') + " 1\n",
       "line 4: '" + std::string(32, 'u') + "' is longer than 31 characters"},
      {"pfx 1\npass a\nshader " + std::string(512, 's') + "\n",
       "line 3: '" + std::string(32, 's') + "' is longer than 511 characters"},
      {"pfx 1\npass a\nshader x\nscale 0\n", "line 4: scale must be in (0, 4]"},
      {"pfx 1\npass a\nshader x\nscale -1\n", "line 4: scale must be in (0, 4]"},
      {"pfx 1\npass a\nshader x\nscale 4.01\n", "line 4: scale must be in (0, 4]"},
      {"pfx 1\npass a\nshader x\nscale\n", "line 4: scale must be in (0, 4]"},
      {"pfx 1\npass a\nshader x\nscale nan\n", "line 4: scale must be in (0, 4]"},
      {"pfx 1\npass a\nshader x\nformat rgb\n", "line 4: format must be rgba8 or rgba16f"},
      {"pfx 1\npass a\nshader x\nformat\n", "line 4: format must be rgba8 or rgba16f"},
      {"pfx 1\npass a\nshader x\nfilter cubic\n", "line 4: filter must be linear or nearest"},
      {"pfx 1\npass a\nshader x\nblend add\n", "line 4: blend must be replace or screen"},
      {"pfx 1\npass a\nshader x\ngenerated skip\n", "line 4: generated must be reuse or run"},
      {"pfx 1\npass a\nshader x\nPass b\n", "line 4: unknown directive 'Pass'"},
      {"pfx 1\npass a\nshader x\npass b\n", "pass 'b' has no shader"},
      {"pfx 1\npass a\nshader x\nblend screen\npass b\nshader x\n", "pass 'a': only the last pass may blend"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    ChainBox b;
    g_alive = 0;
    EXPECT_EQ(parse(k.text, b.c.get()), k.want);
    EXPECT_EQ(b.c->pass_count, 0);
    for (const PfxPass& p : b.c->passes) EXPECT_EQ(p.shader, nullptr);
  }
  // Uniform limit: counted before the name is read.
  std::string nine = header_pass("");
  for (int i = 0; i < 9; ++i) nine += "uniform u" + std::to_string(i) + " 1\n";
  nine += "";
  {
    ChainBox b;
    EXPECT_EQ(parse(nine, b.c.get()), "line 12: more than 8 uniforms");
  }
  // The message part keeps at most 199 characters; the directive word is cut to 31.
  ChainBox b;
  const std::string msg = parse(long_msg, b.c.get());
  // The prefix "unknown_" has 8 characters, which leaves room for 23 of the 300 z's before the cut
  // at 31.
  EXPECT_EQ(msg, "line 4: unknown directive 'unknown_" + std::string(23, 'z') + "'");
  char err[400];
  // Called directly with a buffer of 400, so the cut comes from the function's own limit and not
  // from the buffer: 8 characters of prefix and 199 of message make 207.
  pfx_fail(err, sizeof err, 7, "%s", std::string(300, 'q').c_str());
  EXPECT_EQ(std::string(err), "line 7: " + std::string(199, 'q'));
}

TEST(PfxParse, AcceptedTextFillsTheRecords) {
  ChainBox b;
  // One text gathers the looser parts of the syntax: both kinds of line end, indents of spaces and
  // tabs, words after the header, and a comment that ends a name without a space. The scale
  // "0.5px" is read as 0.5, while a uniform value such as "2x" is refused.
  const std::string text =
      "# a comment first\r\n"
      "pfx 1 trailing words\r\n"
      "\r\n"
      "pass first#comment glued to the name\r\n"
      "  shader x\r\n"
      "\tinput u_tex source_down\r\n"
      "input u_m mask\r\n"
      "uniform u_a 1 2 3 4\r\n"
      "uniform u_b 0.5\r\n"
      "scale 0.5px\r\n"
      "format rgba16f\r\n"
      "filter nearest\r\n"
      "generated reuse\r\n"
      "pass second\n"
      "shader x\n"
      "input u_prev previous\n"
      "input u_first first\n"
      "input u_d depth\n"
      "input u_h history\n"
      "scale 4\n"
      "generated reuse\n"
      "blend screen\n";
  ASSERT_EQ(parse(text, b.c.get()), "ok");
  const PfxChain& c = *b.c;
  EXPECT_STREQ(c.name, "t");
  ASSERT_EQ(c.pass_count, 2);
  // The flags cover the whole chain: the mask is read by the first pass and the depth by the
  // second.
  EXPECT_EQ(c.uses_mask, 1);
  EXPECT_EQ(c.uses_depth, 1);
  const PfxPass& a = c.passes[0];
  EXPECT_STREQ(a.name, "first");
  EXPECT_STREQ(a.shader, "void main() {}");
  EXPECT_FLOAT_EQ(a.scale, 0.5f);
  // The value 1 stands for the choice that is not the default here: rgba16f, then nearest, then
  // reuse.
  EXPECT_EQ(a.format, 1);
  EXPECT_EQ(a.filter, 1);
  EXPECT_EQ(a.generated, 1);
  ASSERT_EQ(a.input_count, 2);
  EXPECT_STREQ(a.inputs[0].name, "u_tex");
  EXPECT_EQ(a.inputs[0].source, PFX_SRC_SOURCE_DOWN);
  EXPECT_EQ(a.inputs[1].source, PFX_SRC_MASK);
  ASSERT_EQ(a.uniform_count, 2);
  EXPECT_EQ(a.uniforms[0].count, 4);
  EXPECT_FLOAT_EQ(a.uniforms[0].v[3], 4.0f);
  EXPECT_EQ(a.uniforms[1].count, 1);
  EXPECT_FLOAT_EQ(a.uniforms[1].v[0], 0.5f);
  // Values the text does not give are zero, not left over from the four-value uniform before it.
  EXPECT_FLOAT_EQ(a.uniforms[1].v[1], 0.0f);
  const PfxPass& s = c.passes[1];
  // The last pass always runs at full size, on every frame; its screen blend stays.
  EXPECT_FLOAT_EQ(s.scale, 1.0f);
  EXPECT_EQ(s.generated, 0);
  EXPECT_EQ(s.blend, 1);
  ASSERT_EQ(s.input_count, 4);
  // A pass used as an input is stored as its index. "previous" in pass 1 and the name "first" both
  // resolve to 0, while the fixed sources use the PFX_SRC constants.
  EXPECT_EQ(s.inputs[0].source, 0);
  EXPECT_EQ(s.inputs[1].source, 0);
  EXPECT_EQ(s.inputs[2].source, PFX_SRC_DEPTH);
  EXPECT_EQ(s.inputs[3].source, PFX_SRC_HISTORY);

  // The same text with plain line ends gives the same records.
  std::string lf = text;
  // Erasing one character at the match removes only the carriage return. Each round leaves one
  // pair fewer, so the loop ends.
  for (size_t i; (i = lf.find("\r\n")) != std::string::npos;) lf.erase(i, 1);
  ChainBox b2;
  ASSERT_EQ(parse(lf, b2.c.get()), "ok");
  // The comparison runs over all 4 inputs and all 8 uniforms, used or not, so the unused entries
  // must also have the same bytes in both chains.
  EXPECT_EQ(std::memcmp(&b.c->passes[0].inputs, &b2.c->passes[0].inputs, sizeof(PfxInput) * 4), 0);
  EXPECT_EQ(std::memcmp(&b.c->passes[1].uniforms, &b2.c->passes[1].uniforms, sizeof(PfxUniform) * 8), 0);
  EXPECT_EQ(b2.c->passes[0].scale, 0.5f);

  // Exactly 16 passes are fine, and a long preset name is cut to 31 characters.
  std::string sixteen = "pfx 1\n";
  for (int i = 0; i < 16; ++i) sixteen += "pass p" + std::to_string(i) + "\nshader x\n";
  ChainBox b3;
  char err[256];
  const std::string long_name(40, 'n');
  // The folder may be empty here because test_loader does not look at it.
  ASSERT_EQ(pfx_chain_parse(sixteen.c_str(), long_name.c_str(), test_loader, "", b3.c.get(), err, sizeof err), 1);
  EXPECT_EQ(b3.c->pass_count, 16);
  EXPECT_EQ(std::string(b3.c->name), std::string(31, 'n'));
}

// The result is the number of uniforms changed across all passes, so a caller can tell an unknown
// name (0) from a match.
TEST(PfxParse, SetUniformChangesEveryMatchAndKeepsTheRest) {
  ChainBox b;
  ASSERT_EQ(parse("pfx 1\npass a\nshader x\nuniform k 1 2 3\nuniform j 9\npass b\nshader x\nuniform k 5\n", b.c.get()),
            "ok");
  // Pass a has three values for k and pass b has one; both take the new count of 2. In pass a, 1 2
  // 3 becomes 7 8 3.
  EXPECT_EQ(pfx_chain_set_uniform(b.c.get(), "k", 2, 7, 8, 0, 0), 2);
  EXPECT_EQ(b.c->passes[0].uniforms[0].count, 2);
  EXPECT_FLOAT_EQ(b.c->passes[0].uniforms[0].v[1], 8.0f);
  EXPECT_FLOAT_EQ(b.c->passes[0].uniforms[0].v[2], 3.0f);  // beyond the new count: left alone
  EXPECT_FLOAT_EQ(b.c->passes[1].uniforms[0].v[0], 7.0f);
  EXPECT_FLOAT_EQ(b.c->passes[0].uniforms[1].v[0], 9.0f);
  EXPECT_EQ(pfx_chain_set_uniform(b.c.get(), "none", 1, 1, 0, 0, 0), 0);
  // A count of 9 is limited to the 4 values a uniform can hold, and the call still reports its
  // match.
  EXPECT_EQ(pfx_chain_set_uniform(b.c.get(), "j", 9, 1, 2, 3, 4), 1);
  EXPECT_EQ(b.c->passes[0].uniforms[1].count, 4);
  // Freeing a null chain must be accepted.
  pfx_chain_free(nullptr);
}

// Compares each built-in preset with the shader, uniforms and inputs expected of its passes.
TEST(PfxBuiltin, PresetsParseIntoTheirPassTables) {
  char err[256];
  ChainBox f;
  ASSERT_EQ(pfx_chain_builtin("fxaa", f.c.get(), err, sizeof err), 1) << err;
  ASSERT_EQ(f.c->pass_count, 1);
  EXPECT_STREQ(f.c->name, "fxaa");
  EXPECT_STREQ(f.c->passes[0].shader, pfx_builtin_shader("fxaa"));
  EXPECT_EQ(f.c->passes[0].inputs[0].source, PFX_SRC_SOURCE);
  EXPECT_FLOAT_EQ(f.c->passes[0].uniforms[0].v[0], 0.0f);
  ChainBox h;
  // This preset differs from "fxaa" in the value of u_quality. It is a preset name only, so the
  // shader lookup further down gives null for it.
  ASSERT_EQ(pfx_chain_builtin("fxaa_hq", h.c.get(), err, sizeof err), 1) << err;
  EXPECT_STREQ(h.c->passes[0].uniforms[0].name, "u_quality");
  EXPECT_FLOAT_EQ(h.c->passes[0].uniforms[0].v[0], 1.0f);

  ChainBox bl;
  ASSERT_EQ(pfx_chain_builtin("bloom", bl.c.get(), err, sizeof err), 1) << err;
  const PfxChain& c = *bl.c;
  ASSERT_EQ(c.pass_count, 8);
  EXPECT_EQ(c.uses_mask, 1);
  EXPECT_EQ(c.uses_depth, 0);
  // The values that vary from pass to pass; dx and dy are the two values expected in u_dir.
  struct Row {
    const char* name;
    const char* shader;
    float dx, dy;
  };
  // The blur passes come in pairs, first along x and then along y, with a step that grows from 1
  // to 3.
  const Row rows[] = {{"bright", "bloom_bright", 0, 0}, {"h1", "blur", 1, 0}, {"v1", "blur", 0, 1},
                      {"h2", "blur", 2, 0},             {"v2", "blur", 0, 2}, {"h3", "blur", 3, 0},
                      {"v3", "blur", 0, 3},             {"composite", "bloom_composite", 0, 0}};
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(rows[i].name);
    const PfxPass& p = c.passes[i];
    EXPECT_STREQ(p.name, rows[i].name);
    EXPECT_STREQ(p.shader, pfx_builtin_shader(rows[i].shader));
    // Only the composite differs in scale, format, reuse and blend: it is the last pass, which
    // runs at full size on every frame.
    const bool last = i == 7;
    EXPECT_FLOAT_EQ(p.scale, last ? 1.0f : 0.25f);
    EXPECT_EQ(p.format, last ? 0 : 1);
    EXPECT_EQ(p.generated, last ? 0 : 1);
    EXPECT_EQ(p.blend, last ? 1 : 0);
    ASSERT_EQ(p.uniform_count, 1);
    // Leaves out the first and last passes, whose uniform and inputs are checked after the loop.
    if (i > 0 && !last) {
      EXPECT_STREQ(p.uniforms[0].name, "u_dir");
      EXPECT_EQ(p.uniforms[0].count, 2);
      EXPECT_FLOAT_EQ(p.uniforms[0].v[0], rows[i].dx);
      EXPECT_FLOAT_EQ(p.uniforms[0].v[1], rows[i].dy);
      ASSERT_EQ(p.input_count, 1);
      // Each blur reads the pass just before it: h2 is pass 3 and reads pass 2, v1.
      EXPECT_EQ(p.inputs[0].source, i - 1);
    }
  }
  EXPECT_STREQ(c.passes[0].uniforms[0].name, "u_thr");
  EXPECT_FLOAT_EQ(c.passes[0].uniforms[0].v[0], 0.55f);
  EXPECT_EQ(c.passes[0].inputs[0].source, PFX_SRC_SOURCE_DOWN);
  EXPECT_EQ(c.passes[0].inputs[1].source, PFX_SRC_MASK);
  EXPECT_STREQ(c.passes[7].inputs[0].name, "u_bloom");
  // Index 6 is v3, the end of the blur chain.
  EXPECT_EQ(c.passes[7].inputs[0].source, 6);
  EXPECT_STREQ(c.passes[7].uniforms[0].name, "u_strength");
  // One call reaches all six blur passes, since they share the uniform name.
  EXPECT_EQ(pfx_chain_set_uniform(bl.c.get(), "u_dir", 2, 0, 0, 0, 0), 6);

  ChainBox u;
  EXPECT_EQ(pfx_chain_builtin("sharpen", u.c.get(), err, sizeof err), 0);
  // No text has been parsed yet, so the message has no line number.
  EXPECT_STREQ(err, "unknown preset 'sharpen'");
  EXPECT_EQ(pfx_builtin_shader("fxaa_hq"), nullptr);
  EXPECT_EQ(pfx_builtin_shader(nullptr), nullptr);
}

// A null loader limits the parser to names with the "builtin:" prefix. One chain serves all three
// parses because a failed parse leaves it empty.
TEST(PfxBuiltin, BuiltInPresetsAndNullLoaderTakeBuiltInShadersOnly) {
  ChainBox b;
  EXPECT_EQ(parse("pfx 1\npass a\nshader crt.glsl\n", b.c.get(), nullptr),
            "line 3: built-in presets take built-in shaders only: 'crt.glsl'");
  EXPECT_EQ(parse("pfx 1\npass a\nshader builtin:sharp\n", b.c.get(), nullptr), "line 3: unknown built-in shader 'sharp'");
  EXPECT_EQ(parse("pfx 1\npass a\nshader builtin:blur\n", b.c.get(), nullptr), "ok");
  EXPECT_STREQ(b.c->passes[0].shader, pfx_builtin_shader("blur"));
  EXPECT_NE(b.c->passes[0].shader, pfx_builtin_shader("blur"));  // a heap copy
}

// Writes presets and shaders into a scratch folder and loads them through the real file reader.
class PfxFiles : public ::testing::Test {
 protected:
  TvTempDir tmp{"tv_pfx"};
  void write(const std::string& name, const std::string& text) {
    // Binary mode keeps line ends and NUL bytes as given. The temporary stream closes at the end
    // of the statement, so the file is complete before anything reads it.
    std::ofstream(tmp.file(name), std::ios::binary) << text;
  }
  // Parses into a new chain on each call and gives "ok", the number of passes and the chain's
  // name, or else the error. Each failure also checks that the chain stayed empty.
  std::string load(const std::string& path) {
    char err[256] = "";
    ChainBox b;
    const int ok = pfx_chain_load_file(path.c_str(), b.c.get(), err, sizeof err);
    if (!ok) {
      EXPECT_EQ(b.c->pass_count, 0);
      return err;
    }
    return "ok " + std::to_string(b.c->pass_count) + " " + b.c->name;
  }
};

TEST_F(PfxFiles, ShadersLoadFromThePresetFolderOnly) {
  ::mkdir(tmp.file("sub").c_str(), 0755);
  ::mkdir(tmp.file("sub/dir").c_str(), 0755);
  ::mkdir(tmp.file("fifo_dir").c_str(), 0755);
  write("sub/copy.glsl", "void main() { o = texture(u_tex, v_uv); }\n");
  write("outside.glsl", "secret\n");
  // An ordinary open of a FIFO for reading waits for a writer. The loader must refuse the pipe
  // without waiting, or this test would hang.
  ASSERT_EQ(::mkfifo(tmp.file("sub/pipe").c_str(), 0600), 0);
  // The link lies inside the preset's folder but leads out of it, so a check of the written path
  // alone would let it through. The second link stays inside and must load.
  ASSERT_EQ(::symlink(tmp.file("outside.glsl").c_str(), tmp.file("sub/link.glsl").c_str()), 0);
  ASSERT_EQ(::symlink("copy.glsl", tmp.file("sub/inner.glsl").c_str()), 0);
  struct Case {
    const char* shader;
    std::string want;
  };
  const std::string pre = tmp.file("sub/p.pfx");
  // A path may pass through ".." as long as it ends inside the folder, so "./dir/../copy.glsl"
  // loads. A missing file inside is quoted with its full path, a refused one as the preset wrote
  // it. A folder and a pipe get the same refusal, as neither is a regular file.
  const Case cases[] = {
      {"copy.glsl", "ok 1 " + pre},
      {"./dir/../copy.glsl", "ok 1 " + pre},
      {"inner.glsl", "ok 1 " + pre},
      {"builtin:fxaa", "ok 1 " + pre},
      {"missing.glsl", "line 3: cannot open '" + tmp.file("sub/missing.glsl") + "'"},
      {"/etc/hostname", "line 3: shader path outside the preset folder: '/etc/hostname'"},
      {"../outside.glsl", "line 3: shader path outside the preset folder: '../outside.glsl'"},
      {"dir/../../outside.glsl", "line 3: shader path outside the preset folder: 'dir/../../outside.glsl'"},
      {"../sub/../../nothing", "line 3: shader path outside the preset folder: '../sub/../../nothing'"},
      {"link.glsl", "line 3: shader path outside the preset folder: 'link.glsl'"},
      {"dir", "line 3: shader path outside the preset folder: 'dir'"},
      {"pipe", "line 3: shader path outside the preset folder: 'pipe'"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.shader);
    write("sub/p.pfx", std::string("pfx 1\npass a\nshader ") + k.shader + "\n");
    EXPECT_EQ(load(pre), k.want);
  }
  // A preset named without a folder loads shaders beside it, from the working folder.
  char cwd[4096];
  // The working folder belongs to the whole process, so it is saved here and put back at the end
  // for the tests that follow.
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(tmp.file("sub").c_str()), 0);
  write("sub/p.pfx", "pfx 1\npass a\nshader copy.glsl\n");
  EXPECT_EQ(load("p.pfx"), "ok 1 p.pfx");
  write("sub/p.pfx", "pfx 1\npass a\nshader ../outside.glsl\n");
  EXPECT_EQ(load("p.pfx"), "line 3: shader path outside the preset folder: '../outside.glsl'");
  ASSERT_EQ(::chdir(cwd), 0);
}

TEST_F(PfxFiles, FileSizeLimitIsInclusive) {
  const std::string head = "pfx 1\npass a\nshader builtin:blur\n#";
  // The head ends in "#", so the padding is one long comment. One byte is set aside for the line
  // end, which brings the size to exactly PFX_MAX_FILE.
  std::string text = head + std::string(size_t(PFX_MAX_FILE) - head.size() - 1, 'c') + "\n";
  ASSERT_EQ(text.size(), size_t(PFX_MAX_FILE));
  write("big.pfx", text);
  EXPECT_EQ(load(tmp.file("big.pfx")), "ok 1 " + tmp.file("big.pfx"));
  // One more byte goes over the limit, and the file is refused as a whole with no line number.
  write("big.pfx", text + "\n");
  EXPECT_EQ(load(tmp.file("big.pfx")), "'" + tmp.file("big.pfx") + "' too large");
  EXPECT_EQ(load(tmp.file("none.pfx")), "cannot open '" + tmp.file("none.pfx") + "'");
  // Text after a NUL is not read.
  write("nul.pfx", std::string("pfx 1\npass a\nshader builtin:blur\n\0pass b\n", 40));
  EXPECT_EQ(load(tmp.file("nul.pfx")), "ok 1 " + tmp.file("nul.pfx"));
}

}  // namespace

namespace {

// Copies the assembled source into a string and frees the original, which the caller owns. A null
// result becomes an empty string.
std::string pass_source(const PfxPass& p) {
  char* s = pfx_pass_source(&p);
  std::string r = s ? s : "";
  std::free(s);
  return r;
}

TEST(PfxSource, HeaderSamplersAndOnlyMissingUniformDeclarations) {
  ChainBox b;
  char err[256];
  ASSERT_EQ(pfx_chain_parse("pfx 1\npass a\nshader builtin:blur\ninput u_tex source\ninput u_m mask\n"
                            "uniform u_dir 1 0\nuniform u_k 1 2 3\nuniform u_s 1\n",
                            "t", nullptr, nullptr, b.c.get(), err, sizeof err),
            1)
      << err;
  PfxPass& p = b.c->passes[0];
  // The body now declares u_s itself, while u_k is declared nowhere in it, so both sides of the
  // rule are tested.
  std::string body = "uniform float u_s;\n";
  body += p.shader;
  // The chain will free whatever this pointer holds, so the old text is freed first and the new
  // one comes from malloc as well.
  std::free(p.shader);
  p.shader = strdup(body.c_str());
  const std::string src = pass_source(p);
  // Searching backwards from position 0 matches only at the very start, where GLSL needs the
  // version line before any code.
  EXPECT_EQ(src.rfind("#version 330\n", 0), 0u);
  // The type follows the number of values in the preset: two give vec2 and three give vec3.
  for (const char* line : {"uniform sampler2D u_tex;\n", "uniform sampler2D u_m;\n", "uniform vec2 u_dir;\n",
                           "uniform vec3 u_k;\n", "uniform vec4 u_proj;\n", "uniform ivec2 u_org;\n"})
    EXPECT_NE(src.find(line), std::string::npos) << line;
  // Declared by the body already: not a second time.
  EXPECT_EQ(src.find("float u_s;"), src.rfind("float u_s;"));
  // GLSL needs a name declared before its use, so the added lines must come ahead of the body.
  EXPECT_LT(src.find("uniform vec3 u_k;"), src.find("uniform float u_s;"));
  std::free(p.shader);
  // Set to null so that the chain's cleanup does not free the text a second time.
  p.shader = nullptr;
  EXPECT_EQ(pfx_pass_source(&p), nullptr);
}

// Every pass of the built-in presets, as the executor assembles it, is valid GLSL 3.30 (the
// distinct sources in one compiler run).
TEST(PfxSource, BuiltInPassesCompile) {
  TvTempDir tmp{"tv_pfx_glsl"};
  // The set drops equal sources. The three presets have 8 + 1 + 1 = 10 passes, but the blurs
  // differ only in uniform values, as do the two fxaa presets, so 4 texts remain.
  std::set<std::string> sources;
  for (const char* preset : {"bloom", "fxaa", "fxaa_hq"}) {
    ChainBox b;
    char err[256];
    ASSERT_EQ(pfx_chain_builtin(preset, b.c.get(), err, sizeof err), 1) << err;
    for (int i = 0; i < b.c->pass_count; ++i) sources.insert(pass_source(b.c->passes[i]));
  }
  EXPECT_EQ(sources.size(), 4u);  // bright, blur, composite, fxaa
  std::string cmd = TV_GLSLANG;
  int n = 0;
  for (const std::string& s : sources) {
    // The compiler picks the shader stage from the file's extension, so the name must end in
    // ".frag".
    const std::string path = tmp.file("p" + std::to_string(n++) + ".frag");
    std::ofstream(path) << s;
    cmd += " " + path;
  }
  const TvCommandResult r = tv_run_command(cmd);
  EXPECT_EQ(r.status, 0) << r.out;
}

}  // namespace
