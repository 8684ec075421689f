// Post-processing presets: parser, loaders and built-in effects. No GL here.
#include "render/gl/gl_pfx.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <string>

namespace {

const char FXAA_FS[] = R"(float pfx_luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }
float pfx_at(vec2 p) { return pfx_luma(textureLod(u_tex, p, 0.0).rgb); }
void main() {
  bool hq = u_quality > 0.5;
  vec2 uv = v_uv;
  vec4 cm = textureLod(u_tex, uv, 0.0);
  float M = pfx_luma(cm.rgb);
  float N = pfx_at(uv + vec2(0.0, u_rcp.y)), S = pfx_at(uv - vec2(0.0, u_rcp.y));
  float E = pfx_at(uv + vec2(u_rcp.x, 0.0)), W = pfx_at(uv - vec2(u_rcp.x, 0.0));
  float mx = max(M, max(max(N, S), max(E, W)));
  float mn = min(M, min(min(N, S), min(E, W)));
  float range = mx - mn;
  if (range < max(hq ? 0.0417 : 0.0625, 0.125 * mx)) { o = cm; return; }
  float NW = pfx_at(uv + vec2(-u_rcp.x, u_rcp.y)), NE = pfx_at(uv + u_rcp);
  float SW = pfx_at(uv - u_rcp), SE = pfx_at(uv + vec2(u_rcp.x, -u_rcp.y));
  float eh = abs(NW + NE - 2.0 * N) + 2.0 * abs(W + E - 2.0 * M) + abs(SW + SE - 2.0 * S);
  float ev = abs(NW + SW - 2.0 * W) + 2.0 * abs(N + S - 2.0 * M) + abs(NE + SE - 2.0 * E);
  bool horz = eh >= ev;
  float l1 = horz ? S : W, l2 = horz ? N : E;
  float g1 = abs(l1 - M), g2 = abs(l2 - M);
  bool first = g1 >= g2;
  float limit = 0.25 * max(g1, g2);
  float local = 0.5 * (M + (first ? l1 : l2));
  float st = horz ? u_rcp.y : u_rcp.x;
  if (first) st = -st;
  vec2 across = horz ? vec2(0.0, st) : vec2(st, 0.0);
  vec2 along = horz ? vec2(u_rcp.x, 0.0) : vec2(0.0, u_rcp.y);
  vec2 p0 = uv + 0.5 * across;
  vec2 p1 = p0 - along, p2 = p0 + along;
  float e1 = pfx_at(p1) - local, e2 = pfx_at(p2) - local;
  bool d1 = abs(e1) >= limit, d2 = abs(e2) >= limit;
  int rounds = hq ? 11 : 7;
  for (int i = 1; i <= rounds && !(d1 && d2); ++i) {
    float q = i == 1 ? 1.0 : (i <= 4 ? 1.5 : (i <= 7 ? 2.0 : 4.0));
    if (!d1) { p1 -= along * q; e1 = pfx_at(p1) - local; d1 = abs(e1) >= limit; }
    if (!d2) { p2 += along * q; e2 = pfx_at(p2) - local; d2 = abs(e2) >= limit; }
  }
  float dist1 = horz ? uv.x - p1.x : uv.y - p1.y;
  float dist2 = horz ? p2.x - uv.x : p2.y - uv.y;
  bool near1 = dist1 < dist2;
  float e_end = near1 ? e1 : e2;
  float off = ((e_end < 0.0) != (M - local < 0.0)) ? 0.5 - min(dist1, dist2) / (dist1 + dist2) : 0.0;
  float a = (2.0 * (N + S + E + W) + NW + NE + SW + SE) / 12.0;
  float t = clamp(abs(a - M) / range, 0.0, 1.0);
  t = (3.0 - 2.0 * t) * t * t;
  t = 0.75 * t * t;
  o = vec4(textureLod(u_tex, uv + across * max(off, t), 0.0).rgb, 1.0);
}
)";

