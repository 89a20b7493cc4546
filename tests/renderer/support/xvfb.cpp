/*
 * Runs a private Xvfb process and reads its windows back as RGB pixels. Start removes leftover
 * directories, makes its own, forks the server and blocks until the display number arrives through
 * a pipe. Export and CaptureWindow depend on the display string stored there. The object is filled
 * step by step, so an error return from Start lets the destructor stop the child and delete the
 * directory.
 */
#include "support/xvfb.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "support/gpu_context.hpp"

namespace lumetta::renderer::testing {

namespace {

// Waits for the child to end, escalating to SIGKILL when it ignores SIGTERM.
void stopChild(pid_t pid) {
  // The pid is still -1 when Start failed before or at the fork, and kill(-1) would signal every
  // process this user may signal.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    // A result of 0 means the child still runs. An error other than EINTR, such as ECHILD, means
    // there is nothing left to reap.
    if (r == pid || (r < 0 && errno != EINTR)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// Searches PATH in the parent, before any fork, so a missing program becomes an error return. The
// result is empty when no directory has an executable of that name.
std::string findInPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

constexpr const char* kRuntimePrefix = "lumetta-xdg-";

// Runtime directories are named after the test process; a process killed outright cannot remove
// its own, so the next start removes those whose process is gone.
void removeStaleRuntimeDirs() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/tmp", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kRuntimePrefix, 0) != 0) continue;
    // For "lumetta-xdg-4242-Ab12Cd" strtol stops at the dash and gives 4242. Signal 0 only probes:
    // ESRCH proves the process is gone, while EPERM means it lives under another user and its
    // directory must stay.
    const long pid = std::strtol(name.c_str() + std::strlen(kRuntimePrefix), nullptr, 10);
    if (pid > 0 && kill(pid_t(pid), 0) != 0 && errno == ESRCH) std::filesystem::remove_all(entry.path(), ec);
  }
}

}  // namespace

base::Result<std::unique_ptr<Xvfb>> Xvfb::Start() {
  removeStaleRuntimeDirs();
  std::unique_ptr<Xvfb> x(new Xvfb());
  std::string pattern = "/tmp/" + std::string(kRuntimePrefix) + std::to_string(getpid()) + "-XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated buffer.
  std::vector<char> dir(pattern.begin(), pattern.end());
  dir.push_back(0);
  if (!mkdtemp(dir.data())) return base::Fail(base::Errorf("xvfb: mkdtemp: {}", std::strerror(errno)));
  chmod(dir.data(), 0700);
  x->runtimeDir_ = dir.data();

  int fds[2];
  if (pipe(fds) != 0) return base::Fail(base::Errorf("xvfb: pipe: {}", std::strerror(errno)));
  // Only the read end closes on exec. The write end has to survive execv, because the server is
  // given its number.
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  const std::string fdArg = std::to_string(fds[1]);
  // -noreset: without it the server starts over whenever its last client leaves (a window closed
  // between two tests, an xwd capture), and a client connecting meanwhile can be cut off.
  std::vector<std::string> args = {"Xvfb",         "-displayfd", fdArg, "-screen", "0",
                                   "1920x1080x24", "-nolisten",  "tcp", "-noreset"};
  // These pointers refer into args, which must stay alive and unchanged until execv.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string exe = findInPath("Xvfb");
  if (exe.empty()) {
    close(fds[0]);
    close(fds[1]);
    return base::Fail(base::NewError("xvfb: Xvfb is not installed"));
  }
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return base::Fail(base::Errorf("xvfb: fork: {}", std::strerror(errno)));
  }
  if (pid == 0) {
    // The server must not outlive a test program that is killed.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The death signal covers only a parent that dies after prctl. One that died before it shows
    // up as a changed parent pid.
    if (getppid() != parent) _exit(127);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  // With this copy closed the child holds the only write end, so a server that exits early ends
  // the read loop at once instead of after 20 seconds.
  close(fds[1]);
  x->pid_ = pid;

  // The server writes its display number once it accepts connections.
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (number.empty() || number.back() != '\n') {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    // A timeout or an interrupted poll goes back to the deadline check, which computes the time
    // left afresh.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[32];
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, size_t(n));
  }
  close(fds[0]);
  while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
  if (number.empty()) return base::Fail(base::NewError("xvfb: the server did not report a display"));
  x->display_ = ":" + number;
  return x;
}

Xvfb::~Xvfb() {
  stopChild(pid_);
  if (!runtimeDir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(runtimeDir_, ec);
  }
}

void Xvfb::Export() const {
  setenv("DISPLAY", display_.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", runtimeDir_.c_str(), 1);
  // Without a Wayland display and with the driver set to x11, SDL cannot pick the desktop session
  // instead of this server. This has to happen before SDL initialises video.
  unsetenv("WAYLAND_DISPLAY");
  setenv("SDL_VIDEO_DRIVER", "x11", 1);
  PinLavapipe();
}

base::Result<Xvfb::Image> Xvfb::CaptureWindow(const std::string& title) const {
  const std::string cmd = "xwd -display " + display_ + " -name '" + title +
                          "' -silent | /usr/bin/convert xwd:- ppm:- 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return base::Fail(base::NewError("screenshot: popen failed"));
  std::vector<uint8_t> data;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) data.insert(data.end(), buf, buf + n);
  const int status = pclose(p);
  // The shell reports the status of convert, the last command, so a failing xwd is noticed only
  // through that status or too little output. The size check also makes data[0] and data[1] valid.
  if (status != 0 || data.size() < 16) return base::Fail(base::Errorf("screenshot of {} failed", title));
  // Binary PPM: "P6" width height maxval, each followed by one whitespace.
  size_t pos = 2;
  // Returns the next decimal field and leaves pos just behind its digits: "P6 640 360 255" yields
  // 640, 360 and 255 in three calls.
  auto number = [&]() -> long {
    for (;;) {  // whitespace and "#" comment lines between the fields
      while (pos < data.size() && std::isspace(data[pos])) ++pos;
      if (pos >= data.size() || data[pos] != '#') break;
      while (pos < data.size() && data[pos] != '\n') ++pos;
    }
    long v = 0;
    while (pos < data.size() && std::isdigit(data[pos])) v = v * 10 + (data[pos++] - '0');
    return v;
  };
  if (data[0] != 'P' || data[1] != '6') return base::Fail(base::NewError("screenshot: not a PPM image"));
  Image img;
  img.Width = uint32_t(number());
  img.Height = uint32_t(number());
  const long maxval = number();
  // Skips exactly one byte, since the first pixel may itself have a whitespace value such as 10 or
  // 32.
  ++pos;
  // A maxval of 255 means one byte per sample, so a 640x360 image needs 640 * 360 * 3 = 691200
  // bytes.
  if (maxval != 255 || data.size() - pos < size_t(img.Width) * img.Height * 3) {
    return base::Fail(base::NewError("screenshot: unexpected PPM layout"));
  }
  img.Rgb.assign(data.begin() + long(pos), data.begin() + long(pos + size_t(img.Width) * img.Height * 3));
  return img;
}

}  // namespace lumetta::renderer::testing
