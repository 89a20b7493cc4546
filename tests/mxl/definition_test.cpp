// Flow definitions and the ring geometry derived from them.
#include <functional>

#include <gtest/gtest.h>

#include "mxl/domain.hpp"
#include "mxl/flow_definition.hpp"
#include "mxl_fixture.hpp"

namespace lumetta::mxl {
namespace {

using testing::AudioDef;
using testing::VideoDef;

// Takes a definition through three steps: parse the JSON, parse the writer options, then compute
// the ring geometry from both and the history. The checks are EXPECT because a fatal ASSERT only
// compiles in a function that returns void. The default null options pointer must parse too, as
// most tests here pass no options.
FlowGeometry geometryOf(const std::string& json, std::uint64_t history = kDefaultHistoryNs,
                        const char* options = nullptr) {
  auto def = ParseFlowDefinition(json);
  EXPECT_TRUE(def) << json;
  auto opts = ParseWriterOptions(options);
  EXPECT_TRUE(opts);
  auto g = ComputeGeometry(*def, history, *opts);
  EXPECT_TRUE(g);
  return *g;
}

TEST(FlowDefinitionTest, GrainCountFollowsTheHistoryAndRate) {
  struct Case {
    std::int64_t num, den;
    std::uint32_t grains;
  };
  // The counts are rate times history, rounded down, and fit a default history of 200 ms.
  // 60000/1001 is 59.94 grains a second, times 0.2 s is 11.99, so 11; 25/1 gives exactly 5.
  const Case cases[] = {{30000, 1001, 5}, {25, 1, 5}, {50, 1, 10}, {60000, 1001, 11},
                        {24000, 1001, 4}, {1, 1, 2}};  // 1/1 would give 0 grains; never fewer than 2
  for (const auto& c : cases) {
    FlowGeometry g = geometryOf(VideoDef(testing::kVideoId, 64, 8, c.num, c.den));
    EXPECT_EQ(g.config.discrete.grainCount, c.grains) << c.num << "/" << c.den;
    // The rate stays a fraction: 30000/1001 must come back as those two numbers, not as a rounded
    // 30/1.
    EXPECT_EQ(g.config.common.grainRate.numerator, c.num);
    EXPECT_EQ(g.config.common.grainRate.denominator, c.den);
  }
  // A history passed in replaces the default: one second at 50 grains a second needs 50 grains.
  EXPECT_EQ(geometryOf(VideoDef(), 1'000'000'000).config.discrete.grainCount, 50u);
}

TEST(FlowDefinitionTest, V210GeometryOf1080p) {
  FlowGeometry g = geometryOf(VideoDef(testing::kVideoId, 1920, 1080, 30000, 1001));
  EXPECT_EQ(g.config.common.format, MXL_DATA_FORMAT_VIDEO);
  // 1920 pixels are 40 groups of 48 at 128 bytes a group, so a line takes 5120 bytes. A slice is
  // one line, and 1080 slices of 5120 bytes make the 5,529,600 bytes of the grain.
  EXPECT_EQ(g.config.discrete.sliceSizes[0], 5120u);
  EXPECT_EQ(g.config.discrete.sliceSizes[1], 0u);
  EXPECT_EQ(g.totalSlices, 1080);
  EXPECT_EQ(g.grainSize, 5'529'600u);
  // Without writer options both hints cover the whole grain, here its 1080 slices.
  EXPECT_EQ(g.config.common.maxCommitBatchSizeHint, 1080u);
  EXPECT_EQ(g.config.common.maxSyncBatchSizeHint, 1080u);
  EXPECT_EQ(g.config.common.deviceIndex, -1);
  // The id is stored as binary, so its first byte is the first two hex digits of the UUID text.
  EXPECT_EQ(g.config.common.id[0], 0x5f);
}

// A partly filled group still takes its full 128 bytes. 1280 pixels are 26.7 groups, so 27 × 128 =
// 3456; even 2 pixels cost 128. 720, 1920 and 3840 divide evenly and need no padding.
TEST(FlowDefinitionTest, LineStridesRoundUpToWhole48PixelGroups) {
  EXPECT_EQ(V210LineStride(720), 1920u);
  EXPECT_EQ(V210LineStride(1280), 3456u);
  EXPECT_EQ(V210LineStride(1920), 5120u);
  EXPECT_EQ(V210LineStride(3840), 10240u);
  EXPECT_EQ(V210LineStride(640), 1792u);
  EXPECT_EQ(V210LineStride(2), 128u);
  // The key plane packs three samples into four bytes: 1920 / 3 × 4 = 2560, half the stride of the
  // picture plane at this width.
  EXPECT_EQ(V210KeyLineStride(1920), 2560u);
}

TEST(FlowDefinitionTest, InterlacedVideoStoresFieldsAtTheFieldRate) {
  FlowGeometry g =
      geometryOf(VideoDef(testing::kVideoId, 1920, 1080, 25, 1, R"(,"interlace_mode":"interlaced_tff")"));
  // The definition gives 25 frames a second, but a grain holds one field, so the rate doubles to
  // 50 and the ring to 10 grains. Each field has 540 of the 1080 lines: 540 × 5120 = 2,764,800
  // bytes.
  EXPECT_EQ(g.config.common.grainRate.numerator, 50);
  EXPECT_EQ(g.config.discrete.grainCount, 10u);
  EXPECT_EQ(g.totalSlices, 540);
  EXPECT_EQ(g.grainSize, 2'764'800u);
}

TEST(FlowDefinitionTest, V210aAddsTheKeyPlane) {
  std::string json = VideoDef(testing::kVideoId, 1920, 1080);
  json.replace(json.find("video/v210"), 10, "video/v210a");
  FlowGeometry g = geometryOf(json);
  // The key is a second plane with its own slice size. A grain then needs (5120 + 2560) × 1080 =
  // 8,294,400 bytes.
  EXPECT_EQ(g.config.discrete.sliceSizes[1], 2560u);
  EXPECT_EQ(g.grainSize, 8'294'400u);
}

TEST(FlowDefinitionTest, AudioRingIsTwiceTheHistoryInWholePages) {
  struct Case {
    std::int64_t rate;
    int depth;
    std::uint32_t length;
    std::uint32_t hint;
  };
  // 48 kHz for 200 ms is 9600 samples, doubled 19200. A 4096-byte page holds 1024 samples of 32
  // bits, so 18.75 pages become 19, or 19456 samples; at 64 bits it is 38 pages of 512, the same
  // length. The hint is 10 ms of samples, which rounds down to 0 at 1 Hz.
  const Case cases[] = {{48000, 32, 19456, 480},
                        {48000, 64, 19456, 480},
                        {44100, 32, 18432, 441},
                        {1, 32, 1024, 0}};  // a ring is never empty
  for (const auto& c : cases) {
    FlowGeometry g = geometryOf(AudioDef(testing::kAudioId, 2, c.rate, c.depth));
    EXPECT_EQ(g.config.common.format, MXL_DATA_FORMAT_AUDIO);
    EXPECT_EQ(g.config.continuous.channelCount, 2u);
    EXPECT_EQ(g.config.continuous.bufferLength, c.length) << c.rate << " Hz, " << c.depth << " bits";
    EXPECT_EQ(g.wordSize, static_cast<std::size_t>(c.depth / 8));
    EXPECT_EQ(g.config.common.maxCommitBatchSizeHint, c.hint);
  }
}

TEST(FlowDefinitionTest, DataFlowsHaveFixedGrains) {
  std::string json = VideoDef();
  // Both the format and the media type have to change, because the two are separate members of the
  // definition.
  json.replace(json.find("format:video"), 12, "format:data");
  json.replace(json.find("video/v210"), 10, "video/smpte291");
  FlowGeometry g = geometryOf(json);
  EXPECT_EQ(g.config.common.format, MXL_DATA_FORMAT_DATA);
  // A data grain does not depend on the frame size: it is 4096 slices of one byte, so a slice
  // count is also a byte count. The grain count still follows the rate, 10 at 50 a second.
  EXPECT_EQ(g.config.discrete.sliceSizes[0], 1u);
  EXPECT_EQ(g.grainSize, 4096u);
  EXPECT_EQ(g.totalSlices, 4096);
  EXPECT_EQ(g.config.discrete.grainCount, 10u);
  EXPECT_EQ(g.config.common.maxCommitBatchSizeHint, 4096u);
}

TEST(FlowDefinitionTest, ChannelCountDefaultsToOne) {
  std::string json = AudioDef();
  // The 18 characters include the trailing comma, so that what remains is still valid JSON.
  json.replace(json.find(R"("channel_count":2,)"), 18, "");
  EXPECT_EQ(geometryOf(json).config.continuous.channelCount, 1u);
}

TEST(FlowDefinitionTest, WriterOptionsSetTheBatchHints) {
  FlowGeometry g = geometryOf(AudioDef(), kDefaultHistoryNs,
                              R"({"maxCommitBatchSizeHint":240,"maxSyncBatchSizeHint":960})");
  EXPECT_EQ(g.config.common.maxCommitBatchSizeHint, 240u);
  EXPECT_EQ(g.config.common.maxSyncBatchSizeHint, 960u);
  // Two of these are not JSON objects; the others have a zero hint, a hint given as text, and a
  // pair that does not fit together. The accepted pair above has a sync hint of four commit
  // batches, 960 = 4 × 240, while 500 is no whole multiple of 240.
  for (const char* bad : {"[]", "{", R"({"maxCommitBatchSizeHint":0})", R"({"maxSyncBatchSizeHint":"x"})",
                          R"({"maxCommitBatchSizeHint":240,"maxSyncBatchSizeHint":500})"}) {
    auto opts = ParseWriterOptions(bad);
    ASSERT_FALSE(opts) << bad;
    EXPECT_EQ(opts.error(), MXL_ERR_UNKNOWN) << bad;
  }
  EXPECT_TRUE(ParseWriterOptions(""));
}

TEST(FlowDefinitionTest, RateIsReducedAndDenominatorDefaultsToOne) {
  // 100/2 is stored as 50/1, so equal rates written differently give the same configuration.
  FlowGeometry g = geometryOf(VideoDef(testing::kVideoId, 64, 8, 100, 2));
  EXPECT_EQ(g.config.common.grainRate.numerator, 50);
  EXPECT_EQ(g.config.common.grainRate.denominator, 1);
}

// Every one of these is refused with UNKNOWN, never accepted with a nonsense geometry.
TEST(FlowDefinitionTest, RejectsBadDefinitions) {
  // Changes one fragment of a valid definition, so that a case has a single reason to be refused.
  // The EXPECT names a fragment that is no longer in the text; without it the failure would be
  // just the exception that replace throws for npos.
  auto edit = [](std::string json, const std::string& from, const std::string& to) {
    auto at = json.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return json.replace(at, from.size(), to);
  };
  const std::string v = VideoDef();
  const std::string a = AudioDef();
  const std::pair<const char*, std::string> cases[] = {
      {"garbage", "{not json"},
      {"array root", "[1,2]"},
      {"empty", ""},
      {"missing id", edit(v, R"("id":"5fbec3b1-1b0f-417d-9059-8b94a47197ed",)", "")},
      {"bad id", edit(v, "5fbec3b1-1b0f", "5fbec3b1-zz0f")},
      {"empty label", edit(v, R"("label":"Test Video")", R"("label":"")")},
      {"no group hint", edit(v, R"("Test:Video")", "")},
      {"group hint without role", edit(v, R"("Test:Video")", R"("Test:")")},
      {"group hint with bad scope", edit(v, R"("Test:Video")", R"("Test:Video:planet")")},
      {"unknown format", edit(v, "format:video", "format:mux")},
      {"other media type", edit(v, "video/v210", "video/raw")},
      {"width 1", edit(v, R"("frame_width":64)", R"("frame_width":1)")},
      {"width 7681", edit(v, R"("frame_width":64)", R"("frame_width":7681)")},
      {"height 0", edit(v, R"("frame_height":8)", R"("frame_height":0)")},
      {"width as text", edit(v, R"("frame_width":64)", R"("frame_width":"64")")},
      {"zero rate", edit(v, R"("numerator":50)", R"("numerator":0)")},
      {"zero denominator", edit(v, R"("denominator":1)", R"("denominator":0)")},
      {"negative rate", edit(v, R"("numerator":50)", R"("numerator":-50)")},
      {"interlaced at 50",
       edit(v, R"("frame_height":8)", R"("frame_height":8,"interlace_mode":"interlaced_tff")")},
      {"unknown interlace", edit(v, R"("frame_height":8)", R"("frame_height":8,"interlace_mode":"psf")")},
      {"audio 16 bit", edit(a, R"("bit_depth":32)", R"("bit_depth":16)")},
      {"audio no channels", edit(a, R"("channel_count":2)", R"("channel_count":0)")},
      {"audio no rate", edit(a, R"("sample_rate":{"numerator":48000},)", "")},
  };
  for (const auto& [name, json] : cases) {
    auto def = ParseFlowDefinition(json);
    ASSERT_FALSE(def) << name;
    EXPECT_EQ(def.error(), MXL_ERR_UNKNOWN) << name;
  }
}

TEST(FlowDefinitionTest, InterlacedOddHeightIsRejected) {
  // Two fields share the frame's lines equally, so 9 lines cannot be split while 8 give 4 to each.
  EXPECT_FALSE(ParseFlowDefinition(
      VideoDef(testing::kVideoId, 64, 9, 25, 1, R"(,"interlace_mode":"interlaced_bff")")));
  EXPECT_TRUE(ParseFlowDefinition(
      VideoDef(testing::kVideoId, 64, 8, 30000, 1001, R"(,"interlace_mode":"interlaced_bff")")));
}

TEST(FlowDefinitionTest, HistoryComesFromTheDomainOptionsFile) {
  testing::TempDomain d;
  const std::string path = d.path() + "/options.json";
  // A missing options file is a normal state: the default applies and no problem is reported.
  EXPECT_EQ(ReadHistoryDuration(d.path()).ns, kDefaultHistoryNs);
  EXPECT_EQ(ReadHistoryDuration(d.path()).problem, "");
  const std::string noHistory =
      path + " holds no usable urn:x-mxl:option:history_duration/v1.0; using the default history";
  struct Case {
    std::string text;
    std::uint64_t ns;
    std::string problem;  // what the caller is told; nothing is logged
  };
  // The number may be an integer or a floating-point value such as 1.5e9. A negative number or a
  // text falls back to the default and names the option. A file without the option also gives the
  // default, but that is no problem to report.
  const Case cases[] = {
      {R"({"urn:x-mxl:option:history_duration/v1.0": 500000000})", 500'000'000, ""},
      {R"({"urn:x-mxl:option:history_duration/v1.0": 1.5e9})", 1'500'000'000, ""},
      {R"({"urn:x-mxl:option:history_duration/v1.0": -5})", kDefaultHistoryNs, noHistory},
      {R"({"urn:x-mxl:option:history_duration/v1.0": "1s"})", kDefaultHistoryNs, noHistory},
      {R"({"other": 1})", kDefaultHistoryNs, ""},
      {"not json", kDefaultHistoryNs, path + " is not a JSON object; using the default history"},
      {"[1, 2]", kDefaultHistoryNs, path + " is not a JSON object; using the default history"},
  };
  for (const Case& c : cases) {
    // The stream is a temporary, closed at the end of this statement, so the text is in the file
    // before it is read back.
    std::ofstream(path, std::ios::trunc) << c.text;
    const DomainHistory h = ReadHistoryDuration(d.path());
    EXPECT_EQ(h.ns, c.ns) << c.text;
    EXPECT_EQ(h.problem, c.problem) << c.text;
  }
}

// The instance carries the problem to the writer's caller, which is the one to tell the user.
TEST(FlowDefinitionTest, TheInstanceTellsWhyTheOptionsFileGaveNoHistory) {
  testing::TempDomain d;
  const std::string path = d.path() + "/options.json";
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string problem;
  };
  const Case cases[] = {
      {"no file", [] {}, ""},
      {"good file", [&] { std::ofstream(path) << R"({"urn:x-mxl:option:history_duration/v1.0": 1e8})"; }, ""},
      {"not JSON", [&] { std::ofstream(path) << "{"; },
       path + " is not a JSON object; using the default history"},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); },
       "cannot read " + path + "; using the default history"},
  };
  for (const Case& c : cases) {
    // Each case starts without the file. A FIFO left in place would block a later case that opens
    // the path for writing.
    std::filesystem::remove(path);
    // An ASSERT inside the lambda returns from the lambda alone; this wrapper ends the test as
    // well.
    ASSERT_NO_FATAL_FAILURE(c.make()) << c.name;
    // No options file may stop the instance from being created. The FIFO case also shows that
    // creation does not wait: a plain blocking open for reading would hang until somebody opened
    // the other end.
    mxlInstance inst = mxlCreateInstance(d.path().c_str(), nullptr);
    ASSERT_NE(inst, nullptr) << c.name;
    EXPECT_EQ(mxlInstanceHistoryProblem(inst), c.problem) << c.name;
    EXPECT_EQ(mxlDestroyInstance(inst), MXL_STATUS_OK);
  }
  EXPECT_EQ(mxlInstanceHistoryProblem(nullptr), "");
}

}  // namespace
}  // namespace lumetta::mxl
