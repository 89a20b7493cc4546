// The real lumetta against the real lumetta-testsrc on a private Xvfb display with lavapipe and
// the real SDL3, audio through SDL's disk driver. Every test starts its own display, domain and
// processes and stops them on every path; pictures are small so a 2-core machine keeps up.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <regex>
#include <thread>

#include <fmt/format.h>

#include "program_fixture.hpp"

namespace lumetta::systemtest {
namespace {

using ::testing::HasSubstr;

// The window is 1280x720. A 480x360 picture is scaled by 2 to 960x720 and centred, leaving black
// bars of 160 columns at each side; the testsrc's bars sit on source lines 13..272.
constexpr uint32_t kPicW = 480, kPicH = 360;
constexpr uint32_t kWinW = 1280, kWinH = 720;

struct StatsLine {
  double fps;
  uint64_t dropped, idx;
  double frameTimeMs;
};

std::vector<StatsLine> statsLines(const std::string& out) {
  static const std::regex re(
      R"(^fps=([0-9]+\.[0-9]) dropped=([0-9]+) idx=([0-9]+) frameTime=([0-9]+\.[0-9]{2})ms$)");
  std::vector<StatsLine> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_match(line, m, re)) {
      lines.push_back({std::stod(m[1]), std::stoull(m[2]), std::stoull(m[3]), std::stod(m[4])});
    }
  }
  return lines;
}

// Every log line (date prefix removed) that starts with a unit name, whatever follows.
std::vector<std::string> unitLogLines(const std::string& err) {
  static const std::regex prefix(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ((video|audio|sync): .*)$)");
  return capturedLines(err, prefix);
}