const char BLOOM_BRIGHT_FS[] = R"(void main() {
  vec2 r = 0.25 / u_size;
  float m = 0.25 * (textureLod(u_mask, v_uv + vec2(r.x, r.y), 0.0).r + textureLod(u_mask, v_uv + vec2(-r.x, r.y), 0.0).r +
                    textureLod(u_mask, v_uv + vec2(r.x, -r.y), 0.0).r + textureLod(u_mask, v_uv - r, 0.0).r);
  vec3 c = textureLod(u_tex, v_uv, 0.0).rgb * m;
  float l = max(c.r, max(c.g, c.b));
  const float k = 0.15;
  float s = clamp(l - u_thr + k, 0.0, 2.0 * k);
  s = s * s / (4.0 * k + 0.00001);
  float w = max(s, l - u_thr) / max(l, 0.0001);
  o = vec4(c * w, 1.0);
}
)";

// One direction of a Gaussian blur. The fractional offsets let linear filtering read two texels
// per fetch, so five fetches cover nine texels; with nearest filtering the weights would no longer
// fit. The weights add up to 1, which keeps the brightness. u_dir gives both the axis and the step
// width.
const char BLUR_FS[] = R"(void main() {
  vec2 d = u_dir * u_rcp;
  vec3 c = textureLod(u_tex, v_uv, 0.0).rgb * 0.2270270;
  c += (textureLod(u_tex, v_uv + 1.3846154 * d, 0.0).rgb + textureLod(u_tex, v_uv - 1.3846154 * d, 0.0).rgb) * 0.3162162;
  c += (textureLod(u_tex, v_uv + 3.2307692 * d, 0.0).rgb + textureLod(u_tex, v_uv - 3.2307692 * d, 0.0).rgb) * 0.0702703;
  o = vec4(c, 1.0);
}
)";

// The mask is fetched by output pixel, with u_org taking off the viewport's origin, so the edge of
// the marked area stays sharp even though the bloom texture is small.
const char BLOOM_COMPOSITE_FS[] = R"(void main() {
  if (texelFetch(u_mask, ivec2(gl_FragCoord.xy) - u_org, 0).r < 0.5) discard;
  o = vec4(clamp(textureLod(u_bloom, v_uv, 0.0).rgb * u_strength, 0.0, 1.0), 0.0);
}
)";

// Bodies hold no version line and no declarations of their inputs; pfx_pass_source puts these in
// front.
struct PfxShaderRow {
  const char* name;
  const char* body;
};
const PfxShaderRow k_shaders[] = {
    {"fxaa", FXAA_FS},
    {"bloom_bright", BLOOM_BRIGHT_FS},
    {"blur", BLUR_FS},
    {"bloom_composite", BLOOM_COMPOSITE_FS},
};

const char FXAA_PFX[] =
    "pfx 1\n"
    "pass fxaa\n"
    "shader builtin:fxaa\n"
    "input u_tex source\n"
    "uniform u_quality 0\n";

// Differs from the plain preset only in u_quality, which the shader compares with 0.5.
const char FXAA_HQ_PFX[] =
    "pfx 1\n"
    "pass fxaa\n"
    "shader builtin:fxaa\n"
    "input u_tex source\n"
    "uniform u_quality 1\n";

// The arguments must be string literals, since the preset text is joined by the compiler. Each
// blur reads the pass before it, so the order of uses is the order of the chain.
#define PFX_BLUR(name, x, y)     \
  "pass " name "\n"              \
  "shader builtin:blur\n"        \
  "input u_tex previous\n"       \
  "scale 0.25\n"                 \
  "format rgba16f\n"             \
  "generated reuse\n"            \
  "uniform u_dir " x " " y "\n"

