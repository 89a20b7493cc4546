/*
 * Checks the Error type: an empty Error is success, and a non-empty one has a text and possibly
 * causes. Wrap, Wrapf, WrapText, Join and MakeError build chains and trees of errors; Is looks
 * through them for a given error by identity, and As<T> for a typed record. The tests pin the
 * exact combined texts and, separately, that building a new text does not lose what lies
 * underneath.
 */
#include "base/error.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace lumetta::base {
namespace {

// A typed record of the kind the source module defines: "Op: cause", unwrapping to its cause.
enum class Kind { Temporary, Unavailable, Invalid };
// Unwrap exposes the cause, which lets Is and As search behind the record; Text alone would show
// the cause but not make it findable.
struct SourceError {
  std::string Op;
  Kind kind = Kind::Temporary;
  Error Err;
  std::string Text() const { return Op + ": " + Err.Text(); }
  Error Unwrap() const { return Err; }
};

// A second record type, to check that As<T> tells types apart.
struct SinkError {
  // Has no Unwrap, so an Error made from it has no causes.
  int code = 0;
  std::string Text() const { return fmt::format("sink failed with {}", code); }
};

// Shared by the tests as sentinels: copies of one match it, but another error with the same text
// does not.
const Error ErrSentinel = NewError("window minimized");
const Error ErrOther = NewError("swapchain out of date");

TEST(Error, EmptyIsSuccess) {
  Error e;
  EXPECT_FALSE(e);
  EXPECT_TRUE(e.ok());
  EXPECT_EQ(e.Text(), "");
  EXPECT_TRUE(e.Causes().empty());
  // Formatting an empty error prints "<nil>", although its Text() is empty.
  EXPECT_EQ(fmt::format("{}", e), "<nil>");

  Error f = NewError("broken");
  EXPECT_TRUE(f);
  EXPECT_FALSE(f.ok());
  EXPECT_EQ(f.Text(), "broken");
  EXPECT_EQ(fmt::format("{}", f), "broken");
}

TEST(Error, ResultCarriesValueOrError) {
  auto half = [](int v) -> Result<int> {
    if (v % 2) return Fail(Errorf("odd value {}", v));
    return v / 2;
  };
  auto a = half(8);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(*a, 4);
  auto b = half(7);
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error().Text(), "odd value 7");
}

TEST(Error, WrapPrefixesTextAndKeepsCauseThroughAnyDepth) {
  Error e = ErrSentinel;
  std::string want = "window minimized";
  for (int depth = 1; depth <= 50; ++depth) {
    // Every third layer goes through Wrapf so both functions are mixed in one chain. After depth 2
    // the text is "layer 2: layer 1: window minimized", newest prefix first.
    e = (depth % 3 == 0) ? Wrapf(e, "layer {}", depth) : Wrap(e, fmt::format("layer {}", depth));
    want = fmt::format("layer {}: ", depth) + want;
    ASSERT_EQ(e.Text(), want);
    ASSERT_TRUE(Is(e, ErrSentinel)) << "lost the cause at depth " << depth;
    ASSERT_FALSE(Is(e, ErrOther));
  }
  // Causes lists direct causes only: one for a wrap, even with 50 layers below it.
  ASSERT_EQ(e.Causes().size(), 1u);
}

TEST(Error, WrapTextKeepsCauseWithAnyText) {
  // The text is used as given, with no prefix or ": " added, so the cause is kept apart from the
  // wording.
  Error e = WrapText(ErrSentinel, "present failed (window minimized), retrying");
  EXPECT_EQ(e.Text(), "present failed (window minimized), retrying");
  EXPECT_TRUE(Is(e, ErrSentinel));
}

// Wrapping an empty error must not turn success into failure, so a caller may wrap a result
// without testing it first.
TEST(Error, WrappingSuccessIsSuccess) {
  EXPECT_FALSE(Wrap(Error{}, "open video"));
  EXPECT_FALSE(Wrapf(Error{}, "open {}", "video"));
  EXPECT_FALSE(WrapText(Error{}, "x"));
}

TEST(Error, SentinelsComparedByIdentityNotText) {
  Error lookalike = NewError("window minimized");
  EXPECT_EQ(lookalike.Text(), ErrSentinel.Text());
  EXPECT_FALSE(Is(lookalike, ErrSentinel));
  EXPECT_FALSE(Is(Wrap(lookalike, "present"), ErrSentinel));
  Error copy = ErrSentinel;
  EXPECT_TRUE(Is(copy, ErrSentinel));
  EXPECT_TRUE(copy.SameAs(ErrSentinel));
  EXPECT_FALSE(Is(Error{}, ErrSentinel));
  // An empty error matches nothing, whichever side it is on.
  EXPECT_FALSE(Is(ErrSentinel, Error{}));
}

