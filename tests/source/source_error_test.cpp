/*
 * Checks how a SourceError prints, how it is found inside an error chain and which kind a chain
 * reports. The tests build errors with NewSourceError, put layers on top with base::Wrap and look
 * through them with base::Is, base::As and KindOf, without touching MXL.
 */
#include "source/source_error.hpp"

#include <gtest/gtest.h>

#include "base/token.hpp"

namespace lumetta::source {
namespace {

TEST(SourceErrorTest, TextIsOpThenCause) {
  base::Error cause = base::NewError("mxl: flow not found");
  EXPECT_EQ(NewSourceError("open video reader", ErrorKindUnavailable, cause).Text(),
            "open video reader: mxl: flow not found");
  // With an empty operation the ": " separator goes as well, so the cause's text stands alone.
  EXPECT_EQ(NewSourceError("", ErrorKindUnavailable, cause).Text(), "mxl: flow not found");
}

TEST(SourceErrorTest, UnwrapsToItsCauseAndIsFoundThroughWraps) {
  base::Error err = NewSourceError("read video", ErrorKindTemporary, base::ErrCanceled);
  EXPECT_TRUE(base::Is(err, base::ErrCanceled));
  EXPECT_TRUE(base::IsCancellation(base::Wrap(err, "read local")));

  base::Error wrapped = base::Wrap(base::Wrap(err, "open local MXL video"), "open video");
  const SourceError* se = base::As<SourceError>(wrapped);
  ASSERT_NE(se, nullptr);
  EXPECT_EQ(se->Op, "read video");
  EXPECT_EQ(se->Kind, ErrorKindTemporary);
  EXPECT_TRUE(se->Err.SameAs(base::ErrCanceled));
  EXPECT_EQ(wrapped.Text(), "open video: open local MXL video: read video: context canceled");
}

TEST(SourceErrorTest, KindOfTakesTheFirstSourceErrorInTheChain) {
  base::Error inner = NewSourceError("inner", ErrorKindInvalid, base::NewError("x"));
  base::Error outer = NewSourceError("outer", ErrorKindUnavailable, inner);
  EXPECT_EQ(KindOf(outer), ErrorKindUnavailable);
  // The plain wrapper carries no kind, so the search passes through it to the SourceError below.
  EXPECT_EQ(KindOf(base::Wrap(inner, "w")), ErrorKindInvalid);
  EXPECT_EQ(KindOf(base::NewError("plain")), ErrorKindNone);
  EXPECT_EQ(KindOf(base::Error()), ErrorKindNone);
}

}  // namespace
}  // namespace lumetta::source
