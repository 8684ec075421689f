// psxrun with a native shard cache: the fixture shards serve the fill routine the shard_fill guest
// program calls, and the program must end with the same result as when it is interpreted.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/exec/tests/overlay_fixture.h"
#include "testing/run_command.h"

namespace {

using PsxrunResult = TvCommandResult;

PsxrunResult run_psxrun(const std::string& args) {
  return tv_run_command(std::string(PSXRUN_BIN) + " --stop-at-break --max-insns 50000000 --hashes " + args + " " +
                        SHARD_FILL_EXE);
}

std::string line_value(const std::string& out, const std::string& key) {
  const size_t at = out.find("\n" + key);
  if (at == std::string::npos) return "";
  const size_t start = at + 1 + key.size();
  return out.substr(start, out.find_first_of(" \n", start) - start);
}

TEST(PsxrunShards, NativeRunMatchesInterpretedRun) {
  ovfix::Cache cache;
  cache.add("good", "00100000_00000000.so", ovfix::fixture_manifest());

  const PsxrunResult interpreted = run_psxrun("");
  ASSERT_EQ(interpreted.status, 0) << interpreted.out;
  const PsxrunResult native = run_psxrun("--expect-native --shards " + cache.root + " --game " + ovfix::kGame + " --hash " +
                                std::to_string(ovfix::kConfigHash));
  ASSERT_EQ(native.status, 0) << native.out;

  EXPECT_EQ(line_value(interpreted.out, "native_calls: "), "");
  EXPECT_NE(line_value(native.out, "exit: "), "");
  EXPECT_EQ(line_value(native.out, "exit: "), line_value(interpreted.out, "exit: "));
  const std::string calls = line_value(native.out, "shards: 1 native_calls: ");
  EXPECT_GT(std::strtoull(calls.c_str(), nullptr, 10), 0u) << native.out;
  // Native calls run no interpreted instructions, so the native run must have interpreted fewer.
  EXPECT_LT(std::stoull(line_value(native.out, "instructions: ")),
            std::stoull(line_value(interpreted.out, "instructions: ")));
}

TEST(PsxrunShards, OtherConfigurationHashFindsNoShard) {
  ovfix::Cache cache;
  cache.add("good", "00100000_00000000.so", ovfix::fixture_manifest());
  const PsxrunResult r = run_psxrun("--expect-native --shards " + cache.root + " --game " + ovfix::kGame + " --hash 1");
  EXPECT_NE(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("no call ran natively"), std::string::npos) << r.out;
}

}  // namespace

namespace {

// With the shadow diff on every shard's run is the interpreter's: the RAM digest is the interpreted
// run's whether the shard is exact or wrong, and only the wrong one diverges.
TEST(PsxrunShards, DiffKeepsTheInterpretedResult) {
  const PsxrunResult interpreted = run_psxrun("");
  ASSERT_EQ(interpreted.status, 0) << interpreted.out;
  const std::string manifest = "F 80100000 " + ovfix::hex8(ovfix::words_crc(ovfix::fill_code())) +
                               "\nR 80100000 0000002C\n";
  for (const char* shard : {"diff0", "diff1"}) {
    ovfix::Cache cache;
    cache.add(shard, "00100000_00000000.so", manifest);
    const PsxrunResult r = tv_run_command("PSX_OVERLAY_DIFF=1 " + std::string(PSXRUN_BIN) +
                                          " --stop-at-break --max-insns 50000000 --hashes --shards " + cache.root + " --game " +
                                          ovfix::kGame + " --hash " + std::to_string(ovfix::kConfigHash) + " " +
                                          SHARD_FILL_EXE);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(line_value(r.out, "ram_sha256: "), line_value(interpreted.out, "ram_sha256: ")) << shard;
    const bool exact = std::string(shard) == "diff0";
    EXPECT_NE(r.out.find(exact ? "diff: calls: 32 divergences: 0\n" : "diff: calls: 1 divergences: 1\n"),
              std::string::npos)
        << r.out;
  }
}

}  // namespace
