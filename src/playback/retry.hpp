#pragma once
// The retry loop shared by the three feed workers.
#include <cstdint>
#include <functional>
#include <utility>

#include "base/duration.hpp"
#include "base/error.hpp"
#include "base/token.hpp"
#include "playback/config.hpp"
#include "playback/contracts.hpp"

namespace lumetta::playback {

// What the loop reports after each failed attempt.
struct retryEvent {
  std::int64_t FailedAttempts = 0;  // consecutive failures so far
  base::Error Err;                  // the attempt's error
  Duration RetryIn{0};              // wait before the next attempt; 0 when none follows
  bool WillRetry = false;
};

// One attempt: whether it became stable (delivered a frame) and why it ended.
using retryAttempt = std::function<std::pair<bool, base::Error>(const base::Token& token)>;
using retryObserver = std::function<void(const retryEvent& event)>;

// Runs attempts until one ends without error, the token ends, the decider refuses an error or the
// policy's attempts are used up. No wait before the first attempt. An empty decider retries every
// error; an empty wait is base::Pause.
base::Error runWithRetry(const base::Token& token, const RetryPolicy& policy, const retryAttempt& attempt,
                         const retryDecider& decide, const waitFunc& wait, const retryObserver& observer);

}  // namespace lumetta::playback
