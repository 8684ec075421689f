// The program-set lock between processes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "runtime/core/program_set_lock.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace {

std::string temp_folder() {
  return tv_temp_dir("tv_program_set_lock");
}

TEST(ProgramSetLock, RefusedPaths) {
  EXPECT_EQ(psx_program_set_lock_acquire(nullptr), -1);
  EXPECT_EQ(psx_program_set_lock_acquire(""), -1);
  EXPECT_EQ(psx_program_set_lock_acquire(std::string(1181, 'a').c_str()), -1);
  // A folder that is a regular file cannot hold the lock file.
  const std::string dir = temp_folder();
  const std::string file = dir + "/plain";
  ::close(::open(file.c_str(), O_CREAT | O_WRONLY, 0644));
  const TvChildResult r = tv_run_in_child({}, [&] { return psx_program_set_lock_acquire(file.c_str()) + 10; });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 9);
}

TEST(ProgramSetLock, OneProcessAtATime) {
  const std::string dir = temp_folder();
  ASSERT_FALSE(dir.empty());
  // Another process holds the lock file: this one is told so and does not keep it.
  const int held = ::open((dir + "/.program-set.lock").c_str(), O_CREAT | O_RDWR, 0644);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  TvChildResult r = tv_run_in_child({}, [&] {
    const int first = psx_program_set_lock_acquire(dir.c_str());
    return first == 0 ? 0 : 10 + first;
  });
  EXPECT_EQ(r.exit_code, 0);
  ::close(held);

  // Free again: taken, and a second call (trailing slash, same file) answers 1 without reopening.
  r = tv_run_in_child({}, [&] {
    if (psx_program_set_lock_acquire((dir + "/").c_str()) != 1) return 1;
    if (::access((dir + "/.program-set.lock").c_str(), F_OK) != 0) return 2;
    if (psx_program_set_lock_acquire("/nonexistent/folder") != 1) return 3;  // already held
    // While it is held, a process of its own is refused.
    const TvChildResult inner = tv_run_in_child({}, [&] {
      const int fd = ::open((dir + "/.program-set.lock").c_str(), O_RDWR);
      return ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 1 : 0;
    });
    return inner.exit_code == 0 ? 0 : 4;
  });
  EXPECT_EQ(r.exit_code, 0);
}

}  // namespace
