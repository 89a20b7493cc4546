/*
 * Runs the ancillary data reader against real MXL flows in a temporary domain: a writer commits
 * grains, OpenData attaches to the flow, and ReadOnceCtx reads with a zero wait, so the test
 * decides exactly what the ring holds at that moment. The reading tests inject the present index
 * as a function, which keeps grain numbers near kPresent instead of following the clock. A
 * replaced copy function lets a writer act in the middle of a copy, and edits to the flow's files
 * imitate a writer that declares odd values. Where a read fails, nextIndex() shows which grain the
 * reader will ask for next.
 */
#include "source/data_source.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/mapped_read.hpp"
#include "mxl/grain_ring.hpp"
#include "mxl_fixture.hpp"
#include "source_checks.hpp"

namespace lumetta::source {
namespace {

using namespace std::chrono_literals;
using testing::expectSourceError;
using testing::kOtherUUID;
using testing::kVideoUUID;
using testing::Publisher;
using testing::TempDomain;
using testing::videoDefinition;
using testing::writeGrain;

constexpr const char* kDataUUID = "db3bd465-2772-484f-8fac-830b0471258b";
// The grain index the tests treat as now, fixed so that expected indices can be written as
// kPresent plus an offset.
constexpr std::uint64_t kPresent = 5000;

// Doubled braces are fmt's escape for literal ones; the two bare pairs take the UUID and the media
// type.
std::string dataDefinition(const std::string& mediaType = "video/smpte291") {
  return fmt::format(R"({{"id":"{}","label":"Cam A data","format":"urn:x-nmos:format:data",
"media_type":"{}","tags":{{"urn:x-nmos:tag:grouphint/v1.0":["Cam A:Ancillary Data"]}},
"grain_rate":{{"numerator":25,"denominator":1}}}})",
                     kDataUUID, mediaType);
}

// Replaces the clock: the rate is ignored and `at` is captured by value, so the function stays
// usable after this call returns.
presentIndexFunc fixedPresent(std::uint64_t at = kPresent) {
  return [at](const mxl::mxlRational&) { return at; };
}

// Commits grain `index` with its first bytes set, validSlices of its 4096 slices and the flags.
void writeData(mxl::mxlFlowWriter w, std::uint64_t index, std::vector<std::uint8_t> bytes,
               std::uint16_t validSlices = 4096, std::uint32_t flags = 0) {
  mxl::mxlGrainInfo info{};
  std::uint8_t* payload = nullptr;
  // Opening fills info, including the grainSize used below. A failed ASSERT leaves just this
  // helper, and the calling test runs on with the failure recorded.
  ASSERT_EQ(mxl::mxlFlowWriterOpenGrain(w, index, &info, &payload), mxl::MXL_STATUS_OK);
  // The slot may still hold an older grain, so it is cleared before the first bytes are set. An
  // empty `bytes` thus commits a payload of zeros; a longer one must fit in grainSize.
  std::memset(payload, 0, info.grainSize);
  std::memcpy(payload, bytes.data(), bytes.size());
  info.flags = flags;
  info.validSlices = validSlices;
  ASSERT_EQ(mxl::mxlFlowWriterCommitGrain(w, &info), mxl::MXL_STATUS_OK);
}

// Members are built top to bottom and destroyed in reverse, so the domain exists before pub opens
// it and is removed after pub is gone. w belongs to pub's instance and ends with it.
struct DataFlow {
  TempDomain domain;
  Publisher pub{domain.path()};
  mxl::mxlFlowWriter w = pub.create(dataDefinition());
};

