/*
 * Drives the SDL audio sink against a scripted backend and a fake wait, so that opening, queueing,
 * steering, stalls and cancellation are tested without a sound device or real waiting. A test
 * builds a harness, scripts the queue lengths or failures the backend answers with, and hands
 * planar float batches to ConsumeAudio. The sink asks for the queue, waits through the harness's
 * hook while it is too long, then puts interleaved bytes. Results are read back from the backend's
 * call lines and put bytes, the recorded waits and the reported figures. Interleaving and the
 * choice of output format are also tested directly.
 */
#include "output/sdl_audio_sink.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/duration.hpp"
#include "playback/sink_errors.hpp"

namespace lumetta::output {
namespace {

using playback::AudioFrame;

// Records every backend call as a line of text and answers from scripted values.
class FakeBackend : public audioBackend {
 public:
  std::vector<std::string> calls;
  std::deque<int32_t> queued;  // answers of Queued; then queuedAfter
  int32_t queuedAfter = 0;
  bool openFails = false;
  bool resumeFails = false;
  bool putFails = false;
  std::string error = "sdl says no";
  std::vector<std::vector<std::uint8_t>> put;
  // Made-up handles that count up from 0x1000: the first stream appears in the call lines as 4096,
  // the next as 4097. They are only compared and printed here, never dereferenced.
  uintptr_t nextStream = 0x1000;

