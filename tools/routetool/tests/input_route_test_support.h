// Route files written from a description into a temporary folder, and admissions run in a child.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/tests/host_test_support.h"
#include "input/input_route.h"
#include "testing/child_process.h"
#include "tools/routetool/route_writer.h"

struct RouteDir : HostTempDir {
  const std::filesystem::path& dir = root;
  std::string path(const std::string& name) const { return (dir / name).string(); }
  std::string write_bytes(const std::string& name, const std::vector<uint8_t>& bytes) const {
    const std::string p = path(name);
    FILE* f = std::fopen(p.c_str(), "wb");
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return p;
  }
  std::string write_text(const std::string& name, const std::string& text) const { return write(name, text).string(); }
  // The route described by `desc`; fails the test on a bad description.
  std::string route(const std::string& desc, const std::string& name = "route.bin") const {
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(route_writer_build(desc, &bytes, &error)) << error << "\n" << desc;
    return write_bytes(name, bytes);
  }
};

inline int refuse_events(uint8_t, uint8_t, const char*, char* reason, size_t size) {
  std::snprintf(reason, size, "test executor");
  return 0;
}

// Admits `path` in a child after `setup`; the child's status is 10 + the admission's result, and it
// checks that nothing stays armed after a refusal.
inline TvChildResult admit_in_child(const std::string& path, const TvChildEnv& env = {},
                                    const std::function<void()>& setup = {}) {
  return tv_run_in_child(env, [&] {
    if (setup) setup();
    const auto fds = [] {
      int n = 0;
      for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) n += e.path().empty() ? 0 : 1;
      return n;
    };
    const int before = fds();
    const int ok = input_route_session_admit(path.c_str());
    std::fflush(stdout);
    // The route file is closed on every path; an admitted capture keeps the observer's files open.
    if (fds() != before && !(ok && std::getenv("PSX_INPUT_ROUTE_CAPTURE_DIR"))) return 2;
    if (!ok && (input_route_session_armed() || input_route_session_port_count() ||
                input_route_session_release_override() != -1 || input_route_session_owns_ports()))
      return 1;
    return 10 + ok;
  });
}
