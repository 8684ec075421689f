// Save Card with both backups, on a full card, with a new backup content each round.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "host/card_service.h"
#include "input/tests/memcard_dir_fixture.h"

namespace {

namespace fs = std::filesystem;

// Each round first changes the open card with the timer paused, then times one save. The import
// and delete requests edit the card held by the service, so the timed part is the save request
// alone, with both backup folders already set.
void BM_SaveWithBackups(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / ("tv_card_bench_" + std::to_string(getpid()));
  // The second backup folder lies in shared memory, apart from the first; the process id in both
  // names keeps parallel runs from sharing files.
  const fs::path shm = fs::path("/dev/shm") / ("tv_card_bench_" + std::to_string(getpid()));
  fs::create_directories(dir / "backup");
  fs::create_directories(shm);
  std::vector<uint8_t> card = card_with({{"BASLUS-00001A", 5}, {"BASLUS-00002B", 5}});
  // The stream is a temporary, destroyed at the end of the statement, so the card is flushed and
  // closed before the open request reads it.
  std::ofstream(dir / "card.mcd", std::ios::binary).write(reinterpret_cast<const char*>(card.data()), card.size());
  const KeshLauncherCCardService* api = psx_card_service_table();
  void* svc = api->create();
  auto run = [&](int op, const std::string& path, int slot = 0) {
    KeshLauncherCCardRequest rq{op, slot, 0, 1, 0, UINT64_MAX, path.c_str()};
    char err[256];
    return api->execute(svc, &rq, err, sizeof err);
  };
  run(KESH_CARD_OP_SET_PRIMARY_BACKUP, (dir / "backup").string());
  run(KESH_CARD_OP_SET_SECONDARY_BACKUP, shm.string());
  run(KESH_CARD_OP_OPEN, (dir / "card.mcd").string());
  const std::string mcs_path = (dir / "x.mcs").string();
  const std::vector<uint8_t> mcs = make_mcs("BASLUS-00003C", 1);
  std::ofstream(mcs_path, std::ios::binary).write(reinterpret_cast<const char*>(mcs.data()), mcs.size());
  for (auto _ : state) {
    state.PauseTiming();
    // Alternate the draft so every save backs up and writes new content.
    if (!run(KESH_CARD_OP_IMPORT_SAVE, mcs_path)) {
      // Reached when the import is refused. This request is built by hand because run always
      // passes 0 in the fifth field, and here it must be 2.
      KeshLauncherCCardRequest del{KESH_CARD_OP_DELETE_SAVE, 0, 0, 1, 2, UINT64_MAX, ""};
      char err[256];
      api->execute(svc, &del, err, sizeof err);
    }
    state.ResumeTiming();
    if (!run(KESH_CARD_OP_SAVE, "")) state.SkipWithError("save failed");
  }
  api->destroy(svc);
  fs::remove_all(dir);
  fs::remove_all(shm);
}
BENCHMARK(BM_SaveWithBackups)->Unit(benchmark::kMillisecond);

}  // namespace
