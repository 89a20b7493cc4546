// lumetta-testsrc as a process: what it publishes can be read, decoded and lined up, and it leaves
// cleanly on SIGTERM and at the end of --seconds.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "colour_bars.hpp"
#include "index_code.hpp"
#include "lumetta/version.hpp"
#include "mxl/api.hpp"
#include "mxl_fixture.hpp"
#include "options.hpp"
#include "picture.hpp"
#include "schedule.hpp"
#include "tone.hpp"
#include "v210.hpp"

namespace lumetta::testsrc {
namespace {

using mxl::testing::TempDomain;

// The tool running with its standard output on a pipe.
class TestSourceProcess {
 public:
  // Starts the tool in a child process with the given arguments and keeps the reading end of its
  // output. It returns without waiting for the tool to be ready; tests read its first line for
  // that.
  explicit TestSourceProcess(std::vector<std::string> args) {
    int out[2];
    if (pipe(out) != 0) ADD_FAILURE() << "pipe";
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      if (int null = open("/dev/null", O_WRONLY); null >= 0) dup2(null, 2);  // usage texts on errors
      // Descriptor 1 now refers to the pipe, so both original ends can go.
      close(out[0]);
      close(out[1]);
      std::vector<char*> argv;
      static std::string path = LUMETTA_TESTSRC_PATH;
      // By convention the first argument is the program's own path, and execv needs a null pointer
      // after the last one.
      argv.push_back(path.data());
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(path.c_str(), argv.data());
      // Reached only if execv failed. _exit leaves without running the exit handlers and flushing
      // the buffers copied from the test process; 127 is the shell's code for a command that could
      // not be run.
      _exit(127);
    }
    // The parent must give up its writing end, or Line would never see the end of the output after
    // the tool has exited.
    close(out[1]);
    out_ = fdopen(out[0], "r");
  }
  // A test that stops early on a failed assertion has not waited for the tool, so it is killed and
  // reaped here and does not outlive the test.
  ~TestSourceProcess() {
    if (!reaped_) {
      kill(pid_, SIGKILL);
      Wait();
    }
    if (out_) fclose(out_);
  }
  // The next line of its output, without the newline; empty at the end.
  std::string Line() {
    char buf[512];
    if (!out_ || !fgets(buf, sizeof buf, out_)) return {};
    std::string s(buf);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  void Signal(int sig) { kill(pid_, sig); }
  // Blocks until the tool exits and gives its exit code, or -1 when a signal ended it. Setting
  // reaped_ keeps the destructor from signalling a process id that the system may have given to
  // another process.
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  bool reaped_ = false;
};

bool exists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

TEST(TestSourceProcessTest, PublishesDecodablePicturesAndAlignedClicksAndLeavesOnSigterm) {
  TempDomain parent;
  const std::string domain = parent.path() + "/nested/domain";  // created by the tool
  TestSourceProcess p({"--domain", domain, "--size", "640x360", "--rate", "25/1"});
  // The tool prints a line for each flow, video first. Reading both also makes the test wait until
  // the tool has got that far before opening the domain.
  const std::string videoLine = p.Line();
  const std::string audioLine = p.Line();
  ASSERT_NE(videoLine.find(kDefaultVideoUuid), std::string::npos) << videoLine;
  ASSERT_NE(videoLine.find("640x360 v210 at 25/1"), std::string::npos) << videoLine;
  ASSERT_NE(audioLine.find(kDefaultAudioUuid), std::string::npos) << audioLine;
  ASSERT_NE(audioLine.find("2 channels float32 at 48000 Hz"), std::string::npos) << audioLine;

  mxl::testing::ScopedInstance s(domain);
  ASSERT_NE(s.inst, nullptr);
  mxl::mxlFlowReader vr = nullptr, ar = nullptr;
  ASSERT_EQ(mxl::mxlCreateFlowReader(s.inst, kDefaultVideoUuid, nullptr, &vr), mxl::MXL_STATUS_OK);
  ASSERT_EQ(mxl::mxlCreateFlowReader(s.inst, kDefaultAudioUuid, nullptr, &ar), mxl::MXL_STATUS_OK);
  mxl::mxlFlowInfo info;
  ASSERT_EQ(mxl::mxlFlowReaderGetInfo(vr, &info), mxl::MXL_STATUS_OK);
  // v210 packs 6 pixels into 16 bytes and pads a row to a multiple of 48 pixels, or 128 bytes: 640
  // pixels need 14 such blocks, 14 × 128 = 1792.
  EXPECT_EQ(info.config.discrete.sliceSizes[0], 1792u);
  std::size_t defSize = 0;
  // Asking with no buffer is refused but still reports the size needed.
  EXPECT_EQ(mxl::mxlGetFlowDef(s.inst, kDefaultVideoUuid, nullptr, &defSize), mxl::MXL_ERR_INVALID_ARG);
  EXPECT_GT(defSize, 100u);

  const mxl::mxlRational video{25, 1}, audio{48000, 1};
  const Schedule schedule(video, audio);
  const TestPicture layout(640, 360);
  // Rounding down and adding 2 gives a second that starts between one and two seconds from now, so
  // its grains are still to come.
  const std::uint64_t second = mxl::mxlGetTime() / 1'000'000'000 + 2;
  const std::uint64_t flash = schedule.FlashGrainOfSecond(second);
  EXPECT_EQ(flash, second * 25);

  // The flash grain, the grains around it, each carrying its own index in the picture.
  for (std::uint64_t i = flash; i < flash + 3; ++i) {
    mxl::mxlGrainInfo g;
    const std::uint8_t* payload = nullptr;
    // The 4 s timeout covers the wait of up to two seconds for the flash grain.
    ASSERT_EQ(mxl::mxlFlowReaderGetGrain(vr, i, 4'000'000'000ULL, &g, &payload), mxl::MXL_STATUS_OK) << i;
    ASSERT_EQ(g.grainSize, 1792u * 360);
    EXPECT_EQ(DecodeIndexCode(payload, 640), i);
    // Row 100, pixel 40. Eight bars across 640 pixels are 80 wide, so 40 is the middle of the
    // first and 600, used below, falls in the last (560 to 639).
    const Yuv mid = V210Pixel(payload + 100 * 1792, 40);  // inside the first bar, or the flash
    if (i == flash) {
      EXPECT_EQ(mid.y, kPeakWhite.y);
    } else {
      EXPECT_EQ(mid.y, kBars[0].y);
      EXPECT_EQ(V210Pixel(payload + 100 * 1792, 600).y, kBars[7].y);
      // The last row of the picture, where the moving box is looked up at the position the layout
      // gives for this grain.
      const std::uint8_t* band = payload + 359 * 1792;
      EXPECT_EQ(V210Pixel(band, *layout.BoxX(i)).y, kPeakWhite.y);
    }
  }
  mxl::mxlGrainInfo g;
  const std::uint8_t* payload = nullptr;
  // This grain is older than those just read, so it needs no timeout.
  ASSERT_EQ(mxl::mxlFlowReaderGetGrain(vr, flash - 1, 0, &g, &payload), mxl::MXL_STATUS_OK);
  EXPECT_EQ(V210Pixel(payload + 100 * 1792, 40).y, kBars[0].y);  // only one flash frame

  // The click starts on the sample of the flash grain's time stamp.
  const std::uint64_t click = schedule.ClickSampleOfSecond(second);
  // The flash and the click need not share an exact time stamp: the click can only fall on a whole
  // sample. Half a sample at 48 kHz is 10416.7 ns, rounded up to 10417.
  EXPECT_LE(std::llabs(static_cast<long long>(mxl::mxlIndexToTimestamp(&audio, click)) -
                       static_cast<long long>(mxl::mxlIndexToTimestamp(&video, flash))),
            10'417);
  mxl::mxlWrappedMultiBufferSlice samples;
  // The index names the last sample of the range, so asking for 2 at the click gives the sample
  // before it and the click itself.
  ASSERT_EQ(mxl::mxlFlowReaderGetSamples(ar, click, 2, 0, &samples), mxl::MXL_STATUS_OK);
  for (std::size_t c = 0; c < 2; ++c) {
    std::vector<float> v = mxl::testing::ChannelSamples(samples, c);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_LE(std::fabs(v[0]), kToneAmplitude + 1e-6f) << "channel " << c;  // the sample before
    EXPECT_EQ(v[1], kClickLevel) << "channel " << c;
  }
  // Away from the click the two channels carry different tones.
  ASSERT_EQ(mxl::mxlFlowReaderGetSamples(ar, click + 480, 48, 0, &samples), mxl::MXL_STATUS_OK);
  EXPECT_NE(mxl::testing::ChannelSamples(samples, 0), mxl::testing::ChannelSamples(samples, 1));

  p.Signal(SIGTERM);
  // The closing line is read before the wait, and the flows must be gone from the domain once the
  // tool has exited.
  const std::string last = p.Line();
  EXPECT_NE(last.find("wrote "), std::string::npos) << last;
  EXPECT_EQ(p.Wait(), 0);
  EXPECT_FALSE(exists(domain + "/" + kDefaultVideoUuid + ".mxl-flow"));
  EXPECT_FALSE(exists(domain + "/" + kDefaultAudioUuid + ".mxl-flow"));
  mxl::mxlReleaseFlowReader(s.inst, vr);
  mxl::mxlReleaseFlowReader(s.inst, ar);
}

// A grain is there once its time has come, never before: each grain read as soon as it is
// published carries a time stamp that has passed by then.
TEST(TestSourceProcessTest, PublishesNoGrainBeforeItsTime) {
  TempDomain d;
  TestSourceProcess p({"--domain", d.path(), "--no-audio", "--size", "128x72", "--rate", "50/1"});
  ASSERT_NE(p.Line().find(kDefaultVideoUuid), std::string::npos);
  mxl::testing::ScopedInstance s(d.path());
  ASSERT_NE(s.inst, nullptr);
  mxl::mxlFlowReader vr = nullptr;
  ASSERT_EQ(mxl::mxlCreateFlowReader(s.inst, kDefaultVideoUuid, nullptr, &vr), mxl::MXL_STATUS_OK);
  const mxl::mxlRational rate{50, 1};
  // The next index, so that the loop starts with a grain that is not yet due and waits for it.
  const std::uint64_t first = mxl::mxlGetCurrentIndex(&rate) + 1;
  for (std::uint64_t i = first; i < first + 10; ++i) {
    mxl::mxlGrainInfo g;
    const std::uint8_t* payload = nullptr;
    ASSERT_EQ(mxl::mxlFlowReaderGetGrain(vr, i, 4'000'000'000ULL, &g, &payload), mxl::MXL_STATUS_OK) << i;
    // Taken after the read returned: a grain published early would be read before its time stamp,
    // and this clock value would then be the smaller.
    const std::uint64_t readAt = mxl::mxlGetTime();
    EXPECT_LE(mxl::mxlIndexToTimestamp(&rate, i), readAt) << "grain " << i << " published ahead of its time";
  }
  mxl::mxlReleaseFlowReader(s.inst, vr);
}

TEST(TestSourceProcessTest, StopsAfterSecondsAndHonoursNoAudio) {
  TempDomain d;
  const std::string id = "5fbec3b1-1b0f-417d-9059-8b94a47197ed";
  TestSourceProcess p(
      {"--domain", d.path(), "--no-audio", "--video-uuid", id, "--size", "128x72", "--seconds", "1"});
  EXPECT_NE(p.Line().find(id), std::string::npos);
  // The second line is already the closing one, which shows that no line was printed for an audio
  // flow.
  EXPECT_NE(p.Line().find("wrote "), std::string::npos);
  EXPECT_EQ(p.Wait(), 0);
  EXPECT_FALSE(exists(d.path() + "/" + id + ".mxl-flow"));
  EXPECT_FALSE(exists(d.path() + "/" + kDefaultAudioUuid + ".mxl-flow"));
}

TEST(TestSourceProcessTest, HelpAndBadOptions) {
  TestSourceProcess help({"--help"});
  EXPECT_NE(help.Line().find("Usage: lumetta-testsrc"), std::string::npos);
  EXPECT_EQ(help.Wait(), 0);
  TestSourceProcess version({"--version"});
  EXPECT_EQ(version.Line(), "lumetta-testsrc " + std::string(lumetta::kVersion));
  EXPECT_EQ(version.Wait(), 0);
  TestSourceProcess bad({"--domain", "/tmp/x", "--size", "huge"});
  // Exit code 2 marks a bad command line, distinct from the 127 the child gives when the tool
  // could not be started.
  EXPECT_EQ(bad.Wait(), 2);
}

}  // namespace
}  // namespace lumetta::testsrc