// Amplitude of the frequency in a stretch of one channel of interleaved stereo (Goertzel).
double toneAmplitudeAt(const std::vector<float>& interleaved, size_t firstFrame, size_t frames, int channel,
                       double hz, double rate) {
  const double w = 2 * M_PI * hz / rate;
  const double c = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (size_t i = 0; i < frames; ++i) {
    const double s0 = interleaved[(firstFrame + i) * 2 + size_t(channel)] + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
  return 2 * std::sqrt(std::max(0.0, power)) / double(frames);
}

// The strongest amplitude within 4 % of the frequency: the output follows the device's clock by
// playing up to 4 % faster or slower, which moves the tone in the file as much.
double toneAmplitude(const std::vector<float>& interleaved, size_t firstFrame, size_t frames, int channel,
                     double hz, double rate) {
  double best = 0;
  // Steps of a quarter of a hertz per kilohertz: a 4 kHz tone is at most half a hertz from one, a
  // twentieth of the 10 Hz bin of a 100 ms stretch, which loses under 1 % of its amplitude.
  for (double f = hz * 0.96; f <= hz * 1.04; f += hz * 0.00025) {
    best = std::max(best, toneAmplitudeAt(interleaved, firstFrame, frames, channel, f, rate));
  }
  return best;
}

// The float samples of the disk driver's file (interleaved stereo).
std::vector<float> ReadSamples(const std::filesystem::path& file) {
  const std::string raw = ReadFile(file);
  std::vector<float> samples(raw.size() / 4);
  std::memcpy(samples.data(), raw.data(), samples.size() * 4);
  return samples;
}

// The first frame that is not silent, if any.
std::optional<size_t> firstSoundFrame(const std::vector<float>& interleaved) {
  for (size_t i = 0; i < interleaved.size(); ++i) {
    if (interleaved[i] != 0) return i / 2;
  }
  return std::nullopt;
}

// A stretch of interleaved stereo, judged before its tones are measured: a click (a sample
// beyond the -12 dBFS tones' reach) or a gap. Under load the queue may run dry, so the disk driver
// or the output's steering fills silence, or the steering drops frames of a queue grown too long:
// each breaks the sine. A sine obeys x[n-1] + x[n+1] = c x[n] with one c for its pitch, which
// the steering's resampling moves only slowly; a jump into or out of silence or across dropped
// frames misses that by a good part of the amplitude.
struct AudioStretch {
  size_t start = 0;
  bool click = false;
  bool gap = false;
};
AudioStretch JudgeStretch(const std::vector<float>& interleaved, size_t start, size_t frames) {
  AudioStretch s{start};
  auto x = [&](size_t f, int ch) { return double(interleaved[f * 2 + size_t(ch)]); };
  for (size_t f = start; f < start + frames; ++f) {
    s.click = s.click || std::fabs(x(f, 0)) >= 0.3 || std::fabs(x(f, 1)) >= 0.3;
    // Two frames in a row silent in both channels: never two tones of different pitch.
    s.gap = s.gap || (f > start && x(f, 0) == 0 && x(f, 1) == 0 && x(f - 1, 0) == 0 && x(f - 1, 1) == 0);
  }
  for (int ch = 0; ch < 2; ++ch) {
    double num = 0, den = 0;
    for (size_t f = start + 1; f + 1 < start + frames; ++f) {
      num += x(f, ch) * (x(f - 1, ch) + x(f + 1, ch));
      den += x(f, ch) * x(f, ch);
    }
    const double c = den > 0 ? num / den : 0;
    for (size_t f = start + 1; f + 1 < start + frames; ++f) {
      s.gap = s.gap || std::fabs(x(f - 1, ch) + x(f + 1, ch) - c * x(f, ch)) > 0.02;
    }
  }
  return s;
}

// The 100 ms stretches of the disk driver's file from the second second of sound on: the start
// may be ragged while SDL's queue fills.
constexpr size_t kStretchFrames = 4800;
std::vector<AudioStretch> audioStretches(const std::vector<float>& interleaved) {
  std::vector<AudioStretch> out;
  const std::optional<size_t> first = firstSoundFrame(interleaved);
  if (!first) return out;
  for (size_t start = *first + 48000; (start + kStretchFrames) * 2 <= interleaved.size();
       start += kStretchFrames) {
    out.push_back(JudgeStretch(interleaved, start, kStretchFrames));
  }
  return out;
}

// How many stretches a tone check waits for that have neither a click nor a gap.
constexpr long kWholeStretches = 10;
long wholeStretches(const std::vector<AudioStretch>& all) {
  return std::count_if(all.begin(), all.end(), [](const AudioStretch& s) { return !s.click && !s.gap; });
}

class SystemTest : public ProgramTest {
 protected:
  SystemTest() : ProgramTest("lumetta-system", 4000) {}

  Child& startTestsrc(std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {
        kTestsrc, "--domain", domain_.string(), "--size", fmt::format("{}x{}", kPicW, kPicH),
        "--rate", "25/1"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return start("testsrc", argv);
  }

  Child& startLumetta(std::vector<std::string> args) {
    args.insert(args.begin(), kLumetta);
    return start("lumetta", args);
  }

  // Waits for the window and points the X pointer at it, so keys go to it (no window manager:
  // the keyboard follows the pointer).
  std::string focusWindow() {
    std::optional<std::string> id = xvfb_->FindWindow(kTitle);
    if (!id) return "";
    xvfb_->Xdotool({"mousemove", "--window", *id, "1000", "650"});
    return *id;
  }

  // Polls screenshots of the window until check passes; the last complaint otherwise.
  std::string screenshotUntil(const std::function<std::string(const Image&)>& check,
                              std::chrono::milliseconds within = kPatience, uint32_t width = kWinW,
                              uint32_t height = kWinH) {
    std::string last = "no screenshot taken";
    WaitUntil(
        [&] {
          std::string err;
          std::optional<Image> img = xvfb_->CaptureWindow(kTitle, &err);
          if (!img) {
            last = err;
            return false;
          }
          if (img->Width != width || img->Height != height) {
            last = fmt::format("window is {}x{}", img->Width, img->Height);
            return false;
          }
          last = check(*img);
          return last.empty();
        },
        within, 200ms);
    return last;
  }

  bool waitForStats(Child& c, size_t n, std::chrono::milliseconds within = kPatience) {
    return WaitUntil([&] { return statsLines(c.Out()).size() >= n; }, within);
  }

  // The lines of windows in which frames were shown (a lost feed's lines say fps=0.0).
  static size_t playingStats(const std::string& out) {
    const std::vector<StatsLine> lines = statsLines(out);
    return size_t(std::count_if(lines.begin(), lines.end(), [](const StatsLine& l) { return l.fps > 0; }));
  }
  bool waitForPlayingStats(Child& c, size_t n, std::chrono::milliseconds within = kPatience) {
    return WaitUntil([&] { return playingStats(c.Out()) >= n; }, within);
  }

  // Waits for the disk driver's file to hold more than a second of 48 kHz stereo floats.
  bool waitForASecondOfSound() {
    return WaitUntil([&] {
      return std::filesystem::exists(audioOut_) && std::filesystem::file_size(audioOut_) > 48000 * 8;
    });
  }

  // What the disk driver wrote: its samples and their 100 ms stretches.
  struct RecordedAudio {
    std::vector<float> samples;
    std::vector<AudioStretch> stretches;
  };
  // Lets lumetta play until the disk driver's file holds enough whole stretches, closes the window
  // as a window manager would, expects a clean end and reads the file.
  void recordAudioAndClose(Child& lum, RecordedAudio& got) {
    ASSERT_TRUE(WaitUntil([&] {
      return wholeStretches(audioStretches(ReadSamples(audioOut_))) >= kWholeStretches;
    })) << "the disk file does not grow with enough stretches without a gap";
    std::optional<std::string> id = xvfb_->FindWindow(kTitle);
    ASSERT_TRUE(id);
    ASSERT_TRUE(xvfb_->RequestClose(*id));
    ASSERT_EQ(lum.Wait(kPatience), 0);
    got.samples = ReadSamples(audioOut_);
    got.stretches = audioStretches(got.samples);
    ASSERT_GE(wholeStretches(got.stretches), kWholeStretches);
  }
};

// The 75 % bars as the decoder shows them in the picture fitted into the window (scaled by the
// smaller of the two ratios, centred), and black outside it.
std::string checkBarsInFittedPicture(const Image& img) {
  static const int level = 191;
  static const int on[8][3] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0},
                               {1, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}};
  const double scale = std::min(double(img.Width) / kPicW, double(img.Height) / kPicH);
  const double offX = (img.Width - kPicW * scale) / 2, offY = (img.Height - kPicH * scale) / 2;
  std::string bad;
  const auto y = uint32_t(offY + 150 * scale);  // source line 150, inside the bars
  for (uint32_t bar = 0; bar < 8; ++bar) {
    const auto x = uint32_t(offX + (bar * 60 + 30) * scale);
    bad += CheckColour(img, x, y, on[bar][0] * level, on[bar][1] * level, on[bar][2] * level, 3);
  }
  if (offX >= 1) {
    for (uint32_t x : {0u, uint32_t(offX) - 1, uint32_t(offX + kPicW * scale) + 1, img.Width - 1}) {
      for (uint32_t yy : {0u, y, img.Height - 1}) bad += CheckColour(img, x, yy, 0, 0, 0, 0);
    }
  }
  return bad;
}

TEST_F(SystemTest, VideoPlaysWithStatisticsOnceASecondAndTheBarsFittedInTheWindow) {
  Child& src = startTestsrc({"--no-audio"});
  const auto started = std::chrono::steady_clock::now();
  Child& lum = startLumetta({"-d", domain_.string(), "-v", kVideoUuid});
  ASSERT_TRUE(waitForPlayingStats(lum, 3)) << "no statistics lines";
  std::vector<StatsLine> all = statsLines(lum.Out());
  // At most one line a second: a loaded machine makes them rarer, never more frequent.
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
  EXPECT_LE(all.size(), size_t(seconds.count()) + 1);
  // Lines of the first second may come before the writer's first grain, with fps=0.0.
  std::vector<StatsLine> lines = all;
  std::erase_if(lines, [](const StatsLine& l) { return l.fps == 0; });
  for (size_t i = 1; i < lines.size(); ++i) EXPECT_GT(lines[i].idx, lines[i - 1].idx) << "line " << i;
  EXPECT_GT(lines.back().fps, 0.0);
  // Standard output holds nothing but the statistics lines.
  std::istringstream out(lum.Out());
  for (std::string line; std::getline(out, line);) EXPECT_THAT(line, ::testing::StartsWith("fps=")) << line;
  EXPECT_THAT(statusLines(lum.Err()), ::testing::Contains("video: state=playing attempt=1 failed=0"));

  // With the feeds on the command line the settings panel starts closed: the picture is clear.
  focusWindow();
  EXPECT_EQ(screenshotUntil(checkBarsInFittedPicture), "");

  // A resize rebuilds the swapchain at the new size: 900x600 fits the picture at 800x600 with 50
  // black columns at each side.
  const std::string id = focusWindow();
  ASSERT_TRUE(xvfb_->Xdotool({"windowsize", id, "900", "600"}));
  EXPECT_EQ(screenshotUntil(checkBarsInFittedPicture, kPatience, 900, 600), "");
  EXPECT_TRUE(src.Running());
  EXPECT_TRUE(lum.Running());
}