  void Destroy(sdl::AudioStream* s) override {
    calls.push_back(fmt::format("destroy {}", reinterpret_cast<uintptr_t>(s)));
    // Changes the error text, so that a test can tell whether the sink read it before or after the
    // destroy.
    error = "error after destroy";
  }
  std::string Error() override { return error; }
  sdl::AudioStream* Open(sdl::AudioDeviceID dev, const sdl::AudioSpec& audioSpec) override {
    calls.push_back(fmt::format("open dev={:#x} fmt={:#x} ch={} freq={}", dev, audioSpec.Format,
                                audioSpec.Channels, audioSpec.Freq));
    // The call is recorded before the scripted failure, and a failed open uses up no handle.
    if (openFails) return nullptr;
    return reinterpret_cast<sdl::AudioStream*>(nextStream++);
  }
  bool Put(sdl::AudioStream* s, std::span<const std::uint8_t> bytes) override {
    calls.push_back(fmt::format("put {} {}", reinterpret_cast<uintptr_t>(s), bytes.size()));
    // Copies the bytes, because the span does not own them and the tests look at them after
    // ConsumeAudio has returned.
    put.emplace_back(bytes.begin(), bytes.end());
    return !putFails;
  }
  int32_t Queued(sdl::AudioStream*) override {
    // Uses up the scripted answers first and then repeats queuedAfter without end, so a test can
    // script a few polls followed by a steady state. A negative answer stands for a failed query.
    int32_t q = queuedAfter;
    if (!queued.empty()) {
      q = queued.front();
      queued.pop_front();
    }
    calls.push_back(fmt::format("queued {}", q));
    return q;
  }
  bool Resume(sdl::AudioStream* s) override {
    calls.push_back(fmt::format("resume {}", reinterpret_cast<uintptr_t>(s)));
    return !resumeFails;
  }
  std::vector<float> ratios;
  bool SetFrequencyRatio(sdl::AudioStream*, float ratio) override {
    // The value goes into its own list, which leaves the call lines free of formatted floats.
    calls.push_back("ratio");
    ratios.push_back(ratio);
    return true;
  }
  base::Duration deviceBuffer{0};
  base::Duration DeviceBuffer(sdl::AudioStream*) override { return deviceBuffer; }
};

using std::chrono::milliseconds;

// 200 ms, no steering: the limit alone.
audioQueuePolicy limitOnly(base::Duration maxQueued = milliseconds(200)) {
  // The steering settings keep their defaults, under which the sink neither pads nor changes the
  // rate.
  audioQueuePolicy p;
  p.maxQueued = maxQueued;
  return p;
}

// A planar batch whose sample j of channel c is the float c*1000 + j.
struct Batch {
  // Owns the bytes that frame.Samples only points into. Resizing a buffer can move its bytes, so
  // the matching view must then be set again; copying a Batch would leave the copy's views on the
  // original's buffers.
  std::vector<std::vector<std::uint8_t>> buffers;
  AudioFrame frame;
};
Batch makeBatch(uint64_t channels, uint64_t samples, int64_t num = 48000, int64_t den = 1) {
  Batch b;
  b.buffers.resize(channels);
  for (uint64_t c = 0; c < channels; ++c) {
    b.buffers[c].resize(samples * 4);
    for (uint64_t j = 0; j < samples; ++j) {
      // Gives each position its own value while a batch has at most 1000 samples: sample 3 of
      // channel 2 is 2003. These whole numbers are exact in a float, so tests can compare them for
      // equality.
      float v = static_cast<float>(c * 1000 + j);
      std::memcpy(b.buffers[c].data() + j * 4, &v, 4);
    }
  }
  b.frame.Channels = channels;
  b.frame.SampleCount = samples;
  b.frame.SampleRateNumerator = num;
  b.frame.SampleRateDenominator = den;
  // The views are made only after the buffers have their final size.
  for (auto& buf : b.buffers) b.frame.Samples.emplace_back(buf.data(), buf.size());
  return b;
}

// Joins the sink to its fakes. The sink's two hooks capture this, so a harness must stay where it
// was built.
struct Harness {
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  std::vector<std::chrono::nanoseconds> waits;
  std::function<base::Error(const base::Token&)> onWait = [](const base::Token&) { return base::Error{}; };
  SDLAudioSink sink;
  std::vector<audioOutputFigures> figures;
  explicit Harness(audioQueuePolicy policy = limitOnly())
      : sink(
            0xffffffff, backend, policy, std::chrono::milliseconds(10),
            [this](const base::Token& t, std::chrono::nanoseconds d) {
              // Notes the wait and lets onWait answer at once. The sink is built with a 10 ms poll
              // interval, so the number of entries stands for the time it would have waited.
              waits.push_back(d);
              return onWait(t);
            },
            [this](const audioOutputFigures& f) { figures.push_back(f); }) {}
};

TEST(InterleaveF32, InterleavesEachSampleOfEachChannel) {
  Batch b = makeBatch(3, 4);
  auto out = InterleaveF32(b.frame);
  ASSERT_TRUE(out) << out.error().Text();
  ASSERT_EQ(out->size(), 3u * 4u * 4u);
  for (uint64_t i = 0; i < 4; ++i) {
    for (uint64_t j = 0; j < 3; ++j) {
      float v;
      // Sample i of channel j is float number i × 3 + j: sample 2 of channel 1 is the eighth
      // float, at byte 28, with the value 1002.
      std::memcpy(&v, out->data() + (i * 3 + j) * 4, 4);
      EXPECT_EQ(v, static_cast<float>(j * 1000 + i)) << "sample " << i << " channel " << j;
    }
  }
}

TEST(InterleaveF32, ExtraBytesInAChannelAreIgnored) {
  Batch b = makeBatch(2, 2);
  // Two samples need 8 bytes, and the channel now has 64. The buffer may have moved, so its view
  // is set again below. The output stays at 2 × 2 × 4 = 16 bytes.
  b.buffers[1].resize(64, 0xAB);
  b.frame.Samples[1] = playback::Bytes(b.buffers[1].data(), b.buffers[1].size());
  auto out = InterleaveF32(b.frame);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->size(), 16u);
}

TEST(InterleaveF32, RefusesMalformedFrames) {
  struct Case {
    const char* name;
    std::function<void(Batch&)> mutate;
    const char* text;
  };
  const Case cases[] = {
      {"no channels", [](Batch& b) { b.frame.Channels = 0; }, "invalid audio frame"},
      {"no samples", [](Batch& b) { b.frame.SampleCount = 0; }, "invalid audio frame"},
      {"zero numerator", [](Batch& b) { b.frame.SampleRateNumerator = 0; }, "invalid audio frame"},
      {"negative denominator", [](Batch& b) { b.frame.SampleRateDenominator = -1; }, "invalid audio frame"},
      {"fewer buffers than channels", [](Batch& b) { b.frame.Samples.pop_back(); }, "invalid audio frame"},
      {"more buffers than channels", [](Batch& b) { b.frame.Samples.push_back(b.frame.Samples[0]); },
       "invalid audio frame"},
      {"byte count overflows",
       [](Batch& b) {
         // 2^62 samples of 4 bytes are 2^64 bytes, which wraps to 0 in 64 bits; an unchecked size
         // would make any buffer look long enough.
         b.frame.SampleCount = uint64_t{1} << 62;
         b.frame.Channels = 2;
       },
       "invalid audio frame"},
      {"buffer four bytes short",
       [](Batch& b) { b.frame.Samples[1] = b.frame.Samples[1].first(b.frame.Samples[1].size() - 4); },
       "audio channel payload is too small"},
  };
  for (const auto& c : cases) {
    // A fresh batch for each case, since mutate changes it. Eight samples need 32 bytes a channel;
    // the short case leaves 28 and gets a text of its own, because the frame's figures are valid
    // and only the payload is not.
    Batch b = makeBatch(2, 8);
    c.mutate(b);
    auto out = InterleaveF32(b.frame);
    ASSERT_FALSE(out) << c.name;
    EXPECT_EQ(out.error().Text(), c.text) << c.name;
  }
}

TEST(AudioOutputFormat, AcceptsWholeRatesAndRefusesOthers) {
  struct Case {
    uint64_t channels;
    int64_t num, den;
    const char* text;  // empty: accepted
    int32_t frequency;
  };
  // The rate must divide to a whole number: 96000/2 gives 48000, while 48000/1001 leaves a
  // remainder. 2147483648 channels is one more than a signed 32-bit number holds. A rate of 2^40
  // is whole but too large as well, and is reported as a frequency.
  const Case cases[] = {
      {2, 48000, 1, "", 48000},
      {6, 96000, 2, "", 48000},
      {2, 48000, 1001, "invalid audio output format: channels=2 rate=48000/1001", 0},
      {0, 48000, 1, "invalid audio output format: channels=0 rate=48000/1", 0},
      {2147483648ull, 48000, 1, "invalid audio output format: channels=2147483648 rate=48000/1", 0},
      {2, 48000, 0, "invalid audio output format: channels=2 rate=48000/0", 0},
      {2, int64_t{1} << 40, 1, "invalid audio output format: frequency=1099511627776", 0},
  };
  for (const auto& c : cases) {
    AudioFrame f;
    f.Channels = c.channels;
    f.SampleRateNumerator = c.num;
    f.SampleRateDenominator = c.den;
    auto r = audioOutputFormat(f);
    if (c.text[0] == '\0') {
      ASSERT_TRUE(r) << r.error().Text();
      EXPECT_EQ(r->frequency, c.frequency);
      EXPECT_EQ(r->channels, static_cast<int32_t>(c.channels));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Text(), c.text);
      // Both texts belong to the same error, so callers can test for the kind without reading the
      // text.
      EXPECT_TRUE(base::Is(r.error(), ErrInvalidAudioOutputFormat));
    }
  }
}

