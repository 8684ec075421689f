#include "testing/x11_grab.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "testing/test_time.h"

namespace {

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The _NET_WM_PID of a window, or -1.
long window_pid(Display* d, Window w) {
  const Atom pid_atom = XInternAtom(d, "_NET_WM_PID", True);
  if (pid_atom == None) return -1;
  Atom type = None;
  int format = 0;
  unsigned long n = 0, left = 0;
  unsigned char* data = nullptr;
  long pid = -1;
  if (XGetWindowProperty(d, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &left, &data) == Success &&
      data && n == 1 && format == 32)
    pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
  if (data) XFree(data);
  return pid;
}

int ignore_errors(Display*, XErrorEvent*) { return 0; }

// The pid an X server's lock file holds ("%10d\n", linked into place whole), or 0.
pid_t lock_owner(const std::string& lock) {
  FILE* f = std::fopen(lock.c_str(), "r");
  if (!f) return 0;
  long pid = 0;
  if (std::fscanf(f, "%ld", &pid) != 1) pid = 0;
  std::fclose(f);
  return static_cast<pid_t>(pid);
}

}  // namespace

TvXServer::TvXServer(int width, int height) {
  // Spread by process, so that tests starting servers at the same time rarely race for a number.
  for (int i = 0, n = 200 + static_cast<int>(getpid() % 40); i < 40 && name_.empty(); ++i, n = 200 + (n - 199) % 40) {
    const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock", socket = "/tmp/.X11-unix/X" + std::to_string(n);
    if (exists(lock) || exists(socket)) continue;
    const std::string name = ":" + std::to_string(n), screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    const pid_t pid = fork();
    if (pid == 0) {
      execlp("Xvfb", "Xvfb", name.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp", static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid < 0) return;
    // Two processes can start a server on one number at once: the one whose pid the lock file holds
    // owns it and the other's server exits. Up when the socket exists and the lock names this server.
    bool ours = false;
    tv_wait_until([&] {
      if (waitpid(pid, nullptr, WNOHANG) != 0) return true;
      const pid_t owner = lock_owner(lock);
      if (owner > 0 && owner != pid) return true;
      return ours = owner == pid && exists(socket);
    }, 20, 20);
    if (ours && waitpid(pid, nullptr, WNOHANG) == 0) {
      pid_ = pid, name_ = name;
    } else {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
}

TvXServer::~TvXServer() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // A server stuck in its shutdown is killed rather than waited for.
  if (!tv_wait_until([this] { return waitpid(pid_, nullptr, WNOHANG) == pid_; }, 20, 5)) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

unsigned long tv_x11_window_of(const std::string& display, pid_t pid) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return 0;
  XSetErrorHandler(ignore_errors);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int n = 0;
  Window found = 0;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) {
    for (unsigned int i = 0; i < n && !found; ++i) {
      XWindowAttributes a;
      if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable && window_pid(d, children[i]) == pid)
        found = children[i];
    }
    if (children) XFree(children);
  }
  XCloseDisplay(d);
  return found;
}

bool tv_x11_grab(const std::string& display, unsigned long window, TvX11Image* out) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  XSetErrorHandler(ignore_errors);
  XWindowAttributes a;
  bool ok = false;
  if (window && XGetWindowAttributes(d, window, &a) && a.width > 0 && a.height > 0)
    if (XImage* img = XGetImage(d, window, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height),
                                AllPlanes, ZPixmap)) {
      out->w = a.width, out->h = a.height;
      out->rgb.resize(static_cast<size_t>(a.width) * a.height * 3);
      for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
          const unsigned long p = XGetPixel(img, x, y);
          uint8_t* o = &out->rgb[(static_cast<size_t>(y) * a.width + x) * 3];
          o[0] = static_cast<uint8_t>(p >> 16), o[1] = static_cast<uint8_t>(p >> 8), o[2] = static_cast<uint8_t>(p);
        }
      XDestroyImage(img);
      ok = true;
    }
  XCloseDisplay(d);
  return ok;
}