TEST(DataSourceTest, OpenRefusesWhatIsNotAncillaryData) {
  TempDomain domain;
  Publisher pub(domain.path());
  pub.create(videoDefinition(kVideoUUID, 64, 4, 25, 1, "Cam A"));
  // This flow exists and opens, so the refusal comes from validation and is Invalid. The unknown
  // UUID below already fails at opening and is Unavailable.
  auto video = OpenData(domain.path(), kVideoUUID, fixedPresent());
  ASSERT_FALSE(video.has_value());
  expectSourceError(video.error(), "validate data flow", ErrorKindInvalid);
  EXPECT_EQ(video.error().Text(),
            "validate data flow: flow is not ancillary data (format 1, media type \"video/v210\")");
  auto missing = OpenData(domain.path(), kOtherUUID, fixedPresent());
  ASSERT_FALSE(missing.has_value());
  expectSourceError(missing.error(), "open data reader", ErrorKindUnavailable);
}

TEST(DataSourceTest, AnUnusableRateIsRefusedAsADataFlow) {
  DataFlow flow;
  // The flow record is patched while the definition keeps 25/1, so the 25/0 in the message shows
  // that the rate comes from the record.
  testing::patchFlowField<std::int64_t>(flow.domain, kDataUUID, testing::kRateDenominatorOffset, 0);
  auto s = OpenData(flow.domain.path(), kDataUUID);  // the MXL clock: it has no grain at such a rate
  ASSERT_FALSE(s.has_value());
  expectSourceError(s.error(), "validate data flow", ErrorKindInvalid);
  EXPECT_EQ(s.error().Text(), "validate data flow: invalid grain rate: 25/0");
}

TEST(DataSourceTest, ReadsCopyWholeGrainsInOrder) {
  DataFlow flow;
  auto s = OpenData(flow.domain.path(), kDataUUID, fixedPresent());
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  EXPECT_EQ((*s)->nextIndex(), kPresent);
  // Writing and reading alternate, so the zero wait is enough. The ring wraps on the way: k = 5
  // reuses the slot of k = 0.
  for (std::uint64_t k = 0; k < 8; ++k) {  // more than the ring of 5 holds
    // The grain at k = 2 is flagged invalid, yet it must be delivered in its turn with its
    // payload, marked by Invalid.
    writeData(flow.w, kPresent + k, {0x00, 0x00, static_cast<std::uint8_t>(k)}, 4096,
              k == 2 ? mxl::MXL_GRAIN_FLAG_INVALID : 0);
    auto f = (*s)->ReadOnceCtx(base::Token(), 0ns);
    ASSERT_TRUE(f.has_value()) << k << ": " << f.error().Text();
    EXPECT_EQ(f->Index, kPresent + k);
    EXPECT_EQ(f->Invalid, k == 2);
    EXPECT_EQ(f->Label, "Cam A data");
    EXPECT_EQ(f->RateNumerator, 25);
    ASSERT_EQ(f->Payload.size(), 4096u);
    EXPECT_EQ(f->Payload[2], k);
  }
}

TEST(DataSourceTest, WhatWasReadIsACopy) {
  DataFlow flow;
  auto s = OpenData(flow.domain.path(), kDataUUID, fixedPresent());
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  writeData(flow.w, kPresent, {0x00, 0x00, 0x01});
  auto f = (*s)->ReadOnceCtx(base::Token(), 0ns);
  ASSERT_TRUE(f.has_value()) << f.error().Text();
  writeData(flow.w, kPresent + 5, {0xFF, 0xFF, 0xFF});  // the same slot, reused
  // Were Payload a view into the mapped ring, both bytes would now read 0xFF.
  EXPECT_EQ(f->Payload[0], 0x00);
  EXPECT_EQ(f->Payload[2], 0x01);
}

TEST(DataSourceTest, AGrainNotWholeIsNotRead) {
  DataFlow flow;
  auto s = OpenData(flow.domain.path(), kDataUUID, fixedPresent());
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  writeData(flow.w, kPresent, {0x00, 0x0C, 0x01}, 70);  // only the bytes used marked valid
  auto f = (*s)->ReadOnceCtx(base::Token(), 0ns);
  ASSERT_FALSE(f.has_value());
  // 70 of 4096 slices is not a complete grain. The error is temporary and nextIndex stays put, so
  // the grain can still be read once it is whole.
  expectSourceError(f.error(), "read data", ErrorKindTemporary);
  EXPECT_EQ((*s)->nextIndex(), kPresent);
}

