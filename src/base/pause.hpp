#pragma once
// The one wait between attempts, polls and retries: a duration, cut short when the token ends.
// Components take a PauseFunc instead of calling Pause directly, so their tests can drive the
// waits without real time passing.
//
//   if (base::Error ended = base::Pause(token, delay)) return ended;  // the token ended first
#include <chrono>
#include <functional>

#include "base/error.hpp"
#include "base/token.hpp"

namespace lumetta::base {

using PauseFunc = std::function<Error(const Token& token, std::chrono::nanoseconds d)>;

// Success when d passed on the token's clock; the token's error when it ended first or had already ended. The
// timer is stopped on every exit.
Error Pause(const Token& token, std::chrono::nanoseconds d);

}  // namespace lumetta::base
