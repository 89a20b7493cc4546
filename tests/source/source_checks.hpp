#pragma once
// Checks the source suites share.
#include <string>

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "source/source_error.hpp"

namespace lumetta::source::testing {

// err carries a SourceError with this operation and kind.
inline void expectSourceError(const base::Error& err, const std::string& op, ErrorKind kind) {
  const auto* se = base::As<SourceError>(err);
  ASSERT_NE(se, nullptr) << err.Text();
  EXPECT_EQ(se->Op, op) << err.Text();
  EXPECT_EQ(se->Kind, kind) << err.Text();
}

}  // namespace lumetta::source::testing