TEST(Error, JoinSeparatesTextsWithLineBreaksAndKeepsEveryPart) {
  Error a = Wrap(ErrSentinel, "run");
  Error b = Wrap(ErrOther, "close");
  Error c = NewError("third");
  // The empty error is dropped rather than leaving a blank line, so three texts are joined by two
  // line breaks.
  Error j = Join(a, Error{}, b, c);
  EXPECT_EQ(j.Text(), "run: window minimized\nclose: swapchain out of date\nthird");
  EXPECT_TRUE(Is(j, ErrSentinel));
  EXPECT_TRUE(Is(j, ErrOther));
  EXPECT_TRUE(Is(j, c));
  EXPECT_TRUE(Is(j, a));
  EXPECT_TRUE(Is(j, b));

  // A join wrapped and joined again keeps every part.
  Error outer = Join(Wrap(j, "session"), NewError("later"));
  // Wrap prefixes the joined text as a whole, so "session: " appears on its first line only.
  EXPECT_EQ(outer.Text(), "session: run: window minimized\nclose: swapchain out of date\nthird\nlater");
  EXPECT_TRUE(Is(outer, ErrSentinel));
  EXPECT_TRUE(Is(outer, ErrOther));
  EXPECT_TRUE(Is(outer, c));
}

TEST(Error, JoinOfNothingIsSuccessAndOfOneKeepsText) {
  EXPECT_FALSE(Join(Error{}, Error{}));
  EXPECT_FALSE(Join(std::vector<Error>{}));
  Error one = Join(Error{}, ErrSentinel);
  EXPECT_EQ(one.Text(), "window minimized");
  EXPECT_TRUE(Is(one, ErrSentinel));
}

TEST(Error, TypedRecordTextUnwrapAndLookup) {
  Error cause = Wrap(ErrSentinel, "read grain");
  Error se = MakeError(SourceError{"open video", Kind::Unavailable, cause});
  EXPECT_EQ(se.Text(), "open video: read grain: window minimized");
  EXPECT_TRUE(Is(se, ErrSentinel)) << "a record must unwrap to its cause";
  EXPECT_TRUE(Is(se, cause));

  Error outer = Wrap(Wrap(se, "session"), "playback");
  const SourceError* found = As<SourceError>(outer);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->Op, "open video");
  EXPECT_EQ(found->kind, Kind::Unavailable);
  EXPECT_TRUE(found->Err.SameAs(cause));
  EXPECT_EQ(As<SinkError>(outer), nullptr);
  EXPECT_EQ(As<SourceError>(Error{}), nullptr);
  // The search runs from an error down to its causes, so the cause does not lead back to the
  // record that holds it.
  EXPECT_EQ(As<SourceError>(cause), nullptr);
}

TEST(Error, RecordWithoutCauseHasNoCauses) {
  Error e = MakeError(SinkError{7});
  EXPECT_EQ(e.Text(), "sink failed with 7");
  EXPECT_TRUE(e.Causes().empty());
  Error empty = MakeError(SourceError{"op", Kind::Invalid, Error{}});
  // The record does have Unwrap, but an empty cause counts as none rather than as one empty entry.
  EXPECT_TRUE(empty.Causes().empty());
  ASSERT_NE(As<SourceError>(empty), nullptr);
}

TEST(Error, AsSearchesDepthFirstInJoinOrder) {
  // Join(wrap(inner A), B): depth-first finds A (inside the first part) before B.
  Error a = MakeError(SourceError{"first", Kind::Temporary, NewError("x")});
  Error b = MakeError(SourceError{"second", Kind::Invalid, NewError("y")});
  // The record a lies three levels below the join and b directly below it, so a breadth-first
  // search would return "second" instead.
  Error j = Join(Wrap(Wrap(a, "deep"), "deeper"), b);
  ASSERT_NE(As<SourceError>(j), nullptr);
  EXPECT_EQ(As<SourceError>(j)->Op, "first");

  // A record nested inside another record's cause: the outer one is found first.
  Error nested = MakeError(SourceError{"outer", Kind::Temporary, a});
  EXPECT_EQ(As<SourceError>(nested)->Op, "outer");
  // Stepping to the first cause passes the outer record and makes the inner one reachable.
  EXPECT_EQ(As<SourceError>(nested.Causes().front())->Op, "first");

  // Different types in one chain are each found.
  Error mixed = Join(NewError("plain"), Wrap(MakeError(SinkError{3}), "sink"), b);
  ASSERT_NE(As<SinkError>(mixed), nullptr);
  EXPECT_EQ(As<SinkError>(mixed)->code, 3);
  // The plain error and the wrapped sink record come first in the join but hold no SourceError, so
  // the search moves on to b.
  EXPECT_EQ(As<SourceError>(mixed)->Op, "second");
}

TEST(Error, CopiesAreCheapAndShareIdentity) {
  Error e = Wrap(MakeError(SourceError{"op", Kind::Temporary, ErrSentinel}), "w");
  Error c = e;
  EXPECT_TRUE(c.SameAs(e));
  EXPECT_TRUE(Is(c, e));
  // Compares addresses, not contents: both lookups must point at the same record.
  EXPECT_EQ(As<SourceError>(c), As<SourceError>(e)) << "copies share one record";
}

}  // namespace
}  // namespace lumetta::base