// Fixes the order for a new stream: open, resume, ask for the queue, put. The 480 stereo samples
// are 480 × 2 × 4 = 3840 bytes.
TEST(SDLAudioSink, OpensResumesAndPutsTheFirstBatch) {
  Harness h;
  Batch b = makeBatch(2, 480);
  ASSERT_FALSE(h.sink.ConsumeAudio(base::Token(), b.frame));
  EXPECT_EQ(h.backend->calls, (std::vector<std::string>{"open dev=0xffffffff fmt=0x8120 ch=2 freq=48000",
                                                        "resume 4096", "queued 0", "put 4096 3840"}));
  EXPECT_EQ(h.sink.format(), (audioFormat{2, 48000}));
  EXPECT_EQ(h.backend->put[0], *InterleaveF32(b.frame));
}

// The limit is a play time, whatever the batch: 200 ms of stereo float at 48 kHz is 76800 bytes for
// the audio worker's 10 ms batches and for the synchronized worker's 40 ms grains alike.
TEST(SDLAudioSink, WaitsWhileSDLHoldsMoreThanTheLimitsPlayTime) {
  struct Case {
    uint64_t channels, samples;
    int64_t rate;
    base::Duration limit;
    int32_t limitBytes;
  };
  const std::vector<Case> cases = {
      {2, 480, 48000, milliseconds(200), 76800}, {2, 1920, 48000, milliseconds(200), 76800},
      {2, 960, 48000, milliseconds(200), 76800}, {6, 1920, 48000, milliseconds(200), 230400},
      {1, 441, 44100, milliseconds(100), 17640},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} ch {} samples at {} Hz", c.channels, c.samples, c.rate));
    Harness h(limitOnly(c.limit));
    Batch b = makeBatch(c.channels, c.samples, c.rate);
    // Over the limit by 4000 bytes, then by one, then exactly at it: two waits and then the put.
    // So a queue at the limit still takes a batch, and the batch's own size is not counted. The
    // limit for mono at 44.1 kHz is 4410 samples × 4 = 17640 bytes for 100 ms.
    h.backend->queued = {c.limitBytes + 4000, c.limitBytes + 1, c.limitBytes};
    ASSERT_FALSE(h.sink.ConsumeAudio(base::Token(), b.frame));
    EXPECT_EQ(h.waits, (std::vector<std::chrono::nanoseconds>(2, std::chrono::milliseconds(10))));
    EXPECT_EQ(h.backend->put.size(), 1u);
  }
}

