// Label values from a domain's files stay valid UTF-8 of bounded length.
#include <gtest/gtest.h>

#include "probe/probe_metrics.hpp"

namespace lumetta::probe {
namespace {

// Inputs are written as raw bytes, so a row can hold text that is not valid UTF-8.
struct Case {
  const char* name;
  std::string in, out;
};

class SafeLabelValueTest : public ::testing::TestWithParam<Case> {};

TEST_P(SafeLabelValueTest, Cleans) {
  EXPECT_EQ(SafeLabelValue(GetParam().in), GetParam().out);
}

// Each byte that cannot be decoded becomes its own U+FFFD (EF BF BD): the three bytes of the
// surrogate give three. The long text is 257 bytes; cutting inside its last two-byte character
// would leave a broken sequence, so the whole character goes. The NUL row passes a length because
// a plain literal would end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Cases, SafeLabelValueTest,
    ::testing::Values(
        Case{"Plain", "Studio A cam 1", "Studio A cam 1"},
        Case{"MultiByteKept", "Caméra \xE2\x82\xAC \xF0\x9F\x8E\xA5", "Caméra \xE2\x82\xAC \xF0\x9F\x8E\xA5"},
        Case{"StrayContinuationByte", "a\x80z", "a\xEF\xBF\xBDz"},
        Case{"TruncatedSequenceAtTheEnd", "ab\xE2\x82", "ab\xEF\xBF\xBD\xEF\xBF\xBD"},
        Case{"OverlongForm", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        Case{"Surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        Case{"BeyondU10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        Case{"LongTextCutAtACharacter", std::string(255, 'x') + "\xC3\xA9", std::string(255, 'x')},
        Case{"NulKept", std::string("a\0b", 3), std::string("a\0b", 3)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumetta::probe
