// Every reader of a flow's shared memory, run on a mapping whose file was cut under it: each must say
// "flow file truncated" and carry on, where an unguarded read ends the process with SIGBUS.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/mapped_read.hpp"
#include "base/token.hpp"
#include "output/sdl_audio_sink.hpp"
#include "playback/level_meter.hpp"
#include "playback/signal_alarms.hpp"
#include "renderer/frame.hpp"
#include "shrinking_file.hpp"
#include "source/audio_source.hpp"

namespace lumetta {
namespace {

using fixtures::ShrinkingFile;

constexpr std::uint32_t kWidth = 48;    // 8 groups of six pixels
constexpr std::uint32_t kStride = 128;  // 8 groups of 16 bytes

// A picture that fills the mapping.
playback::VideoFrame pictureOver(std::span<const std::uint8_t> bytes) {
  playback::VideoFrame f;
  f.Width = kWidth;
  // The height follows from the mapping, so the picture reaches its last page: 8192 bytes, for
  // example, give 64 lines of 128.
  f.Height = static_cast<std::uint32_t>(bytes.size() / kStride);
  f.Stride = kStride;
  f.Size = static_cast<std::uint32_t>(bytes.size());
  f.Payload = bytes;
  return f;
}

// One channel of samples that fills the mapping.
playback::AudioFrame soundOver(std::span<const std::uint8_t> bytes) {
  playback::AudioFrame f;
  // Four bytes a sample: 8192 bytes would be 2048 samples. The frame only views the bytes, so the
  // mapping must outlive it.
  f.SampleCount = bytes.size() / 4;
  f.Channels = 1;
  f.SampleRateNumerator = 48000;
  f.SampleRateDenominator = 1;
  f.Samples = {bytes};
  return f;
}

// A sink that takes everything: the readers in front of it are under test.
struct acceptingSink final : playback::VideoSink, playback::AudioSink {
  // Counts both kinds of call; anything but zero means the reader in front passed its input on.
  int frames = 0;
  base::Error ConsumeVideo(const base::Token&, const playback::VideoFrame&) override {
    ++frames;
    return {};
  }
  base::Error ConsumeAudio(const base::Token&, const playback::AudioFrame&) override {
    ++frames;
    return {};
  }
};

struct readerCase {
  // Becomes the last part of the test's name, so it must be unique and hold only characters
  // GoogleTest accepts there.
  std::string name;
  // Reads the view as the reader does in playback; its error.
  std::function<base::Error(std::span<const std::uint8_t>)> read;
};

const std::vector<readerCase>& readers() {
  static const std::vector<readerCase> rows = {
      {"LevelMeter",
       [](std::span<const std::uint8_t> bytes) {
         base::FakeClock clock;
         playback::LevelStore levels(clock);
         auto silent = levels.ObserveAudio(soundOver(bytes));
         // An empty error stands for success, which lets readers that return a value and readers
         // that return an error share one signature.
         return silent ? base::Error{} : silent.error();
       }},
      {"LevelMeterSinkStopsBeforeTheNextSink",
       [](std::span<const std::uint8_t> bytes) {
         base::FakeClock clock;
         auto next = std::make_shared<acceptingSink>();
         playback::LevelMeterSink sink(std::make_shared<playback::LevelStore>(clock), next);
         base::Error err = sink.ConsumeAudio(base::Token(), soundOver(bytes));
         // Handing on an unreadable batch swaps the truncation for a different error, so the
         // cut-mapping tests fail on it. On a whole mapping err is empty and is returned as it is.
         return err && next->frames != 0 ? base::NewError("passed on a batch it could not read") : err;
       }},
      {"PictureAlarmSampler",
       [](std::span<const std::uint8_t> bytes) {
         base::FakeClock clock;
         auto next = std::make_shared<acceptingSink>();
         playback::VideoAlarmSink sink(std::make_shared<playback::AlarmStore>(clock, nullptr), next);
         base::Error err = sink.ConsumeVideo(base::Token(), pictureOver(bytes));
         return err && next->frames != 0 ? base::NewError("passed on a picture it could not read") : err;
       }},
      {"AudioInterleave",
       [](std::span<const std::uint8_t> bytes) {
         auto out = output::InterleaveF32(soundOver(bytes));
         return out ? base::Error{} : out.error();
       }},
      {"StagingCopy",
       [](std::span<const std::uint8_t> bytes) {
         const playback::VideoFrame f = pictureOver(bytes);
         // Staged lines have their own stride, so the buffer is sized by that and not by the
         // source stride.
         std::vector<std::uint8_t> staged(f.Height * renderer::stagedStrideBytes(f.Stride));
         return renderer::copyFrameLines(f.Payload.data(), f.Height, f.Stride, staged.data());
       }},
      {"WrappedAudioJoin",
       [](std::span<const std::uint8_t> bytes) {
         // A window that wraps around the ring's end is joined into one buffer.
         source::mxlapi::Samples s{};
         // The window starts in the middle and continues at the front: with 8192 bytes, fragment 0
         // is bytes 4096 to 8191 and fragment 1 is bytes 0 to 4095. Both halves are read, so a cut
         // of either one is met.
         const std::size_t half = bytes.size() / 2;
         s.Slices.base.fragments[0].pointer = bytes.data() + half;
         s.Slices.base.fragments[0].size = half;
         s.Slices.base.fragments[1].pointer = bytes.data();
         s.Slices.base.fragments[1].size = half;
         s.Slices.stride = bytes.size();
         s.Slices.count = 1;
         // audioFrameOf returns a frame and no error, so a fault during the join shows only
         // through this watch, which has to be in place before the call.
         base::MappedFaultWatch watch;
         source::AudioFrame f = source::audioFrameOf(s, 0, bytes.size() / 4, 1, "");
         return watch.Faulted() ? base::ErrMappedFileTruncated : base::Error{};
       }},
  };
  return rows;
}

class MappedReaderTest : public ::testing::TestWithParam<readerCase> {};

TEST_P(MappedReaderTest, ReadsAWholeMappingWithoutError) {
  ShrinkingFile file(2);
  EXPECT_FALSE(GetParam().read(file.bytes()));
}

TEST_P(MappedReaderTest, AMappingCutUnderItIsATruncationNotASignal) {
  ShrinkingFile file(2);
  // Shrinking the file leaves the address range mapped but with nothing behind it; touching such a
  // page raises SIGBUS, which the reader must turn into an error.
  file.ShrinkToPages(0);
  const base::Error err = GetParam().read(file.bytes());
  EXPECT_TRUE(base::Is(err, base::ErrMappedFileTruncated)) << err.Text();
}

TEST_P(MappedReaderTest, AMappingCutHalfWayIsATruncation) {
  ShrinkingFile file(2);
  // The first page stays readable, so the fault comes only after part of the data has been read. A
  // reader that merely probed the start of its input would pass the full cut and fail here.
  file.ShrinkToPages(1);
  const base::Error err = GetParam().read(file.bytes());
  EXPECT_TRUE(base::Is(err, base::ErrMappedFileTruncated)) << err.Text();
}

// Runs each of the three tests once for every row, so a new reader needs only a new entry in
// readers().
INSTANTIATE_TEST_SUITE_P(EveryReader, MappedReaderTest, ::testing::ValuesIn(readers()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace lumetta
