#include "base/mapped_read.hpp"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>

namespace lumetta::base {

const Error ErrMappedFileTruncated = NewError("flow file truncated");

namespace {

// Written only by the owning thread and by the signal handler running on that thread.
thread_local volatile int tlsGuardDepth = 0;
thread_local volatile std::uint64_t tlsFaults = 0;

struct sigaction previousAction {};

void onSigbus(int sig, siginfo_t* info, void* context) {
  // Only a read past the end of a file's mapping is ours to absorb; anything else is a real fault.
  if (tlsGuardDepth > 0 && info->si_code == BUS_ADRERR) {
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    void* at = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(info->si_addr) & ~(page - 1));
    void* p = mmap(at, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (p != MAP_FAILED) {
      tlsFaults = tlsFaults + 1;
      return;
    }
  }
  if ((previousAction.sa_flags & SA_SIGINFO) != 0 && previousAction.sa_sigaction != nullptr) {
    previousAction.sa_sigaction(sig, info, context);
    return;
  }
  // Back to the previous disposition; returning re-runs the faulting access, which then takes it.
  sigaction(SIGBUS, &previousAction, nullptr);
}

void installHandlerOnce() {
  static const bool installed = [] {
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

MappedReadGuard::MappedReadGuard() {
  installHandlerOnce();
  faultsAtStart_ = tlsFaults;
  tlsGuardDepth = tlsGuardDepth + 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

MappedReadGuard::~MappedReadGuard() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  tlsGuardDepth = tlsGuardDepth - 1;
}

bool MappedReadGuard::Faulted() const {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  return tlsFaults != faultsAtStart_;
}

Error CopyMapped(void* dst, const void* src, std::size_t n) {
  MappedReadGuard guard;
  std::memcpy(dst, src, n);
  return guard.Faulted() ? ErrMappedFileTruncated : Error{};
}

}  // namespace lumetta::base
