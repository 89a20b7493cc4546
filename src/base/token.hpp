#pragma once
// Cancellation tokens, after Go's context: a tree in which ending a token (cancel or deadline) ends
// every descendant at once. A token can carry typed values looked up by key through its ancestors.
//
//   auto [tok, cancel] = WithCancel(parent);
//   auto [tok, cancel] = WithTimeout(parent, 2s);
//   Token v = WithValue(parent, &kGenerationKey, std::uint64_t{3});
//   std::optional<std::uint64_t> g = v.Value<std::uint64_t>(&kGenerationKey);
//
// Deadlines and waits run on the token's clock: the system clock, or the one a test gave an
// ancestor with WithClock (give it at the root, above any deadline, so all deadlines of a tree are
// times of one clock).
//
//   FakeClock clock;
//   auto [tok, cancel] = WithTimeout(WithClock(Token(), clock), 2s);
//   clock.Advance(2s);  // tok ends with ErrDeadlineExceeded
#include <any>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/chan.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"

namespace lumetta::base {

struct Unit {};

// "context canceled" and "context deadline exceeded".
extern const Error ErrCanceled;
extern const Error ErrDeadlineExceeded;

// True when err is, or wraps, a cancellation (not a passed deadline).
bool IsCancellation(const Error& err);

using CancelFunc = std::function<void()>;
using SteadyTime = std::chrono::steady_clock::time_point;

namespace detail {
struct CancelCore;
struct TokenNode;
}  // namespace detail

class Token {
 public:
  // Background: never ends, carries no values.
  Token();

  // Success while live; ErrCanceled or ErrDeadlineExceeded once ended.
  Error Err() const;
  bool IsDone() const { return static_cast<bool>(Err()); }
  // Closed when the token ends; a nil channel for a token that can never end.
  Chan<Unit> Done() const;
  std::optional<SteadyTime> Deadline() const;
  // The clock its deadlines and waits run on.
  const base::Clock& Clock() const;

  // Blocks until the token ends (forever for one that cannot).
  void Wait() const;
  // Blocks until the token ends or d passes on its clock; true when it ended.
  bool WaitFor(std::chrono::nanoseconds d) const;

  template <class T>
  std::optional<T> Value(const void* key) const {
    const std::any* v = findValue(key);
    if (!v) return std::nullopt;
    if (const T* t = std::any_cast<T>(v)) return *t;
    return std::nullopt;
  }

 private:
  friend std::pair<Token, CancelFunc> WithCancel(const Token& parent);
  friend std::pair<Token, CancelFunc> WithDeadline(const Token& parent, SteadyTime deadline);
  friend Token WithAnyValue(const Token& parent, const void* key, std::any value);
  friend Token WithClock(const Token& parent, const base::Clock& clock);

  explicit Token(std::shared_ptr<const detail::TokenNode> n) : node_(std::move(n)) {}
  const std::any* findValue(const void* key) const;
  const std::shared_ptr<detail::CancelCore>& cancelCore() const;

  std::shared_ptr<const detail::TokenNode> node_;
};

std::pair<Token, CancelFunc> WithCancel(const Token& parent);
std::pair<Token, CancelFunc> WithDeadline(const Token& parent, SteadyTime deadline);
std::pair<Token, CancelFunc> WithTimeout(const Token& parent, std::chrono::nanoseconds timeout);
Token WithAnyValue(const Token& parent, const void* key, std::any value);
// The same token, its descendants' deadlines and waits on clock, which must outlive them.
Token WithClock(const Token& parent, const Clock& clock);

template <class T>
Token WithValue(const Token& parent, const void* key, T value) {
  return WithAnyValue(parent, key, std::any(std::move(value)));
}

}  // namespace lumetta::base
