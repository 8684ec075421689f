/*
 * Runs a body against a tmpfs mounted only in a forked child and turns the child's exit status and
 * stderr into a result. The mount point is made before the fork, so the parent owns and removes
 * it. Filling and freeing share just the filler's name, so both need the same folder.
 */
#include "testing/full_disk.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace {

// A failure the body returns exits with 1, so this status tells a failed mount apart.
constexpr int kTvNoMount = 77;
const char kTvFiller[] = ".tv_filler";

}  // namespace

TvFullDiskResult tv_on_small_disk(size_t bytes,
                                  const std::function<std::string(const std::filesystem::path& folder)>& body) {
  TvTempDir mount_point("tv_small_disk");
  const std::filesystem::path folder = mount_point.path();
  const TvChildResult child = tv_run_in_child({}, [&]() -> int {
    const std::string options = "size=" + std::to_string(bytes);
    // Mounts can propagate between namespaces, so the whole tree is made private first; otherwise
    // the tmpfs could show up outside the child.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tv_small_disk", folder.c_str(), "tmpfs", 0, options.c_str()) != 0)
      return kTvNoMount;
    const std::string failure = body(folder);
    if (failure.empty()) return 0;
    std::fprintf(stderr, "%s\n", failure.c_str());
    return 1;
  });
  TvFullDiskResult result;
  if (child.exited && child.exit_code == kTvNoMount) {
    result.skipped = true;
  } else if (!child.exited) {
    result.failure = "the child ended by signal " + std::to_string(child.signal) + "\n" + child.err;
  } else if (child.exit_code != 0) {
    result.failure = child.err.empty() ? "the child exited " + std::to_string(child.exit_code) : child.err;
  }
  return result;
}

void tv_fill_disk(const std::filesystem::path& folder) {
  const std::string filler = (folder / kTvFiller).string();
  const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  static const char block[4096] = {};
  // A write that gets nothing in halves the size: 4096, 2048, down to 1, then 0 ends the loop.
  for (size_t size = sizeof block; size > 0;) {
    const ssize_t n = write(fd, block, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) size /= 2;  // the last pages, then the last bytes
  }
  close(fd);
}

void tv_free_disk(const std::filesystem::path& folder) { unlink((folder / kTvFiller).c_str()); }
