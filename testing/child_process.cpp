#include "testing/child_process.h"

#include "common/psx_env.h"
#include "testing/test_time.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Temporary files rather than pipes: the parent reads only after the child has gone, so a chatty
// child can never block on a full pipe.
int tv_child_temp_fd(std::string* path) {
  char templ[] = "/tmp/tv_child_XXXXXX";
  int fd = mkstemp(templ);
  if (fd < 0) std::abort();
  *path = templ;
  return fd;
}

std::string tv_child_slurp(const std::string& path) {
  std::string text;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
  }
  unlink(path.c_str());
  return text;
}

}  // namespace

TvChildResult tv_run_in_child(const TvChildEnv& env, const std::function<int()>& body, unsigned timeout_seconds) {
  std::string out_path, err_path;
  int out_fd = tv_child_temp_fd(&out_path);
  int err_fd = tv_child_temp_fd(&err_path);
  std::fflush(stdout);
  std::fflush(stderr);

  pid_t pid = fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    dup2(out_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    for (const auto& name : env.unset) unsetenv(name.c_str());
    for (const auto& [name, value] : env.set) setenv(name.c_str(), value.c_str(), 1);
    psx_env_forget_answers();  // the parent may have asked before: the child's switches must count
    alarm(tv_test_seconds(timeout_seconds));
    int status = body();
    std::fflush(stdout);
    std::fflush(stderr);
    // Skip the parent's atexit handlers and static destructors: they belong to the test runner.
    _exit(status);
  }
  close(out_fd);
  close(err_fd);

  TvChildResult result;
  int status = 0;
  // The child's alarm ends it; only an interrupted wait is repeated.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  result.out = tv_child_slurp(out_path);
  result.err = tv_child_slurp(err_path);
  return result;
}
