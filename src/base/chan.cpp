#include <cstdio>
#include <cstdlib>
#include <random>

#include "base/select.hpp"

namespace lumetta::base {

namespace detail {

std::mutex& ChanMutex() {
  static std::mutex* mu = new std::mutex;  // never destroyed: threads may still use channels at exit
  return *mu;
}

void ChanPanic(const char* what) {
  std::fprintf(stderr, "panic: %s\n", what);
  std::fflush(stderr);
  std::abort();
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
      w.cv.wait(lk, [&] { return w.done; });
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
