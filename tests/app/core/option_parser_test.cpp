/*
 * Pins the command line grammar by parsing argument lists and comparing the stored options, the
 * positional arguments and the exact error texts. The table tests go through parse, which uses a
 * fresh AppOptions for each list, so no row sees another's values. Tests about what was given, or
 * about a failed value, keep their own AppOptions, because they ask Changed or Args after Parse
 * has returned. The last two tests use the parser more directly, for its help listing and for the
 * built-in help that applies when no help option is defined.
 */
#include "app/core/option_parser.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/app_args.hpp"
#include "expected_help.hpp"

namespace lumetta::app {
namespace {

// Holds results by value because the AppOptions they come from lives only inside parse. An empty
// err means the parse succeeded.
struct Parsed {
  std::string err;
  appArgs args;
  std::vector<std::string> positional;
};

// Args and positional arguments are collected after a failure too, so a caller has to look at err
// before relying on them.
Parsed parse(std::vector<std::string> argv) {
  AppOptions opts;
  base::Error err = opts.Parse(argv);
  return {err ? err.Text() : "", opts.Args(), opts.Parser().Positional()};
}

// Each row carries its own check because the rows look at different options. An "=" directly after
// the name or letter is dropped and just the first one counts: --domain=a=b gives "a=b", and -d=/d
// gives "/d".
TEST(OptionParser, AcceptedForms) {
  struct Case {
    std::vector<std::string> argv;
    std::function<void(const Parsed&)> check;
  };
  const Case cases[] = {
      {{"--domain", "/d"}, [](const Parsed& p) { EXPECT_EQ(p.args.Domain, "/d"); }},
      {{"--domain=/d"}, [](const Parsed& p) { EXPECT_EQ(p.args.Domain, "/d"); }},
      {{"--domain="}, [](const Parsed& p) { EXPECT_EQ(p.args.Domain, ""); }},
      {{"--domain=a=b"}, [](const Parsed& p) { EXPECT_EQ(p.args.Domain, "a=b"); }},
      {{"-d", "/d"}, [](const Parsed& p) { EXPECT_EQ(p.args.Domain, "/d"); }},
      {{"-d/d"}, [](const Parsed& p) { EXPECT_EQ(p.args.Domain, "/d"); }},
      {{"-d=/d"}, [](const Parsed& p) { EXPECT_EQ(p.args.Domain, "/d"); }},
      // A value-taking option takes the next argument even when it looks like an option.
      {{"-d", "--video"}, [](const Parsed& p) { EXPECT_EQ(p.args.Domain, "--video"); }},
      {{"-sf"},
       [](const Parsed& p) {
         // Neither letter takes a separate value, so the group continues and both are set.
         EXPECT_TRUE(p.args.SyncRequested);
         EXPECT_TRUE(p.args.IsFullscreen);
       }},
      // A value-taking letter takes the rest of the group...
      {{"-sd/dom"},
       [](const Parsed& p) {
         // The boolean s lets the group go on; d then swallows the remaining "/dom" instead of
         // reading it as more letters.
         EXPECT_TRUE(p.args.SyncRequested);
         EXPECT_EQ(p.args.Domain, "/dom");
       }},
      // ...or the next argument when it is last.
      {{"-fsv", "uuid-1"},
       [](const Parsed& p) {
         // Nothing is left in the group after v, so its value comes from the following argument.
         EXPECT_TRUE(p.args.IsFullscreen);
         EXPECT_TRUE(p.args.SyncRequested);
         EXPECT_EQ(p.args.VideoFlowId, "uuid-1");
       }},
      {{"-vs"}, [](const Parsed& p) { EXPECT_EQ(p.args.VideoFlowId, "s"); }},
      {{"--sync=false", "-f=0"},
       [](const Parsed& p) {
         // Attaching the value with "=" is how a boolean is turned off; words, single letters and
         // digits are accepted.
         EXPECT_FALSE(p.args.SyncRequested);
         EXPECT_FALSE(p.args.IsFullscreen);
       }},
      {{"-s", "-s=F"}, [](const Parsed& p) { EXPECT_FALSE(p.args.SyncRequested); }},
      {{"--sync=True"}, [](const Parsed& p) { EXPECT_TRUE(p.args.SyncRequested); }},
      // A boolean never takes the next argument as its value.
      {{"--sync", "false"},
       [](const Parsed& p) {
         // The bare --sync already means true, and the word after it ends up among the positional
         // arguments.
         EXPECT_TRUE(p.args.SyncRequested);
         EXPECT_EQ(p.positional, std::vector<std::string>{"false"});
       }},
      {{"--max-attempts", "0x10"}, [](const Parsed& p) { EXPECT_EQ(p.args.MaxAttempts, 16); }},
      {{"--max-attempts=-3"}, [](const Parsed& p) { EXPECT_EQ(p.args.MaxAttempts, -3); }},
      {{"--max-attempts", "-3"}, [](const Parsed& p) { EXPECT_EQ(p.args.MaxAttempts, -3); }},
      {{"--max-attempts=0o17"}, [](const Parsed& p) { EXPECT_EQ(p.args.MaxAttempts, 15); }},
      {{"--max-attempts=017"}, [](const Parsed& p) { EXPECT_EQ(p.args.MaxAttempts, 15); }},
      {{"--max-attempts=0b11"}, [](const Parsed& p) { EXPECT_EQ(p.args.MaxAttempts, 3); }},
      {{"-g", "4294967295", "-p0x10"},
       [](const Parsed& p) {
         // 4294967295 is 2^32 - 1, the largest value accepted here; one more is a range error in
         // ErrorTexts. The attached 0x10 is read as hexadecimal, 16.
         EXPECT_EQ(p.args.GpuId, 4294967295u);
         EXPECT_EQ(p.args.PlaybackId, 16u);
       }},
      // The last of repeated options wins, except -v: each is a tile, the first one the video feed.
      {{"-d", "/a", "--domain", "/b", "-v", "x", "-vy"},
       [](const Parsed& p) {
         // The short and long spellings feed the same option, so /b replaces /a. For the tiles,
         // VideoFlowId stays at x while y is only appended to the list.
         EXPECT_EQ(p.args.Domain, "/b");
         EXPECT_EQ(p.args.VideoFlowId, "x");
         EXPECT_EQ(p.args.VideoFlowIds, (std::vector<std::string>{"x", "y"}));
       }},
      {{"--layout", "3x2", "--video=a", "-v", "b", "-vc"},
       [](const Parsed& p) {
         // The long, separate and attached spellings append to one list in command line order.
         EXPECT_EQ(p.args.Layout, "3x2");
         EXPECT_EQ(p.args.VideoFlowIds, (std::vector<std::string>{"a", "b", "c"}));
       }},
      // Positional arguments are collected, mixed with options; "-" is one of them.
      {{"one", "-s", "-", "two"},
       [](const Parsed& p) {
         EXPECT_TRUE(p.args.SyncRequested);
         EXPECT_EQ(p.positional, (std::vector<std::string>{"one", "-", "two"}));
       }},
      // "--" ends the options.
      {{"-s", "--", "-f", "--bogus"},
       [](const Parsed& p) {
         // The separator itself is not collected, and the -f behind it stays plain text, so
         // fullscreen remains off.
         EXPECT_TRUE(p.args.SyncRequested);
         EXPECT_FALSE(p.args.IsFullscreen);
         EXPECT_EQ(p.positional, (std::vector<std::string>{"-f", "--bogus"}));
       }},
      {{"--list-playback", "--list-gpu", "--verbose", "--help"},
       [](const Parsed& p) {
         EXPECT_TRUE(p.args.ListAudio);
         EXPECT_TRUE(p.args.ListGPU);
         EXPECT_TRUE(p.args.IsVerbose);
         EXPECT_TRUE(p.args.ShowHelp);
       }},
      {{"--video-domain", "/v", "--audio-domain=/a", "-a", "au", "--playlist", "p.json"},
       [](const Parsed& p) {
         EXPECT_EQ(p.args.VideoDomain, "/v");
         EXPECT_EQ(p.args.AudioDomain, "/a");
         EXPECT_EQ(p.args.AudioFlowId, "au");
         EXPECT_EQ(p.args.PlaylistPath, "p.json");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.argv));
    Parsed p = parse(c.argv);
    // Stops at a row that failed to parse, since its check would otherwise judge half-filled
    // options.
    ASSERT_EQ(p.err, "");
    c.check(p);
  }
}

// The texts are compared whole. An option with a short form is quoted with both names, as in "-g,
// --gpu-id", and a long-only one by its long name. An unknown letter is quoted with its entire
// group, and a multi-byte UTF-8 character is quoted as one character, not as its first byte. A
// minus sign on an unsigned option is a syntax error, while a number that is too large is a range
// error.
TEST(OptionParser, ErrorTexts) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--bogus"}, "unknown flag: --bogus"},
      {{"--bogus=1"}, "unknown flag: --bogus"},
      {{"-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"-sxf"}, "unknown shorthand flag: 'x' in -sxf"},
      {{"-s\xC3\xA9"}, "unknown shorthand flag: '\xC3\xA9' in -s\xC3\xA9"},
      {{"--domain"}, "flag needs an argument: --domain"},
      {{"-d"}, "flag needs an argument: 'd' in -d"},
      {{"-sfd"}, "flag needs an argument: 'd' in -sfd"},
      {{"--max-attempts", "abc"},
       R"(invalid argument "abc" for "--max-attempts" flag: strconv.ParseInt: parsing "abc": invalid syntax)"},
      {{"--max-attempts=99999999999999999999"},
       R"(invalid argument "99999999999999999999" for "--max-attempts" flag: strconv.ParseInt: parsing "99999999999999999999": value out of range)"},
      {{"-g", "-1"},
       R"(invalid argument "-1" for "-g, --gpu-id" flag: strconv.ParseUint: parsing "-1": invalid syntax)"},
      {{"--playback-id=4294967296"},
       R"(invalid argument "4294967296" for "-p, --playback-id" flag: strconv.ParseUint: parsing "4294967296": value out of range)"},
      {{"--sync=maybe"},
       R"(invalid argument "maybe" for "-s, --sync" flag: strconv.ParseBool: parsing "maybe": invalid syntax)"},
      {{"-f=yes"},
       R"(invalid argument "yes" for "-f, --fullscreen" flag: strconv.ParseBool: parsing "yes": invalid syntax)"},
      {{"--verbose="},
       R"(invalid argument "" for "--verbose" flag: strconv.ParseBool: parsing "": invalid syntax)"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"---"}, "bad flag syntax: ---"},
      // Parsing stops at the first error.
      {{"--bogus", "--other"}, "unknown flag: --bogus"},
      {{"-s", "--bogus", "--max-attempts", "x"}, "unknown flag: --bogus"},
  };
  for (const auto& [argv, want] : cases) {
    SCOPED_TRACE(::testing::PrintToString(argv));
    EXPECT_EQ(parse(argv).err, want);
  }
}

// Changed tells whether an option was given, whatever its value: an explicit 0 counts. An unknown
// name answers false instead of failing.
TEST(OptionParser, ChangedReportsOnlyGivenOptions) {
  AppOptions opts;
  ASSERT_FALSE(opts.Parse(std::vector<std::string>{"--max-attempts", "0", "-s"}));
  EXPECT_TRUE(opts.Changed("max-attempts"));
  EXPECT_EQ(opts.Args().MaxAttempts, 0);
  EXPECT_TRUE(opts.Changed("sync"));
  EXPECT_FALSE(opts.Changed("fullscreen"));
  EXPECT_FALSE(opts.Changed("domain"));
  EXPECT_FALSE(opts.Changed("no-such-option"));
}

TEST(OptionParser, FailedValueLeavesTargetAndChangedUntouched) {
  AppOptions opts;
  // The first value is stored and marks the option as changed before the second one fails, so 7
  // survives and Changed stays true.
  EXPECT_TRUE(opts.Parse(std::vector<std::string>{"--max-attempts=7", "--max-attempts=x"}));
  EXPECT_EQ(opts.Args().MaxAttempts, 7);
  EXPECT_TRUE(opts.Changed("max-attempts"));

  // With no earlier good value, the failed attempt alone must not mark the option as given.
  AppOptions fresh;
  EXPECT_TRUE(fresh.Parse(std::vector<std::string>{"--max-attempts=x"}));
  EXPECT_FALSE(fresh.Changed("max-attempts"));
}

TEST(OptionParser, ListingColumnsAndOrder) {
  AppOptions opts;
  // The whole listing is compared with the shared expected text, so a new option, a reordering or
  // a column shift has to be made there as well.
  EXPECT_EQ(opts.Parser().Listing(), lumetta::testing::kHelpListing);
}

TEST(OptionParser, UndefinedHelpRunsTheUsageHook) {
  bool help = false;
  int usageCalls = 0;
  OptionParser p("t");
  // The variable is called help but is bound to "quiet", so this parser has no help option and
  // --help and -h fall through to the built-in handling.
  p.Bool(&help, "quiet", 'q', "quiet");
  p.SetUsage([&] { ++usageCalls; });
  EXPECT_TRUE(base::Is(p.Parse(std::vector<std::string>{"--help"}), ErrHelp));
  // q is consumed as a boolean first, and the h after it in the same group still asks for help.
  EXPECT_TRUE(base::Is(p.Parse(std::vector<std::string>{"-qh"}), ErrHelp));
  // The hook ran once for each of the two calls, besides ErrHelp being returned.
  EXPECT_EQ(usageCalls, 2);
}

}  // namespace
}  // namespace lumetta::app
