/*
 * Holds the parts of channels that need no element type: the one shared mutex, the parking of
 * blocked threads, and select. Select::Wait tries its cases from a random start; when none is
 * ready and there is no default, it queues one Waiter on every non-nil case and parks until a
 * counterpart completes it.
 */
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <random>
#include <thread>

#include "base/select.hpp"

namespace lumetta::base {

namespace detail {

namespace {
constexpr std::chrono::microseconds kParkSpin{20};
}  // namespace

std::mutex& ChanMutex() {
  static std::mutex* mu = new std::mutex;  // never destroyed: threads may still use channels at exit
  return *mu;
}

void ChanPanic(const char* what) {
  std::fprintf(stderr, "panic: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

void Park(Waiter& w, std::unique_lock<std::mutex>& lk) {
  if (w.Done()) return;
  lk.unlock();
  // A short spin catches a counterpart that is already running; yielding keeps the spin from
  // starving that counterpart when cores are scarce.
  const auto until = std::chrono::steady_clock::now() + kParkSpin;
  for (int i = 0; !w.done.load(std::memory_order_acquire); ++i) {
    if (i % 16 == 15 && std::chrono::steady_clock::now() >= until) break;
    std::this_thread::yield();
  }
  // Complete sets done before it notifies, both under this mutex, so retaking the lock keeps w
  // alive until the notify is over; returning straight from the spin could destroy cv in use.
  lk.lock();
  w.cv.wait(lk, [&] { return w.Done(); });
}

unsigned SelectRandom(unsigned n) {
  thread_local std::minstd_rand rng{std::random_device{}()};
  return n <= 1 ? 0 : static_cast<unsigned>(rng() % n);
}

}  // namespace detail

int Select::Wait() {
  const int n = static_cast<int>(cases_.size());
  int chosen = -1;
  {
    std::unique_lock lk(detail::ChanMutex());
    // A random start keeps an early, often ready case from starving later ones: n = 3 and start =
    // 2 give the order 2, 0, 1.
    const int start = static_cast<int>(detail::SelectRandom(static_cast<unsigned>(n)));
    for (int k = 0; k < n && chosen < 0; ++k) {
      int i = (start + k) % n;
      if (!cases_[i]->nil() && cases_[i]->tryLocked()) chosen = i;
    }
    if (chosen < 0 && !hasDefault_) {
      detail::Waiter w;
      for (int i = 0; i < n; ++i) {
        if (!cases_[i]->nil()) cases_[i]->enqueueLocked(&w, i);
      }
      detail::Park(w, lk);
      // The queued entries point at w on this stack, so they must go before the lock is released.
      for (int i = 0; i < n; ++i) {
        if (!cases_[i]->nil()) cases_[i]->dequeueLocked(&w);
      }
      chosen = w.fired;
      if (w.sendOnClosed) {
        lk.unlock();
        detail::ChanPanic("send on closed channel");
      }
    }
  }
  if (chosen < 0) {
    if (default_) default_();
    return -1;
  }
  cases_[chosen]->run();
  return chosen;
}

}  // namespace lumetta::base
