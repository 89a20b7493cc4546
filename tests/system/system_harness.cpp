/*
 * Starts programs as child processes with their output in files, waits on them and on arbitrary
 * conditions by polling against deadlines, and drives a private X server through command-line
 * tools. Child and Xvfb share one fork-and-exec helper. Run wraps a Child for a single command,
 * and the window search, key input and capture calls are built on Run, so each of them blocks for
 * at least one process. A display is usable only once Start has returned it, because the display
 * number comes from the server itself. Apart from a temporary directory that cannot be made, which
 * aborts, process and X failures come back as return values.
 */
#include "system_harness.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

extern char** environ;

namespace lumetta::systemtest {

namespace fs = std::filesystem;

// mkdtemp overwrites the six X characters in place, so it needs the string's own writable buffer,
// and tmpl holds the real name afterwards.
TempDir::TempDir(const std::string& prefix) {
  std::string tmpl = (fs::temp_directory_path() / (prefix + ".XXXXXX")).string();
  if (mkdtemp(tmpl.data()) == nullptr) {
    std::fprintf(stderr, "mkdtemp %s: %s\n", tmpl.c_str(), std::strerror(errno));
    std::abort();
  }
  path_ = tmpl;
}

TempDir::~TempDir() {
  // The error_code overload does not throw for a file that cannot be removed, which matters in a
  // destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// A file that cannot be opened reads as an empty string, the same as an empty file. A file still
// being written gives what it holds so far.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

namespace {

// The environment of this process with the given entries added or replaced.
std::vector<std::string> mergedEnv(const std::map<std::string, std::string>& extra) {
  // Keyed by name so that an entry in extra replaces the inherited one instead of appearing twice.
  // The split is at the first '=', so "A=b=c" is name A with value "b=c".
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq == std::string::npos) continue;
    env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : extra) env[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

// The pointers lead into v's own strings, so v must stay alive and unchanged until execve has used
// them. The closing null is how execve finds the end.
std::vector<char*> cstrings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (std::string& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Forks and execs; the child's standard streams go to the given descriptors (-1: /dev/null).
pid_t spawn(std::vector<std::string> argv, const std::map<std::string, std::string>& env, const fs::path& cwd,
            int outFd, int errFd, int keepFd = -1) {
  // Everything that allocates happens before the fork: another thread could hold the heap lock at
  // that moment, and the child would then wait for it forever.
  std::vector<std::string> envStrings = mergedEnv(env);
  std::vector<char*> argvC = cstrings(argv);
  std::vector<char*> envC = cstrings(envStrings);
  const std::string dir = cwd.string();
  const int nullFd = open("/dev/null", O_RDWR | O_CLOEXEC);
  pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    dup2(nullFd, 0);
    // dup2 clears close-on-exec on the copy, so streams 0 to 2 survive the exec while the
    // descriptors they came from are closed by it.
    dup2(outFd >= 0 ? outFd : nullFd, 1);
    dup2(errFd >= 0 ? errFd : nullFd, 2);
    // The program is told this descriptor by number, so it is kept open under the same number
    // rather than duplicated.
    if (keepFd >= 0) fcntl(keepFd, F_SETFD, 0);
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(127);
    // There is no PATH search, so argv[0] has to be a path. execve returns only on failure; _exit
    // then ends the child without flushing stdio buffers copied from the parent.
    execve(argvC[0], argvC.data(), envC.data());
    _exit(127);
  }
  close(nullFd);
  return pid;
}

// Follows the shell's convention: exit code 3 stays 3, and death by SIGKILL (9) becomes 137.
int statusOf(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

}  // namespace

Child::Child(Options o) : o_(std::move(o)) {
  const int out = open(o_.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err = open(o_.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  pid_ = spawn(o_.argv, o_.env, o_.cwd, out, err);
  // The child has its own duplicates by now; these are only the parent's copies.
  close(out);
  close(err);
}

Child::~Child() {
  // Once status_ is set the process has been reaped and its pid may belong to another, so it must
  // not be signalled. SIGKILL cannot be caught, which is why the wait below has no deadline.
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    int raw = 0;
    waitpid(pid_, &raw, 0);
  }
}

bool Child::Running() {
  // This also reaps a child that has exited and records its status.
  return !Wait(0ms).has_value();
}

void Child::Signal(int sig) {
  if (pid_ > 0 && !status_) kill(pid_, sig);
}

// An empty result means still running; -1 means that no process was started. The status is kept
// because waitpid can collect it only once.
std::optional<int> Child::Wait(std::chrono::milliseconds within) {
  if (status_) return status_;
  if (pid_ <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + within;
  for (;;) {
    int raw = 0;
    pid_t r = waitpid(pid_, &raw, WNOHANG);
    if (r == pid_) {
      status_ = statusOf(raw);
      return status_;
    }
    // Tested after waitpid, so a wait of 0 ms still looks at the process once.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
}

RunResult Run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
              std::chrono::milliseconds timeout) {
  // Declared outside the block so that the output files outlive the child and can be read after
  // it.
  TempDir dir("lumetta-run");
  RunResult r;
  {
    Child c({argv, env, {}, dir / "out", dir / "err"});
    std::optional<int> status = c.Wait(timeout);
    r.status = status ? *status : -1;
    // On a timeout the status stays -1, the process is killed and reaped, and the output it wrote
    // until then is still returned.
    if (!status) c.Signal(SIGKILL);
    c.Wait(5s);
  }
  r.out = ReadFile(dir / "out");
  r.err = ReadFile(dir / "err");
  return r;
}

// The condition is tested before the deadline, so it runs at least once even with a zero limit. A
// running condition is not interrupted, so a slow one can overrun the limit.
bool WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds within,
               std::chrono::milliseconds every) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  for (;;) {
    if (cond()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(every);
  }
}

// An empty result means a match. The tolerance is inclusive and per channel: 100 wanted with tol 5
// accepts 95 to 105.
std::string CheckColour(const Image& img, uint32_t x, uint32_t y, int r, int g, int b, int tol) {
  if (x >= img.Width || y >= img.Height)
    return fmt::format("({},{}) is outside {}x{}\n", x, y, img.Width, img.Height);
  const uint8_t* p = img.At(x, y);
  if (std::abs(p[0] - r) > tol || std::abs(p[1] - g) > tol || std::abs(p[2] - b) > tol) {
    return fmt::format("({},{}) is {},{},{}, want {},{},{}\n", x, y, p[0], p[1], p[2], r, g, b);
  }
  return "";
}

std::unique_ptr<Xvfb> Xvfb::Start(std::string& error) {
  // Each early return destroys this object, and its destructor cleans up whatever has been set by
  // then: the server, the directory or neither.
  std::unique_ptr<Xvfb> x(new Xvfb);
  char tmpl[] = "/tmp/lumetta-xdg.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    error = "mkdtemp for XDG_RUNTIME_DIR failed";
    return nullptr;
  }
  chmod(tmpl, 0700);
  x->runtimeDir_ = tmpl;
  const int logFd =
      open((x->runtimeDir_ + "/xvfb.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error = "pipe failed";
    return nullptr;
  }
  // -displayfd picks a free display and writes its number on the pipe once the server is ready.
  // -noreset: without it the server starts over whenever its last client leaves (a lumetta that
  // quit, an xdotool call), and a client connecting meanwhile can be cut off, which a loaded machine
  // makes slow enough to hit.
  x->pid_ = spawn({"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1920x1080x24",
                   "-nolisten", "tcp", "-noreset"},
                  {}, {}, -1, logFd, fds[1]);
  if (logFd >= 0) close(logFd);
  // With the parent's write end still open, read would never report end of file if the server died
  // before writing its number.
  close(fds[1]);
  std::string number;
  pollfd pfd{fds[0], POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // The number may arrive in pieces, so bytes are collected until the newline. Polling in 100 ms
  // slices keeps the deadline checked while nothing arrives.
  while (std::chrono::steady_clock::now() < deadline) {
    if (poll(&pfd, 1, 100) > 0) {
      char buf[32];
      ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, size_t(n));
      if (number.find('\n') != std::string::npos) break;
    }
  }
  close(fds[0]);
  while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
  if (number.empty()) {
    error = "Xvfb did not report a display";
    return nullptr;  // the destructor stops the server
  }
  x->display_ = ":" + number;
  // A client must be able to connect before anything is started on the display.
  if (!WaitUntil(
          [&] {
            return Run({"/usr/bin/xdpyinfo", "-display", x->display_}, {}, 10s).status == 0;
          },
          kPatience, 100ms)) {
    error = "Xvfb on " + x->display_ + " does not accept connections";
    return nullptr;
  }
  return x;
}

// SIGTERM lets the server remove its own lock and socket; SIGKILL follows after 10 s. The
// directory goes last because the server's log is in it.
Xvfb::~Xvfb() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int raw = 0;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (waitpid(pid_, &raw, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &raw, 0);
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
  }
  if (!runtimeDir_.empty()) {
    std::error_code ec;
    fs::remove_all(runtimeDir_, ec);
  }
}

std::map<std::string, std::string> Xvfb::Env() const {
  // The Vulkan entry restricts the loader to Mesa's software driver, so rendering needs no GPU.
  return {{"DISPLAY", display_},
          {"XDG_RUNTIME_DIR", runtimeDir_},
          {"VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json"}};
}

namespace {

std::optional<Image> parsePpm(const std::string& data, std::string* error) {
  // "P6", then width, height and maximum as white-space separated numbers, each field possibly
  // preceded by "#" comment lines (ImageMagick names the window in one), one white-space byte,
  // then width * height * 3 bytes.
  size_t pos = 0;
  // Returns the next field and leaves pos on the byte that ended it; at the end of the data it
  // returns an empty string.
  auto field = [&]() -> std::string {
    for (;;) {
      while (pos < data.size() && std::isspace(static_cast<unsigned char>(data[pos]))) ++pos;
      if (pos < data.size() && data[pos] == '#') {
        while (pos < data.size() && data[pos] != '\n') ++pos;
        continue;
      }
      break;
    }
    const size_t start = pos;
    while (pos < data.size() && !std::isspace(static_cast<unsigned char>(data[pos]))) ++pos;
    return data.substr(start, pos - start);
  };
  // Declarators in one declaration are evaluated left to right, which these calls rely on as they
  // share pos.
  const std::string magic = field(), w = field(), h = field(), max = field();
  // For "P6\n2 1\n255\n" pos is 10 after the maximum and 11 here, so a 2x1 image needs 11 + 6 = 17
  // bytes.
  ++pos;  // the single white-space byte before the pixels
  if (magic != "P6" || max != "255" || w.empty() || h.empty()) {
    if (error) *error = "screenshot is not an 8-bit PPM";
    return std::nullopt;
  }
  Image img;
  img.Width = uint32_t(std::stoul(w));
  img.Height = uint32_t(std::stoul(h));
  // Widened before multiplying so that the product is not computed in 32 bits.
  const size_t bytes = size_t(img.Width) * img.Height * 3;
  if (data.size() < pos + bytes) {
    if (error) *error = "screenshot is truncated";
    return std::nullopt;
  }
  img.Rgb.assign(data.begin() + long(pos), data.begin() + long(pos + bytes));
  return img;
}

}  // namespace

std::optional<Image> Xvfb::CaptureWindow(const std::string& title, std::string* error) const {
  return capture("-name", title, error);
}

std::optional<Image> Xvfb::CaptureWindowById(const std::string& id, std::string* error) const {
  return capture("-id", id, error);
}

// xwd dumps the window and convert turns the dump into a PPM. Both files vanish with dir on
// return, so the image is parsed into memory first.
std::optional<Image> Xvfb::capture(const std::string& how, const std::string& window,
                                   std::string* error) const {
  TempDir dir("lumetta-shot");
  const std::string xwdFile = (dir / "shot.xwd").string();
  const std::string ppmFile = (dir / "shot.ppm").string();
  RunResult r = Run({"/usr/bin/xwd", "-display", display_, how, window, "-silent", "-out", xwdFile}, {}, 30s);
  if (r.status != 0) {
    if (error) *error = "xwd: " + r.err;
    return std::nullopt;
  }
  r = Run({"/usr/bin/convert", "xwd:" + xwdFile, "ppm:" + ppmFile}, {}, 30s);
  if (r.status != 0) {
    if (error) *error = "convert: " + r.err;
    return std::nullopt;
  }
  return parsePpm(ReadFile(ppmFile), error);
}

// The title is a regular expression that must match the whole name, so literal dots need escaping.
// If several windows match, the first one listed is taken.
std::optional<std::string> Xvfb::FindWindow(const std::string& title,
                                            std::chrono::milliseconds within) const {
  std::optional<std::string> id;
  WaitUntil(
      [&] {
        RunResult r =
            Run({"/usr/bin/xdotool", "search", "--name", "^" + title + "$"}, {{"DISPLAY", display_}}, 10s);
        // A failed search or empty output counts as not there yet and is tried again until the
        // time is up.
        if (r.status != 0) return false;
        std::istringstream in(r.out);
        std::string first;
        if (in >> first) id = first;
        return id.has_value();
      },
      within, 100ms);
  return id;
}

bool Xvfb::Xdotool(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"/usr/bin/xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv, {{"DISPLAY", display_}}, 20s).status == 0;
}

namespace {

// Xlib's declarations, as laid out on 64-bit Linux: only what a close request needs.
struct XClientMessageEventLayout {
  int type;
  unsigned long serial;
  int send_event;
  void* display;
  unsigned long window;
  unsigned long message_type;
  int format;
  long l[5];
};
union XEventLayout {
  int type;
  XClientMessageEventLayout xclient;
  // Pads the union to the full size of Xlib's XEvent, 24 longs or 192 bytes, since the library is
  // handed a pointer to one.
  long pad[24];
};
constexpr int kClientMessage = 33;

}  // namespace

// Asks the client to close the window, as a window manager would, and does not wait for it to do
// so. True means only that the event was sent.
bool Xvfb::RequestClose(const std::string& windowId, std::string* error) const {
  void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    if (error) *error = dlerror();
    return false;
  }
  using OpenFn = void* (*)(const char*);
  using AtomFn = unsigned long (*)(void*, const char*, int);
  using SendFn = int (*)(void*, unsigned long, int, long, XEventLayout*);
  using DisplayFn = int (*)(void*);
  auto xOpen = reinterpret_cast<OpenFn>(dlsym(lib, "XOpenDisplay"));
  auto xAtom = reinterpret_cast<AtomFn>(dlsym(lib, "XInternAtom"));
  auto xSend = reinterpret_cast<SendFn>(dlsym(lib, "XSendEvent"));
  auto xSync = reinterpret_cast<int (*)(void*, int)>(dlsym(lib, "XSync"));
  auto xClose = reinterpret_cast<DisplayFn>(dlsym(lib, "XCloseDisplay"));
  bool ok = false;
  if (xOpen && xAtom && xSend && xSync && xClose) {
    if (void* dpy = xOpen(display_.c_str())) {
      XEventLayout ev{};
      ev.xclient.type = kClientMessage;
      // Read as decimal, the form in which xdotool prints ids; a "0x" form would give 0.
      ev.xclient.window = std::stoul(windowId);
      ev.xclient.message_type = xAtom(dpy, "WM_PROTOCOLS", 0);
      ev.xclient.format = 32;
      ev.xclient.l[0] = long(xAtom(dpy, "WM_DELETE_WINDOW", 0));
      ev.xclient.l[1] = 0;  // CurrentTime
      // With an empty event mask the server delivers the event to the client that created the
      // window.
      ok = xSend(dpy, ev.xclient.window, 0, 0, &ev) != 0;
      // Flushes the request and waits until the server has processed it, before the connection
      // closes.
      xSync(dpy, 0);
      xClose(dpy);
    } else if (error) {
      *error = "XOpenDisplay failed";
    }
  } else if (error) {
    *error = "libX11 lacks an entry";
  }
  dlclose(lib);
  return ok;
}

}  // namespace lumetta::systemtest