TEST(DataSourceTest, TooLateReanchorsToThePresent) {
  DataFlow flow;
  // Captured by reference, so the test can move the clock after opening: the source starts at 5000
  // and finds 5104 when it re-anchors.
  std::uint64_t present = kPresent;
  auto s = OpenData(flow.domain.path(), kDataUUID, [&present](const mxl::mxlRational&) { return present; });
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  // Grains 5100 to 5104 fill all five slots, so grain 5000 can no longer be in the ring.
  for (std::uint64_t k = 0; k < 5; ++k) writeData(flow.w, kPresent + 100 + k, {});
  present = kPresent + 104;
  // The head is far ahead: the read moves up to the newest grain and reads it.
  auto f = (*s)->ReadOnceCtx(base::Token(), 0ns);
  ASSERT_TRUE(f.has_value()) << f.error().Text();
  EXPECT_EQ(f->Index, kPresent + 104);
}

// A writer lapping the ring while the payload is copied out: half is copied, the writer acts, the
// rest is copied. Grain kPresent's slot (ring of 5) is reused by grain kPresent + 5.
TEST(DataSourceTest, AGrainOverwrittenWhileCopiedIsNotDelivered) {
  // What the writer does halfway through the copy, and whether that destroys the grain being
  // copied.
  struct lapCase {
    const char* name;
    bool lapped;  // the writer reaches grain kPresent's slot during the copy
    std::function<void(mxl::mxlFlowWriter)> writer;
  };
  const std::vector<lapCase> cases = {
      {"writer commits a later grain into the slot", true,
       [](mxl::mxlFlowWriter w) {
         for (std::uint64_t k = 1; k <= 5; ++k) writeData(w, kPresent + k, {0xFF, 0xFF, 0xFF, 0xFF});
       }},
      {"writer only opens the slot for a later grain", true,
       [](mxl::mxlFlowWriter w) {
         // Four commits, then 5005 is opened and partly filled but not committed. The reader has
         // to notice the reuse although no commit announces it.
         for (std::uint64_t k = 1; k <= 4; ++k) writeData(w, kPresent + k, {});
         mxl::mxlGrainInfo info{};
         std::uint8_t* payload = nullptr;
         ASSERT_EQ(mxl::mxlFlowWriterOpenGrain(w, kPresent + 5, &info, &payload), mxl::MXL_STATUS_OK);
         std::memset(payload, 0xFF, 8);
       }},
      {"writer fills other slots", false,
       [](mxl::mxlFlowWriter w) {
         // The counter-case: 5001 to 5004 land in the other four slots, so the copy is intact and
         // must not be rejected.
         for (std::uint64_t k = 1; k <= 4; ++k) writeData(w, kPresent + k, {0xFF, 0xFF, 0xFF, 0xFF});
       }},
  };
  for (const lapCase& c : cases) {
    SCOPED_TRACE(c.name);
    DataFlow flow;
    std::uint64_t present = kPresent;
    // Takes the place of the reader's copy and needs n to be at least 2. A lapped copy would mix
    // bytes of two grains, yet the empty Error reports success, so the reader itself has to find
    // the overwrite. Moving present to 5005 gives the re-anchor a target the test can check.
    auto lappingCopy = [&](std::uint8_t* to, const std::uint8_t* from, std::size_t n) {
      std::memcpy(to, from, 2);
      c.writer(flow.w);
      present = kPresent + 5;
      std::memcpy(to + 2, from + 2, n - 2);
      return base::Error();
    };
    auto s = OpenData(
        flow.domain.path(), kDataUUID, [&present](const mxl::mxlRational&) { return present; }, lappingCopy);
    ASSERT_TRUE(s.has_value()) << s.error().Text();
    writeData(flow.w, kPresent, {0x00, 0x00, 0x01, 0x02});
    auto f = (*s)->ReadOnceCtx(base::Token(), 0ns);
    if (!c.lapped) {
      ASSERT_TRUE(f.has_value()) << f.error().Text();
      EXPECT_EQ(f->Index, kPresent);
      EXPECT_EQ(f->Payload[2], 0x01);
      EXPECT_EQ(f->Payload[3], 0x02);
      EXPECT_EQ((*s)->nextIndex(), kPresent + 1);
      continue;
    }
    if (f.has_value()) {  // on to the next case
      ADD_FAILURE() << "delivered grain " << f->Index << " with byte 2 = " << int(f->Payload[2]);
      continue;
    }
    expectSourceError(f.error(), "read data", ErrorKindTemporary);
    // The MXL status must remain findable inside the source error that wraps it.
    EXPECT_TRUE(mxlapi::IsStatus(f.error(), mxlapi::TooLate)) << f.error().Text();
    EXPECT_EQ((*s)->nextIndex(), kPresent + 5);  // on to the present, as after any too-late read
  }
}

