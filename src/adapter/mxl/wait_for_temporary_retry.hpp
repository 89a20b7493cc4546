#pragma once
// The pause between two reads while a reader rides out a gap in the data.
#include <functional>

#include "base/duration.hpp"
#include "base/error.hpp"
#include "base/token.hpp"

namespace lumetta::adapter::mxl {

// Waits under a token; gives the token's error when it ends first. Readers take one so that tests
// can drive their gap handling without real time passing.
using temporaryWaitFunc = std::function<base::Error(const base::Token&, base::Duration)>;

// Waits for the first of d passing (no error) or the token ending (its error); the timer is
// stopped on every exit.
base::Error waitForTemporaryRetry(const base::Token& token, base::Duration d);

}  // namespace lumetta::adapter::mxl