// The second stereo batch goes to the stream already open; only the six-channel one replaces it.
// The old stream must go first, so that the device is not held by two at once.
TEST(SDLAudioSink, ChangedFormatDestroysTheOldStreamBeforeOpeningOnTheSameDevice) {
  Harness h;
  Batch stereo = makeBatch(2, 8);
  Batch surround = makeBatch(6, 8);
  ASSERT_FALSE(h.sink.ConsumeAudio(base::Token(), stereo.frame));
  ASSERT_FALSE(h.sink.ConsumeAudio(base::Token(), stereo.frame));
  ASSERT_FALSE(h.sink.ConsumeAudio(base::Token(), surround.frame));
  EXPECT_EQ(h.backend->calls,
            (std::vector<std::string>{"open dev=0xffffffff fmt=0x8120 ch=2 freq=48000", "resume 4096",
                                      "queued 0", "put 4096 64", "queued 0", "put 4096 64", "destroy 4096",
                                      "open dev=0xffffffff fmt=0x8120 ch=6 freq=48000", "resume 4097",
                                      "queued 0", "put 4097 192"}));
  EXPECT_EQ(h.sink.format(), (audioFormat{6, 48000}));
}

TEST(SDLAudioSink, OpenFailureLeavesNoStreamAndTheNextBatchTriesAgain) {
  Harness h;
  h.backend->openFails = true;
  Batch b = makeBatch(2, 8);
  base::Error err = h.sink.ConsumeAudio(base::Token(), b.frame);
  EXPECT_EQ(err.Text(), "open SDL audio stream: sdl says no");
  EXPECT_TRUE(base::Is(err, ErrOpenSDLAudioStream));
  // Marked as the device being out, which the synchronized worker plays through.
  EXPECT_NE(base::As<playback::audioOutputUnavailable>(err), nullptr);
  // The format is empty while no stream is open, which is what makes the next batch try to open
  // again.
  EXPECT_EQ(h.sink.format(), audioFormat{});
  h.backend->openFails = false;
  EXPECT_FALSE(h.sink.ConsumeAudio(base::Token(), b.frame));
  EXPECT_EQ(h.sink.format(), (audioFormat{2, 48000}));
}