TEST_F(SystemTest, AudioPlaysEachChannelsToneInItsOwnChannel) {
  startTestsrc({"--no-video"});
  Child& lum = startLumetta({"-d", domain_.string(), "-a", kAudioUuid});
  ASSERT_TRUE(waitForStatus(lum, "audio: state=playing attempt=1 failed=0"));
  RecordedAudio rec;
  ASSERT_NO_FATAL_FAILURE(recordAudioAndClose(lum, rec));
  const std::vector<float>& samples = rec.samples;
  for (const AudioStretch& s : rec.stretches) {
    if (s.click) continue;
    const double l1000 = toneAmplitude(samples, s.start, kStretchFrames, 0, 1000, 48000);
    const double l1500 = toneAmplitude(samples, s.start, kStretchFrames, 0, 1500, 48000);
    const double r1000 = toneAmplitude(samples, s.start, kStretchFrames, 1, 1000, 48000);
    const double r1500 = toneAmplitude(samples, s.start, kStretchFrames, 1, 1500, 48000);
    EXPECT_LT(l1500, 0.01) << "left carries only 1 kHz, from frame " << s.start;
    EXPECT_LT(r1000, 0.01) << "right carries only 1.5 kHz, from frame " << s.start;
    EXPECT_LT(l1000, 0.26) << s.start;
    EXPECT_LT(r1500, 0.26) << s.start;
    // A gap weakens the tones; without one each is whole (-12 dBFS).
    if (!s.gap) {
      EXPECT_NEAR(l1000, 0.25, 0.02) << "left from frame " << s.start;
      EXPECT_NEAR(r1500, 0.25, 0.02) << "right from frame " << s.start;
    }
  }
}

// The stretches of sound between silences of at least minSilence frames: (first frame, frames).
std::vector<std::pair<size_t, size_t>> soundIslands(const std::vector<float>& interleaved,
                                                    size_t minSilence) {
  std::vector<std::pair<size_t, size_t>> out;
  const size_t frames = interleaved.size() / 2;
  std::optional<size_t> start;
  size_t lastSound = 0;
  for (size_t f = 0; f < frames; ++f) {
    if (interleaved[2 * f] == 0 && interleaved[2 * f + 1] == 0) continue;
    if (start && f - lastSound > minSilence) {
      out.emplace_back(*start, lastSound + 1 - *start);
      start.reset();
    }
    if (!start) start = f;
    lastSound = f;
  }
  if (start) out.emplace_back(*start, lastSound + 1 - *start);
  return out;
}

