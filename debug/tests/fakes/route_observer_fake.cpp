/*
 * Opens each requested output as a new file in the folder the test set, or the working directory,
 * after recording its name. A name that already exists or cannot be opened ends the process with
 * status 1.
 */
#include "debug/tests/fakes/route_observer_fake.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "input/input_route.h"

RouteObserverFake g_route_observer_fake;

std::FILE* input_route_observer_output(const char* name) {
  RouteObserverFake& f = g_route_observer_fake;
  f.outputs.push_back(name);
  const std::string path = f.dir.empty() ? std::string(name) : f.dir + "/" + name;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  std::FILE* file = fd < 0 ? nullptr : fdopen(fd, "w");
  if (!file) {
    std::fprintf(stderr, "output %s: failed\n", name);
    std::exit(1);
  }
  return file;
}
