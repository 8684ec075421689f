// Post-processing presets: the "pfx 1" text format, its loaders and the built-in effects.
//
// A preset is a chain of up to 16 full-screen shader passes. Parsing does no GL work; the executor
// compiles and runs a parsed chain. Every failure is reported through the caller's error buffer
// only (nothing is printed here) and leaves the chain empty: pass count 0, every shader freed.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int PFX_MAX_PASSES = 16;
constexpr int PFX_MAX_INPUTS = 4;
constexpr int PFX_MAX_UNIFORMS = 8;
// Inclusive size limit of a preset or shader file, bytes.
constexpr long PFX_MAX_FILE = 1048576;

// Input sources that are not pass indices.
enum : int32_t {
  PFX_SRC_SOURCE = -1,       // full-size copy of the presented picture, taken before the chain
  PFX_SRC_MASK = -2,         // window-size map, 1 where 3D or additive primitives drew
  PFX_SRC_SOURCE_DOWN = -3,  // the picture scaled down to the pass's output size
  PFX_SRC_DEPTH = -4,        // window-size float depth map
  PFX_SRC_HISTORY = -5,      // this pass's own output from the previous real frame
};

struct PfxInput {
  char name[32];
  int32_t source;  // PFX_SRC_* or the index of an earlier pass
};

struct PfxUniform {
  char name[32];
  int32_t count;  // 1..4
  float v[4];     // values beyond count stay 0
};

struct PfxPass {
  char name[32];
  char* shader;     // fragment shader body, heap, freed by pfx_chain_free
  float scale;      // output size over the presented rectangle, (0, 4]
  int32_t format;   // 0 rgba8, 1 rgba16f
  int32_t filter;   // 0 linear, 1 nearest
  int32_t generated;  // 0 run, 1 reuse (on generated frames)
  int32_t blend;    // 0 replace, 1 screen (last pass only)
  int32_t input_count;
  int32_t uniform_count;
  PfxInput inputs[PFX_MAX_INPUTS];  // input i is bound to texture unit i
  PfxUniform uniforms[PFX_MAX_UNIFORMS];
};

struct PfxChain {
  char name[32];  // preset name, cut to 31 characters; empty when none was given
  int32_t pass_count;
  int32_t uses_mask;
  int32_t uses_depth;
  PfxPass passes[PFX_MAX_PASSES];
};

// Gives a newly allocated (malloc) NUL-terminated shader body for the `shader` argument, or null
// after writing a message into err.
using PfxShaderLoader = char* (*)(const char* arg, const char* ctx, char* err, size_t err_size);

// Parses text (up to its first NUL) into chain, which is zero-filled first. A null loader means
// pfx_builtin_only. 1 on success; 0 with the message in err.
int pfx_chain_parse(const char* text, const char* name, PfxShaderLoader loader, const char* ctx, PfxChain* chain,
                    char* err, size_t err_size);
// Reads and parses a preset file; shaders load relative to the file's folder (pfx_file_loader).
int pfx_chain_load_file(const char* path, PfxChain* chain, char* err, size_t err_size);
// "bloom", "fxaa" or "fxaa_hq"; anything else is "unknown preset '%s'".
int pfx_chain_builtin(const char* name, PfxChain* chain, char* err, size_t err_size);
// Body of the built-in shader of that exact name ("fxaa", "bloom_bright", "blur",
// "bloom_composite"), or null.
const char* pfx_builtin_shader(const char* name);
// Frees every shader text and sets the pass count to 0; null is ignored.
void pfx_chain_free(PfxChain* chain);
// Sets every uniform of that name in every pass to min(n, 4) values; gives the number changed.
int pfx_chain_set_uniform(PfxChain* chain, const char* name, int n, float a, float b, float c, float d);

// The whole fragment source of a pass: the "#version 330" header (v_uv, o, u_rcp, u_size, u_org,
// u_time, u_proj), one sampler line per input, a declaration per preset uniform whose "type name;"
// text the body does not already hold, then the body. malloc'd; null when out of memory or the
// pass has no shader.
char* pfx_pass_source(const PfxPass* pass);

// Loader of file presets: "builtin:" arguments load built-ins; any other argument must be a
// relative path that stays inside the preset's folder (ctx) and names a regular file.
char* pfx_file_loader(const char* arg, const char* ctx, char* err, size_t err_size);
// Loader of built-in presets: "builtin:" arguments only.
char* pfx_builtin_only(const char* arg, const char* ctx, char* err, size_t err_size);
// Reads a whole file (at most PFX_MAX_FILE bytes) into a malloc'd NUL-terminated text, or null
// with "cannot open '%s'", "'%s' too large" or "out of memory" in err.
char* pfx_read_file(const char* path, char* err, size_t err_size);
// Writes "line %d: <message>" into err (the message keeps at most 199 characters); gives 0.
int pfx_fail(char* err, size_t err_size, int line, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