// A writer that stalls but stays alive (a stopped process, a stalled replica): the feed says why
// and reconnects, but plays nothing until new samples come. A reopened audio reader that started
// before the head would play the flow's last samples again: a burst of old sound in the silence of
// the stall, and a reconnect counted as playing.
TEST_F(SystemTest, AStalledWriterIsReportedAndWhatWasPlayedIsNotPlayedAgain) {
  struct Case {
    std::string name;
    std::vector<std::string> testsrcArgs;
    std::vector<std::string> lumettaArgs;
    std::string unit;
    std::string stalledReason;  // of the first failure in the stall
  };
  const std::vector<Case> cases = {
      {"independent audio", {"--no-video"}, {"-a", kAudioUuid}, "audio", ".*no audio data for 2s.*"},
      {"synchronized group", {}, {"-v", kVideoUuid, "-a", kAudioUuid, "--sync"}, "sync", ".+"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    std::filesystem::remove(audioOut_, ec);
    Child& src = startTestsrc(c.testsrcArgs);
    std::vector<std::string> args = {"-d", domain_.string()};
    args.insert(args.end(), c.lumettaArgs.begin(), c.lumettaArgs.end());
    Child& lum = startLumetta(args);
    ASSERT_TRUE(waitForStatus(lum, c.unit + ": state=playing attempt=1 failed=0"));
    ASSERT_TRUE(waitForASecondOfSound());

    const size_t mark = lum.Err().size();
    src.Signal(SIGSTOP);
    struct continueSource {
      Child& c;
      ~continueSource() { c.Signal(SIGCONT); }  // on every path, so the source can be stopped
    } resume{src};
    ASSERT_TRUE(
        waitForStatus(lum, c.unit + ": state=reconnecting attempt=2 failed=1: " + c.stalledReason, mark));
    // Two reopens within the stall: neither may count as playing.
    ASSERT_TRUE(waitForStatus(lum, c.unit + ": state=reconnecting attempt=3 failed=[0-9]+: .+", mark));
    const std::vector<std::string> stalled = statusLines(lum.Err().substr(mark));
    EXPECT_TRUE(linesMatching(stalled, c.unit + ": state=playing .*").empty())
        << ::testing::PrintToString(stalled);
    EXPECT_FALSE(linesMatching(stalled, c.unit + ": state=reconnecting attempt=3 failed=2: .+").empty())
        << "the reopened attempt failed too: " << ::testing::PrintToString(stalled);

    const size_t resumed = lum.Err().size();
    src.Signal(SIGCONT);
    ASSERT_TRUE(waitForStatus(lum, c.unit + ": state=playing attempt=[0-9]+ failed=0", resumed));
    RecordedAudio rec;
    ASSERT_NO_FATAL_FAILURE(recordAudioAndClose(lum, rec));
    // Sound before the stall and after it, and no burst in the silence between.
    const auto islands = soundIslands(rec.samples, 24000);
    ASSERT_GE(islands.size(), 2u);
    for (size_t i = 1; i + 1 < islands.size(); ++i) {
      EXPECT_GE(islands[i].second, 24000u) << "a burst of " << islands[i].second << " frames at frame "
                                           << islands[i].first << " within the stall";
    }
    src.Signal(SIGTERM);
    ASSERT_EQ(src.Wait(kPatience), 0);
  }
}

TEST_F(SystemTest, SyncPlaysBothFlowsThroughTheSynchronizedGroup) {
  startTestsrc();
  Child& lum = startLumetta({"-d", domain_.string(), "-v", kVideoUuid, "-a", kAudioUuid, "--sync"});
  ASSERT_TRUE(waitForStatus(lum, "sync: state=playing attempt=1 failed=0"));
  ASSERT_TRUE(waitForPlayingStats(lum, 2));
  ASSERT_TRUE(waitForASecondOfSound());
  // Only the synchronized worker ran, and it kept its lock: one connect, then playing throughout.
  const std::vector<std::string> lines = statusLines(lum.Err());
  EXPECT_THAT(lines, ::testing::ElementsAre("sync: state=connecting attempt=1 failed=0",
                                            "sync: state=playing attempt=1 failed=0"));
  std::vector<StatsLine> stats = statsLines(lum.Out());
  EXPECT_GT(stats.back().idx, stats.front().idx);
}

// The synchronized group's audio output failures (date prefix removed), in the observer's form.
std::vector<std::string> audioOutputFailureLines(const std::string& err) {
  static const std::regex form(
      R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (sync: audio output failed: .+; retrying in [0-9.]+m?s)$)");
  return capturedLines(err, form);
}

TEST_F(SystemTest, SyncPictureKeepsPlayingWhileTheAudioDeviceCannotOpen) {
  // The disk driver cannot create its file until the directory exists: the device fails to open.
  const std::filesystem::path notYet = dir_->Path() / "not-yet";
  audioOut_ = notYet / "audio.raw";
  startTestsrc();
  Child& lum = startLumetta({"-d", domain_.string(), "-v", kVideoUuid, "-a", kAudioUuid, "--sync"});
  ASSERT_TRUE(WaitUntil([&] { return audioOutputFailureLines(lum.Err()).size() >= 2; }));
  ASSERT_TRUE(waitForPlayingStats(lum, 2));  // the picture plays without its sound
  const std::vector<std::string> failures = audioOutputFailureLines(lum.Err());
  EXPECT_THAT(failures[0], ::testing::StartsWith("sync: audio output failed: open SDL audio stream: "));
  EXPECT_THAT(failures[0], ::testing::EndsWith("; retrying in 500ms"));
  EXPECT_THAT(failures[1], ::testing::EndsWith("; retrying in 1s"));  // the same back-off as the feeds

  // The device can open now: the sound comes back without the group reconnecting.
  const size_t mark = lum.Err().size();
  std::filesystem::create_directory(notYet);
  ASSERT_TRUE(waitForStatus(lum, "sync: state=playing attempt=1 failed=0", mark));
  ASSERT_TRUE(waitForASecondOfSound());
  EXPECT_THAT(statusLines(lum.Err()), ::testing::ElementsAre("sync: state=connecting attempt=1 failed=0",
                                                             "sync: state=playing attempt=1 failed=0",
                                                             "sync: state=playing attempt=1 failed=0"));
  EXPECT_TRUE(lum.Running());
}

TEST_F(SystemTest, FeedsStayAliveThroughWriterRestarts) {
  static const std::regex statusForm(
      R"(^(video|audio|sync): state=(idle|connecting|playing|reconnecting|failed|stopping) attempt=[0-9]+ failed=[0-9]+(: .+)?$)");
  // Started before any writer: the flows are not there yet.
  Child& lum = startLumetta({"-d", domain_.string(), "-v", kVideoUuid, "-a", kAudioUuid});
  ASSERT_TRUE(waitForStatus(lum, "video: state=reconnecting attempt=2 failed=1: .+"));
  ASSERT_TRUE(waitForStatus(lum, "audio: state=reconnecting attempt=2 failed=1: .+"));
  for (const StatsLine& l : statsLines(lum.Out())) EXPECT_EQ(l.fps, 0.0) << "no frame yet";

  size_t mark = lum.Err().size();
  Child* src = &startTestsrc();
  ASSERT_TRUE(waitForStatus(lum, "video: state=playing attempt=[0-9]+ failed=0", mark));
  ASSERT_TRUE(waitForStatus(lum, "audio: state=playing attempt=[0-9]+ failed=0", mark));
  ASSERT_TRUE(waitForPlayingStats(lum, 2));
  const uint64_t idxBefore = statsLines(lum.Out()).back().idx;

  // The writer goes away: both feeds report reconnecting with the reason.
  src->Signal(SIGTERM);
  ASSERT_EQ(src->Wait(kPatience), 0);
  mark = lum.Err().size();
  ASSERT_TRUE(waitForStatus(lum, "video: state=reconnecting .+", mark));
  ASSERT_TRUE(waitForStatus(lum, "audio: state=reconnecting .+", mark));
  {
    const std::string after = lum.Err().substr(mark);
    const std::vector<std::string> lines = statusLines(after);
    // A reconnecting status that announces a retry carries the failed count and the reason.
    const bool videoReason =
        !linesMatching(lines, "video: state=reconnecting attempt=[0-9]+ failed=[1-9][0-9]*: .+").empty();
    EXPECT_TRUE(videoReason) << "a reconnecting status carries the error";
  }
  const size_t statsAtLoss = playingStats(lum.Out());

  // A new writer brings both back.
  mark = lum.Err().size();
  src = &startTestsrc();
  ASSERT_TRUE(waitForStatus(lum, "video: state=playing attempt=[0-9]+ failed=0", mark));
  ASSERT_TRUE(waitForStatus(lum, "audio: state=playing attempt=[0-9]+ failed=0", mark));
  ASSERT_TRUE(waitForPlayingStats(lum, statsAtLoss + 2));
  EXPECT_GT(statsLines(lum.Out()).back().idx, idxBefore);
  EXPECT_TRUE(lum.Running());

  for (const std::string& l : unitLogLines(lum.Err())) EXPECT_TRUE(std::regex_match(l, statusForm)) << l;
}

// The slate over a picture whose feed is lost: the picture dimmed to about a third, "NO SIGNAL"
// and the reason in red letters in the middle of the window.
std::string checkNoSignalSlate(const Image& img) {
  size_t red = 0;
  for (uint32_t y = 250; y < 470; ++y) {
    for (uint32_t x = 0; x < img.Width; ++x) {
      const uint8_t* p = img.At(x, y);
      if (p[0] > 180 && p[1] < 110 && p[2] < 110) ++red;
    }
  }
  if (red < 500) return fmt::format("{} red text pixels in the middle of the window", red);
  // The white bar at source line 100 (window y 200), dimmed.
  const uint8_t* white = img.At(220, 200);
  for (int c = 0; c < 3; ++c) {
    if (white[c] < 40 || white[c] > 100)
      return fmt::format("white bar at {} {} {}", white[0], white[1], white[2]);
  }
  return "";
}

TEST_F(SystemTest, ALostFeedShowsNoSignalOverThePictureAndItsLineSaysFpsZero) {
  Child* src = &startTestsrc({"--no-audio"});
  Child& lum = startLumetta({"-d", domain_.string(), "-v", kVideoUuid});
  ASSERT_TRUE(waitForPlayingStats(lum, 2));
  EXPECT_EQ(screenshotUntil(checkBarsInFittedPicture), "") << "live: no slate";

  src->Signal(SIGTERM);
  ASSERT_EQ(src->Wait(kPatience), 0);
  const size_t mark = lum.Err().size();
  ASSERT_TRUE(waitForStatus(lum, "video: state=reconnecting .+", mark));
  EXPECT_EQ(screenshotUntil(checkNoSignalSlate), "");
  const size_t linesAtLoss = statsLines(lum.Out()).size();
  // The first may still count frames from before the loss.
  ASSERT_TRUE(waitForStats(lum, linesAtLoss + 3)) << "the lines keep coming";
  const std::vector<StatsLine> lines = statsLines(lum.Out());
  EXPECT_EQ(lines.back().fps, 0.0);
  EXPECT_EQ(lines[lines.size() - 2].fps, 0.0);

  // The writer is back: the slate goes, the picture is live again.
  src = &startTestsrc({"--no-audio"});
  ASSERT_TRUE(waitForStatus(lum, "video: state=playing attempt=[0-9]+ failed=0", mark));
  EXPECT_EQ(screenshotUntil(checkBarsInFittedPicture), "");
  EXPECT_TRUE(lum.Running());
}

class HotkeyTest : public SystemTest {
 protected:
  // The window's pixels where the two panels are: inside "Settings & Info" (0..700) below its
  // contents, and inside "Stats" (820..1280, 0..550).
  static bool settingsShown(const Image& img) { return CheckColour(img, 350, 690, 15, 15, 15, 4).empty(); }
  static bool statsShown(const Image& img) { return CheckColour(img, 1200, 500, 15, 15, 15, 4).empty(); }
  static bool background(const Image& img, uint32_t x, uint32_t y) {
    return CheckColour(img, x, y, 6, 8, 10, 2).empty();
  }

  std::string panels(bool settings, bool stats) {
    return screenshotUntil([&](const Image& img) -> std::string {
      const bool s = settingsShown(img), t = statsShown(img);
      if (s != settings || t != stats || (!s && !background(img, 350, 690)) ||
          (!t && !background(img, 1200, 500))) {
        return fmt::format("settings {} stats {}, want {} {}: {}{}", s, t, settings, stats,
                           CheckColour(img, 350, 690, 15, 15, 15, 4),
                           CheckColour(img, 1200, 500, 15, 15, 15, 4));
      }
      return "";
    });
  }
};

TEST_F(HotkeyTest, QEscAndClosingTheWindowEachQuitWithStatus0) {
  for (const std::string how : {"q", "Escape", "close"}) {
    Child& lum = startLumetta({});
    const std::string id = focusWindow();
    ASSERT_FALSE(id.empty()) << how << " on display " << xvfb_->Display();
    ASSERT_EQ(panels(true, false), "") << how;  // the loop is drawing
    if (how == "close") {
      std::string err;
      ASSERT_TRUE(xvfb_->RequestClose(id, &err)) << err;
    } else {
      ASSERT_TRUE(xvfb_->Xdotool({"key", how}));
    }
    EXPECT_EQ(lum.Wait(kPatience), 0) << how;
    EXPECT_EQ(lum.Out(), "") << how;
  }
}

TEST_F(HotkeyTest, F1AndF2ToggleTheWindows) {
  Child& lum = startLumetta({});
  ASSERT_FALSE(focusWindow().empty());
  EXPECT_EQ(panels(true, false), "") << "settings shown and stats hidden at start";
  ASSERT_TRUE(xvfb_->Xdotool({"key", "F2"}));
  EXPECT_EQ(panels(true, true), "");
  ASSERT_TRUE(xvfb_->Xdotool({"key", "F1"}));
  EXPECT_EQ(panels(false, true), "");
  ASSERT_TRUE(xvfb_->Xdotool({"key", "F2"}));
  EXPECT_EQ(panels(false, false), "");
  ASSERT_TRUE(xvfb_->Xdotool({"key", "F1"}));
  EXPECT_EQ(panels(true, false), "");
  EXPECT_TRUE(lum.Running());
}

// The loop draws only when something changes; nothing may be missed for it.
TEST_F(HotkeyTest, WhileIdleKeysRedrawTheOverlayAndAFrameAfterAnIdleSecondIsShown) {
  // Which panels are up; the picture behind them shows the lost feed, not the plain background.
  auto shown = [&](bool settings, bool stats) {
    return screenshotUntil([&](const Image& img) -> std::string {
      const bool s = settingsShown(img), t = statsShown(img);
      return s == settings && t == stats
                 ? ""
                 : fmt::format("settings {} stats {}, want {} {}", s, t, settings, stats);
    });
  };
  Child& lum = startLumetta({"-d", domain_.string(), "-v", kVideoUuid});
  ASSERT_FALSE(focusWindow().empty());
  ASSERT_TRUE(waitForStatus(lum, "video: state=reconnecting attempt=2 failed=1: .+")) << "no writer yet";
  EXPECT_EQ(shown(false, false), "") << "a feed given at start leaves the settings panel closed";
  std::this_thread::sleep_for(1500ms);  // an idle stretch: no frames, no input
  ASSERT_TRUE(xvfb_->Xdotool({"key", "F2"}));
  EXPECT_EQ(shown(false, true), "") << "a key while idle redraws the overlay";
  ASSERT_TRUE(xvfb_->Xdotool({"key", "F1"}));
  EXPECT_EQ(shown(true, true), "");
  ASSERT_TRUE(xvfb_->Xdotool({"key", "F1"}));
  ASSERT_TRUE(xvfb_->Xdotool({"key", "F2"}));
  EXPECT_EQ(shown(false, false), "");
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(playingStats(lum.Out()), 0u);

  startTestsrc({"--no-audio"});
  ASSERT_TRUE(waitForPlayingStats(lum, 1));
  EXPECT_EQ(screenshotUntil(checkBarsInFittedPicture), "") << "the first frames are on screen";
  EXPECT_TRUE(lum.Running());
}

TEST_F(HotkeyTest, QTypedIntoATextFieldDoesNotQuit) {
  Child& lum = startLumetta({});
  const std::string id = focusWindow();
  ASSERT_FALSE(id.empty());
  ASSERT_EQ(panels(true, false), "");
  // The "Video domain" field: window x 8..462 around y 100, its grey hint "/dev/shm/mxl" drawn
  // from x 12 while it is empty. Typing into it replaces the hint with what was typed.
  auto hintShown = [](const Image& img) {
    for (uint32_t y = 93; y <= 107; ++y) {
      for (uint32_t x = 30; x <= 110; ++x) {
        if (img.At(x, y)[0] > 60) return true;
      }
    }
    return false;
  };
  ASSERT_EQ(
      screenshotUntil([&](const Image& img) { return hintShown(img) ? "" : "no hint in the empty field"; }),
      "");
  ASSERT_TRUE(xvfb_->Xdotool({"mousemove", "--window", id, "200", "100", "click", "1"}));
  ASSERT_TRUE(xvfb_->Xdotool({"mousemove", "--window", id, "1000", "650"}));
  // The click takes a frame to make the field active; until then a q would quit. The active
  // field shows its white text cursor (blinking) at its left edge, in front of the grey hint.
  auto cursorShown = [](const Image& img) {
    for (uint32_t y = 94; y <= 106; ++y) {
      for (uint32_t x = 9; x <= 14; ++x) {
        if (img.At(x, y)[0] > 200) return true;
      }
    }
    return false;
  };
  ASSERT_EQ(screenshotUntil([&](const Image& img) { return cursorShown(img) ? "" : "no text cursor"; }), "");
  ASSERT_TRUE(xvfb_->Xdotool({"key", "q"}));
  EXPECT_EQ(
      screenshotUntil([&](const Image& img) { return hintShown(img) ? "the hint is still shown" : ""; }), "")
      << "the q went into the field";
  EXPECT_TRUE(lum.Running()) << "q typed into the field did not quit";

  // Leave the field (Esc there belongs to the field too), then q quits. A q that arrives in the
  // same frame as the Esc still finds the overlay holding the keyboard, so it is repeated.
  ASSERT_TRUE(xvfb_->Xdotool({"key", "Escape"}));
  std::optional<int> status;
  WaitUntil(
      [&] {
        xvfb_->Xdotool({"key", "q"});
        status = lum.Wait(500ms);
        return status.has_value();
      },
      kPatience, 0ms);
  EXPECT_EQ(status, 0);
}

TEST_F(SystemTest, ListingsPrintAndExit0AndADomainErrorExits2) {
  RunResult audio = systemtest::Run({kLumetta, "--list-playback"}, env());
  EXPECT_EQ(audio.status, 0) << audio.err;
  EXPECT_THAT(audio.out,
              ::testing::MatchesRegex("Available playback audio devices\nid name\n([0-9]+ [^\n]*\n)+"));

  RunResult both = systemtest::Run(
      {kLumetta, "--list-gpu", "--list-playback", "-d", "/nonexistent", "-v", kVideoUuid}, env());
  EXPECT_EQ(both.status, 0) << both.err;
  EXPECT_EQ(both.out, audio.out) << "--list-playback wins; the domain is not checked";

  RunResult gpu = systemtest::Run({kLumetta, "--list-gpu"}, env());
  EXPECT_EQ(gpu.status, 0) << gpu.err;
  EXPECT_THAT(gpu.out, ::testing::MatchesRegex(
                           "Available Vulkan physical devices:\nid name \\(type\\)\n"
                           "( [0-9] [^\n]+ \\((Integrated GPU|Discrete GPU|Virtual GPU|CPU|Other)\\)\n)+"));
  EXPECT_THAT(gpu.out, HasSubstr(" 0 llvmpipe"));

  RunResult domain =
      systemtest::Run({kLumetta, "-d", (dir_->Path() / "missing").string(), "-v", kVideoUuid}, env());
  EXPECT_EQ(domain.status, 2);
  EXPECT_EQ(domain.out, "");
  EXPECT_THAT(domain.err, HasSubstr("Invalid video MXL domain: " + (dir_->Path() / "missing").string() +
                                    "\n"
                                    "Domain must be a directory in tmpfs\n"));
}

TEST_F(SystemTest, APlaybackIdThatIsNotListedEndsTheStartWithTheDevicesFound) {
  RunResult r = systemtest::Run({kLumetta, "-p", "4000000000"}, env());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err,
              ::testing::ContainsRegex("--playback-id 4000000000: no such playback device; found [0-9]+ "));
  EXPECT_THAT(r.err, HasSubstr("(see lumetta --list-playback)"));
}