// Every grain file of the flow made `payload` bytes long with its header saying so, as a writer that
// declares larger grains than MXL's 4096 leaves them.
void declareGrainSize(const TempDomain& domain, std::uint32_t payload) {
  const std::string grains = domain.flowDir(kDataUUID) + "/grains";
  for (const auto& entry : std::filesystem::directory_iterator(grains)) {
    const int fd = ::open(entry.path().c_str(), O_RDWR);
    ASSERT_GE(fd, 0) << entry.path();
    // The file grows before the header claims the new size, so the declared bytes exist; ftruncate
    // fills the added part with zeros.
    ASSERT_EQ(::ftruncate(fd, off_t(mxl::kGrainHeaderRegion) + payload), 0);
    // The grain info sits at the start of the file, so the field's offset in the struct is also
    // its offset in the file.
    ASSERT_EQ(::pwrite(fd, &payload, sizeof payload, offsetof(mxl::mxlGrainInfo, grainSize)),
              ssize_t(sizeof payload));
    ::close(fd);
  }
}

TEST(DataSourceTest, AGrainDeclaredLargerThanAPayloadCanBeIsCopiedOnlyAsFarAsAPayloadReaches) {
  DataFlow flow;
  writeData(flow.w, kPresent, {0x00, 0x04, 0x01, 0x00, 0x00, 0x00, 0xAA});
  // Done after the commit and before opening, so the reader meets files of 1 MiB payload with the
  // real bytes at the front.
  declareGrainSize(flow.domain, 1 << 20);
  std::size_t copied = 0;
  // Counts the bytes requested, then copies as usual. Checking the count as well as Payload.size()
  // shows that the excess is not copied first and cut off later.
  auto counting = [&](std::uint8_t* to, const std::uint8_t* from, std::size_t n) {
    copied += n;
    return base::CopyMapped(to, from, n);
  };
  auto s = OpenData(flow.domain.path(), kDataUUID, fixedPresent(), counting);
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  auto f = (*s)->ReadOnceCtx(base::Token(), 0ns);
  ASSERT_TRUE(f.has_value()) << f.error().Text();
  EXPECT_EQ(f->Payload.size(), kDataPayloadLimit);
  EXPECT_EQ(copied, kDataPayloadLimit);
  EXPECT_EQ(f->Payload[6], 0xAA) << "the payload's own bytes are all there";
}

TEST(DataSourceTest, ACancelledTokenReadsNothing) {
  DataFlow flow;
  auto s = OpenData(flow.domain.path(), kDataUUID, fixedPresent());
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  // The grain is ready, so just the cancelled token can stop the read, and the unchanged nextIndex
  // shows that nothing was consumed.
  writeData(flow.w, kPresent, {});
  auto [token, cancel] = base::WithCancel(base::Token());
  cancel();
  auto f = (*s)->ReadOnceCtx(token, 0ns);
  ASSERT_FALSE(f.has_value());
  EXPECT_TRUE(base::IsCancellation(f.error()));
  EXPECT_EQ((*s)->nextIndex(), kPresent);
}

}  // namespace
}  // namespace lumetta::source
