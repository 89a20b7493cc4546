// Discrete flows in one process: grains round-trip, and the window, partial and invalid grains.
#include <gtest/gtest.h>

#include "mxl_fixture.hpp"

namespace lumetta::mxl {
namespace {

using namespace testing;

// The flow is 64 pixels by 8 lines at 50 grains a second, in a ring of ten. read() leaves its
// answer in info and payload, so each read replaces the one before.
class GrainTest : public OneFlowTest {
 protected:
  GrainTest() : OneFlowTest(VideoDef(), kVideoId) {}
};

TEST_F(GrainTest, GrainsRoundTripByteForByte) {
  const std::uint64_t base = 1'000'000;
  // All three are written before the first is read, so a grain that landed in another's slot would
  // show up as a wrong index or pattern.
  for (std::uint64_t i = base; i < base + 3; ++i) ASSERT_EQ(WritePatternGrain(writer, i), MXL_STATUS_OK);
  for (std::uint64_t i = base; i < base + 3; ++i) {
    ASSERT_EQ(read(i), MXL_STATUS_OK);
    EXPECT_EQ(info.index, i);
    EXPECT_EQ(info.grainSize, 256u * 8);  // 64 pixels take two 48-pixel groups
    EXPECT_EQ(info.validSlices, info.totalSlices);
    EXPECT_EQ(info.totalSlices, 8);
    EXPECT_EQ(info.flags, 0u);
    EXPECT_TRUE(GrainMatches(payload, info.grainSize, i)) << i;
  }
}

TEST_F(GrainTest, InfoReportsTheConfigurationAndTheHead) {
  ASSERT_EQ(WritePatternGrain(writer, 77), MXL_STATUS_OK);
  mxlFlowInfo fi;
  ASSERT_EQ(mxlFlowReaderGetInfo(reader, &fi), MXL_STATUS_OK);
  EXPECT_EQ(fi.version, 1u);
  EXPECT_EQ(fi.size, 2048u);
  EXPECT_EQ(fi.config.common.format, MXL_DATA_FORMAT_VIDEO);
  EXPECT_EQ(fi.config.common.grainRate.numerator, 50);
  EXPECT_EQ(fi.config.common.grainRate.denominator, 1);
  EXPECT_EQ(fi.config.discrete.sliceSizes[0], 256u);
  EXPECT_EQ(fi.config.discrete.grainCount, 10u);
  EXPECT_EQ(fi.runtime.headIndex, 77u);
  // Compares whole structs byte by byte, so a difference in any field counts, including those not
  // checked by name above.
  EXPECT_EQ(std::memcmp(&fi.config, &config, sizeof config), 0);
  mxlFlowConfigInfo ci;
  ASSERT_EQ(mxlFlowReaderGetConfigInfo(reader, &ci), MXL_STATUS_OK);
  EXPECT_EQ(std::memcmp(&ci, &config, sizeof ci), 0);
  mxlFlowRuntimeInfo rt;
  ASSERT_EQ(mxlFlowReaderGetRuntimeInfo(reader, &rt), MXL_STATUS_OK);
  EXPECT_EQ(rt.headIndex, 77u);
  EXPECT_GT(rt.lastWriteTime, 0u);
}

TEST_F(GrainTest, TooLateOnceTheRingHasMovedOn) {
  const std::uint64_t base = 500;
  // Grains 500 to 511 leave the head at 511 and the window at 502 to 511, so 501 is the first one
  // lost and 502 the oldest still there.
  for (std::uint64_t i = base; i < base + 12; ++i) ASSERT_EQ(WritePatternGrain(writer, i), MXL_STATUS_OK);
  // Ten grains: the window is [head − 9, head].
  EXPECT_EQ(read(base + 1), MXL_ERR_OUT_OF_RANGE_TOO_LATE);
  EXPECT_EQ(read(base + 2), MXL_STATUS_OK);
  EXPECT_EQ(read(base + 11), MXL_STATUS_OK);
  // Index 0 was never written, but it lies behind the window, and what lies behind is too late
  // whether or not it ever existed.
  EXPECT_EQ(read(0), MXL_ERR_OUT_OF_RANGE_TOO_LATE);
}

TEST_F(GrainTest, TooEarlyWithoutTimeoutAnswersAtOnce) {
  ASSERT_EQ(WritePatternGrain(writer, 10), MXL_STATUS_OK);
  EXPECT_EQ(read(11), MXL_ERR_OUT_OF_RANGE_TOO_EARLY);
  // The non-blocking call has to agree with a read whose timeout is zero.
  EXPECT_EQ(mxlFlowReaderGetGrainNonBlocking(reader, 11, &info, &payload), MXL_ERR_OUT_OF_RANGE_TOO_EARLY);
}

// That such a read does wait, parked until a commit, is in blocking_read_test.cpp.
TEST_F(GrainTest, BlockingReadThatRunsOutAnswersTooEarlyNotTimeout) {
  ASSERT_EQ(WritePatternGrain(writer, 10), MXL_STATUS_OK);
  // Waits 30 ms for the grain after the head. The code is the same as without a wait, so callers
  // need not tell the two apart.
  EXPECT_EQ(read(11, 30'000'000), MXL_ERR_OUT_OF_RANGE_TOO_EARLY);
}

// Index 0 is the case to watch: a head that starts at zero must not make grain 0 look written.
TEST_F(GrainTest, FreshFlowHasNothingToRead) {
  EXPECT_EQ(read(0), MXL_ERR_OUT_OF_RANGE_TOO_EARLY);
  EXPECT_EQ(read(1), MXL_ERR_OUT_OF_RANGE_TOO_EARLY);
}

TEST_F(GrainTest, PartialGrainsAreVisibleToSliceReadersOnly) {
  mxlGrainInfo w{};
  std::uint8_t* p = nullptr;
  ASSERT_EQ(mxlFlowWriterOpenGrain(writer, 40, &w, &p), MXL_STATUS_OK);
  w.flags = 0;
  // Three of the eight slices are committed. A read for up to three succeeds, while a read for
  // four, or for the whole grain, is still too early.
  w.validSlices = 3;
  ASSERT_EQ(mxlFlowWriterCommitGrain(writer, &w), MXL_STATUS_OK);
  EXPECT_EQ(read(40), MXL_ERR_OUT_OF_RANGE_TOO_EARLY);
  EXPECT_EQ(mxlFlowReaderGetGrainSliceNonBlocking(reader, 40, 3, &info, &payload), MXL_STATUS_OK);
  EXPECT_EQ(info.validSlices, 3);
  EXPECT_EQ(mxlFlowReaderGetGrainSliceNonBlocking(reader, 40, 4, &info, &payload),
            MXL_ERR_OUT_OF_RANGE_TOO_EARLY);
  EXPECT_EQ(mxlFlowReaderGetGrainSliceNonBlocking(reader, 40, MXL_GRAIN_VALID_SLICES_ANY, &info, &payload),
            MXL_STATUS_OK);
  // The grain stays open for the rest of its slices.
  w.validSlices = w.totalSlices;
  // The same header is committed again with all eight slices valid, which completes the grain and
  // closes it.
  ASSERT_EQ(mxlFlowWriterCommitGrain(writer, &w), MXL_STATUS_OK);
  EXPECT_EQ(read(40), MXL_STATUS_OK);
  // Complete: a further commit of it is refused.
  EXPECT_EQ(mxlFlowWriterCommitGrain(writer, &w), MXL_ERR_INVALID_ARG);
}

TEST_F(GrainTest, InvalidGrainsAreReturnedWithTheirFlag) {
  mxlGrainInfo w{};
  std::uint8_t* p = nullptr;
  ASSERT_EQ(mxlFlowWriterOpenGrain(writer, 90, &w, &p), MXL_STATUS_OK);
  w.flags = MXL_GRAIN_FLAG_INVALID;
  // Without the flag, zero valid slices would leave a whole-grain read too early. The flag makes
  // the grain readable at once, so readers are told of the loss and do not wait for data that will
  // not come.
  w.validSlices = 0;
  ASSERT_EQ(mxlFlowWriterCommitGrain(writer, &w), MXL_STATUS_OK);
  ASSERT_EQ(read(90), MXL_STATUS_OK);
  EXPECT_EQ(info.flags & MXL_GRAIN_FLAG_INVALID, MXL_GRAIN_FLAG_INVALID);
}

TEST_F(GrainTest, SkippedIndexIsTooLateNotTheSlotsOlderGrain) {
  ASSERT_EQ(WritePatternGrain(writer, 100), MXL_STATUS_OK);
  ASSERT_EQ(WritePatternGrain(writer, 102), MXL_STATUS_OK);  // 101 never written
  // 101 lies in the window, 93 to 102, but its slot does not hold it. With the head already past
  // it, too late is the answer; too early would have readers wait for nothing.
  EXPECT_EQ(read(101), MXL_ERR_OUT_OF_RANGE_TOO_LATE);
  ASSERT_EQ(read(102), MXL_STATUS_OK);
  EXPECT_EQ(info.index, 102u);
}

TEST_F(GrainTest, OpeningAGrainRetiresTheSlotsPreviousGrain) {
  for (std::uint64_t i = 200; i < 210; ++i) ASSERT_EQ(WritePatternGrain(writer, i), MXL_STATUS_OK);
  ASSERT_EQ(read(200), MXL_STATUS_OK);
  mxlGrainInfo w{};
  std::uint8_t* p = nullptr;
  // A grain's slot is its index modulo the ring size, and 210 and 200 both give 0.
  ASSERT_EQ(mxlFlowWriterOpenGrain(writer, 210, &w, &p), MXL_STATUS_OK);  // same slot as 200
  // 200 is still inside [head − 9, head] but its bytes are being overwritten.
  EXPECT_EQ(read(200), MXL_ERR_OUT_OF_RANGE_TOO_LATE);
  // Opening does not move the head, which stays at 209 until a commit, so 210 is still to come.
  EXPECT_EQ(read(210), MXL_ERR_OUT_OF_RANGE_TOO_EARLY);
  ASSERT_EQ(mxlFlowWriterCancelGrain(writer), MXL_STATUS_OK);
  EXPECT_EQ(mxlFlowWriterCommitGrain(writer, &w), MXL_ERR_INVALID_ARG);  // nothing open after cancel
}

TEST_F(GrainTest, CommitMustNameTheOpenGrain) {
  mxlGrainInfo w{};
  std::uint8_t* p = nullptr;
  EXPECT_EQ(mxlFlowWriterCommitGrain(writer, &w), MXL_ERR_INVALID_ARG);  // nothing open
  ASSERT_EQ(mxlFlowWriterOpenGrain(writer, 5, &w, &p), MXL_STATUS_OK);
  // The index in the header must match the grain that was opened; a mismatch is refused and does
  // not commit grain 5 under another number.
  w.index = 6;
  EXPECT_EQ(mxlFlowWriterCommitGrain(writer, &w), MXL_ERR_INVALID_ARG);
}

TEST_F(GrainTest, CommitKeepsTheHeaderTruthfulWhateverTheCallerSends) {
  mxlGrainInfo w{};
  std::uint8_t* p = nullptr;
  ASSERT_EQ(mxlFlowWriterOpenGrain(writer, 7, &w, &p), MXL_STATUS_OK);
  // Of the fields changed here only validSlices is the writer's to set. The size, slice count and
  // version a reader gets are the flow's own, whatever was sent.
  w.grainSize = 0xFFFFFFFF;
  w.totalSlices = 1;
  w.version = 9;
  // Eight is the flow's real slice count. It is accepted although totalSlices above says 1, so the
  // check does not rely on the caller's number.
  w.validSlices = 8;
  ASSERT_EQ(mxlFlowWriterCommitGrain(writer, &w), MXL_STATUS_OK);
  ASSERT_EQ(read(7), MXL_STATUS_OK);
  EXPECT_EQ(info.grainSize, 2048u);
  EXPECT_EQ(info.totalSlices, 8);
  EXPECT_EQ(info.version, 1u);
}

// The handles are valid but of the wrong kind, and the error names the handle, not the arguments.
TEST_F(GrainTest, AudioCallsOnAVideoFlowAreRefused) {
  mxlWrappedMultiBufferSlice s;
  EXPECT_EQ(mxlFlowReaderGetSamples(reader, 1, 1, 0, &s), MXL_ERR_INVALID_FLOW_READER);
  std::size_t n = 0;
  EXPECT_EQ(mxlFlowReaderGetMaxReadLengthSamples(reader, &n), MXL_ERR_INVALID_FLOW_READER);
  mxlMutableWrappedMultiBufferSlice ms;
  EXPECT_EQ(mxlFlowWriterOpenSamples(writer, 1, 1, &ms), MXL_ERR_INVALID_FLOW_WRITER);
  EXPECT_EQ(mxlFlowWriterCommitSamples(writer), MXL_ERR_INVALID_FLOW_WRITER);
}

TEST_F(GrainTest, NullArgumentsAreRefused) {
  EXPECT_EQ(mxlFlowReaderGetGrain(reader, 1, 0, nullptr, &payload), MXL_ERR_INVALID_ARG);
  EXPECT_EQ(mxlFlowReaderGetGrain(reader, 1, 0, &info, nullptr), MXL_ERR_INVALID_ARG);
  // A null reader is reported as a bad reader, while a null output pointer is a bad argument. For
  // creation even a null instance counts as a bad argument.
  EXPECT_EQ(mxlFlowReaderGetGrain(nullptr, 1, 0, &info, &payload), MXL_ERR_INVALID_FLOW_READER);
  EXPECT_EQ(mxlFlowReaderGetInfo(reader, nullptr), MXL_ERR_INVALID_ARG);
  mxlFlowInfo fi;
  EXPECT_EQ(mxlFlowReaderGetInfo(nullptr, &fi), MXL_ERR_INVALID_FLOW_READER);
  EXPECT_EQ(mxlFlowWriterOpenGrain(writer, 1, nullptr, nullptr), MXL_ERR_INVALID_ARG);
  EXPECT_EQ(mxlFlowWriterCommitGrain(writer, nullptr), MXL_ERR_INVALID_ARG);
  mxlFlowReader r = nullptr;
  EXPECT_EQ(mxlCreateFlowReader(inst, "not-a-uuid", nullptr, &r), MXL_ERR_INVALID_ARG);
  EXPECT_EQ(mxlCreateFlowReader(inst, kVideoId, nullptr, nullptr), MXL_ERR_INVALID_ARG);
  EXPECT_EQ(mxlCreateFlowReader(nullptr, kVideoId, nullptr, &r), MXL_ERR_INVALID_ARG);
}

TEST_F(GrainTest, ReadersOfOneFlowAreSharedWithinAnInstance) {
  mxlFlowReader again = nullptr;
  // The same id in capitals must give the very same handle, so the spelling is normalised before
  // the lookup.
  ASSERT_EQ(mxlCreateFlowReader(inst, "5FBEC3B1-1B0F-417D-9059-8B94A47197ED", nullptr, &again),
            MXL_STATUS_OK);
  EXPECT_EQ(again, reader);
  // Each successful create needs its own release; this one gives back only the second reference.
  EXPECT_EQ(mxlReleaseFlowReader(inst, again), MXL_STATUS_OK);
  ASSERT_EQ(WritePatternGrain(writer, 3), MXL_STATUS_OK);
  EXPECT_EQ(read(3), MXL_STATUS_OK);  // still open: one reference left
}

TEST_F(GrainTest, ReadsTouchTheAccessFile) {
  ASSERT_EQ(WritePatternGrain(writer, 3), MXL_STATUS_OK);
  const std::string access = domain.FlowDir(kVideoId) + "/access";
  struct stat before {};
  ASSERT_EQ(stat(access.c_str(), &before), 0);
  // Both times are set back to one second after the epoch, so that any update stands out however
  // coarse the file system's clock is.
  timespec old[2] = {{1, 0}, {1, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, access.c_str(), old, 0), 0);
  ASSERT_EQ(read(3), MXL_STATUS_OK);
  struct stat after {};
  ASSERT_EQ(stat(access.c_str(), &after), 0);
  EXPECT_GT(after.st_atim.tv_sec, 1);  // read time moved
  EXPECT_EQ(after.st_mtim.tv_sec, 1);  // write time left alone
}

TEST(GrainNotFoundTest, MissingFlowIsNotFound) {
  TempDomain domain;
  // Declared after the domain, so the instance is destroyed while its directory still exists.
  ScopedInstance s(domain.path());
  mxlFlowReader r = nullptr;
  EXPECT_EQ(mxlCreateFlowReader(s.inst, kVideoId, nullptr, &r), MXL_ERR_FLOW_NOT_FOUND);
}

TEST(InstanceTest, NeedsAnExistingDirectory) {
  TempDomain domain;
  EXPECT_EQ(mxlCreateInstance((domain.path() + "/missing").c_str(), nullptr), nullptr);
  EXPECT_EQ(mxlCreateInstance(nullptr, nullptr), nullptr);
  // The path exists here but is a regular file, which is refused like a missing one.
  std::ofstream(domain.path() + "/file") << "x";
  EXPECT_EQ(mxlCreateInstance((domain.path() + "/file").c_str(), nullptr), nullptr);
  EXPECT_EQ(mxlDestroyInstance(nullptr), MXL_ERR_INVALID_ARG);
  mxlInstance inst = mxlCreateInstance(domain.path().c_str(), "{not json");  // options are ignored
  ASSERT_NE(inst, nullptr);
  EXPECT_EQ(mxlDestroyInstance(inst), MXL_STATUS_OK);
}

}  // namespace
}  // namespace lumetta::mxl
