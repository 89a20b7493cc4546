/*
 * Checks how a video source opens an MXL flow and hands out its grains, using flows written into a
 * temporary domain. The table of failing opens spoils a flow, then expects the name of the failing
 * step, the error kind and no resource left held. The read tests write grains at chosen indices
 * and follow nextIndex(): a delivered frame moves it one past that frame, a too-early or cancelled
 * read leaves it, and a too-late one moves it to the present. VideoFlow runs on the real clock,
 * while SteppedVideoFlow gives the source a present that moves only when the test advances it, so
 * its stalls have exact lengths. The rules for catching up and for classifying errors are also
 * checked alone, without a flow.
 */
#include "source/video_source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mxl_fixture.hpp"
#include "source/mxl_library.hpp"
#include "source_checks.hpp"

namespace lumetta::source {
namespace {

using namespace std::chrono_literals;
using testing::expectSourceError;
using testing::Held;
using testing::heldIn;
using testing::kOtherUUID;
using testing::kVideoUUID;
using testing::Publisher;
using testing::TempDomain;
using testing::videoDefinition;
using testing::writeGrain;

constexpr std::uint32_t kWidth = 64;  // one 48-pixel group too many: two v210 groups, 256 bytes a line
constexpr std::uint32_t kHeight = 4;
// Bytes per line, so a whole grain is kStride * kHeight = 256 * 4 = 1024 bytes, the payload size
// the read tests expect.
constexpr std::uint32_t kStride = 256;

// The grain index that belongs to this moment at the given rate. At 25/1 an index lasts 40 ms, so
// it can tick between two calls; tests on the real clock therefore take it before and after a step
// and check a range.
std::uint64_t currentIndex(std::int64_t num, std::int64_t den) {
  return mxlapi::GetCurrentIndex(mxl::mxlRational{num, den});
}

// The members depend on their order: the publisher needs the domain's path and the writer comes
// from the publisher. Destruction runs the other way, so the publisher goes before the domain.
// Tests declare the flow before the source they open on it, which makes the source go first.
struct VideoFlow {
  TempDomain domain;
  Publisher pub{domain.path()};
  mxl::mxlFlowWriter w = pub.create(videoDefinition(kVideoUUID, kWidth, kHeight, 25, 1, "Cam A"));
};

// Each case gets a flow of its own, so one case's damage can't reach the next. The op tells which
// step must fail, and so also which steps must have passed before it.
TEST(VideoSourceOpenTest, EachFailingStepReportsItselfAndLeavesNothingOpen) {
  struct Case {
    std::string name;
    // Left empty when the flow itself is fine and only the uuid asked for is wrong; the loop then
    // skips the call.
    std::function<void(VideoFlow&)> lie;  // what the writer does wrong
    std::string uuid;
    std::string op;
    ErrorKind kind;
    // In the expected text, {domain} stands for the temporary path and is filled in by inDomain
    // before the comparison. The text is left empty where the wording after the op is not pinned
    // down.
    std::string text;  // empty: any text after the op
  };
  const std::vector<Case> cases = {
      {"flow not in the domain",
       {},
       kOtherUUID,
       "open video reader",
       ErrorKindUnavailable,
       "open video reader: mxl: flow not found: flow 0a5bd1d4-69a4-4f0f-b4a5-44e6d1b43a11 does not exist in "
       "{domain}; flows there: 5fbec3b1-1b0c-417d-9059-8b94a47197ed (\"Cam A\", video/v210)"},
      {"not a flow id",
       {},
       "not-a-uuid",
       "open video reader",
       ErrorKindUnavailable,
       "open video reader: mxl: invalid argument"},
      {"definition removed", [](VideoFlow& f) { testing::removeDefinition(f.domain, kVideoUUID); },
       kVideoUUID, "read video flow definition", ErrorKindUnavailable,
       "read video flow definition: mxl: flow not found"},
      {"definition not JSON",
       [](VideoFlow& f) { testing::replaceDefinition(f.domain, kVideoUUID, "<flow/>"); }, kVideoUUID,
       "parse video flow definition JSON", ErrorKindInvalid, ""},
      {"definition empty", [](VideoFlow& f) { testing::replaceDefinition(f.domain, kVideoUUID, ""); },
       kVideoUUID, "parse video flow definition JSON", ErrorKindInvalid, ""},
      {"definition an array",
       [](VideoFlow& f) { testing::replaceDefinition(f.domain, kVideoUUID, R"([{"frame_width": 64}])"); },
       kVideoUUID, "parse video flow definition JSON", ErrorKindInvalid,
       "parse video flow definition JSON: json: cannot unmarshal array into flow definition"},
      {"width of the wrong type",
       [](VideoFlow& f) {
         // The height is valid here, so the string given for the width is the only thing that can
         // be refused. The error must name the field and both types.
         testing::replaceDefinition(f.domain, kVideoUUID, R"({"frame_width": "64", "frame_height": 4})");
       },
       kVideoUUID, "parse video flow definition JSON", ErrorKindInvalid,
       R"(parse video flow definition JSON: json: cannot unmarshal string into field "frame_width" of type integer)"},
      {"definition without frame_width",
       [](VideoFlow& f) {
         // There is no media_type either, yet the expected error is about dimensions: a definition
         // that doesn't state its media type is not refused for that.
         testing::replaceDefinition(f.domain, kVideoUUID, R"({"label": "x", "frame_height": 4})");
       },
       kVideoUUID, "validate video flow", ErrorKindInvalid,
       "validate video flow: flow has no video dimensions"},
      {"zero frame_height",
       [](VideoFlow& f) {
         // A dimension that is present but zero gives the same error as a missing one.
         testing::replaceDefinition(f.domain, kVideoUUID, R"({"frame_width": 64, "frame_height": 0})");
       },
       kVideoUUID, "validate video flow", ErrorKindInvalid,
       "validate video flow: flow has no video dimensions"},
      {"rate without a current index",
       [](VideoFlow& f) {
         // The rate is patched in the flow record because the source takes it from there, not from
         // the definition. The type is spelled out since a bare 0 would be deduced as int, while
         // the rate's parts are 64-bit. Only the denominator changes, hence 25/0 in the text.
         testing::patchFlowField<std::int64_t>(f.domain, kVideoUUID, testing::kRateDenominatorOffset, 0);
       },
       kVideoUUID, "validate video flow", ErrorKindInvalid, "validate video flow: invalid grain rate: 25/0"},
      {"zero rate",
       [](VideoFlow& f) {
         // Both halves are cleared, so the error must print 0/0 rather than fall back to the rate
         // the flow was created with.
         testing::patchFlowField<std::int64_t>(f.domain, kVideoUUID, testing::kRateNumeratorOffset, 0);
         testing::patchFlowField<std::int64_t>(f.domain, kVideoUUID, testing::kRateDenominatorOffset, 0);
       },
       kVideoUUID, "validate video flow", ErrorKindInvalid, "validate video flow: invalid grain rate: 0/0"},
      {"a video format other than v210",
       [](VideoFlow& f) {
         // The dimensions are valid and the record still says video, so only the media type can
         // fail the check.
         testing::replaceDefinition(f.domain, kVideoUUID,
                                    R"({"media_type": "video/raw", "frame_width": 64, "frame_height": 4})");
       },
       kVideoUUID, "validate video flow", ErrorKindInvalid,
       R"(validate video flow: unsupported video format "video/raw" (only video/v210 is shown))"},
      {"a data flow opened as video",
       [](VideoFlow& f) {
         // The record and the definition are both changed, because the error reports both: the
         // format number from the record and the media type from the JSON.
         testing::patchFlowField<std::uint32_t>(f.domain, kVideoUUID, testing::kFormatOffset,
                                                mxl::MXL_DATA_FORMAT_DATA);
         // This definition has no dimensions, yet the expected error is about the format. The
         // format check must therefore come before the dimension check, or the message would
         // mislead.
         testing::replaceDefinition(f.domain, kVideoUUID, R"({"media_type": "video/smpte291"})");
       },
       kVideoUUID, "validate video flow", ErrorKindInvalid,
       R"(validate video flow: flow is not video (format 3, media type "video/smpte291"))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VideoFlow flow;
    if (c.lie) c.lie(flow);
    // Counted after the damage is done, so that a difference at the end can only come from
    // OpenVideo and not from the helpers that alter the flow.
    const Held before = heldIn(flow.domain);
    auto s = OpenVideo(flow.domain.path(), c.uuid);
    ASSERT_FALSE(s.has_value());
    expectSourceError(s.error(), c.op, c.kind);
    if (c.text.empty()) {
      // The op and its separator must lead the text, and the size check then requires at least one
      // character after them: an error that only names the step would not pass.
      EXPECT_TRUE(s.error().Text().starts_with(c.op + ": ")) << s.error().Text();
      EXPECT_GT(s.error().Text().size(), c.op.size() + 2);
    } else {
      EXPECT_EQ(s.error().Text(), testing::inDomain(c.text, flow.domain.path()));
    }
    // A step that fails late, such as validation, has the instance and the reader already open;
    // they must be given back on that path too.
    EXPECT_EQ(heldIn(flow.domain), before);
  }
}

// The earliest step that can fail, before any reader exists. It stands outside the table because
// each case there starts from a domain that does exist.
TEST(VideoSourceOpenTest, AMissingDomainHasNoInstance) {
  auto s = OpenVideo("/nonexistent/lumetta-domain", kVideoUUID);
  ASSERT_FALSE(s.has_value());
  expectSourceError(s.error(), "new MXL instance", ErrorKindUnavailable);
  EXPECT_EQ(s.error().Text(),
            "new MXL instance: mxl: mxlCreateInstance returned NULL: domain /nonexistent/lumetta-domain does "
            "not exist");
}

// The check above is only worth something if an open source shows up in it.
TEST(VideoSourceOpenTest, AnOpenSourceHoldsTheFlowUntilClosed) {
  VideoFlow flow;
  const Held before = heldIn(flow.domain);
  auto s = OpenVideo(flow.domain.path(), kVideoUUID);
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  // Only an increase is required, not a number, so the test doesn't depend on how many files the
  // library maps for a flow.
  EXPECT_GT(heldIn(flow.domain).mappings, before.mappings);
  EXPECT_FALSE((*s)->Close());
  EXPECT_EQ(heldIn(flow.domain), before);
  EXPECT_FALSE((*s)->Close());  // a second close has nothing to release
}

// A FIFO where the flow record should be: refused at once (never waited on), and the status says
// what was found, not only the library's "unknown error".
TEST(VideoSourceOpenTest, AFifoInTheFlowIsNamedInTheError) {
  // Unlinking removes just the name: the writer keeps what it has already opened, and the FIFO
  // takes over the path that the reader will look up.
  VideoFlow flow;
  const std::string data = flow.domain.flowDir(kVideoUUID) + "/data";
  ASSERT_EQ(::unlink(data.c_str()), 0);
  ASSERT_EQ(::mkfifo(data.c_str(), 0666), 0);
  auto s = OpenVideo(flow.domain.path(), kVideoUUID);
  ASSERT_FALSE(s.has_value());
  expectSourceError(s.error(), "open video reader", ErrorKindUnavailable);
  EXPECT_EQ(s.error().Text(),
            "open video reader: mxl: unknown error: " + data + " is a FIFO, not a regular file; refused");
  EXPECT_EQ(mxlapi::StatusOf(s.error()), 1);  // still the library's status underneath
}

// The first text has unknown and nested fields, which must be ignored. In the second the names
// differ in case and must still match, and its rate has only a numerator of 50; the frame must
// report 25/1 all the same.
TEST(VideoSourceOpenTest, LenientDefinitionsOpen) {
  for (
      const char* text : {
          R"({"label": "Cam B", "frame_width": 64, "frame_height": 4, "extra": {"deep": [1, 2]}, "tags": {}})",
          R"({"LABEL": "Cam B", "Frame_Width": 64, "FRAME_HEIGHT": 4, "Grain_Rate": {"Numerator": 50}})",
      }) {
    SCOPED_TRACE(text);
    VideoFlow flow;
    testing::replaceDefinition(flow.domain, kVideoUUID, text);
    auto s = OpenVideo(flow.domain.path(), kVideoUUID);
    ASSERT_TRUE(s.has_value()) << s.error().Text();
    // The grain goes exactly where the source will look next, so a time-out of 0 is enough and the
    // read never has to wait.
    writeGrain(flow.w, (*s)->nextIndex(), 9);
    auto f = (*s)->ReadOnceCtx(base::Token(), 0ns);
    ASSERT_TRUE(f.has_value()) << f.error().Text();
    EXPECT_EQ(f->Label, "Cam B");
    EXPECT_EQ(f->Width, kWidth);
    EXPECT_EQ(f->Height, kHeight);
    // The rate comes from the flow info, not the definition.
    EXPECT_EQ(f->FrameRateNumerator, 25);
    EXPECT_EQ(f->FrameRateDenominator, 1);
  }
}

TEST(VideoSourceOpenTest, ReadingStartsAtThePresentNotAtTheNewestGrain) {
  VideoFlow flow;
  const std::uint64_t now = currentIndex(25, 1);
  // 100 grains at 25/s are four seconds ahead. A source that started at the newest grain would
  // begin at now + 100 and fail the upper bound below.
  writeGrain(flow.w, now + 100, 1);  // a writer running ahead
  auto s = OpenVideo(flow.domain.path(), kVideoUUID);
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  // The clock may tick while the source opens, so the start index is held between the index taken
  // before and the one taken now.
  EXPECT_GE((*s)->nextIndex(), now);
  EXPECT_LE((*s)->nextIndex(), currentIndex(25, 1));
}

TEST(VideoSourceReadTest, ConsecutiveReadsRiseByOneWithThePayloadInPlace) {
  VideoFlow flow;
  auto s = OpenVideo(flow.domain.path(), kVideoUUID);
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  const std::uint64_t first = (*s)->nextIndex();
  for (std::uint64_t k = 0; k < 12; ++k) {  // more than the ring holds
    // The newest grain is always the very one the source wants next, so catching up has nothing to
    // skip even if the test runs slowly. Each grain is filled with its own value, k + 1, so a
    // payload from another slot of the ring would show.
    writeGrain(flow.w, first + k, static_cast<std::uint8_t>(k + 1), k == 3);
    auto f = (*s)->ReadOnceCtx(base::Token(), 0ns);
    ASSERT_TRUE(f.has_value()) << k << ": " << f.error().Text();
    EXPECT_EQ(f->Index, first + k);
    EXPECT_EQ(f->Width, kWidth);
    EXPECT_EQ(f->Height, kHeight);
    EXPECT_EQ(f->Stride, kStride);
    EXPECT_EQ(f->Size, kStride * kHeight);
    EXPECT_EQ(f->Invalid, k == 3);  // an invalid grain is still a frame
    EXPECT_EQ(f->Label, "Cam A");
    EXPECT_EQ(f->FrameRateNumerator, 25);
    EXPECT_EQ(f->FrameRateDenominator, 1);
    ASSERT_EQ(f->Payload.size(), f->Size);
    // ASSERT rather than EXPECT: a wrong payload stops at its first byte instead of reporting up
    // to 1024 failures.
    for (std::uint8_t b : f->Payload) ASSERT_EQ(b, k + 1);
    EXPECT_EQ((*s)->nextIndex(), first + k + 1);
  }
}

// Nothing has been written, so the read waits out its 1 ms and fails. The index must stay, or the
// grain would be lost when it does arrive.
TEST(VideoSourceReadTest, TooEarlyKeepsTheIndex) {
  VideoFlow flow;
  auto s = OpenVideo(flow.domain.path(), kVideoUUID);
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  const std::uint64_t idx = (*s)->nextIndex();
  auto f = (*s)->ReadOnceCtx(base::Token(), 1ms);
  ASSERT_FALSE(f.has_value());
  expectSourceError(f.error(), "read video", ErrorKindTemporary);
  EXPECT_TRUE(mxlapi::IsStatus(f.error(), mxlapi::TooEarly));
  EXPECT_EQ(f.error().Text(), "read video: mxl: out of range (too early)");
  EXPECT_EQ((*s)->nextIndex(), idx);
  // The same grain is asked for again.
  writeGrain(flow.w, idx, 5);
  auto again = (*s)->ReadOnceCtx(base::Token(), -1s);  // a negative time-out counts as 0
  ASSERT_TRUE(again.has_value()) << again.error().Text();
  EXPECT_EQ(again->Index, idx);
}

TEST(VideoSourceReadTest, TooLateReanchorsToThePresent) {
  VideoFlow flow;
  auto s = OpenVideo(flow.domain.path(), kVideoUUID);
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  const std::uint64_t idx = (*s)->nextIndex();
  // The writer runs about 40 seconds ahead and its ring no longer holds idx. Catching up can't
  // help, because it stops at the present, which is still close to idx. So the source asks for idx
  // and is told that it is too late.
  for (std::uint64_t k = 0; k < 10; ++k) writeGrain(flow.w, idx + 1000 + k, 1);
  const std::uint64_t before = currentIndex(25, 1);
  auto f = (*s)->ReadOnceCtx(base::Token(), 0ns);
  const std::uint64_t after = currentIndex(25, 1);
  ASSERT_FALSE(f.has_value());
  expectSourceError(f.error(), "read video", ErrorKindTemporary);
  EXPECT_TRUE(mxlapi::IsStatus(f.error(), mxlapi::TooLate)) << f.error().Text();
  EXPECT_GE((*s)->nextIndex(), before);
  EXPECT_LE((*s)->nextIndex(), after);
}

// The expected results follow one rule: take the lower of head and present, and go there only if
// it is more than two grains past idx. With idx 100, head 130 and present 110 the lower is 110,
// ten ahead, so the answer is 110; with present 102 it is two ahead, so 100 stays.
TEST(VideoSourceReadTest, CatchUpGoesToTheNewestGrainButNotPastThePresentNorBack) {
  struct Case {
    const char* name;
    // idx is the grain the reader wants next, head the newest one the writer claims, present the
    // index of the clock, and want the index to read.
    std::uint64_t idx, head, present, want;
  };
  // The largest value stands for "no index" on either side. As a head it is bounded by the
  // present, which gives 104; as a present it sets no bound, so the head of 120 decides.
  const std::uint64_t kUndefined = std::numeric_limits<std::uint64_t>::max();
  const std::vector<Case> cases = {
      {"waiting for the next grain", 100, 99, 100, 100},
      {"the next grain is there", 100, 100, 100, 100},
      {"one grain behind reads in order", 100, 101, 101, 100},
      {"two grains behind reads in order", 100, 102, 102, 100},
      {"three grains behind jumps", 100, 103, 103, 103},
      {"a stall of many grains", 100, 160, 160, 160},
      {"a writer ahead of the present is not followed past it", 100, 130, 110, 110},
      {"a writer ahead, the reader at the present", 100, 130, 100, 100},
      {"a writer ahead, the reader just behind the present", 100, 130, 102, 100},
      {"a writer that restarted lower is waited for", 100, 7, 100, 100},
      {"a fresh flow", 100, 0, 100, 100},
      {"a lying head", 100, kUndefined, 104, 104},
      {"no present (unusable clock)", 100, 120, kUndefined, 120},
  };
  for (const auto& c : cases) EXPECT_EQ(catchUpIndex(c.idx, c.head, c.present), c.want) << c.name;
}

// A 50/s flow (10 grains at the default history) read against a present the test moves.
struct SteppedVideoFlow {
  TempDomain domain;
  Publisher pub{domain.path()};
  mxl::mxlFlowWriter w = pub.create(videoDefinition(kVideoUUID, kWidth, kHeight, 50, 1, "Cam B"));
  // Starts at the real index and afterwards moves only through advance(), so a slow machine can't
  // change what a test sees.
  std::uint64_t present = currentIndex(50, 1);
  // Declared last and so destroyed first, while the flow it reads and the present its clock looks
  // at still exist.
  std::unique_ptr<VideoSource> source;

  // A failed ASSERT only leaves this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
  // stop before they use a null source.
  void open() {
    // The lambda holds this pointer for as long as the source lives, so the object must stay where
    // it is after open(). The rate passed in is ignored.
    auto s = OpenVideo(domain.path(), kVideoUUID, [this](const mxl::mxlRational&) { return present; });
    ASSERT_TRUE(s.has_value()) << s.error().Text();
    source = std::move(*s);
  }
  // The writer publishes the next `grains` grains, one per tick of the present, while the reader waits.
  void advance(std::uint64_t grains) {
    for (std::uint64_t k = 0; k < grains; ++k) {
      // Raised before the write, so that head and present are equal after each grain and neither
      // holds the reader back from the other. The payload is the low byte of the index, which lets
      // a test tell whose payload it was given.
      ++present;
      writeGrain(w, present, static_cast<std::uint8_t>(present));
    }
  }
};

// For a stall of 4 with the first read at P, the source wants P + 1 and the head is P + 4. That is
// three ahead, so it jumps to P + 4 and loses P + 1 to P + 3: three grains, always one fewer than
// the stall.
TEST(VideoSourceReadTest, AfterAStallTheNewestGrainIsReadAndTheSkippedOnesAreOneGap) {
  struct Case {
    std::uint64_t stall;  // grains written while the reader did not read
    std::uint64_t dropped;
  };
  // The ring holds 10 grains: stalls that leave the reader beyond its slack, shorter and longer than
  // the ring, and the one that used to end just past it (thrown to the present: 11 lost at once).
  const std::vector<Case> cases = {{4, 3}, {9, 8}, {10, 9}, {11, 10}, {12, 11}, {40, 39}};
  for (const auto& c : cases) {
    SCOPED_TRACE("stall of " + std::to_string(c.stall) + " grains");
    SteppedVideoFlow flow;
    ASSERT_NO_FATAL_FAILURE(flow.open());
    writeGrain(flow.w, flow.present, 1);
    auto first = flow.source->ReadOnceCtx(base::Token(), 0ns);
    ASSERT_TRUE(first.has_value()) << first.error().Text();
    ASSERT_EQ(first->Index, flow.present);

    flow.advance(c.stall);
    auto after = flow.source->ReadOnceCtx(base::Token(), 0ns);
    ASSERT_TRUE(after.has_value()) << after.error().Text();
    EXPECT_EQ(after->Index, flow.present) << "the newest grain, not a stale one";
    EXPECT_EQ(after->Index - first->Index - 1, c.dropped);
    ASSERT_EQ(after->Payload.size(), after->Size);
    EXPECT_EQ(after->Payload[0], static_cast<std::uint8_t>(flow.present)) << "its own payload";

    // Caught up: the next grain follows without another gap.
    flow.advance(1);
    auto next = flow.source->ReadOnceCtx(base::Token(), 0ns);
    ASSERT_TRUE(next.has_value()) << next.error().Text();
    EXPECT_EQ(next->Index, after->Index + 1);
  }
}

TEST(VideoSourceReadTest, AReaderALittleBehindReadsInOrderAndLosesNothing) {
  // A frame loop late for a turn or two: the reader trails by one or two grains, reads them in
  // order and catches up when the loop is quick again.
  for (std::uint64_t stall = 1; stall <= kCatchUpSlackGrains + 1; ++stall) {
    SCOPED_TRACE("stall of " + std::to_string(stall) + " grains");
    SteppedVideoFlow flow;
    ASSERT_NO_FATAL_FAILURE(flow.open());
    writeGrain(flow.w, flow.present, 1);
    auto first = flow.source->ReadOnceCtx(base::Token(), 0ns);
    ASSERT_TRUE(first.has_value()) << first.error().Text();
    flow.advance(stall);
    for (std::uint64_t k = 1; k <= stall; ++k) {
      auto f = flow.source->ReadOnceCtx(base::Token(), 0ns);
      ASSERT_TRUE(f.has_value()) << k << ": " << f.error().Text();
      EXPECT_EQ(f->Index, first->Index + k);
      EXPECT_EQ(f->Payload[0], static_cast<std::uint8_t>(f->Index)) << "its own payload";
    }
  }
}

TEST(VideoSourceReadTest, AReaderSlowerThanTheWriterNeverTrailsBeyondItsSlack) {
  // The writer publishes two grains for each one the reader takes: the reader falls behind one grain
  // a read until it trails by more than its slack, then jumps to the newest grain; never a run of
  // stale grains ended by a jump of the ring's length, and every grain not shown counted once.
  SteppedVideoFlow flow;
  ASSERT_NO_FATAL_FAILURE(flow.open());
  writeGrain(flow.w, flow.present, 1);
  auto prev = flow.source->ReadOnceCtx(base::Token(), 0ns);
  ASSERT_TRUE(prev.has_value()) << prev.error().Text();
  std::uint64_t dropped = 0;
  int jumps = 0;
  const std::uint64_t start = prev->Index;
  for (int k = 0; k < 30; ++k) {
    // The reads go in rounds of three. From P the present becomes P + 2 and P + 1 is read; then P
    // + 4 and P + 2 is read; then P + 6 while P + 3 is wanted, three ahead, so the read jumps to P
    // + 6 and drops three grains.
    flow.advance(2);
    auto f = flow.source->ReadOnceCtx(base::Token(), 0ns);
    ASSERT_TRUE(f.has_value()) << k << ": " << f.error().Text();
    // The subtraction is unsigned, so a frame from beyond the present would wrap to a huge number
    // and fail here as well.
    EXPECT_LE(flow.present - f->Index, kCatchUpSlackGrains) << k;
    // Zero for reads in order. A repeated index would wrap instead of giving -1, and would then be
    // caught by the check on jumps.
    const std::uint64_t gap = f->Index - prev->Index - 1;
    if (gap > 0) {
      EXPECT_EQ(f->Index, flow.present) << k << ": a jump goes to the newest grain";
      ++jumps;
    }
    dropped += gap;
    prev = std::move(f);
  }
  // A loose lower bound: rounds of three make ten jumps in 30 reads.
  EXPECT_GE(jumps, 5);
  EXPECT_EQ(dropped, prev->Index - start - 30) << "every grain not shown counted once";
}

// Grain and sample reads alike: only a too-late answer jumps ahead.
TEST(SourceReadTest, ReadFailuresAreClassified) {
  struct Case {
    base::Error err;
    ErrorKind kind;
    bool jump;
  };
  const std::vector<Case> cases = {
      // Our library never answers with a time-out: it is no special case.
      {mxlapi::StatusError(mxl::MXL_ERR_TIMEOUT), ErrorKindUnavailable, false},
      {mxlapi::StatusError(mxlapi::TooEarly), ErrorKindTemporary, false},
      {mxlapi::StatusError(mxlapi::TooLate), ErrorKindTemporary, true},
      {mxlapi::StatusError(mxlapi::FlowInvalid), ErrorKindUnavailable, false},
      {mxlapi::StatusError(mxl::MXL_ERR_UNKNOWN), ErrorKindUnavailable, false},
      {mxlapi::StatusError(mxl::MXL_ERR_INVALID_FLOW_READER), ErrorKindUnavailable, false},
      {mxlapi::StatusError(mxlapi::InvalidArg), ErrorKindUnavailable, false},
      {base::NewError("plain"), ErrorKindUnavailable, false},
  };
  for (const auto& c : cases) {
    // Only too early and too late are worth trying again. Any other error counts as unavailable,
    // even one that carries no library status, like the plain one.
    const readOutcome o = classifyRead(c.err);
    EXPECT_EQ(o.kind, c.kind) << c.err.Text();
    EXPECT_EQ(o.jump, c.jump) << c.err.Text();
  }
}

TEST(VideoSourceReadTest, ARemovedFlowIsUnavailable) {
  VideoFlow flow;
  auto s = OpenVideo(flow.domain.path(), kVideoUUID);
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  const std::uint64_t idx = (*s)->nextIndex();
  // The source still has the flow open, so the failure has to come from the read itself and not
  // from a lookup by name.
  flow.pub.release(flow.w);  // the writer goes away and takes the flow with it
  auto f = (*s)->ReadOnceCtx(base::Token(), 0ns);
  ASSERT_FALSE(f.has_value());
  expectSourceError(f.error(), "read video", ErrorKindUnavailable);
  EXPECT_TRUE(mxlapi::IsStatus(f.error(), mxlapi::FlowInvalid)) << f.error().Text();
  EXPECT_EQ((*s)->nextIndex(), idx);
}

TEST(VideoSourceReadTest, AGrainFileShrunkUnderTheReaderIsUnavailable) {
  VideoFlow flow;
  auto s = OpenVideo(flow.domain.path(), kVideoUUID);
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  // The grain is published before its file is cut, so the read finds it ready and goes on to the
  // bytes that are gone. Touching a mapped page past the end of a file raises SIGBUS, which must
  // come back as an ordinary error and not end the process.
  writeGrain(flow.w, (*s)->nextIndex(), 7);
  for (const auto& grain : std::filesystem::directory_iterator(flow.domain.flowDir(kVideoUUID) + "/grains"))
    ASSERT_EQ(truncate(grain.path().c_str(), 0), 0) << grain.path();
  auto f = (*s)->ReadOnceCtx(base::Token(), 0ns);
  ASSERT_FALSE(f.has_value());
  expectSourceError(f.error(), "read video", ErrorKindUnavailable);
  EXPECT_TRUE(base::Is(f.error(), base::ErrMappedFileTruncated)) << f.error().Text();
  EXPECT_EQ(f.error().Text(), "read video: flow file truncated");
}

TEST(VideoSourceReadTest, ACancelledTokenReadsNothing) {
  VideoFlow flow;
  auto s = OpenVideo(flow.domain.path(), kVideoUUID);
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  const std::uint64_t idx = (*s)->nextIndex();
  // The grain is ready before the read, so only the token can stop it. The later read with a fresh
  // token must still get this grain.
  writeGrain(flow.w, idx, 3);
  auto [tok, cancel] = base::WithCancel(base::Token());
  cancel();
  auto f = (*s)->ReadOnceCtx(tok, 0ns);
  ASSERT_FALSE(f.has_value());
  // The cancellation comes back as it is, not wrapped as a "read video" failure, so a caller can
  // tell a stop from a fault.
  EXPECT_TRUE(f.error().SameAs(base::ErrCanceled));
  EXPECT_EQ((*s)->nextIndex(), idx);
  auto next = (*s)->ReadOnceCtx(base::Token(), 0ns);
  ASSERT_TRUE(next.has_value()) << next.error().Text();
  EXPECT_EQ(next->Index, idx);
}

// True once the thread is blocked in a futex wait (the library waiting for a grain).
bool inFutexWait(pid_t tid) {
  // For a blocked thread this file starts with the number of its system call. For a running one it
  // holds the word "running", which doesn't parse as a number, so the stream fails and the answer
  // is false.
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long nr = -1;
  in >> nr;
  return in && nr == SYS_futex;
}

TEST(VideoSourceReadTest, AGrainArrivingAfterCancellationIsDropped) {
  VideoFlow flow;
  auto s = OpenVideo(flow.domain.path(), kVideoUUID);
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  const std::uint64_t idx = (*s)->nextIndex();
  auto [tok, cancel] = base::WithCancel(base::Token());
  // The read runs on the test's own thread, so its id is taken here, before the writer thread
  // starts to watch it.
  const pid_t reader = static_cast<pid_t>(syscall(SYS_gettid));
  std::thread writer([&, c = cancel] {
    // Cancel while the read is waiting inside the library, then publish the grain it waits for.
    while (!inFutexWait(reader)) std::this_thread::yield();
    // The order matters: with the token cancelled first, the grain that ends the wait finds the
    // read already cancelled. The other way round the read could return the frame before the
    // cancellation.
    c();
    writeGrain(flow.w, idx, 4);
  });
  // The long time-out makes sure that the grain ends the wait, not the clock.
  auto f = (*s)->ReadOnceCtx(tok, 30s);
  // Joined before any ASSERT, since those return from the test, and destroying a thread that is
  // still joinable ends the program.
  writer.join();
  ASSERT_FALSE(f.has_value());
  EXPECT_TRUE(f.error().SameAs(base::ErrCanceled)) << f.error().Text();
  EXPECT_EQ((*s)->nextIndex(), idx);
  auto next = (*s)->ReadOnceCtx(base::Token(), 0ns);
  ASSERT_TRUE(next.has_value()) << next.error().Text();
  EXPECT_EQ(next->Index, idx);
}

TEST(VideoSourceReadTest, LyingGeometryPassesThroughAsData) {
  struct Case {
    std::string name;
    std::string definition;
    std::uint32_t stridePatch;  // 0: leave the flow info alone
    std::uint32_t width, height, stride;
  };
  // Widths that don't fit must become this maximum and not wrap: a plain cast would turn -5 into
  // 4294967291 and 4294967297 into 1, which would look like a real width.
  const std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  const std::vector<Case> cases = {
      {"dimensions larger than the grains", R"({"frame_width": 7680, "frame_height": 4320})", 0, 7680, 4320,
       kStride},
      {"negative width", R"({"frame_width": -5, "frame_height": 4})", 0, kMax, 4, kStride},
      {"width beyond 32 bits", R"({"frame_width": 4294967297, "frame_height": 4})", 0, kMax, 4, kStride},
      {"stride not covering the width", R"({"frame_width": 64, "frame_height": 4})", 16, 64, 4, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VideoFlow flow;
    testing::replaceDefinition(flow.domain, kVideoUUID, c.definition);
    // The stride is read from the flow record, so it is patched there and before opening. At 16
    // bytes it is far below the 256 that 64 pixels need, and it must still be reported unchanged.
    if (c.stridePatch)
      testing::patchFlowField(flow.domain, kVideoUUID, testing::kSliceSize0Offset, c.stridePatch);
    auto s = OpenVideo(flow.domain.path(), kVideoUUID);
    ASSERT_TRUE(s.has_value()) << s.error().Text();
    writeGrain(flow.w, (*s)->nextIndex(), 0x5a);
    auto f = (*s)->ReadOnceCtx(base::Token(), 0ns);
    ASSERT_TRUE(f.has_value()) << f.error().Text();
    EXPECT_EQ(f->Width, c.width);
    EXPECT_EQ(f->Height, c.height);
    EXPECT_EQ(f->Stride, c.stride);
    // The payload is the grain the flow really has, whatever the definition claims.
    EXPECT_EQ(f->Size, kStride * kHeight);
    ASSERT_EQ(f->Payload.size(), f->Size);
    for (std::uint8_t b : f->Payload) ASSERT_EQ(b, 0x5a);
  }
}

}  // namespace
}  // namespace lumetta::source
