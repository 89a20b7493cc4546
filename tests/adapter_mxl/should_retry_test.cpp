/*
 * Checks which errors are worth another attempt by passing hand-built error chains to ShouldRetry.
 * Cancellation anywhere in the chain ends the retries; otherwise the first source error found
 * decides, and kind 3 is the one kind in the table that refuses. Errors without a source error,
 * passed deadlines and unknown kinds are retried.
 */
#include "adapter/mxl/should_retry.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/token.hpp"
#include "source/source_error.hpp"

namespace lumetta::adapter::mxl {
namespace {

using base::Error;
using source::ErrorKind;
using source::NewSourceError;

// Takes the kind as a plain number so the table can also build one without a name, such as 9.
Error kind(std::uint8_t k, Error cause = base::NewError("cause")) {
  return NewSourceError("op", static_cast<ErrorKind>(k), cause);
}

TEST(ShouldRetryTest, Classification) {
  struct Case {
    std::string name;
    Error err;
    bool want;
  };
  // Kept in a variable because the WrapText case needs both the error and its text.
  const Error invalid = kind(3);
  const std::vector<Case> cases = {
      {"plain error", base::NewError("boom"), true},
      {"cancellation", base::ErrCanceled, false},
      {"cancellation wrapped twice", base::Wrap(base::Wrap(base::ErrCanceled, "read video"), "attempt"),
       false},
      {"passed deadline", base::ErrDeadlineExceeded, true},
      {"passed deadline wrapped", base::Wrap(base::ErrDeadlineExceeded, "read video"), true},
      {"kind 0", kind(0), true},
      {"kind 1", kind(1), true},
      {"kind 2", kind(2), true},
      {"kind 3", invalid, false},
      {"unknown kind 9", kind(9), true},
      {"kind 3 behind open local MXL video",
       base::WrapText(invalid, "open local MXL video: " + invalid.Text()), false},
      {"kind 3 behind two wraps", base::Wrap(base::Wrap(invalid, "open local MXL video"), "open video"),
       false},
      {"first source error decides: kind 2 around kind 3", kind(2, invalid), true},
      {"first source error decides: kind 3 around kind 2", kind(3, kind(2)), false},
      {"cancellation inside a retryable source error", kind(2, base::ErrCanceled), false},
      {"kind 3 joined after a plain error", base::Join(base::NewError("close"), invalid), false},
  };
  // The name and the text go into the failure message, since all cases share this one line.
  for (const auto& c : cases) {
    EXPECT_EQ(ShouldRetry(c.err), c.want) << c.name << ": " << c.err.Text();
  }
}

TEST(ShouldRetryTest, ACancelledTokensOwnErrorIsNotRetried) {
  // Uses the error a real token reports, where the table uses the constant.
  auto [tok, cancel] = base::WithCancel(base::Token());
  cancel();
  EXPECT_FALSE(ShouldRetry(base::Wrap(tok.Err(), "read video")));
}

}  // namespace
}  // namespace lumetta::adapter::mxl
