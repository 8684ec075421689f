// A debug server on a free loopback port with a polling host thread, a registered CPU record, RAM
// and the GPU, and helpers that send one request and parse its reply.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "debug/debug_client.h"
#include "debug/debug_hooks.h"
#include "debug/debug_server.h"
#include "debug/tests/debug_test_support.h"
#include "gpu/gpu.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_abi.h"
#include "testing/temp_dir.h"

using nlohmann::json;

// What a ring writer prints for at most `n` entries.
inline std::string writer_text(void (*writer)(std::FILE*, int), int n) {
  std::FILE* out = std::tmpfile();
  writer(out, n);
  std::rewind(out);
  std::string text;
  for (int c; (c = std::fgetc(out)) != EOF;) text.push_back(static_cast<char>(c));
  std::fclose(out);
  return text;
}

struct ErrorCase {
  const char* request;
  const char* error;
};

// A request that succeeds and the value its reply holds under `key`.
struct ReplyCase {
  const char* request;
  const char* key;
  json expected;
};

class DebugCommands : public ::testing::Test {
 protected:
  // Each case on zeroed RAM and a fresh GPU, with a server start of its own (which empties the
  // server's rings) and an output folder of its own, whatever the cases before it left.
  void SetUp() override {
    memory_init("/dev/zero");
    gpu_init();
    out_ = std::make_unique<TvTempDir>("tv_debug_out");
    debug_server_set_output_dir(out_->str().c_str());
    port_ = tv_free_loopback_port();
    ASSERT_GT(port_, 0);
    // What a case before armed outlives its server: the function trace, probes, watch and break.
    g_debug_fn_trace = DebugFnTraceCounters{};
    g_debug_pc_probes = DebugPcProbes{};
    g_debug_cyc_watch = DebugCycWatch{};
    g_debug_dirty_break = DebugDirtyBreak{};
    g_debug_evcb = DebugEvcbCounters{};
    debug_server_init(port_);
    // A loaded machine may keep the host thread from a request for long: only a fault may run out.
    debug_io_set_handoff_limit_ms(kFaultOnlyMs);
    cpu_ = CPUState{};
    debug_server_set_cpu(&cpu_);
    host_.start();
  }
  void TearDown() override {
    host_.stop();
    debug_server_shutdown();
    debug_io_set_handoff_limit_ms(30000);
    debug_server_set_output_dir(nullptr);
    out_.reset();
  }
  // The raw reply text.
  std::string raw(const std::string& line) {
    std::string reply;
    EXPECT_TRUE(debug_client_request(port_, line, kFaultOnlyMs, &reply)) << line;
    return reply;
  }
  json ask(const std::string& line) {
    const std::string reply = raw(line);
    EXPECT_FALSE(reply.empty()) << line;
    if (reply.empty() || !json::accept(reply.substr(0, reply.find('\n')))) return json();
    return json::parse(reply.substr(0, reply.find('\n')));
  }
  // Every reply line of a command sent in pieces, joined into one document.
  json ask_joined(const std::string& line) {
    std::string text = raw(line);
    std::erase(text, '\n');
    EXPECT_TRUE(json::accept(text)) << line << ": " << text.substr(0, 200);
    return json::accept(text) ? json::parse(text) : json();
  }
  // Emulator-thread work done from the test thread while no request is in flight.
  template <typename F>
  void on_emulator(F f) {
    host_.hold(true);
    f();
    host_.hold(false);
  }
  void record_frames(uint64_t n) {
    on_emulator([n] {
      for (uint64_t i = 0; i < n; ++i) debug_server_record_frame();
    });
  }
  void expect_errors(const std::vector<ErrorCase>& cases) {
    for (const auto& c : cases) {
      const json r = ask(c.request);
      EXPECT_EQ(r.value("ok", true), false) << c.request;
      EXPECT_EQ(r.value("error", std::string()), c.error) << c.request;
    }
  }
  void expect_replies(const std::vector<ReplyCase>& cases) {
    for (const auto& c : cases) {
      const json r = ask(c.request);
      EXPECT_EQ(r.value("ok", false), true) << c.request << " " << r.dump();
      EXPECT_EQ(r.value(c.key, json()), c.expected) << c.request;
    }
  }
  const int kFaultOnlyMs = 1000 * static_cast<int>(tv_test_seconds(300));
  std::unique_ptr<TvTempDir> out_;
  int port_ = 0;
  CPUState cpu_{};
  PollingHost host_;
};

