#pragma once
// Helpers for tests that need another process or a blocked thread: a forked child driven over two
// pipes, a wait until a thread is parked in a futex wait (so a wake-up test really tests the
// wake-up, not a lucky re-check), and a look at whether a commit left it parked.
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/futex.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace lumetta::mxl::testing {

// A forked child running body(child); the child's exit status is body's result. The child must not
// use gtest assertions; it reports through its status.
class ChildProcess {
 public:
  explicit ChildProcess(std::function<int(ChildProcess&)> body) {
    int down[2], up[2];
    if (pipe(down) != 0 || pipe(up) != 0) ADD_FAILURE() << "pipe";
    pid_ = fork();
    if (pid_ == 0) {
      close(down[1]);
      close(up[0]);
      in_ = down[0];
      out_ = up[1];
      _exit(body(*this));
    }
    close(down[0]);
    close(up[1]);
    in_ = up[0];
    out_ = down[1];
  }
  ~ChildProcess() {
    if (pid_ > 0 && !reaped_) {
      close(out_);
      Wait();
    }
    close(in_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // One byte to the other side.
  void Send(char c) {
    if (write(out_, &c, 1) != 1) ADD_FAILURE() << "send";
  }
  // The next byte from the other side, or 0 after 20 s or when the pipe closed.
  char Receive() {
    pollfd p{in_, POLLIN, 0};
    if (poll(&p, 1, 20'000) != 1) return 0;
    char c = 0;
    return read(in_, &c, 1) == 1 ? c : 0;
  }
  // The child's exit status (−1 when it did not exit normally).
  int Wait() {
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return -1;
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  bool reaped_ = false;
};

// A blocked call is given a time-out far beyond any test, so it ends early only by a wake-up.
inline constexpr std::uint64_t kLongWaitNs = 60'000'000'000ULL;

inline pid_t CurrentThreadId() {
  return static_cast<pid_t>(syscall(SYS_gettid));
}

// Whether addr lies in a mapping of a file whose path ends with suffix.
inline bool AddressInMappedFile(unsigned long addr, const std::string& suffix) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    unsigned long lo = 0, hi = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx", &lo, &hi) != 2 || addr < lo || addr >= hi) continue;
    std::string path = line.substr(line.find('/') == std::string::npos ? line.size() : line.find('/'));
    if (auto del = path.find(" (deleted)"); del != std::string::npos) path.resize(del);
    return path.size() >= suffix.size() &&
           path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
  }
  return false;
}

// The path ending of a flow's data file, the one its sync counter lives in.
inline std::string FlowDataFile(const std::string& flowId) {
  return "/" + flowId + ".mxl-flow/data";
}

// The futex word the thread is parked on, once it sits in a futex wait on a word inside a mapped
// file whose path ends with fileSuffix (a flow's "/data"), as the kernel reports it; nullptr once
// returned() says the blocking call is over (it never parked), or after 20 s.
inline std::uint32_t* WaitUntilParked(pid_t tid, const std::string& fileSuffix = "/data",
                                      const std::function<bool()>& returned = {}) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < limit) {
    std::ifstream in(path);
    long nr = -1;
    std::string addr;
    if (in >> nr >> addr && nr == SYS_futex) {
      const unsigned long word = std::stoul(addr, nullptr, 16);
      if (AddressInMappedFile(word, fileSuffix)) return reinterpret_cast<std::uint32_t*>(word);
    }
    if (returned && returned()) return nullptr;
    std::this_thread::yield();
  }
  return nullptr;
}

// Wakes whoever still waits on word; how many that was. A commit wakes its waiters before it returns,
// so a reader found here after the writer answered was left parked by the commit. Without this it
// would sit out its time-out and then find the data anyway: a lost wake-up that looks like success.
inline long WakeThoseStillParked(std::uint32_t* word) {
  return syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace lumetta::mxl::testing
