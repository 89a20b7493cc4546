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

// An expected error text with "{domain}" standing for the test's temporary domain.
inline std::string inDomain(std::string text, const std::string& domain) {
  for (std::size_t at; (at = text.find("{domain}")) != std::string::npos;) text.replace(at, 8, domain);
  return text;
}

}  // namespace lumetta::source::testing
