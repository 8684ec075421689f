// Parsing the built-in bloom preset (eight passes, shader copies included); the target is well
// under 50 microseconds a parse.
#include <benchmark/benchmark.h>

#include "render/gl/gl_pfx.h"

namespace {

void BM_ParseBloom(benchmark::State& state) {
  static PfxChain chain;
  char err[256];
  for (auto _ : state) {
    benchmark::DoNotOptimize(pfx_chain_builtin("bloom", &chain, err, sizeof err));
    pfx_chain_free(&chain);
  }
}
BENCHMARK(BM_ParseBloom);

}  // namespace
