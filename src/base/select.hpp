#pragma once
// Waiting on the first ready of several channel operations, as Go's select does:
//
//   Select()
//       .Recv(commands, [&](std::optional<Command> c) { ... })   // nullopt: channel closed
//       .Send(out, value, [&] { ... })
//       .Done(tok, [&] { ... })                                 // the token ended
//       .Wait();
//
// Wait() runs the handler of exactly one case and returns that case's position (0-based, in the order
// the cases were added); Default(fn) makes it not wait and return -1 when nothing is ready. When
// several cases are ready one is taken at random. Cases on nil channels are never taken.
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/chan.hpp"
#include "base/token.hpp"

namespace lumetta::base {

namespace detail {

struct SelectCase {
  virtual ~SelectCase() = default;
  virtual bool nil() const = 0;
  virtual bool tryLocked() = 0;
  virtual void enqueueLocked(Waiter* w, int idx) = 0;
  virtual void dequeueLocked(const Waiter* w) = 0;
  virtual void run() = 0;  // after the case was taken, without the lock
};

unsigned SelectRandom(unsigned n);

}  // namespace detail

template <class T>
class RecvCase final : public detail::SelectCase {
 public:
  RecvCase(Chan<T> ch, std::function<void(std::optional<T>)> fn) : ch_(std::move(ch)), fn_(std::move(fn)) {}
  bool nil() const override { return ch_.IsNil(); }
  bool tryLocked() override { return Chan<T>::tryRecvLocked(*ch_.core_, slot_); }
  void enqueueLocked(detail::Waiter* w, int idx) override {
    ch_.core_->recvq.push_back(typename Chan<T>::RecvEntry{w, idx, &slot_});
  }
  void dequeueLocked(const detail::Waiter* w) override { Chan<T>::removeWaiter(ch_.core_->recvq, w); }
  void run() override {
    if (fn_) fn_(std::move(slot_));
  }

 private:
  Chan<T> ch_;
  std::function<void(std::optional<T>)> fn_;
  std::optional<T> slot_;
};

template <class T>
class SendCase final : public detail::SelectCase {
 public:
  SendCase(Chan<T> ch, T value, std::function<void()> fn)
      : ch_(std::move(ch)), value_(std::move(value)), fn_(std::move(fn)) {}
  bool nil() const override { return ch_.IsNil(); }
  bool tryLocked() override {
    auto r = Chan<T>::trySendLocked(*ch_.core_, value_);
    if (r == Chan<T>::SendResult::Closed) {
      closed_ = true;
      return true;
    }
    return r == Chan<T>::SendResult::Sent;
  }
  void enqueueLocked(detail::Waiter* w, int idx) override {
    ch_.core_->sendq.push_back(typename Chan<T>::SendEntry{w, idx, &value_});
  }
  void dequeueLocked(const detail::Waiter* w) override { Chan<T>::removeWaiter(ch_.core_->sendq, w); }
  void run() override {
    if (closed_) detail::ChanPanic("send on closed channel");
    if (fn_) fn_();
  }

 private:
  Chan<T> ch_;
  T value_;
  std::function<void()> fn_;
  bool closed_ = false;
};

class Select {
 public:
  Select() { cases_.reserve(6); }

  template <class T, class F>
  Select& Recv(const Chan<T>& ch, F&& fn) {
    cases_.push_back(std::make_unique<RecvCase<T>>(ch, std::forward<F>(fn)));
    return *this;
  }
  template <class T>
  Select& Recv(const Chan<T>& ch) {
    cases_.push_back(std::make_unique<RecvCase<T>>(ch, nullptr));
    return *this;
  }
  template <class T, class V, class F>
  Select& Send(const Chan<T>& ch, V&& value, F&& fn) {
    cases_.push_back(std::make_unique<SendCase<T>>(ch, T(std::forward<V>(value)), std::forward<F>(fn)));
    return *this;
  }
  template <class T, class V>
  Select& Send(const Chan<T>& ch, V&& value) {
    cases_.push_back(std::make_unique<SendCase<T>>(ch, T(std::forward<V>(value)), nullptr));
    return *this;
  }
  // The token's end (cancelled or past its deadline). A token that cannot end is never taken.
  template <class F>
  Select& Done(const Token& tok, F&& fn) {
    return Recv(tok.Done(), [f = std::function<void()>(std::forward<F>(fn))](std::optional<Unit>) {
      if (f) f();
    });
  }
  Select& Done(const Token& tok) { return Recv(tok.Done()); }
  template <class F>
  Select& Default(F&& fn) {
    default_ = std::forward<F>(fn);
    hasDefault_ = true;
    return *this;
  }

  int Wait();

 private:
  std::vector<std::unique_ptr<detail::SelectCase>> cases_;
  std::function<void()> default_;
  bool hasDefault_ = false;
};

}  // namespace lumetta::base
