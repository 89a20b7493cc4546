// The probe on a hostile domain: one row per damaged flow (its record, grain files, channels file,
// definition, files that are not regular files, links out of the domain), damaged before the probe
// finds it or while its reader has it open. For every row the probe follows the domain without a
// crash or a hang, keeps serving a readable exposition, shows a flow that cannot be opened as a
// series with its error, and stops. Also run under AddressSanitizer.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>
#include <prometheus/text_serializer.h>

#include "metric_reading.hpp"
#include "mxl_fixture.hpp"
#include "probe/flow_follower.hpp"
#include "probe/flow_readers.hpp"
#include "system_harness.hpp"

namespace lumetta::probe {
namespace {

namespace fs = std::filesystem;
using mxl::testing::kAudioId;
using mxl::testing::kVideoId;
using mxl::testing::PokeFile;
using mxl::testing::TempDomain;
using systemtest::kPatience;
using systemtest::WaitUntil;

enum Offsets : std::size_t {
  kVersion = 0,
  kFormat = 24,
  kChannelCount = 136,
  kBufferLength = 140,
  kGrainCount = 152,
  kHead = 200,
  kGrainSize = 20,
};

using Damage = std::function<void(const std::string& flowDir)>;

struct Case {
  const char* name;
  const char* flow;  // kVideoId or kAudioId
  Damage damage;
  bool opens;              // whether the damaged flow can still be opened for reading
  bool afterOpen = false;  // damaged while the probe's reader has it open
};

template <class T>
Damage poke(const char* file, std::size_t offset, T value) {
  return [=](const std::string& dir) { PokeFile(dir + "/" + file, offset, value); };
}
Damage cut(const char* file, off_t size) {
  return [=](const std::string& dir) { ASSERT_EQ(truncate((dir + "/" + file).c_str(), size), 0); };
}
Damage drop(const char* file) {
  return [=](const std::string& dir) { fs::remove_all(dir + "/" + file); };
}
Damage fifo(const char* file) {
  return [=](const std::string& dir) {
    fs::remove_all(dir + "/" + file);
    ASSERT_EQ(mkfifo((dir + "/" + file).c_str(), 0666), 0);
  };
}
Damage linkTo(const char* file, const char* target) {
  return [=](const std::string& dir) {
    fs::remove_all(dir + "/" + file);
    fs::create_symlink(target, dir + "/" + file);
  };
}

// A video flow (64×8 at 50/1, grains 100 … 104) and an audio flow (2 channels, 480 samples ending
// at 48 000), held by no writer, as a crashed writer leaves them.
void makeFlows(const std::string& domain) {
  TempDomain scratch;
  mxl::testing::ScopedInstance s(scratch.path());
  mxl::mxlFlowWriter vw = nullptr, aw = nullptr;
  ASSERT_EQ(
      mxl::mxlCreateFlowWriter(s.inst, mxl::testing::VideoDef().c_str(), nullptr, &vw, nullptr, nullptr),
      mxl::MXL_STATUS_OK);
  ASSERT_EQ(
      mxl::mxlCreateFlowWriter(s.inst, mxl::testing::AudioDef().c_str(), nullptr, &aw, nullptr, nullptr),
      mxl::MXL_STATUS_OK);
  for (std::uint64_t i = 100; i <= 104; ++i)
    ASSERT_EQ(mxl::testing::WritePatternGrain(vw, i), mxl::MXL_STATUS_OK);
  ASSERT_EQ(mxl::testing::WritePatternSamples(aw, 48'000, 480), mxl::MXL_STATUS_OK);
  for (const char* id : {kVideoId, kAudioId})
    fs::copy(scratch.FlowDir(id), domain + "/" + id + ".mxl-flow", fs::copy_options::recursive);
}

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class ProbeCorruptDomainTest : public ::testing::TestWithParam<Case> {};

TEST_P(ProbeCorruptDomainTest, FollowsWithoutACrashAndShowsWhatIsWrong) {
  const Case& c = GetParam();
  TempDomain domain;
  ASSERT_NO_FATAL_FAILURE(makeFlows(domain.path()));
  const std::string dir = domain.FlowDir(c.flow);
  if (!c.afterOpen) {
    ASSERT_NO_FATAL_FAILURE(c.damage(dir));
  }

  auto registry = std::make_shared<prometheus::Registry>();
  ProbeMetrics metrics(registry);
  std::vector<std::string> lines;
  std::mutex linesMu;
  FlowFollower follower(
      metrics, {domain.path()}, {}, [](const std::string& d) { return mxl::ListFlows(d); }, MxlFlowRunner(),
      AlarmThresholds{}, base::SystemClock(), [] { return static_cast<std::int64_t>(mxl::mxlGetTime()); },
      [&](const std::string& l) {
        std::lock_guard lk(linesMu);
        lines.push_back(l);
      });
  base::Token token;
  const testing::LabelSet flow{{"flow", c.flow}};
  auto hasError = [&] { return testing::Value(*registry, "lumetta_flow_error_info", flow).has_value(); };
  auto read = [&] {
    return testing::Value(*registry, "lumetta_flow_grains_read_total", flow).value_or(0) +
           testing::Value(*registry, "lumetta_flow_samples_read_total", flow).value_or(0);
  };

  follower.Step(token);
  if (c.afterOpen) {
    // Audio reads what the ring holds; a video reader waits for the grain of the present moment,
    // which a flow without a writer never gets, and says so after a while: either shows it had the
    // flow open.
    auto opened = [&] {
      return read() > 0 || testing::Value(*registry, "lumetta_flow_reconnects_total", flow).value_or(0) > 0;
    };
    ASSERT_TRUE(WaitUntil(opened, kPatience)) << "the healthy flow was never opened";
    ASSERT_NO_FATAL_FAILURE(c.damage(dir));
  }
  // A flow still in the listing either shows why it cannot be read, or is read; one that left it
  // is reported gone.
  follower.Step(token);
  const bool listed = testing::SeriesOfFlow(*registry, c.flow) > 0;
  if (!listed) {
    std::lock_guard lk(linesMu);
    const std::string gone = "flow gone: " + domain.path() + " " + c.flow;
    EXPECT_TRUE(
        std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(gone); }) ||
        !c.afterOpen)
        << ::testing::PrintToString(lines);
  }
  if (listed) {
    EXPECT_TRUE(WaitUntil(
        [&] {
          follower.Step(token);
          return hasError() || (c.opens && read() > 0);
        },
        kPatience, std::chrono::milliseconds(20)));
    if (!c.opens && !c.afterOpen) {
      EXPECT_EQ(read(), 0) << "a flow that cannot be opened was read";
    }
  }
  // The other flow is untouched by its neighbour's damage.
  const char* other = std::string(c.flow) == kVideoId ? kAudioId : kVideoId;
  EXPECT_GT(testing::SeriesOfFlow(*registry, other), 0u);
  // The exposition can be written whatever the domain held.
  const std::string text = prometheus::TextSerializer().Serialize(registry->Collect());
  EXPECT_NE(text.find("lumetta_probe_domain_up"), std::string::npos);
  follower.StopAll();
  EXPECT_EQ(testing::SeriesOfFlow(*registry, c.flow), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProbeCorruptDomainTest,
    ::testing::Values(
        Case{"DataTruncatedToAFewBytes", kVideoId, cut("data", 100), false},
        Case{"DataEmpty", kAudioId, cut("data", 0), false},
        Case{"DataMissing", kVideoId, drop("data"), false},
        Case{"WrongVersion", kVideoId, poke<std::uint32_t>("data", kVersion, 2), false},
        Case{"FormatUnknown", kAudioId, poke<std::uint32_t>("data", kFormat, 9), false},
        Case{"HeadFarBeyondTheGrainsWritten", kVideoId, poke<std::uint64_t>("data", kHead, 1'000'000'000'000),
             true},
        Case{"GrainCountZero", kVideoId, poke<std::uint32_t>("data", kGrainCount, 0), false},
        Case{"GrainCountHuge", kVideoId, poke<std::uint32_t>("data", kGrainCount, 0xFFFFFFFF), false},
        Case{"GrainFileMissing", kVideoId, drop("grains/data.3"), false},
        Case{"GrainFileEmpty", kVideoId, cut("grains/data.9", 0), false},
        Case{"GrainSizeBeyondTheFile", kVideoId, poke<std::uint32_t>("grains/data.1", kGrainSize, 1u << 30),
             false},
        Case{"GarbageJsonDefinition", kVideoId,
             [](const std::string& d) { std::ofstream(d + "/flow_def.json") << "{\"label\": [garbage"; },
             true},
        Case{"VideoRelabelledAsAudio", kVideoId, poke<std::uint32_t>("data", kFormat, 2), false},
        Case{"ChannelsMissing", kAudioId, drop("channels"), false},
        Case{"ChannelsHalfTheSize", kAudioId, cut("channels", 155'648 / 2), false},
        Case{"RingBytesWrapToZero", kAudioId,
             [](const std::string& d) {
               PokeFile<std::uint32_t>(d + "/data", kChannelCount, 0x80000000);
               PokeFile<std::uint32_t>(d + "/data", kBufferLength, 0x80000000);
             },
             false},
        Case{"MoreChannelsThanTheFileHolds", kAudioId, poke<std::uint32_t>("data", kChannelCount, 3), false},
        Case{"AudioDefinitionMissing", kAudioId, drop("flow_def.json"), false},
        Case{"DataIsAFifo", kVideoId, fifo("data"), false},
        Case{"ChannelsIsAFifo", kAudioId, fifo("channels"), false},
        Case{"GrainFileIsASymlinkToADevice", kVideoId, linkTo("grains/data.4", "/dev/zero"), false},
        Case{"GrainSizeGrowsPastTheFileAfterOpen", kVideoId,
             poke<std::uint32_t>("grains/data.4", kGrainSize, 1u << 20), true, true},
        Case{"GrainFileCutUnderTheReader", kVideoId, cut("grains/data.4", 100), true, true},
        Case{"ChannelsCutUnderTheReader", kAudioId, cut("channels", 1000), true, true},
        Case{"AudioHeadAtTheLastIndexAfterOpen", kAudioId, poke<std::uint64_t>("data", kHead, UINT64_MAX),
             true, true},
        Case{"FlowRemovedUnderTheReader", kVideoId, [](const std::string& d) { fs::remove_all(d); }, true,
             true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumetta::probe
