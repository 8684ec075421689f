// pfx_lint FILE: parses a post-processing preset as the renderer would load it.
// Prints "ok: N passes" and exits 0, or the parser's message and exits 1.
#include <cstdio>

#include "render/gl/gl_pfx.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pfx_lint FILE\n");
    return 2;
  }
  static PfxChain chain;
  char err[256];
  if (!pfx_chain_load_file(argv[1], &chain, err, sizeof err)) {
    std::printf("%s\n", err);
    return 1;
  }
  std::printf("ok: %d passes\n", chain.pass_count);
  pfx_chain_free(&chain);
  return 0;
}