// Makes eight passes: bright is 0, the six blurs are 1 to 6 and composite is 7, whose "previous"
// is therefore v3. Reordering or adding passes changes what "previous" means for those that
// follow.
const char BLOOM_PFX[] =
    "# Bloom: the bright parts of what the mask marks (3D and additive drawing), taken at a\n"
    "# quarter of the picture's size, blurred three times with a widening step and laid over\n"
    "# the picture with screen blending, again only where the mask is set.\n"
    "# The executor overwrites u_thr and u_strength with the bloom settings.\n"
    "# On generated frames only the composite reruns, over the new picture.\n"
    "pfx 1\n"
    "pass bright\n"
    "shader builtin:bloom_bright\n"
    "input u_tex source_down\n"
    "input u_mask mask\n"
    "scale 0.25\n"
    "format rgba16f\n"
    "generated reuse\n"
    "uniform u_thr 0.55\n" PFX_BLUR("h1", "1", "0") PFX_BLUR("v1", "0", "1") PFX_BLUR("h2", "2", "0")
        PFX_BLUR("v2", "0", "2") PFX_BLUR("h3", "3", "0") PFX_BLUR("v3", "0", "3")
    "pass composite\n"
    "shader builtin:bloom_composite\n"
    "input u_bloom previous\n"
    "input u_mask mask\n"
    "blend screen\n"
    "uniform u_strength 1.0\n";

#undef PFX_BLUR

// Cuts the text to fit and always ends it with a zero; a null source gives an empty string.
void pfx_copy(char* dst, size_t size, const char* src) {
  if (size == 0) return;
  std::snprintf(dst, size, "%s", src ? src : "");
}

// One line's tokens. A token is cut to its directive's length when used, never when read.
struct PfxLine {
  // The longest directive, uniform with four values, takes six words, so a valid line always fits.
  static constexpr int kMax = 8;
  std::string tok[kMax];
  int count = 0;
  int words = 0;  // every word of the line, also those past kMax
};