TEST(SDLAudioSink, ResumeFailureDestroysTheNewStreamAndReportsTheLaterErrorText) {
  Harness h;
  h.backend->resumeFails = true;
  Batch b = makeBatch(1, 8);
  base::Error err = h.sink.ConsumeAudio(base::Token(), b.frame);
  // The sink reads the error text after destroying the stream, so the text is the one the fake
  // sets in Destroy.
  EXPECT_EQ(err.Text(), "resume SDL audio stream: error after destroy");
  EXPECT_TRUE(base::Is(err, ErrResumeSDLAudioStream));
  EXPECT_NE(base::As<playback::audioOutputUnavailable>(err), nullptr);
  // The stream was opened but cannot play; left alone it would leak.
  EXPECT_EQ(h.backend->calls.back(), "destroy 4096");
  EXPECT_EQ(h.sink.format(), audioFormat{});
}

TEST(SDLAudioSink, QueueQueryAndPutFailuresCarrySDLsText) {
  {
    Harness h;
    h.backend->queued = {-1};
    Batch b = makeBatch(2, 8);
    base::Error err = h.sink.ConsumeAudio(base::Token(), b.frame);
    EXPECT_EQ(err.Text(), "queue SDL audio data: query queued bytes: sdl says no");
    EXPECT_TRUE(base::Is(err, ErrQueueSDLAudioData));
    EXPECT_EQ(base::As<playback::audioOutputUnavailable>(err), nullptr);  // the device itself is open
  }
  {
    Harness h;
    h.backend->putFails = true;
    Batch b = makeBatch(2, 8);
    EXPECT_EQ(h.sink.ConsumeAudio(base::Token(), b.frame).Text(), "queue SDL audio data: sdl says no");
  }
}

TEST(SDLAudioSink, NoQueueRoomFailsEveryBatchBeforeQueueing) {
  // A limit of zero or less leaves no room for a batch of any size, so waiting could not help and
  // the batch is refused at once.
  for (base::Duration limit : {base::Duration(0), base::Duration(-3)}) {
    Harness h(limitOnly(limit));
    Batch b = makeBatch(2, 480);
    base::Error err = h.sink.ConsumeAudio(base::Token(), b.frame);
    EXPECT_EQ(err.Text(), fmt::format("invalid audio output format: batch bytes=3840 queue limit={}",
                                      base::FormatDuration(limit)));
    EXPECT_TRUE(h.backend->put.empty());
  }
  // SDL counts its queue in an int: two hours of stereo at 48 kHz (2.76 GB) do not fit.
  Harness h(limitOnly(std::chrono::hours(2)));
  Batch b = makeBatch(2, 480);
  EXPECT_EQ(h.sink.ConsumeAudio(base::Token(), b.frame).Text(),
            "invalid audio output format: batch bytes=3840 queue limit=2h0m0s");
}

// Steers towards a 40 ms queue. A queue of up to 160 ms, the target plus 120, is handled by the
// playback rate; beyond that, sound is dropped. The 200 ms limit still applies.
audioQueuePolicy steered() {
  audioQueuePolicy p = limitOnly();
  p.steering.target = milliseconds(40);
  p.steering.farOff = milliseconds(120);
  return p;
}

// 40 ms of stereo float at 48 kHz.
constexpr int32_t k40ms = 1920 * 8;

TEST(SDLAudioSink, AQueueThatRanDryIsRefilledWithSilenceFirst) {
  Harness h(steered());
  Batch b = makeBatch(2, 1920);
  ASSERT_FALSE(h.sink.ConsumeAudio(base::Token(), b.frame));  // a new stream is empty
  ASSERT_EQ(h.backend->put.size(), 2u);
  EXPECT_EQ(h.backend->put[0], std::vector<std::uint8_t>(k40ms, 0));
  EXPECT_EQ(h.backend->put[1], *InterleaveF32(b.frame));
  ASSERT_EQ(h.figures.size(), 1u);
  // Counted in samples of one channel: 40 ms at 48 kHz is 1920. The queue reported is the one
  // found before the silence went in.
  EXPECT_EQ(h.figures[0].padded, 1920u);
  EXPECT_EQ(h.figures[0].queued, base::Duration(0));
}

