// The route observer's output files, made in a folder the test chooses; the names asked for are kept.
#pragma once

#include <string>
#include <vector>

struct RouteObserverFake {
  std::string dir;  // empty: the working directory
  std::vector<std::string> outputs;
};
extern RouteObserverFake g_route_observer_fake;
