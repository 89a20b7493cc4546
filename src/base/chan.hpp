#pragma once
// Go-style channels. Chan<T> is a shared handle to a FIFO queue with a fixed capacity; capacity 0 is
// a rendezvous: a send completes only when a receiver has taken the value. A default-constructed
// Chan is "nil": Select never picks its cases, and direct operations on it are programming errors.
//
// All channels share one mutex. Channel traffic in this program is a few hundred operations a
// second, so one lock keeps select simple and obviously correct; each waiter has its own condition.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace lumetta::base {

namespace detail {

std::mutex& ChanMutex();
[[noreturn]] void ChanPanic(const char* what);

// One blocked Send, Recv or Select, on its owner's stack. Completed by the counterpart under
// ChanMutex(); the owner reads the result fields only after Park returns, with the lock held again.
struct Waiter {
  std::condition_variable cv;     // waited on with ChanMutex(); notified by Complete
  std::atomic<bool> done{false};  // written under ChanMutex(); read by the owner while it spins
  int fired = -1;                 // under ChanMutex(); index of the case that completed
  bool sendOnClosed = false;      // under ChanMutex(); a channel this waiter was sending on got closed

  bool Done() const noexcept { return done.load(std::memory_order_relaxed); }
  void Complete(int idx) {
    fired = idx;
    done.store(true, std::memory_order_release);
    cv.notify_one();
  }
};

// Waits, with lk (on ChanMutex()) held on entry and on return, until w is completed. It spins
// briefly with the lock released before sleeping: a hand-off between two busy threads then
// costs no wake-up through the scheduler.
void Park(Waiter& w, std::unique_lock<std::mutex>& lk);

}  // namespace detail

template <class T>
class Chan {
 public:
  Chan() = default;  // nil channel
  explicit Chan(std::size_t capacity) : core_(std::make_shared<Core>(capacity)) {}

  bool IsNil() const noexcept { return core_ == nullptr; }
  std::size_t Cap() const { return core().cap; }
  std::size_t Len() const {
    std::lock_guard lk(detail::ChanMutex());
    return core().buf.size();
  }
  bool Closed() const {
    std::lock_guard lk(detail::ChanMutex());
    return core().closed;
  }

  // Blocks until a receiver or a buffer slot takes the value. Sending on a closed channel aborts.
  void Send(T value) const;
  // Takes the value when it can go without waiting; false otherwise. Sending on a closed channel aborts.
  bool TrySend(T value) const;
  // TrySend that treats a closed channel as an answer, not a fault, checked under the same lock as
  // the send: for senders that may meet a channel closed by its receiver's owner at any moment.
  enum class Offer { Sent, Full, Closed };
  Offer TryOffer(T value) const;
  // Blocks for a value; nullopt once the channel is closed and drained.
  std::optional<T> Recv() const;
  // A value when one is ready without waiting (nullopt when none is, or the channel is closed and drained).
  std::optional<T> TryRecv() const;
  // Closes the channel: waiting and later receivers get nullopt after the buffer drains.
  void Close() const;

  bool operator==(const Chan& o) const noexcept { return core_ == o.core_; }

 private:
  friend class Select;
  template <class>
  friend class RecvCase;
  template <class>
  friend class SendCase;

  // Queue entries of blocked operations, all under ChanMutex(). The pointers lead into the blocked
  // thread's stack and may be used only while the entry's waiter is not Done: a completed waiter's
  // owner may already have returned.
  struct SendEntry {
    detail::Waiter* w;
    int idx;   // the case index reported to the waiter
    T* value;  // the sender's value, moved out by the receiver that completes it
  };
  struct RecvEntry {
    detail::Waiter* w;
    int idx;
    std::optional<T>* slot;  // filled by the sender or Close that completes it
  };
  // Shared by every handle of one channel.
  struct Core {
    explicit Core(std::size_t c) : cap(c) {}
    std::size_t cap;             // fixed at construction, read without the lock
    std::deque<T> buf;           // under ChanMutex()
    bool closed = false;         // under ChanMutex()
    std::list<SendEntry> sendq;  // under ChanMutex(); may hold entries of completed waiters
    std::list<RecvEntry> recvq;  // under ChanMutex(); likewise, dropped by liveEntry
  };

  Core& core() const {
    if (!core_) detail::ChanPanic("operation on a nil channel");
    return *core_;
  }

  // The next waiting sender or receiver whose waiter is still open; stale entries are dropped.
  template <class Q>
  static typename Q::iterator liveEntry(Q& q) {
    while (!q.empty() && q.front().w->Done()) q.pop_front();
    return q.begin();
  }

