#pragma once
// What the whole-program tests need: temporary directories, child processes with their output in
// files, a private Xvfb display, screenshots, X input through xdotool and a window-manager close
// request, and waits with deadlines. Everything a test starts is stopped by its owner's destructor,
// on every path.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumetta::systemtest {

using namespace std::chrono_literals;

// How long a test waits for something that must happen. A loaded 2-core machine can take many
// seconds to start a window on the software GPU or to draw a frame; a fault still fails the wait,
// it only fails it later.
inline constexpr std::chrono::milliseconds kPatience = 60s;

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::string ReadFile(const std::filesystem::path& p);

// A child process: standard input from /dev/null, standard output and error into two files.
// The destructor kills it (SIGKILL) if it still runs and reaps it.
class Child {
 public:
  struct Options {
    std::vector<std::string> argv;           // argv[0] is the program path
    std::map<std::string, std::string> env;  // added to (or replacing in) this process's
    std::filesystem::path cwd;               // empty: this process's
    std::filesystem::path out, err;          // where standard output and error go
  };
  explicit Child(Options o);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t Pid() const { return pid_; }
  bool Running();
  void Signal(int sig);
  // The exit status, or nullopt when it has not exited within the time (it keeps running). A
  // death by signal gives 128 + the signal.
  std::optional<int> Wait(std::chrono::milliseconds within);
  std::string Out() const { return ReadFile(o_.out); }
  std::string Err() const { return ReadFile(o_.err); }

 private:
  Options o_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Runs a program to its end (with a safety time-out) and returns its exit status and output.
struct RunResult {
  int status = -1;
  std::string out, err;
};
RunResult Run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
              std::chrono::milliseconds timeout = 60s);

// Polls until cond holds or the time is up; returns whether it held.
bool WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds within = kPatience,
               std::chrono::milliseconds every = 50ms);

struct Image {
  uint32_t Width = 0, Height = 0;
  std::vector<uint8_t> Rgb;
  const uint8_t* At(uint32_t x, uint32_t y) const { return Rgb.data() + (size_t(y) * Width + x) * 3; }
};
// Colour at (x, y) within tol of (r, g, b); empty when it is, else a description.
std::string CheckColour(const Image& img, uint32_t x, uint32_t y, int r, int g, int b, int tol);

// A private X server on a free display at 1920x1080x24 without TCP, with its own 0700
// XDG_RUNTIME_DIR. Stopped by the destructor.
class Xvfb {
 public:
  static std::unique_ptr<Xvfb> Start(std::string& error);
  ~Xvfb();
  const std::string& Display() const { return display_; }
  const std::string& RuntimeDir() const { return runtimeDir_; }

  // The environment a program on this display needs: DISPLAY, XDG_RUNTIME_DIR, lavapipe pinned.
  std::map<std::string, std::string> Env() const;

  // A screenshot of the window with this title (xwd + ImageMagick), or nullopt.
  std::optional<Image> CaptureWindow(const std::string& title, std::string* error = nullptr) const;
  // The same for the window with this id (as FindWindow gives it).
  std::optional<Image> CaptureWindowById(const std::string& id, std::string* error = nullptr) const;
  // The X id of the window with this title, waiting up to `within` for it to appear.
  std::optional<std::string> FindWindow(const std::string& title,
                                        std::chrono::milliseconds within = kPatience) const;
  // xdotool with the given arguments on this display; true when it succeeded.
  bool Xdotool(const std::vector<std::string>& args) const;
  // What a window manager sends when the user closes a window: WM_PROTOCOLS / WM_DELETE_WINDOW.
  bool RequestClose(const std::string& windowId, std::string* error = nullptr) const;

 private:
  std::optional<Image> capture(const std::string& how, const std::string& window, std::string* error) const;
  Xvfb() = default;
  pid_t pid_ = -1;
  std::string display_;
  std::string runtimeDir_;
};

}  // namespace lumetta::systemtest