TEST_F(SystemTest, ListingsNeedNoDisplay) {
  // A display that does not exist: the window path cannot start, the listings still answer.
  auto e = env();
  e["DISPLAY"] = ":59999";
  e["WAYLAND_DISPLAY"] = "lumetta-no-such-display";
  RunResult window = systemtest::Run({kLumetta}, e);
  EXPECT_EQ(window.status, 1) << "no display here";
  EXPECT_THAT(window.err, ::testing::ContainsRegex("SDL_Init: .+"));

  RunResult audio = systemtest::Run({kLumetta, "--list-playback"}, e);
  EXPECT_EQ(audio.status, 0) << audio.err;
  EXPECT_THAT(audio.out,
              ::testing::MatchesRegex("Available playback audio devices\nid name\n([0-9]+ [^\n]*\n)+"));
  RunResult gpu = systemtest::Run({kLumetta, "--list-gpu"}, e);
  EXPECT_EQ(gpu.status, 0) << gpu.err;
  EXPECT_THAT(gpu.out,
              ::testing::StartsWith("Available Vulkan physical devices:\nid name (type)\n 0 llvmpipe"));
  RunResult both = systemtest::Run({kLumetta, "--list-gpu", "--list-playback"}, e);
  EXPECT_EQ(both.out, audio.out) << "--list-playback wins";
}