// "#" ends a token even without a space before it, so "fxaa#note" reads as "fxaa".
bool pfx_token_end(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0' || c == '#'; }

// Splits [p, end) into tokens; stops at "#" (the rest of the line is a comment).
void pfx_split(const char* p, const char* end, PfxLine* line) {
  // The same PfxLine serves every line of a preset. Old strings stay in tok past count, so readers
  // must check count first, as pfx_tok does.
  line->count = 0;
  line->words = 0;
  while (p < end) {
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\r')) ++p;
    if (p >= end || *p == '#') return;
    const char* s = p;
    while (p < end && !pfx_token_end(*p)) ++p;
    if (line->count < PfxLine::kMax) line->tok[line->count++].assign(s, size_t(p - s));
    // Counted even when the token was not stored, so that pfx_directive can refuse a line with too
    // many words.
    ++line->words;
    if (p < end && *p == '#') return;
  }
}

// A missing token comes back empty, which is how the directives notice a missing argument.
std::string pfx_tok(const PfxLine& l, int i, size_t keep) {
  if (i >= l.count) return std::string();
  return l.tok[i].substr(0, keep);
}

// The whole token has to be a finite number: "1.5x", "inf" and "nan" are refused, and *out is then
// left alone.
bool pfx_number(const std::string& s, float* out) {
  if (s.empty()) return false;
  char* e = nullptr;
  float v = std::strtof(s.c_str(), &e);
  if (e == s.c_str() || *e != '\0' || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

// The result is also the value stored in the pass: 0 for the first word, 1 for the second, -1 for
// neither.
int pfx_word(const std::string& w, const char* a, const char* b) {
  if (w == a) return 0;
  if (w == b) return 1;
  return -1;
}

// Handles one directive after the header; 0 after writing the failure (without its line prefix)
// into msg.
int pfx_directive(const PfxLine& l, PfxChain* c, PfxShaderLoader loader, const char* ctx, char* msg,
                  size_t msg_size) {
  const std::string word = pfx_tok(l, 0, 31);
  // Returns 0 so that a failing branch can report and leave in one statement.
  auto fail = [&](const char* fmt, auto... args) {
    std::snprintf(msg, msg_size, fmt, args...);
    return 0;
  };
  // Nothing is cut or dropped without a word: a name past its room or a word too many is refused.
  static const char* const k_two_words[] = {"pass", "shader", "scale", "format", "filter", "blend", "generated"};
  // The count includes the directive itself: uniform is the word, a name and up to four values. 0
  // marks an unknown directive, which is refused further down.
  int takes = word == "input" ? 3 : word == "uniform" ? 6 : 0;
  for (const char* w : k_two_words)
    if (word == w) takes = 2;
  if (takes && l.words > takes) return fail("too many words after '%s'", word.c_str());
  for (int i = 1; i < l.count; ++i) {
    // Names have room for 31 characters, which pfx_pass_source relies on when it sizes its buffer;
    // shader paths may have 511.
    const size_t room = word == "shader" ? 511 : 31;
    if (l.tok[i].size() > room) return fail("'%s' is longer than %zu characters", l.tok[i].substr(0, 32).c_str(), room);
  }
  if (word == "pass") {
    if (c->pass_count >= PFX_MAX_PASSES) return fail("more than %d passes", PFX_MAX_PASSES);
    const std::string name = pfx_tok(l, 1, 31);
    if (name.empty()) return fail("%s", "pass needs a name");
    for (int i = 0; i < c->pass_count; ++i)
      if (name == c->passes[i].name) return fail("duplicate pass '%s'", name.c_str());
    PfxPass& p = c->passes[c->pass_count++];
    // Zero is the default of every choice: rgba8, linear, replace and run. It also leaves shader
    // null, which the check at the end of parsing looks for. Only scale needs a value of its own.
    std::memset(&p, 0, sizeof p);
    pfx_copy(p.name, sizeof p.name, name.c_str());
    p.scale = 1.0f;
    return 1;
  }
  if (c->pass_count == 0) return fail("'%s' outside a pass", word.c_str());
  // All other directives apply to the pass opened last.
  PfxPass& p = c->passes[c->pass_count - 1];
  const int pi = c->pass_count - 1;
  if (word == "shader") {
    const std::string arg = pfx_tok(l, 1, 511);
    if (arg.empty()) return fail("%s", "shader needs an argument");
    // A second shader line replaces the first. The pointer is cleared before loading, so a failed
    // load cannot leave freed text for pfx_chain_free to free again.
    std::free(p.shader);
    p.shader = nullptr;
    char lerr[160] = {0};
    // The loader returns allocated text that the pass now owns, or null with the reason in lerr.
    p.shader = loader(arg.c_str(), ctx ? ctx : "", lerr, sizeof lerr);
    if (!p.shader) return fail("%s", lerr);
    return 1;
  }
  if (word == "input") {
    const std::string sampler = pfx_tok(l, 1, 31), source = pfx_tok(l, 2, 31);
    if (sampler.empty() || source.empty()) return fail("%s", "input <sampler> <source>");
    if (p.input_count >= PFX_MAX_INPUTS) return fail("more than %d inputs", PFX_MAX_INPUTS);
    int32_t code;
    // The fixed words are compared before pass names, so a pass called "mask" can only be read
    // through "previous".
    if (source == "source") {
      code = PFX_SRC_SOURCE;
    } else if (source == "mask") {
      code = PFX_SRC_MASK;
    } else if (source == "source_down") {
      code = PFX_SRC_SOURCE_DOWN;
    } else if (source == "depth") {
      code = PFX_SRC_DEPTH;
    } else if (source == "history") {
      code = PFX_SRC_HISTORY;
    } else if (source == "previous") {
      if (pi == 0) return fail("%s", "the first pass has no previous");
      code = pi - 1;
    } else {
      // INT32_MIN means not found. The search stops before the current pass, so a pass can read
      // neither itself nor a later one.
      code = INT32_MIN;
      for (int i = 0; i < pi; ++i)
        if (source == c->passes[i].name) code = i;
      if (code == INT32_MIN)
        return fail("unknown input '%s' (source, mask, depth, history, previous or an earlier pass)", source.c_str());
    }
    // Noted on the chain, so its user can tell whether a mask or depth is needed without walking
    // the inputs.
    if (code == PFX_SRC_MASK) c->uses_mask = 1;
    if (code == PFX_SRC_DEPTH) c->uses_depth = 1;
    PfxInput& in = p.inputs[p.input_count++];
    pfx_copy(in.name, sizeof in.name, sampler.c_str());
    in.source = code;
    return 1;
  }
  if (word == "uniform") {
    if (p.uniform_count >= PFX_MAX_UNIFORMS) return fail("more than %d uniforms", PFX_MAX_UNIFORMS);
    const std::string name = pfx_tok(l, 1, 31);
    if (name.empty()) return fail("%s", "uniform needs a name");
    float v[4] = {0, 0, 0, 0};
    int n = 0;
    // Values begin at token 2: "uniform u_dir 1 0" gives n = 2 and v = {1, 0, 0, 0}. Parsing goes
    // into a local array first, so a bad number adds no uniform.
    for (; n < 4 && 2 + n < l.count; ++n) {
      const std::string t = pfx_tok(l, 2 + n, 31);
      if (!pfx_number(t, &v[n])) return fail("bad number '%s'", t.c_str());
    }
    if (n == 0) return fail("uniform '%s' needs 1..4 values", name.c_str());
    PfxUniform& u = p.uniforms[p.uniform_count++];
    pfx_copy(u.name, sizeof u.name, name.c_str());
    u.count = n;
    std::memcpy(u.v, v, sizeof v);
    return 1;
  }
  if (word == "scale") {
    const std::string t = pfx_tok(l, 1, 31);
    char* e = nullptr;
    const float v = t.empty() ? 0.0f : std::strtof(t.c_str(), &e);
    // Written as a negated range test so that NaN, which fails every comparison, is refused too.
    if (t.empty() || e == t.c_str() || !(v > 0.0f && v <= 4.0f)) return fail("%s", "scale must be in (0, 4]");
    p.scale = v;
    return 1;
  }
  // Directives with exactly two possible words. The position of the word is stored, so a must stay
  // the meaning of 0, the default set by the pass directive.
  struct Choice {
    const char* word;
    const char* a;
    const char* b;
    int32_t PfxPass::* field;
    const char* msg;
  };
  static const Choice k_choices[] = {
      {"format", "rgba8", "rgba16f", &PfxPass::format, "format must be rgba8 or rgba16f"},
      {"filter", "linear", "nearest", &PfxPass::filter, "filter must be linear or nearest"},
      {"blend", "replace", "screen", &PfxPass::blend, "blend must be replace or screen"},
      {"generated", "run", "reuse", &PfxPass::generated, "generated must be reuse or run"},
  };
  for (const Choice& ch : k_choices) {
    if (word != ch.word) continue;
    const int v = pfx_word(pfx_tok(l, 1, 15), ch.a, ch.b);
    if (v < 0) return fail("%s", ch.msg);
    p.*ch.field = v;
    return 1;
  }
  return fail("unknown directive '%s'", word.c_str());
}

// Frees what was loaded so far and returns 0. The message goes through "%s" because it may quote
// preset text containing percent signs.
int pfx_parse_fail(PfxChain* c, char* err, size_t err_size, int line, const char* msg) {
  pfx_chain_free(c);
  return pfx_fail(err, err_size, line, "%s", msg);
}

// True when a relative path never climbs above its starting folder.
bool pfx_stays_below(const char* rel) {
  // Depth below the starting folder, checked at every segment: "a/../b" goes 1, 0, 1 and passes,
  // while "a/../../b" reaches -1 and fails at once. Empty segments and "." do not count.
  int depth = 0;
  const char* p = rel;
  while (*p) {
    const char* s = p;
    while (*p && *p != '/') ++p;
    const size_t n = size_t(p - s);
    if (n == 2 && s[0] == '.' && s[1] == '.') {
      if (--depth < 0) return false;
    } else if (n > 0 && !(n == 1 && s[0] == '.')) {
      ++depth;
    }
    if (*p == '/') ++p;
  }
  return true;
}

}  // namespace

// Always returns 0, the parser's failure value. The message is cut to 199 characters, and a null
// err drops it.
int pfx_fail(char* err, size_t err_size, int line, const char* fmt, ...) {
  char msg[200];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(msg, sizeof msg, fmt, ap);
  va_end(ap);
  if (err && err_size) std::snprintf(err, err_size, "line %d: %s", line, msg);
  return 0;
}

// Returns the file's bytes with a zero added, for the caller to free, or null with the reason in
// err.
char* pfx_read_file(const char* path, char* err, size_t err_size) {
  FILE* f = std::fopen(path, "rb");
  if (!f) {
    std::snprintf(err, err_size, "cannot open '%s'", path);
    return nullptr;
  }
  // Stays -1 when seeking fails, so both failures end in the same branch below.
  long size = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
  if (size < 0 || std::fseek(f, 0, SEEK_SET) != 0) {
    std::fclose(f);
    std::snprintf(err, err_size, "cannot open '%s'", path);
    return nullptr;
  }
  if (size > PFX_MAX_FILE) {
    std::fclose(f);
    std::snprintf(err, err_size, "'%s' too large", path);
    return nullptr;
  }
  char* text = static_cast<char*>(std::malloc(size_t(size) + 1));
  if (!text) {
    std::fclose(f);
    std::snprintf(err, err_size, "out of memory");
    return nullptr;
  }
  const size_t got = std::fread(text, 1, size_t(size), f);
  // Terminated at the count really read, so a short read leaves no uninitialised bytes in the
  // string.
  text[got] = '\0';
  std::fclose(f);
  return text;
}

// The result is static text that must not be freed; null means the name is null or unknown.
const char* pfx_builtin_shader(const char* name) {
  if (!name) return nullptr;
  for (const PfxShaderRow& r : k_shaders)
    if (std::strcmp(r.name, name) == 0) return r.body;
  return nullptr;
}

// The unnamed parameter is the context, kept so that the function fits PfxShaderLoader. It is also
// the loader used when the parser is given none.
char* pfx_builtin_only(const char* arg, const char*, char* err, size_t err_size) {
  static const char k_prefix[] = "builtin:";
  if (std::strncmp(arg, k_prefix, sizeof k_prefix - 1) != 0) {
    std::snprintf(err, err_size, "built-in presets take built-in shaders only: '%s'", arg);
    return nullptr;
  }
  const char* name = arg + sizeof k_prefix - 1;
  const char* body = pfx_builtin_shader(name);
  if (!body) {
    std::snprintf(err, err_size, "unknown built-in shader '%s'", name);
    return nullptr;
  }
  // Copied because pfx_chain_free frees each shader, and the built-in bodies are constants.
  char* copy = strdup(body);
  if (!copy) std::snprintf(err, err_size, "out of memory");
  return copy;
}

// A shared preset must not pull arbitrary files (and, through the compiler log, their text) into
// the program: shader paths stay inside the preset's folder and name regular files.
char* pfx_file_loader(const char* arg, const char* ctx, char* err, size_t err_size) {
  if (std::strncmp(arg, "builtin:", 8) == 0) return pfx_builtin_only(arg, ctx, err, err_size);
  auto outside = [&]() -> char* {
    std::snprintf(err, err_size, "shader path outside the preset folder: '%s'", arg);
    return nullptr;
  };
  // Refuses absolute and climbing paths from the text alone, before the file system is asked.
  if (arg[0] == '/' || !pfx_stays_below(arg)) return outside();
  char path[1024];
  if (ctx && ctx[0])
    std::snprintf(path, sizeof path, "%s/%s", ctx, arg);
  else
    std::snprintf(path, sizeof path, "%s", arg);
  struct stat st;
  // stat follows links, so the regular-file test below looks at the target and not at the link.
  if (::stat(path, &st) != 0) {
    std::snprintf(err, err_size, "cannot open '%s'", path);
    return nullptr;
  }
  // Symbolic links may still lead out of the folder.
  char real_dir[PATH_MAX], real_file[PATH_MAX];
  // Both sides are resolved before they are compared. An empty context stands for the current
  // folder.
  if (!::realpath(ctx && ctx[0] ? ctx : ".", real_dir) || !::realpath(path, real_file)) return outside();
  const size_t n = std::strlen(real_dir);
  const bool root = n == 1 && real_dir[0] == '/';
  // The character after the folder's name must be a slash, otherwise "/presets2/a" would count as
  // inside "/presets". The root folder already ends in one and is exempt.
  if (std::strncmp(real_file, real_dir, n) != 0 || (!root && real_file[n] != '/')) return outside();
  if (!S_ISREG(st.st_mode)) return outside();
  return pfx_read_file(path, err, err_size);
}

void pfx_chain_free(PfxChain* c) {
  if (!c) return;
  // Walks all slots and not just pass_count of them, so the chain must have been zeroed or parsed
  // before. Pointers are cleared, so a second call does no harm.
  for (PfxPass& p : c->passes) {
    std::free(p.shader);
    p.shader = nullptr;
  }
  c->pass_count = 0;
}

int pfx_chain_parse(const char* text, const char* name, PfxShaderLoader loader, const char* ctx, PfxChain* c,
                    char* err, size_t err_size) {
  // Overwrites the chain without freeing it: call pfx_chain_free first on one that still holds
  // shaders. After a failure the chain has already been freed.
  std::memset(c, 0, sizeof *c);
  if (name) pfx_copy(c->name, sizeof c->name, name);
  if (!loader) loader = pfx_builtin_only;
  if (!text) text = "";
  const char* p = text;
  const char* end = text + std::strlen(text);
  int line_no = 0;
  bool header = false;
  PfxLine line;
  char msg[200];
  while (p < end) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
    // The last line may end without a newline.
    const char* le = nl ? nl : end;
    // Blank and comment lines count too, so the number in a message matches the file.
    ++line_no;
    pfx_split(p, le, &line);
    p = nl ? nl + 1 : end;
    if (line.count == 0) continue;
    // The first line with any words must be the version header; comments may come before it.
    if (!header) {
      if (pfx_tok(line, 0, 31) != "pfx" || pfx_tok(line, 1, 15) != "1")
        return pfx_parse_fail(c, err, err_size, line_no, "expected 'pfx 1' first");
      header = true;
      continue;
    }
    if (!pfx_directive(line, c, loader, ctx, msg, sizeof msg)) return pfx_parse_fail(c, err, err_size, line_no, msg);
  }
  if (!header) return pfx_parse_fail(c, err, err_size, line_no, "empty preset");
  if (c->pass_count == 0) return pfx_parse_fail(c, err, err_size, line_no, "no passes");
  // Can only be checked at the end, since the shader line may stand anywhere within its pass.
  // These messages name the pass instead of a line.
  for (int i = 0; i < c->pass_count; ++i) {
    if (!c->passes[i].shader) {
      std::snprintf(err, err_size, "pass '%s' has no shader", c->passes[i].name);
      pfx_chain_free(c);
      return 0;
    }
  }
  // Whatever the preset says, the last pass runs at full scale and is never reused on generated
  // frames.
  PfxPass& last = c->passes[c->pass_count - 1];
  last.scale = 1.0f;
  last.generated = 0;
  for (int i = 0; i + 1 < c->pass_count; ++i) {
    if (c->passes[i].blend == 1) {
      std::snprintf(err, err_size, "pass '%s': only the last pass may blend", c->passes[i].name);
      pfx_chain_free(c);
      return 0;
    }
  }
  return 1;
}

// Joins the header, the sampler and uniform declarations and the shader body into one text that
// the caller frees. Null means there is no shader or no memory.
char* pfx_pass_source(const PfxPass* p) {
  if (!p || !p->shader) return nullptr;
  static const char k_header[] =
      "#version 330\n"
      "in vec2 v_uv;\n"
      "out vec4 o;\n"
      "uniform vec2 u_rcp;\n"
      "uniform vec2 u_size;\n"
      "uniform ivec2 u_org;\n"
      "uniform float u_time;\n"
      "uniform vec4 u_proj;\n";
  static const char* const k_types[] = {"float", "vec2", "vec3", "vec4"};
  // Every sampler or uniform line fits in 64 bytes: names keep at most 31 characters.
  const size_t body = std::strlen(p->shader);
  // The 512 bytes cover the fixed header and the final zero.
  const size_t cap = body + 64 * size_t(p->input_count) + 64 * size_t(p->uniform_count) + 512;
  char* out = static_cast<char*>(std::malloc(cap));
  if (!out) return nullptr;
  size_t n = size_t(std::snprintf(out, cap, "%s", k_header));
  for (int i = 0; i < p->input_count; ++i)
    n += size_t(std::snprintf(out + n, cap - n, "uniform sampler2D %s;\n", p->inputs[i].name));
  for (int i = 0; i < p->uniform_count; ++i) {
    const PfxUniform& u = p->uniforms[i];
    // Keeps the index within k_types: pfx_chain_set_uniform can store a count below 1, which is
    // declared as float.
    const int k = u.count < 1 ? 0 : (u.count > 4 ? 3 : u.count - 1);
    char decl[48];
    std::snprintf(decl, sizeof decl, "%s %s;", k_types[k], u.name);
    // A body that already holds this exact declaration, such as "vec2 u_dir;", does not get a
    // second one.
    if (std::strstr(p->shader, decl)) continue;
    n += size_t(std::snprintf(out + n, cap - n, "uniform %s\n", decl));
  }
  // The extra byte is the body's terminating zero.
  std::memcpy(out + n, p->shader, body + 1);
  return out;
}

int pfx_chain_load_file(const char* path, PfxChain* c, char* err, size_t err_size) {
  // Zeroed before reading, so that after a failed read the chain is empty and may still be given
  // to pfx_chain_free.
  std::memset(c, 0, sizeof *c);
  char* text = pfx_read_file(path, err, err_size);
  if (!text) return 0;
  std::string dir(path);
  const size_t slash = dir.rfind('/');
  // "fx/soft.pfx" gives "fx", the folder its shader paths start from; a bare file name gives an
  // empty string, the current folder.
  dir = slash == std::string::npos ? std::string() : dir.substr(0, slash);
  const int ok = pfx_chain_parse(text, path, pfx_file_loader, dir.c_str(), c, err, err_size);
  // The chain keeps copies of the names and separately loaded shaders, so nothing in it points
  // into text.
  std::free(text);
  return ok;
}

int pfx_chain_builtin(const char* name, PfxChain* c, char* err, size_t err_size) {
  const char* text = nullptr;
  if (name && std::strcmp(name, "bloom") == 0) text = BLOOM_PFX;
  if (name && std::strcmp(name, "fxaa") == 0) text = FXAA_PFX;
  if (name && std::strcmp(name, "fxaa_hq") == 0) text = FXAA_HQ_PFX;
  if (!text) {
    // An unknown name leaves an empty chain, as a failed file read does.
    std::memset(c, 0, sizeof *c);
    std::snprintf(err, err_size, "unknown preset '%s'", name ? name : "");
    return 0;
  }
  return pfx_chain_parse(text, name, pfx_builtin_only, nullptr, c, err, err_size);
}

// Sets the uniform in every pass that has it and returns how many were changed: in the bloom
// preset u_thr gives 1 and u_dir gives 6. 0 means no match or a null argument.
int pfx_chain_set_uniform(PfxChain* c, const char* name, int n, float a, float b, float cc, float d) {
  if (!c || !name) return 0;
  const float v[4] = {a, b, cc, d};
  const int k = n < 4 ? n : 4;
  int changed = 0;
  for (int i = 0; i < c->pass_count; ++i) {
    PfxPass& p = c->passes[i];
    for (int j = 0; j < p.uniform_count; ++j) {
      PfxUniform& u = p.uniforms[j];
      if (std::strcmp(u.name, name) != 0) continue;
      // The count also picks the type that pfx_pass_source declares, so a different n changes
      // source built afterwards. Values past n keep what they held.
      u.count = k;
      for (int x = 0; x < k; ++x) u.v[x] = v[x];
      ++changed;
    }
  }
  return changed;
}