// What the batch's first sample waits for: the queue before it (with any silence put first) and
// one device buffer; a queue that runs dry once sound flowed is counted as a gap.
TEST(SDLAudioSink, TheOutputLatencyIsTheSoundAheadOfTheBatchPlusOneDeviceBuffer) {
  // Bytes of 1 ms: 48 samples × 2 channels × 4.
  constexpr int32_t kMs = 384;
  struct Step {
    std::string name;
    int32_t queuedMs;
    // expected
    base::Duration ahead, latency;
    std::uint64_t underruns;
  };
  const std::vector<Step> steps = {
      {"a new stream is filled to the target first", 0, milliseconds(40), milliseconds(50), 0},
      {"then the queue alone", 30, milliseconds(30), milliseconds(40), 0},
      {"a queue that ran dry is a gap and refilled", 0, milliseconds(40), milliseconds(50), 1},
  };
  // One harness serves all steps, because whether an empty queue counts as a gap depends on the
  // steps before it: the first is just a new stream, the last comes after sound has flowed.
  Harness h(steered());
  h.backend->deviceBuffer = milliseconds(10);
  Batch b = makeBatch(2, 1920);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    h.backend->queued = {s.queuedMs * kMs};
    ASSERT_FALSE(h.sink.ConsumeAudio(base::Token(), b.frame));
    const audioOutputFigures& f = h.figures.back();
    EXPECT_EQ(f.deviceBuffer, milliseconds(10));
    EXPECT_EQ(f.ahead, s.ahead);
    // The device buffer is added to the sound ahead: 40 + 10 = 50 ms after a refill, 30 + 10 = 40
    // ms with the queue alone.
    EXPECT_EQ(outputLatency(f), s.latency);
    EXPECT_EQ(f.underruns, s.underruns);
    EXPECT_EQ(f.target, milliseconds(40));
  }
}

TEST(SDLAudioSink, AQueueFarTooLongDropsTheOldestSoundOfTheBatch) {
  constexpr int32_t kMs = 384;  // bytes of 1 ms of stereo float at 48 kHz
  Harness h(steered());
  Batch b = makeBatch(2, 1920);
  // At the target the batch goes in whole; 190 ms queued is 150 ms over it, beyond the 120 ms that
  // steering handles: the 40 ms batch is dropped whole.
  h.backend->queued = {40 * kMs, 190 * kMs};
  ASSERT_FALSE(h.sink.ConsumeAudio(base::Token(), b.frame));
  ASSERT_FALSE(h.sink.ConsumeAudio(base::Token(), b.frame));
  EXPECT_EQ(h.backend->put.size(), 1u) << "the second batch was dropped whole";
  EXPECT_EQ(h.figures.back().dropped, 1920u);
  // 161 ms queued: the first 121 ms of a 200 ms batch are dropped, the rest is put.
  h.backend->queued = {161 * kMs};
  Batch longer = makeBatch(2, 9600);
  ASSERT_FALSE(h.sink.ConsumeAudio(base::Token(), longer.frame));
  const auto whole = *InterleaveF32(longer.frame);
  const auto& put = h.backend->put.back();
  // Of the 200 ms, 79 remain, or 30336 bytes. They must equal the end of the interleaved batch:
  // the newest sound is kept so that playback catches up.
  ASSERT_EQ(put.size(), whole.size() - 121 * kMs);
  EXPECT_TRUE(std::equal(put.begin(), put.end(), whole.end() - static_cast<std::ptrdiff_t>(put.size())));
  // The figure is a running total: 1920 samples from the batch dropped whole plus 121 × 48 = 5808
  // from this one.
  EXPECT_EQ(h.figures.back().dropped, 1920u + 121u * 48);
  EXPECT_EQ(h.figures.back().padded, 0u);
}