TEST_F(SystemTest, FatalStartupFailuresExit1WithTheirMessage) {
  // A Vulkan library that SDL cannot load, and a Vulkan driver list naming no driver: fatal, so no
  // clean-ups and status 1.
  auto e = env();
  e["VULKAN_LIBRARY"] = (dir_->Path() / "no-such-libvulkan.so").string();
  RunResult lib = systemtest::Run({kLumetta}, e);
  EXPECT_EQ(lib.status, 1);
  EXPECT_EQ(lib.out, "");
  EXPECT_THAT(lib.err, ::testing::ContainsRegex("^[0-9/]+ [0-9:]+ SDL_Vulkan_LoadLibrary: .+"));

  e = env();
  e["VK_ICD_FILENAMES"] = (dir_->Path() / "no-such-icd.json").string();
  RunResult icd = systemtest::Run({kLumetta}, e);
  EXPECT_EQ(icd.status, 1);
  // SDL's Vulkan window already needs a driver's surface extension.
  EXPECT_THAT(icd.err, ::testing::ContainsRegex("^[0-9/]+ [0-9:]+ SDL_CreateWindow: .+"));
}

TEST_F(SystemTest, GpuIdPicksByIndexAndVerboseAddsWorkerLines) {
  RunResult none = systemtest::Run({kLumetta, "--gpu-id", "9"}, env());
  EXPECT_EQ(none.status, 2);
  EXPECT_THAT(none.err, ::testing::ContainsRegex(
                            "--gpu-id 9: no such Vulkan device; found 0 llvmpipe[^\n]* \\(CPU\\)"));

  startTestsrc({"--no-audio"});
  Child& lum = startLumetta({"-d", domain_.string(), "-v", kVideoUuid, "--gpu-id", "0", "--verbose"});
  ASSERT_TRUE(WaitUntil([&] {
    return std::regex_search(
        lum.Err(), std::regex(R"(\d\d:\d\d:\d\d video stats: state=playing attempt=1 failed=0 idx=[0-9]+ )"
                              R"(480x360 stride=[0-9]+ declared=25.00fps received=[0-9.]+fps)"));
  })) << lum.Err();
  EXPECT_TRUE(lum.Running());
}