  enum class SendResult { Sent, WouldBlock, Closed };

  // Both run with ChanMutex() held.
  static SendResult trySendLocked(Core& c, T& value) {
    if (c.closed) return SendResult::Closed;
    auto r = liveEntry(c.recvq);
    if (r != c.recvq.end()) {
      *r->slot = std::move(value);
      r->w->Complete(r->idx);
      c.recvq.erase(r);
      return SendResult::Sent;
    }
    if (c.buf.size() < c.cap) {
      c.buf.push_back(std::move(value));
      return SendResult::Sent;
    }
    return SendResult::WouldBlock;
  }

  // Ready when a value was taken or the channel is closed and drained (slot left empty).
  static bool tryRecvLocked(Core& c, std::optional<T>& slot) {
    if (!c.buf.empty()) {
      slot = std::move(c.buf.front());
      c.buf.pop_front();
      auto s = liveEntry(c.sendq);
      if (s != c.sendq.end()) {  // a blocked sender's value moves into the freed slot
        c.buf.push_back(std::move(*s->value));
        s->w->Complete(s->idx);
        c.sendq.erase(s);
      }
      return true;
    }
    auto s = liveEntry(c.sendq);
    if (s != c.sendq.end()) {
      slot = std::move(*s->value);
      s->w->Complete(s->idx);
      c.sendq.erase(s);
      return true;
    }
    if (c.closed) {
      slot.reset();
      return true;
    }
    return false;
  }

  template <class Q>
  static void removeWaiter(Q& q, const detail::Waiter* w) {
    for (auto it = q.begin(); it != q.end();) {
      if (it->w == w)
        it = q.erase(it);
      else
        ++it;
    }
  }

  std::shared_ptr<Core> core_;
};

template <class T>
void Chan<T>::Send(T value) const {
  Core& c = core();
  std::unique_lock lk(detail::ChanMutex());
  switch (trySendLocked(c, value)) {
    case SendResult::Sent:
      return;
    case SendResult::Closed:
      lk.unlock();
      detail::ChanPanic("send on closed channel");
    case SendResult::WouldBlock:
      break;
  }
  detail::Waiter w;
  c.sendq.push_back(SendEntry{&w, 0, &value});
  detail::Park(w, lk);
  if (w.sendOnClosed) {
    lk.unlock();
    detail::ChanPanic("send on closed channel");
  }
}

template <class T>
bool Chan<T>::TrySend(T value) const {
  Core& c = core();
  std::unique_lock lk(detail::ChanMutex());
  switch (trySendLocked(c, value)) {
    case SendResult::Sent:
      return true;
    case SendResult::Closed:
      lk.unlock();
      detail::ChanPanic("send on closed channel");
    case SendResult::WouldBlock:
      break;
  }
  return false;
}

template <class T>
typename Chan<T>::Offer Chan<T>::TryOffer(T value) const {
  Core& c = core();
  std::lock_guard lk(detail::ChanMutex());
  switch (trySendLocked(c, value)) {
    case SendResult::Sent:
      return Offer::Sent;
    case SendResult::Closed:
      return Offer::Closed;
    case SendResult::WouldBlock:
      break;
  }
  return Offer::Full;
}

template <class T>
std::optional<T> Chan<T>::Recv() const {
  Core& c = core();
  std::unique_lock lk(detail::ChanMutex());
  std::optional<T> slot;
  if (tryRecvLocked(c, slot)) return slot;
  detail::Waiter w;
  c.recvq.push_back(RecvEntry{&w, 0, &slot});
  detail::Park(w, lk);
  return slot;
}

template <class T>
std::optional<T> Chan<T>::TryRecv() const {
  Core& c = core();
  std::lock_guard lk(detail::ChanMutex());
  std::optional<T> slot;
  tryRecvLocked(c, slot);
  return slot;
}

template <class T>
void Chan<T>::Close() const {
  Core& c = core();
  std::unique_lock lk(detail::ChanMutex());
  if (c.closed) {
    lk.unlock();
    detail::ChanPanic("close of closed channel");
  }
  c.closed = true;
  for (auto& r : c.recvq) {
    if (r.w->Done()) continue;
    r.slot->reset();
    r.w->Complete(r.idx);
  }
  c.recvq.clear();
  for (auto& s : c.sendq) {
    if (s.w->Done()) continue;
    s.w->sendOnClosed = true;
    s.w->Complete(s.idx);
  }
  c.sendq.clear();
}

}  // namespace lumetta::base
