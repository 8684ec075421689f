// What a relaunched copy of a test binary prints when TV_RELAUNCH_PROBE is set: its arguments (from
// /proc/self/cmdline, '|' after each) and PSX_LOAD_SLOT.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

inline bool relaunch_probe_print() {
  if (!std::getenv("TV_RELAUNCH_PROBE")) return false;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (char& c : all) c = c ? c : '|';
  const char* slot = std::getenv("PSX_LOAD_SLOT");
  std::printf("argv=%s\nload_slot=%s\n", all.c_str(), slot ? slot : "(unset)");
  std::fflush(stdout);
  return true;
}