TEST_F(SystemTest, ListenChannelsPutsExactlyTheChosenChannelsIntoTheAudio) {
  // Sixteen channels: channel c carries 1 kHz + c × 500 Hz, so 5 is 3.5 kHz and 6 is 4 kHz.
  startTestsrc({"--no-video", "--channels", "16"});
  Child& lum = startLumetta({"-d", domain_.string(), "-a", kAudioUuid, "--listen-channels", "5,6"});
  ASSERT_TRUE(waitForStatus(lum, "audio: state=playing attempt=1 failed=0"));
  RecordedAudio rec;
  ASSERT_NO_FATAL_FAILURE(recordAudioAndClose(lum, rec));
  // The 16-channel flow needs no default choice, so nothing is said about it.
  EXPECT_THAT(lum.Err(), ::testing::Not(HasSubstr("playing channels 0 and 1")));

  const std::vector<float>& samples = rec.samples;
  for (const AudioStretch& s : rec.stretches) {
    if (s.click) continue;
    for (int ch = 0; ch < 2; ++ch) {
      const double wanted = toneAmplitude(samples, s.start, kStretchFrames, ch, ch == 0 ? 3500 : 4000, 48000);
      EXPECT_LT(wanted, 0.26) << "channel " << ch << " from frame " << s.start;
      // A gap weakens the tone; without one the whole tone is there (-12 dBFS).
      if (!s.gap) {
        EXPECT_NEAR(wanted, 0.25, 0.02) << "channel " << ch << " from frame " << s.start;
      }
      // No other channel's tone, gap or not: 0 and 1 (the default pair), the neighbours 4 and 7,
      // and the other chosen one.
      for (int other : {1000, 1500, 3000, 4500, ch == 0 ? 4000 : 3500}) {
        EXPECT_LT(toneAmplitude(samples, s.start, kStretchFrames, ch, other, 48000), 0.01)
            << other << " Hz in channel " << ch << " from frame " << s.start;
      }
    }
  }
}

TEST_F(SystemTest, SilenceFrozenAndBlackPicturesRaiseAlarmsThatEnd) {
  // Silence from the first second on; the picture freezes at second 1 and goes black at second 4,
  // which ends the freeze (black is then also unchanging).
  startTestsrc({"--silence", "1", "--freeze", "1", "--black", "4"});
  Child& lum = startLumetta({"-d", domain_.string(), "-v", kVideoUuid, "-a", kAudioUuid});
  auto has = [&](const std::string& line) {
    return std::regex_search(lum.Err(), std::regex(R"(\d\d:\d\d:\d\d )" + line + "\n"));
  };
  EXPECT_TRUE(WaitUntil([&] { return has(R"(alarm: silence \(every channel below -60 dBFS for 2s\))"); }))
      << lum.Err();
  EXPECT_TRUE(WaitUntil([&] { return has(R"(alarm: frozen picture \(unchanged for 2s\))"); })) << lum.Err();
  EXPECT_TRUE(WaitUntil([&] { return has(R"(alarm: black picture \(mean luma below 5% for 2s\))"); }))
      << lum.Err();
  EXPECT_TRUE(has("alarm: frozen picture ended")) << "the black picture differs from the frozen one";
  EXPECT_FALSE(has("alarm: silence ended"));
  EXPECT_TRUE(lum.Running());
}