TEST(SDLAudioSink, ALongQueueSpeedsPlaybackUpSmoothlyAndAShortOneSlowsItDown) {
  // 30 ms above and 30 ms below the target, both near enough to be steered without dropping or
  // padding.
  for (int32_t queuedMs : {70, 10}) {
    SCOPED_TRACE(queuedMs);
    Harness h(steered());
    Batch b = makeBatch(2, 1920);
    // The scripted queue does not react to the changed rate, so the error persists for all 50
    // batches and the correction keeps its direction.
    for (int i = 0; i < 50; ++i) h.backend->queued.push_back(queuedMs * 384);
    float last = 1;
    for (int i = 0; i < 50; ++i) {
      ASSERT_FALSE(h.sink.ConsumeAudio(base::Token(), b.frame));
      // A batch lasts 0.04 s, so one decision may move the ratio by at most 0.01 × 0.04 = 0.0004.
      // A larger jump could be heard as a change of pitch.
      EXPECT_LE(std::fabs(h.figures.back().ratio - last), 0.01 * 0.04 + 1e-6) << "at most 1 % a second";
      last = static_cast<float>(h.figures.back().ratio);
    }
    ASSERT_FALSE(h.backend->ratios.empty());
    if (queuedMs > 40) {
      EXPECT_GT(h.backend->ratios.back(), 1.0f);
      EXPECT_GT(h.figures.back().driftPpm, 0);
    } else {
      EXPECT_LT(h.backend->ratios.back(), 1.0f);
      EXPECT_LT(h.figures.back().driftPpm, 0);
    }
    EXPECT_EQ(h.figures.back().dropped, 0u);
    EXPECT_EQ(h.figures.back().padded, 0u);
  }
}

TEST(SDLAudioSink, WithoutATargetTheRateIsLeftAlone) {
  Harness h;
  Batch b = makeBatch(2, 1920);
  // An empty queue and one of 70 ms would bring silence and a faster rate with steering on. Here
  // just the two batches are put and no ratio is set.
  h.backend->queued = {0, 70 * 384};
  ASSERT_FALSE(h.sink.ConsumeAudio(base::Token(), b.frame));
  ASSERT_FALSE(h.sink.ConsumeAudio(base::Token(), b.frame));
  EXPECT_TRUE(h.backend->ratios.empty());
  EXPECT_EQ(h.backend->put.size(), 2u);
}

// A device that stops taking sound (unplugged, a sound server that hangs) leaves the queue full: the
// wait gives up once the queue has not shrunk for the stall time. Later batches are refused at once
// while the device still takes nothing, and play again, on the same stream, once it takes some.
TEST(SDLAudioSink, AFullQueueThatStopsShrinkingIsAStalledOutput) {
  Harness h;
  Batch b = makeBatch(2, 480);
  // One batch over the limit of 76800 bytes and the same at each poll, so the device appears to
  // take nothing.
  h.backend->queuedAfter = 76800 + 3840;
  const base::Error err = h.sink.ConsumeAudio(base::Token(), b.frame);
  EXPECT_TRUE(base::Is(err, playback::ErrAudioOutputStalled)) << err.Text();
  EXPECT_NE(base::As<playback::audioOutputUnavailable>(err), nullptr);
  EXPECT_EQ(err.Text(), "audio output stalled: the device took no sound for 500ms");
  // 500 ms in polls of 10 ms is 50 waits.
  EXPECT_EQ(h.waits.size(), 50u);
  EXPECT_TRUE(h.backend->put.empty());

  const base::Error again = h.sink.ConsumeAudio(base::Token(), b.frame);
  EXPECT_EQ(again.Text(), "audio output stalled: the device still takes no sound");
  EXPECT_NE(base::As<playback::audioOutputUnavailable>(again), nullptr);
  EXPECT_EQ(h.waits.size(), 50u) << "no second wait for a device still stuck";

  // Less than the queue at the stall, so the device has taken sound again, and below the limit, so
  // the batch goes in without a wait.
  h.backend->queuedAfter = 76800 - 3840;
  ASSERT_FALSE(h.sink.ConsumeAudio(base::Token(), b.frame));
  EXPECT_EQ(h.backend->put.size(), 1u);
  // Counts opens and destroys together: the single open at the start means that the stall neither
  // closed nor replaced the stream.
  EXPECT_EQ(
      std::count_if(h.backend->calls.begin(), h.backend->calls.end(),
                    [](const std::string& c) { return c.starts_with("open ") || c.starts_with("destroy "); }),
      1)
      << "the one stream throughout";
}

