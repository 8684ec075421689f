// Any request line through the debug server's dispatcher, as the I/O thread hands one over (cut at
// its line feed, at most 8,191 bytes): the reply is well-formed JSON lines or nothing, never a crash,
// a hang, or a file outside the output folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "debug/debug_server.h"
#include "debug/debug_server_internal.h"
#include "runtime/core/memory.h"
#include "testing/fuzz/fuzz_file.h"
#include "testing/json_check.h"

namespace {

// The output folder lies in the scratch folder, which holds nothing else.
const std::filesystem::path& debug_fuzz_setup() {
  static const std::filesystem::path out = [] {
    memory_init("/dev/zero");
    const std::filesystem::path dir = fuzz_scratch_folder() / "out";
    debug_server_set_output_dir(dir.c_str());
    return dir;
  }();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::filesystem::path& out = debug_fuzz_setup();
  std::string line(reinterpret_cast<const char*>(data), size);
  line = line.substr(0, line.find('\n')).substr(0, kDebugRequestMax);
  line = line.substr(0, std::strlen(line.c_str()));
  // The one command that ends the process.
  char name[64] = "";
  if (json_get_str(line.c_str(), "cmd", name, sizeof name) ? std::strcmp(name, "quit") == 0
                                                            : line.rfind("quit", 0) == 0)
    return 0;
  debug_server_dispatch(line.c_str());
  if (g_debug_in_command) std::abort();
  const std::string reply(g_debug_reply.buf ? g_debug_reply.buf : "", g_debug_reply.len);
  // One JSON object: on its first line, or over several lines for replies sent in pieces.
  if (!reply.empty() && (reply.back() != '\n' ||
                         !(tv_json_accept(reply.substr(0, reply.find('\n'))) || tv_json_accept(reply))))
    std::abort();
  for (const auto& entry : std::filesystem::directory_iterator(fuzz_scratch_folder()))
    if (entry.path() != out) std::abort();
  return 0;
}