// The "data stats:" lines of --verbose: (state, frame of the day of the time code, or -1 for "tc=-").
std::vector<std::pair<std::string, std::int64_t>> dataStats(const std::string& err) {
  std::vector<std::pair<std::string, std::int64_t>> out;
  static const std::regex line(
      R"(data stats: (\w+) tc=(?:(\d\d):(\d\d):(\d\d):(\d\d)|-) cc=(yes|no) afd=(\d+|-) packets=\d+ errors=\d+)");
  for (std::sregex_iterator it(err.begin(), err.end(), line), end; it != end; ++it) {
    const std::smatch& m = *it;
    std::int64_t frame = -1;
    if (m[2].matched) {
      frame = ((std::stoll(m[2]) * 60 + std::stoll(m[3])) * 60 + std::stoll(m[4])) * 25 + std::stoll(m[5]);
    }
    out.emplace_back(m[1].str() + " cc=" + m[6].str() + " afd=" + m[7].str(), frame);
  }
  return out;
}

// The newest "video stats:" grain index.
std::optional<std::uint64_t> lastVideoIndex(const std::string& err) {
  static const std::regex line(R"(video stats: state=playing \S+ \S+ idx=(\d+))");
  std::optional<std::uint64_t> idx;
  for (std::sregex_iterator it(err.begin(), err.end(), line), end; it != end; ++it)
    idx = std::stoull((*it)[1]);
  return idx;
}

TEST_F(SystemTest, TheDataFlowOfTheVideosGroupShowsTheGrainsTimeCodeCaptionsAndAfd) {
  Child& src = startTestsrc({"--no-audio", "--data"});
  ASSERT_TRUE(WaitUntil([&] { return src.Out().find("lumetta-testsrc: data ") != std::string::npos; }));
  // No --data: the data flow is the one in the video's group.
  Child& lum = startLumetta({"-d", domain_.string(), "-v", kVideoUuid, "--verbose"});
  auto playingLines = [&] {
    auto lines = dataStats(lum.Err());
    std::erase_if(lines, [](const auto& l) { return l.second < 0; });
    return lines;
  };
  ASSERT_TRUE(WaitUntil([&] { return playingLines().size() >= 3 && lastVideoIndex(lum.Err()); }))
      << lum.Err();
  const auto lines = playingLines();
  EXPECT_EQ(lines.back().first, "playing cc=yes afd=8");
  // The time code is the grain's time of day at 25/1: its frame of the day is the grain index modulo
  // a day of grains. The video line of the same second names a grain at most a second or so apart.
  constexpr std::int64_t kDay = 25LL * 86400;
  const std::int64_t video = static_cast<std::int64_t>(*lastVideoIndex(lum.Err()) % kDay);
  std::int64_t apart = std::abs(video - lines.back().second);
  apart = std::min(apart, kDay - apart);
  EXPECT_LE(apart, 50) << "video grain " << video << ", time code frame " << lines.back().second;
  // It runs: about a second of frames between two lines.
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::int64_t step = (lines[i].second - lines[i - 1].second + kDay) % kDay;
    EXPECT_GE(step, 10) << "line " << i;
    EXPECT_LE(step, 40) << "line " << i;
  }
  EXPECT_TRUE(
      std::regex_search(lum.Err(), std::regex(R"(\d\d:\d\d:\d\d data: state=playing attempt=1 failed=0\n)")));
  EXPECT_TRUE(lum.Running());
}

TEST_F(SystemTest, ADataFlowThatAppearsLaterInTheVideosGroupIsFollowed) {
  Child& lum = startLumetta({"-d", domain_.string(), "-v", kVideoUuid, "--verbose"});
  // Nothing to follow at start-up; the writer comes later.
  ASSERT_TRUE(WaitUntil([&] { return lum.Err().find("video: state=") != std::string::npos; })) << lum.Err();
  startTestsrc({"--no-audio", "--data"});
  EXPECT_TRUE(WaitUntil([&] {
    return std::regex_search(lum.Err(),
                             std::regex(R"(\d\d:\d\d:\d\d data: state=playing attempt=1 failed=0\n)"));
  })) << lum.Err();
  EXPECT_TRUE(WaitUntil([&] {
    for (const auto& l : dataStats(lum.Err()))
      if (l.first == "playing cc=yes afd=8" && l.second >= 0) return true;
    return false;
  })) << lum.Err();
}

TEST_F(SystemTest, AStoppedTimeCodeRaisesItsAlarmAndTheLineKeepsItsValue) {
  startTestsrc({"--no-audio", "--data", "--timecode-stop", "2", "--no-captions", "2"});
  Child& lum = startLumetta({"-d", domain_.string(), "-v", kVideoUuid, "--data", kDataUuid, "--verbose"});
  auto has = [&](const std::string& line) {
    return std::regex_search(lum.Err(), std::regex(R"(\d\d:\d\d:\d\d )" + line + "\n"));
  };
  EXPECT_TRUE(WaitUntil([&] { return has("alarm: timecode stopped"); })) << lum.Err();
  EXPECT_TRUE(WaitUntil([&] { return has("alarm: captions lost"); })) << lum.Err();
  // Two lines after the alarm name the same frame, and captions carry nothing.
  const size_t from = lum.Err().size();
  ASSERT_TRUE(WaitUntil([&] { return dataStats(lum.Err().substr(from)).size() >= 2; })) << lum.Err();
  const auto after = dataStats(lum.Err().substr(from));
  EXPECT_EQ(after[0].second, after[1].second);
  EXPECT_GE(after[0].second, 0);
  EXPECT_EQ(after[1].first, "playing cc=no afd=8");
  EXPECT_FALSE(has("alarm: timecode stopped ended"));
  EXPECT_TRUE(lum.Running());
}

}  // namespace
}  // namespace lumetta::systemtest
