#include "base/mapped_read.hpp"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace lumetta::base {

const Error ErrMappedFileTruncated = NewError("flow file truncated");

namespace {

// Deeper nesting than any reader needs; a guard past it covers nothing (its fault stays fatal).
constexpr int kMaxGuardDepth = 16;

struct coveredRanges {
  const MappedRange* ranges;
  std::size_t count;
};

// Written only by the owning thread; read by the signal handler running on that thread.
thread_local coveredRanges tlsCovered[kMaxGuardDepth];
thread_local volatile int tlsGuardDepth = 0;
thread_local volatile std::uint64_t tlsFaults = 0;

// Set once, before the handler is installed: sysconf is not safe to call from a handler.
std::uintptr_t pageSize = 4096;
struct sigaction previousAction {};

bool covered(const void* addr) {
  const auto a = reinterpret_cast<std::uintptr_t>(addr);
  const int depth = tlsGuardDepth < kMaxGuardDepth ? tlsGuardDepth : kMaxGuardDepth;
  for (int d = 0; d < depth; ++d) {
    for (std::size_t i = 0; i < tlsCovered[d].count; ++i) {
      const auto begin = reinterpret_cast<std::uintptr_t>(tlsCovered[d].ranges[i].begin);
      if (a >= begin && a - begin < tlsCovered[d].ranges[i].size) return true;
    }
  }
  return false;
}

// A fault that is not ours goes where it would have gone without us.
void forward(int sig, siginfo_t* info, void* context) {
  if ((previousAction.sa_flags & SA_SIGINFO) != 0 && previousAction.sa_sigaction != nullptr) {
    previousAction.sa_sigaction(sig, info, context);
    return;
  }
  if ((previousAction.sa_flags & SA_SIGINFO) == 0 && previousAction.sa_handler != SIG_DFL &&
      previousAction.sa_handler != SIG_IGN) {
    previousAction.sa_handler(sig);
    return;
  }
  // The default (a hardware fault cannot be ignored): the process ends. Only then is the default
  // disposition put back; returning re-runs the faulting access, which takes it.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(SIGBUS, &dfl, nullptr);
}

// Calls only sigaction (async-signal-safe) and mmap. mmap is not on POSIX's list, but on Linux it is a
// bare system call (glibc's wrapper takes no lock and allocates nothing; it only sets errno, which is
// restored), so a fresh anonymous page can be put in place from here.
void onSigbus(int sig, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  if (info->si_code == BUS_ADRERR && covered(info->si_addr)) {
    void* at = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(info->si_addr) & ~(pageSize - 1));
    void* p = mmap(at, pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (p != MAP_FAILED) {
      tlsFaults = tlsFaults + 1;
      errno = savedErrno;
      return;
    }
  }
  errno = savedErrno;
  forward(sig, info, context);
}

void installHandlerOnce() {
  static const bool installed = [] {
    pageSize = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    struct sigaction sa {};
    sa.sa_sigaction = onSigbus;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGBUS, &sa, &previousAction);
    return true;
  }();
  (void)installed;
}

}  // namespace

MappedFaultWatch::MappedFaultWatch() : faultsAtStart_(tlsFaults) {
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

bool MappedFaultWatch::Faulted() const {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  return tlsFaults != faultsAtStart_;
}

MappedReadGuard::MappedReadGuard(std::span<const std::uint8_t> bytes)
    : MappedReadGuard(bytes.data(), bytes.size()) {}

MappedReadGuard::MappedReadGuard(const void* begin, std::size_t size) : single_{begin, size} {
  enter(&single_, 1);
}

MappedReadGuard::MappedReadGuard(std::span<const MappedRange> ranges) {
  enter(ranges.data(), ranges.size());
}

void MappedReadGuard::enter(const MappedRange* ranges, std::size_t count) {
  installHandlerOnce();
  const int depth = tlsGuardDepth;
  if (depth < kMaxGuardDepth) tlsCovered[depth] = coveredRanges{ranges, count};
  std::atomic_signal_fence(std::memory_order_seq_cst);
  tlsGuardDepth = depth + 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

MappedReadGuard::~MappedReadGuard() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  tlsGuardDepth = tlsGuardDepth - 1;
}

Error CopyMapped(void* dst, const void* src, std::size_t n) {
  MappedReadGuard guard(src, n);
  std::memcpy(dst, src, n);
  return guard.Faulted() ? ErrMappedFileTruncated : Error{};
}

}  // namespace lumetta::base