// A device that takes its sound in rare large pieces is slow, not stalled.
TEST(SDLAudioSink, AQueueThatShrinksNowAndThenIsNotStalled) {
  Harness h;
  Batch b = makeBatch(2, 480);
  const int32_t full = 76800 + 30000;
  for (int step = 0; step < 4; ++step) {
    // The queue stays the same for 49 polls, one short of the 50 that make a stall, then shrinks
    // by 7000 bytes, which starts the stall time afresh. The four levels, 106800, 99800, 92800 and
    // 85800, are all over the limit; the final 76800 is at it and lets the batch in after 196
    // waits.
    for (int poll = 0; poll < 49; ++poll) h.backend->queued.push_back(full - step * 7000);
  }
  h.backend->queuedAfter = 76800;
  ASSERT_FALSE(h.sink.ConsumeAudio(base::Token(), b.frame));
  EXPECT_EQ(h.backend->put.size(), 1u);
  EXPECT_EQ(h.waits.size(), 4u * 49u);
}

TEST(SDLAudioSink, CancellationWhileWaitingGivesTheTokensErrorAndQueuesNothing) {
  Harness h;
  auto [tok, cancel] = base::WithCancel(base::Token());
  // About 1 GB, far over the limit, so the sink has to wait.
  h.backend->queued = {1 << 30, 1 << 30};
  // The hook cancels the token and also returns an error of its own. The token's error must win,
  // so that callers recognise a cancellation whatever the interrupted wait reports.
  h.onWait = [&, cancel = cancel](const base::Token&) {
    cancel();
    return base::NewError("wait interrupted");
  };
  Batch b = makeBatch(2, 8);
  base::Error err = h.sink.ConsumeAudio(tok, b.frame);
  EXPECT_TRUE(base::Is(err, base::ErrCanceled)) << err.Text();
  EXPECT_TRUE(h.backend->put.empty());
}

TEST(SDLAudioSink, AWaitErrorWithoutCancellationIsReturned) {
  Harness h;
  h.backend->queued = {1 << 30};
  // The token is still live here, so the hook's error comes back unchanged.
  h.onWait = [](const base::Token&) { return base::NewError("wait broke"); };
  Batch b = makeBatch(2, 8);
  EXPECT_EQ(h.sink.ConsumeAudio(base::Token(), b.frame).Text(), "wait broke");
}

TEST(SDLAudioSink, ACancelledTokenFailsAtOnce) {
  Harness h;
  auto [tok, cancel] = base::WithCancel(base::Token());
  cancel();
  Batch b = makeBatch(2, 8);
  EXPECT_TRUE(base::Is(h.sink.ConsumeAudio(tok, b.frame), base::ErrCanceled));
  // The token is checked before the backend is used, so a cancelled caller does not even open a
  // stream.
  EXPECT_TRUE(h.backend->calls.empty());
}

TEST(SDLAudioSink, CloseDestroysTheStreamAndLeavesTheSinkUsable) {
  Harness h;
  Batch b = makeBatch(2, 8);
  ASSERT_FALSE(h.sink.ConsumeAudio(base::Token(), b.frame));
  EXPECT_FALSE(h.sink.Close());
  EXPECT_EQ(h.backend->calls.back(), "destroy 4096");
  EXPECT_EQ(h.sink.format(), audioFormat{});
  EXPECT_FALSE(h.sink.Close());  // nothing open: no second destroy
  EXPECT_EQ(h.backend->calls.back(), "destroy 4096");
  ASSERT_FALSE(h.sink.ConsumeAudio(base::Token(), b.frame));
  // A batch on a new stream makes four calls, open, resume, queued and put, so the open is the
  // fourth from the end.
  EXPECT_EQ(h.backend->calls[h.backend->calls.size() - 4], "open dev=0xffffffff fmt=0x8120 ch=2 freq=48000");
}

}  // namespace
}  // namespace lumetta::output
