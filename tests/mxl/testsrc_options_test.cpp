// The test source's command line.
#include <gtest/gtest.h>

#include "options.hpp"

namespace lumetta::testsrc {
namespace {

TEST(TestSourceOptionsTest, DefaultsAndEveryOption) {
  // The domain is the one required option, so this is the shortest command line that publishes
  // something.
  auto d = ParseOptions({"--domain", "/dev/shm/x"});
  ASSERT_TRUE(d) << d.error().Text();
  EXPECT_EQ(d->width, 1920u);
  EXPECT_EQ(d->height, 1080u);
  EXPECT_EQ(d->rateNum, 50);
  EXPECT_EQ(d->rateDen, 1);
  EXPECT_EQ(d->channels, 2u);
  EXPECT_EQ(d->sampleRate, 48000u);
  EXPECT_EQ(d->videoUuid, kDefaultVideoUuid);
  EXPECT_EQ(d->audioUuid, kDefaultAudioUuid);
  EXPECT_FALSE(d->seconds);
  // None of the faults is on by default. A start second of 0 is a valid request, as the --silence
  // case further down checks.
  EXPECT_FALSE(d->silenceFrom || d->freezeFrom || d->blackFrom);
  EXPECT_TRUE(d->video && d->audio);
  // An empty label means that --label was not given. The parser refuses an explicitly empty one,
  // so the two cannot be confused.
  EXPECT_EQ(d->label, "");

  auto named = ParseOptions({"--domain", "d", "--label", "Camera 1 (ISO)"});
  ASSERT_TRUE(named) << named.error().Text();
  EXPECT_EQ(named->label, "Camera 1 (ISO)");

  // Mixes the two spellings, a value as the next argument and a value after an equals sign, which
  // must give the same result.
  auto o =
      ParseOptions({"--domain=/tmp/d", "--video-uuid", "{5FBEC3B1-1B0F-417D-9059-8B94A47197ED}",
                    "--audio-uuid=b3bb5be7-9fe9-4324-a5bb-4c70e1084449", "--size", "640x360", "--rate",
                    "30000/1001", "--channels", "8", "--sample-rate=44100", "--seconds", "12", "--no-audio"});
  ASSERT_TRUE(o) << o.error().Text();
  EXPECT_EQ(o->domain, "/tmp/d");
  // The UUID was given in braces and capitals and comes out bare and in lower case.
  EXPECT_EQ(o->videoUuid, "5fbec3b1-1b0f-417d-9059-8b94a47197ed");
  EXPECT_EQ(o->width, 640u);
  EXPECT_EQ(o->height, 360u);
  // The rate stays an exact fraction; 30000/1001 has no finite decimal form.
  EXPECT_EQ(o->rateNum, 30000);
  EXPECT_EQ(o->rateDen, 1001);
  EXPECT_EQ(o->channels, 8u);
  EXPECT_EQ(o->sampleRate, 44100u);
  EXPECT_EQ(o->seconds, 12u);
  EXPECT_FALSE(o->audio);
  // Faults accept zero, meaning from the first second on, whereas --seconds wants a positive
  // number.
  auto faults = ParseOptions({"--domain", "d", "--silence", "0", "--freeze=3", "--black", "7"});
  ASSERT_TRUE(faults) << faults.error().Text();
  EXPECT_EQ(faults->silenceFrom, 0u);
  EXPECT_EQ(faults->freezeFrom, 3u);
  EXPECT_EQ(faults->blackFrom, 7u);
  EXPECT_TRUE(ParseOptions({"--help"})->help);
  EXPECT_TRUE(ParseOptions({"--version"})->version);  // needs no domain either
}

TEST(TestSourceOptionsTest, BadCommandLinesSayWhatIsWrong) {
  // Each entry pairs a command line with its complete error text, so the option name, the quoted
  // value and the stated range are all fixed by the test. Several values sit just outside a limit:
  // width 1 where 2 is the least, height 0, channel count 0, and a label of 257 bytes where 256
  // are allowed. A colon is refused in a label because the group hint is built as label, colon,
  // role: "Cam:1" would give "Cam:1:Video", whose group would end after "Cam".
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "--domain is required"},
      {{"--domain"}, "--domain needs a value"},
      {{"--domain", "d", "--size", "1920"},
       "invalid value \"1920\" for --size: want WxH, width 2…7680, height 1…4320"},
      {{"--domain", "d", "--size", "1x10"},
       "invalid value \"1x10\" for --size: want WxH, width 2…7680, height 1…4320"},
      {{"--domain", "d", "--size", "640x0"},
       "invalid value \"640x0\" for --size: want WxH, width 2…7680, height 1…4320"},
      {{"--domain", "d", "--rate", "50"}, "invalid value \"50\" for --rate: want N/D, both positive"},
      {{"--domain", "d", "--rate", "0/1"}, "invalid value \"0/1\" for --rate: want N/D, both positive"},
      {{"--domain", "d", "--channels", "0"}, "invalid value \"0\" for --channels: want 1…64"},
      {{"--domain", "d", "--sample-rate", "48k"},
       "invalid value \"48k\" for --sample-rate: want 8000…384000"},
      {{"--domain", "d", "--seconds", "-1"},
       "invalid value \"-1\" for --seconds: want a positive whole number"},
      {{"--domain", "d", "--video-uuid", "x"}, "invalid value \"x\" for --video-uuid: not a UUID"},
      {{"--domain", "d", "--silence", "soon"},
       "invalid value \"soon\" for --silence: want a whole number of seconds"},
      {{"--domain", "d", "--black", "-2"},
       "invalid value \"-2\" for --black: want a whole number of seconds"},
      {{"--domain", "d", "--freeze"}, "--freeze needs a value"},
      {{"--domain", "d", "--frobnicate"}, "unknown option --frobnicate"},
      {{"--domain", "d", "stray"}, "unexpected argument \"stray\""},
      {{"--domain", "d", "--no-video=yes"}, "--no-video takes no value"},
      {{"--version=1"}, "--version takes no value"},
      {{"--domain", "d", "--no-video", "--no-audio"}, "--no-video and --no-audio leave nothing to publish"},
      {{"--domain", "d", "--audio-uuid", kDefaultVideoUuid}, "--video-uuid and --audio-uuid must differ"},
      {{"--domain", "d", "--label", ""}, "invalid value \"\" for --label: empty label"},
      {{"--domain", "d", "--label", "Cam:1"},
       "invalid value \"Cam:1\" for --label: ':' ends a group hint's group"},
      {{"--domain", "d", "--label=Cam\n1"},
       "invalid value \"Cam\n1\" for --label: control characters are not allowed"},
      {{"--domain", "d", "--label", std::string(257, 'x')},
       "invalid value \"" + std::string(257, 'x') + "\" for --label: longer than 256 bytes"},
      {{"--domain", "d", "--label"}, "--label needs a value"},
  };
  for (const auto& [args, text] : cases) {
    auto o = ParseOptions(args);
    // The parse must be known to have failed before its error is read; the expected text names the
    // case if it succeeded.
    ASSERT_FALSE(o) << text;
    EXPECT_EQ(o.error().Text(), text);
  }
}

}  // namespace
}  // namespace lumetta::testsrc
