// Test support for what a program shows in its window, read back from the X server: a private Xvfb
// server (so that no other test's window covers the one looked at), a process's window on it, and
// that window's pixels. Built where libX11 is found (TV_HAVE_X11_GRAB).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

class TvXServer {
 public:
  // Starts Xvfb on a free display number with one width x height x 24 screen; empty() when it could
  // not start.
  TvXServer(int width, int height);
  ~TvXServer();
  TvXServer(const TvXServer&) = delete;
  TvXServer& operator=(const TvXServer&) = delete;
  bool empty() const { return name_.empty(); }
  const std::string& name() const { return name_; }  // ":N", for DISPLAY

 private:
  std::string name_;
  pid_t pid_ = -1;
};

// The mapped top-level window whose _NET_WM_PID is pid on `display`; 0 when there is none.
unsigned long tv_x11_window_of(const std::string& display, pid_t pid);

struct TvX11Image {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;  // rows top first
  const uint8_t* at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * w + x) * 3]; }
};
// The window's pixels as the X server holds them; false when it cannot be read.
bool tv_x11_grab(const std::string& display, unsigned long window, TvX11Image* out);
