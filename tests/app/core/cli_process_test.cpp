// The lumetta binary as a user meets it on a shell: exit statuses, what goes to standard output and
// what to standard error, the exact texts.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "expected_help.hpp"
#include "process.hpp"

namespace {

using lumetta::testing::ProcessResult;
using lumetta::testing::runProcess;

// A flow id as readers parse it.
const std::string kUuid = "5fbec3b1-1b0f-417d-9059-8b94a47197ed";

// Ends the refusals of options, feeds and domains. Errors in a playlist file come without it.
const std::string kUsage =
    "Usage: lumetta [-d <domain>] [-v <uuid>] [-a <uuid>] [options]\n"
    "Try 'lumetta -h' for more information.\n";

// The part of the help that goes to standard output. The closing empty line belongs to the
// compared text.
const std::string kHelpOut =
    "Lumetta 0.1.0\n"
    "Usage: lumetta [-d <domain>] [-v <uuid>] [-a <uuid>] [options]\n"
    "                  [-g <gpu-id>] [-p <playback-id>] [--verbose]\n"
    "   or: lumetta [--playlist <playlist.json>]\n"
    "   or: lumetta [--list-playback] [--list-gpu]\n"
    "   or: lumetta (and set everything in GUI)\n"
    "\n";

const std::string& kHelpErr = lumetta::testing::kHelpListing;

// A start-up that passed every command-line check reaches the window start-up. The tests run
// without a display, so SDL's initialisation is the first thing there to fail: a fatal log line
// (status 1, nothing on stdout). Anything the command line refuses ends earlier, with status 2.
const std::regex kHandOver(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d SDL_Init: [^\n]*\n)");

// Gives each test its own temporary directory with the three kinds of path the checks tell apart:
// a directory, a regular file and a name that does not exist. Tests start the binary through run,
// or through expectHandOver when the command line should be accepted.
class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    // No window may open, whatever display the developer running the tests has.
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    // Nor any sound server: SDL's dummy driver answers --list-playback. A sound server's client
    // library that SDL loads at run time and unloads again before exit leaves what its globals
    // held to look leaked under AddressSanitizer.
    ::setenv("SDL_AUDIO_DRIVER", "dummy", 1);
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/lumetta-cli-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    // Set after mkdtemp has succeeded, so TearDown removes the directory made here and no other.
    dir_ = tmpl;
    domain_ = dir_ + "/domain";
    std::filesystem::create_directory(domain_);
    file_ = write("not-a-dir", "x");
    // Only the name is built; nothing is created there.
    missing_ = dir_ + "/missing";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Returns the full path, ready to be used as an argument.
  std::string write(const std::string& name, const std::string& content) {
    std::string path = dir_ + "/" + name;
    // The temporary stream closes at the end of this statement, so the content is written out
    // before the binary is started. Binary mode keeps the bytes as given.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // A status means something only if the process ended by itself, so a timeout or a signal is
  // reported here for every caller. These are EXPECT checks because a fatal assertion cannot be
  // used in a function that returns a value.
  ProcessResult run(const std::vector<std::string>& args) {
    ProcessResult r = runProcess(LUMETTA_BINARY, args, dir_);
    EXPECT_FALSE(r.timedOut) << "lumetta did not end";
    EXPECT_EQ(r.signal, 0) << "lumetta was ended by a signal";
    return r;
  }

  // Tells an accepted command line from a refused one: acceptance ends at SDL with status 1,
  // refusal with status 2.
  void expectHandOver(const std::vector<std::string>& args) {
    SCOPED_TRACE(::testing::PrintToString(args));
    ProcessResult r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // regex_match has to cover the whole of standard error, so an extra warning before or after
    // the SDL line fails too.
    EXPECT_TRUE(std::regex_match(r.err, kHandOver)) << r.err;
  }

  std::string dir_, domain_, file_, missing_;
};

// Both streams are compared in full, so an empty string demands silence on that stream.
struct Expect {
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;
};

// The runner comes in as a callable because this is a free function and Cli::run is protected; the
// tests pass a lambda that calls it.
void check(const std::vector<Expect>& cases,
           const std::function<ProcessResult(const std::vector<std::string>&)>& run) {
  for (const Expect& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ProcessResult r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(Cli, HelpGoesToBothStreamsAndWinsOverValidation) {
  // -h also counts inside a group of shorthands, as in -sh, where -s is a switch without a value.
  check(
      {
          {{"--help"}, 0, kHelpOut, kHelpErr},
          {{"-h"}, 0, kHelpOut, kHelpErr},
          {{"-sh"}, 0, kHelpOut, kHelpErr},
          {{"--help=true"}, 0, kHelpOut, kHelpErr},
          // Nothing else is validated or loaded with --help.
          {{"--help", "--max-attempts", "-1"}, 0, kHelpOut, kHelpErr},
          {{"--max-attempts=-5", "-h"}, 0, kHelpOut, kHelpErr},
          {{"-h", "--playlist", missing_, "-v", kUuid}, 0, kHelpOut, kHelpErr},
          {{"-h", "-d", file_, "-v", kUuid}, 0, kHelpOut, kHelpErr},
          // An explicit false is no help request.
          {{"--help=false", "--max-attempts=-1"}, 2, "", "--max-attempts cannot be negative\n" + kUsage},
      },
      [&](const auto& a) { return run(a); });
}

TEST_F(Cli, ParseErrorsWinOverHelp) {
  // The whole line is parsed before help is acted on, so the unknown flag wins whether it stands
  // before or after --help.
  check(
      {
          {{"--help", "--bogus"}, 2, "", "unknown flag: --bogus\n" + kUsage},
          {{"--bogus", "--help"}, 2, "", "unknown flag: --bogus\n" + kUsage},
          {{"-h", "-x"}, 2, "", "unknown shorthand flag: 'x' in -x\n" + kUsage},
          {{"-hx"}, 2, "", "unknown shorthand flag: 'x' in -hx\n" + kUsage},
          {{"-h", "--sync=maybe"},
           2,
           "",
           "invalid argument \"maybe\" for \"-s, --sync\" flag: strconv.ParseBool: parsing \"maybe\": "
           "invalid syntax\n" +
               kUsage},
      },
      [&](const auto& a) { return run(a); });
}

TEST_F(Cli, VersionIsTheBannerAloneAndNeedsNothingElse) {
  const std::string banner = "Lumetta 0.1.0\n";
  // Precedence, highest first: a parse error, then help, then the version, then the checks of
  // values, files and domains.
  check(
      {
          {{"--version"}, 0, banner, ""},
          {{"--version=true"}, 0, banner, ""},
          {{"--version", "--max-attempts", "-1"}, 0, banner, ""},
          {{"--version", "--playlist", missing_, "-d", file_, "-v", kUuid}, 0, banner, ""},
          {{"--version", "-h"}, 0, kHelpOut, kHelpErr},
          {{"--version", "--bogus"}, 2, "", "unknown flag: --bogus\n" + kUsage},
      },
      [&](const auto& a) { return run(a); });
}

TEST_F(Cli, ParseErrorTexts) {
  // The first letter that fails in a group of shorthands is named together with the group: in -sxf
  // the s is accepted and x reported. In -sfa the switches s and f pass, and a has nothing left to
  // take as its value. After -p the next argument is its value even when it starts with a dash, so
  // -1 is refused as a number and not as a flag. 4294967296 is 2^32, one more than 32 unsigned
  // bits hold.
  check(
      {
          {{"--nope=1"}, 2, "", "unknown flag: --nope\n" + kUsage},
          {{"-sxf"}, 2, "", "unknown shorthand flag: 'x' in -sxf\n" + kUsage},
          {{"--domain"}, 2, "", "flag needs an argument: --domain\n" + kUsage},
          {{"-s", "-v"}, 2, "", "flag needs an argument: 'v' in -v\n" + kUsage},
          {{"-sfa"}, 2, "", "flag needs an argument: 'a' in -sfa\n" + kUsage},
          {{"--max-attempts", "abc"},
           2,
           "",
           "invalid argument \"abc\" for \"--max-attempts\" flag: strconv.ParseInt: parsing \"abc\": invalid "
           "syntax\n" +
               kUsage},
          {{"--max-attempts=99999999999999999999"},
           2,
           "",
           "invalid argument \"99999999999999999999\" for \"--max-attempts\" flag: strconv.ParseInt: parsing "
           "\"99999999999999999999\": value out of range\n" +
               kUsage},
          {{"-p", "-1"},
           2,
           "",
           "invalid argument \"-1\" for \"-p, --playback-id\" flag: strconv.ParseUint: parsing \"-1\": "
           "invalid "
           "syntax\n" +
               kUsage},
          {{"--gpu-id=4294967296"},
           2,
           "",
           "invalid argument \"4294967296\" for \"-g, --gpu-id\" flag: strconv.ParseUint: parsing "
           "\"4294967296\": "
           "value out of range\n" +
               kUsage},
          {{"-f=maybe"},
           2,
           "",
           "invalid argument \"maybe\" for \"-f, --fullscreen\" flag: strconv.ParseBool: parsing \"maybe\": "
           "invalid "
           "syntax\n" +
               kUsage},
          {{"---x"}, 2, "", "bad flag syntax: ---x\n" + kUsage},
          {{"--=x"}, 2, "", "bad flag syntax: --=x\n" + kUsage},
          // A value with a line break is quoted, so the error stays one line.
          {{"--max-attempts", "1\n2"},
           2,
           "",
           "invalid argument \"1\\n2\" for \"--max-attempts\" flag: strconv.ParseInt: parsing \"1\\n2\": "
           "invalid "
           "syntax\n" +
               kUsage},
      },
      [&](const auto& a) { return run(a); });
}

TEST_F(Cli, RetrySetting) {
  // The number is parsed first, base prefix included, and its sign is checked afterwards: -0x1 is
  // a well-formed -1 and gets the text about negative values, not a parse error.
  check(
      {
          {{"--max-attempts", "-1"}, 2, "", "--max-attempts cannot be negative\n" + kUsage},
          {{"--max-attempts=-0x1"}, 2, "", "--max-attempts cannot be negative\n" + kUsage},
          // Checked before the playlist file and the domains.
          {{"--max-attempts=-1", "--playlist", missing_, "-v", kUuid},
           2,
           "",
           "--max-attempts cannot be negative\n" + kUsage},
      },
      [&](const auto& a) { return run(a); });
  // Prefixes choose the base: 0x10 is 16 and 0b11 is 3.
  expectHandOver({"--max-attempts", "0x10"});
  expectHandOver({"--max-attempts=0b11"});
  // The largest signed 64-bit value is still accepted; there is no lower limit.
  expectHandOver({"--max-attempts", "9223372036854775807"});
}

// Builds the explanation that follows the "Invalid ... flow UUID" line. It ends with a line break
// so that the hint about --list-flows can be appended directly.
std::string notAUuid(const std::string& text) {
  return "\"" + text +
         "\" is not a flow UUID: a flow UUID has 32 hex digits in the form "
         "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx, "
         "the name of its <uuid>.mxl-flow directory in the domain\n";
}

TEST_F(Cli, DomainChecks) {
  const std::string invalidVideo = "Invalid video MXL domain: ";
  const std::string invalidAudio = "Invalid audio MXL domain: ";
  // A refusal is one of the prefixes above, the domain, this text and then the usage.
  const std::string tmpfs = "\nDomain must be a directory in tmpfs\n";
  // Three links with different targets: a directory, a regular file and nothing. The outcome has
  // to depend on the target, not on the link.
  ASSERT_EQ(::symlink(domain_.c_str(), (dir_ + "/dir-link").c_str()), 0);
  ASSERT_EQ(::symlink(file_.c_str(), (dir_ + "/file-link").c_str()), 0);
  ASSERT_EQ(::symlink(missing_.c_str(), (dir_ + "/dangling").c_str()), 0);
  // A UUID without a domain is refused first, then a domain that is no directory, then the form of
  // the UUID. That is why "not-a-uuid" without a domain yields the message about the domain. An
  // option for one medium replaces -d for that medium alone, so with a bad -d and a good
  // --video-domain the video passes and the audio is refused.
  check(
      {
          {{"-v", kUuid}, 2, "", "video domain is required when its UUID is configured\n" + kUsage},
          {{"-a", kUuid}, 2, "", "audio domain is required when its UUID is configured\n" + kUsage},
          // Video is checked first.
          {{"-v", kUuid, "-a", kUuid},
           2,
           "",
           "video domain is required when its UUID is configured\n" + kUsage},
          {{"-d", file_, "-v", kUuid, "-a", kUuid}, 2, "", invalidVideo + file_ + tmpfs + kUsage},
          {{"-d", missing_, "-a", kUuid}, 2, "", invalidAudio + missing_ + tmpfs + kUsage},
          {{"-d", dir_ + "/file-link", "-v", kUuid},
           2,
           "",
           invalidVideo + dir_ + "/file-link" + tmpfs + kUsage},
          {{"-d", dir_ + "/dangling", "-v", kUuid},
           2,
           "",
           invalidVideo + dir_ + "/dangling" + tmpfs + kUsage},
          // --video-domain overrides --domain for video only.
          {{"-d", file_, "--video-domain", domain_, "-v", kUuid, "-a", kUuid},
           2,
           "",
           invalidAudio + file_ + tmpfs + kUsage},
          {{"-d", domain_, "--video-domain", file_, "-v", kUuid, "-a", kUuid},
           2,
           "",
           invalidVideo + file_ + tmpfs + kUsage},
          {{"--audio-domain", domain_, "-v", kUuid, "-a", kUuid},
           2,
           "",
           "video domain is required when its UUID is configured\n" + kUsage},
          // The domain text is used as typed.
          {{"-d", " " + domain_, "-v", kUuid}, 2, "", invalidVideo + " " + domain_ + tmpfs + kUsage},
          // A UUID no reader can parse is refused once its domain passed, with what to do.
          {{"-d", domain_, "-v", "not-a-uuid"},
           2,
           "",
           "Invalid video flow UUID: not-a-uuid\n" + notAUuid("not-a-uuid") +
               "The flows of the domain: lumetta --list-flows --video-domain " + domain_ + "\n" + kUsage},
          {{"-d", domain_, "-v", kUuid, "-a", kUuid + "0"},
           2,
           "",
           "Invalid audio flow UUID: " + kUuid + "0\n" + notAUuid(kUuid + "0") +
               "The flows of the domain: lumetta --list-flows --audio-domain " + domain_ + "\n" + kUsage},
          {{"-v", "not-a-uuid"}, 2, "", "video domain is required when its UUID is configured\n" + kUsage},
      },
      [&](const auto& a) { return run(a); });
  // Any existing directory passes, symbolic links followed; the file-system type is not checked.
  expectHandOver({"-d", domain_, "-v", kUuid, "-a", kUuid});
  expectHandOver({"-d", dir_ + "/dir-link", "-v", kUuid});
  expectHandOver({"-d", domain_, "-v", "{5FBEC3B1-1B0F-417D-9059-8B94A47197ED}"});  // as readers parse ids
  expectHandOver({"--video-domain", domain_, "--audio-domain", domain_, "-v", kUuid, "-a", kUuid, "-s"});
  // The unusable -d does no harm here: audio has its own domain, and without a video UUID nothing
  // falls back to it.
  expectHandOver({"-d", file_, "--audio-domain", domain_, "-a", kUuid});
  // A domain without a UUID is never examined.
  expectHandOver({"--video-domain", missing_});
  expectHandOver({"-d", file_, "-s"});
  // The listings need no feeds: their domains are not examined.
  // The listings need no display either: they answer here, without a window.
  for (const auto& [args, header] :
       {std::pair<std::vector<std::string>, std::string>{
            {"--list-gpu", "-d", missing_, "-v", kUuid},
            "Available Vulkan physical devices:\nid name (type)\n"},
        {{"--list-playback", "-v", kUuid, "-a", kUuid}, "Available playback audio devices\nid name\n"}}) {
    // The Vulkan loader unloads the driver when the listing destroys its instance; what the
    // driver's globals still held then looks leaked, and LeakSanitizer cannot name (so cannot be
    // told to ignore) a library that is no longer mapped. Leaks are not looked for in that child.
    const char* asan = ::getenv("ASAN_OPTIONS");
    // Copied before the environment changes, because a later setenv may invalidate the pointer
    // that getenv returned.
    const std::optional<std::string> asanBefore = asan ? std::optional<std::string>(asan) : std::nullopt;
    // The options are joined by a colon, so the caller's own settings stay in force beside the
    // added one.
    if (args[0] == "--list-gpu") {
      ::setenv("ASAN_OPTIONS", (asanBefore.value_or("") + ":detect_leaks=0").c_str(), 1);
    }
    ProcessResult r = run(args);
    // An unset variable and an empty one are different states; the optional keeps them apart so
    // that the tests that follow find what was there before.
    if (asanBefore) {
      ::setenv("ASAN_OPTIONS", asanBefore->c_str(), 1);
    } else {
      ::unsetenv("ASAN_OPTIONS");
    }
    EXPECT_EQ(r.status, 0) << r.err;
    // Just the header is compared, since the devices below it depend on the machine.
    EXPECT_TRUE(r.out.starts_with(header)) << r.out;
  }
}

// Accepted spellings. Each line has to get past all command-line checks, so a misread argument
// shows up as status 2.
TEST_F(Cli, FormsAndPositionalArguments) {
  expectHandOver({});
  expectHandOver({"-sf"});
  // In -fsd<path> the switches f and s come first, then d takes the rest of the argument as its
  // value. -v takes its value without a space in the same way.
  expectHandOver({"-fsd" + domain_, "-v" + kUuid});
  // Positional arguments are ignored wherever they stand, and a lone dash counts as one.
  expectHandOver({"extra", "-s", "positional", "-"});
  // After -- everything is positional, so neither the unknown flag nor the negative number is
  // looked at.
  expectHandOver({"--", "--bogus", "-x", "--max-attempts=-1"});
  // 4294967295 is 2^32 - 1, the largest playback id accepted.
  expectHandOver({"-g", "0x1", "-p4294967295", "--verbose", "--fullscreen=false"});
  // The last of repeated options wins.
  expectHandOver({"-d", file_, "-d", domain_, "-v", kUuid});
  // The check sees the final value: -1 has been replaced by 2 before its sign is examined.
  expectHandOver({"--max-attempts=-1", "--max-attempts=2"});
}

// Each faulty file breaks one rule, so its message can be compared word for word. Playlist errors
// name the file and fit on one line, without the usage.
TEST_F(Cli, PlaylistFile) {
  // The entry's UUID is just "u" and the file is still accepted below, because start-up checks the
  // form of the command line's UUIDs but not of a playlist's.
  const std::string valid =
      write("valid.json", R"({"entries": [{"name": "a", "video": {"domain": ")" + domain_ +
                              R"(", "uuid": "u"}, "duration": "10s"}], "loop": true,
                                                    "retry": {"max_attempts": 3}})");
  const std::string policy = write("policy.json", R"({"on_failure": "Next"})");
  // The fault is in the second entry, and the message calls it entry 1: entries are counted from
  // zero.
  const std::string duration = write(
      "duration.json", R"({"entries": [{"video": {"domain": "/d", "uuid": "u"}}, {"duration": "90"}]})");
  // No initial delay is given, so the 100ms maximum is measured against the default initial delay,
  // which is longer.
  const std::string retry = write("retry.json", R"({"retry": {"max_delay": "100ms"}})");
  const std::string feed = write("feed.json", R"({"entries": [{"video": {"domain": "/d"}}]})");
  const std::string unknown = write("unknown.json", R"({"entries": [{"durations": "1s"}]})");
  // What may follow the root value: blank lines are accepted, a second value is refused with a
  // fixed text, and anything that is not JSON gets a third message.
  const std::string two = write("two.json", "{}\n{}\n");
  const std::string trailing = write("trailing.json", "{} stray");
  const std::string blank = write("blank.json", "{}\n\n\n");
  auto q = [](const std::string& p) { return "\"" + p + "\""; };
  check(
      {
          {{"--playlist", missing_},
           2,
           "",
           "open playlist " + q(missing_) + ": open " + missing_ + ": no such file or directory\n"},
          {{"--playlist", policy},
           2,
           "",
           "decode playlist " + q(policy) + ": on_failure \"Next\": invalid playlist failure policy\n"},
          {{"--playlist", duration},
           2,
           "",
           "decode playlist " + q(duration) +
               ": playlist entry 1 duration \"90\": time: missing unit in duration \"90\"\n"},
          {{"--playlist", retry},
           2,
           "",
           "decode playlist " + q(retry) +
               ": validate playlist retry: maximum retry delay cannot be less than initial retry delay\n"},
          {{"--playlist", feed},
           2,
           "",
           "decode playlist " + q(feed) +
               ": validate playlist: playlist entry 0: video: playlist feed UUID is required when its domain "
               "is "
               "configured\n"},
          {{"--playlist", unknown},
           2,
           "",
           "decode playlist " + q(unknown) + ": decode JSON: json: unknown field \"durations\"\n"},
          {{"--playlist", two}, 2, "", "decode playlist " + q(two) + ": decode JSON: multiple root values\n"},
          {{"--playlist", dir_},
           2,
           "",
           "decode playlist " + q(dir_) + ": decode JSON: read " + dir_ + ": is a directory\n"},
          // The playlist comes before the domain checks.
          {{"--playlist", policy, "-v", kUuid},
           2,
           "",
           "decode playlist " + q(policy) + ": on_failure \"Next\": invalid playlist failure policy\n"},
      },
      [&](const auto& a) { return run(a); });
  {
    // Kept out of the table because the end of this message is the parser's own description; the
    // test fixes the beginning and the number of lines.
    ProcessResult r = run({"--playlist", trailing});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("decode playlist " + q(trailing) + ": decode trailing JSON: ")) << r.err;
    // The first line break is also the last character, so there is exactly one line.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
  }
  expectHandOver({"--playlist", valid});
  expectHandOver({"--playlist", blank});
  // Zero attempts is a legal setting; negative values alone are refused.
  expectHandOver({"--playlist", valid, "--max-attempts", "0"});
  // Domains of playlist entries are not examined at start-up; the command line's are.
  expectHandOver(
      {"--playlist", write("far.json", R"({"entries": [{"audio": {"domain": "/nowhere", "uuid": "u"}}]})")});
  // A good playlist does not excuse the feeds on the command line: their domain is still checked,
  // and this refusal does carry the usage.
  ProcessResult r = run({"--playlist", valid, "-d", missing_, "-a", kUuid});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "Invalid audio MXL domain: " + missing_ + "\nDomain must be a directory in tmpfs\n" + kUsage);
}

// Large or senseless input has to end in a short error, not in a crash; run reports a signal or a
// timeout. Five million open brackets would exhaust the stack of a parser that recurses without a
// limit, and the digits form one endless number.
TEST_F(Cli, JunkPlaylistsFailWithTheDecodeMessage) {
  // A fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 rng(11);
  // 5 << 20 is 5242880 bytes, 5 MiB.
  std::string random(5 << 20, '\0');
  for (char& c : random) c = static_cast<char>(rng());
  const std::string files[] = {
      write("random.bin", random),
      write("brackets.json", std::string(5 << 20, '[')),
      write("digits.json", "{\"entries\": [" + std::string(5 << 20, '9')),
      write("zeros.bin", std::string(5 << 20, '\0')),
      write("empty.json", ""),
  };
  for (const std::string& f : files) {
    SCOPED_TRACE(f);
    ProcessResult r = run({"--playlist", f});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    // Cut to 300 characters so that a failure does not print megabytes.
    EXPECT_TRUE(r.err.starts_with("decode playlist \"" + f + "\": decode JSON: ")) << r.err.substr(0, 300);
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line";
    // The message must not quote the input back: these files are up to 5 MiB.
    EXPECT_LT(r.err.size(), 1000u);
  }
}

TEST_F(Cli, PlaylistThatIsAFifoOrDeviceDoesNotHang) {
  const std::string fifo = dir_ + "/fifo";
  // Nobody opens the other end. A plain blocking open for reading would wait for a writer forever,
  // and run would report the timeout.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ProcessResult r = run({"--playlist", fifo});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.err.starts_with("decode playlist \"" + fifo + "\": decode JSON: ")) << r.err;

  // This device never reaches an end of file, so reading it whole would not finish; the refusal
  // has to come without waiting for the end.
  ProcessResult z = run({"--playlist", "/dev/zero"});
  EXPECT_EQ(z.status, 2);
  EXPECT_TRUE(z.err.starts_with("decode playlist \"/dev/zero\": decode JSON: ")) << z.err;
}

}  // namespace

// --list-flows reads the domain itself and needs no display: one tab-separated line per flow,
// ordered by group and label, status 0; the domain errors of the feed checks with status 2.
TEST_F(Cli, ListFlows) {
  const std::string tmpfs = "\nDomain must be a directory in tmpfs\n";
  // An empty domain is a success with no output. Unlike at an ordinary start-up, a domain is
  // examined here although no UUID is given. A bad -d serves both media and is reported as the
  // video domain, which is checked first.
  check(
      {
          {{"--list-flows", "-d", domain_}, 0, "", ""},
          {{"--list-flows", "-d", missing_}, 2, "", "Invalid video MXL domain: " + missing_ + tmpfs + kUsage},
          {{"--list-flows", "--audio-domain", file_},
           2,
           "",
           "Invalid audio MXL domain: " + file_ + tmpfs + kUsage},
          {{"--list-flows", "--video-domain", domain_, "--audio-domain", missing_},
           2,
           "",
           "Invalid audio MXL domain: " + missing_ + tmpfs + kUsage},
          {{"--list-flows"},
           2,
           "",
           "--list-flows needs a domain: -d, --video-domain or --audio-domain\n" + kUsage},
      },
      [&](const auto& a) { return run(a); });

  // Two flows as any MXL writer leaves them (the writer gone, the files kept), and one broken one.
  const std::string video = domain_ + "/5fbec3b1-1b0f-417d-9059-8b94a47197ed.mxl-flow";
  const std::string audio = domain_ + "/b3bb5be7-9fe9-4324-a5bb-4c70e1084449.mxl-flow";
  const std::string broken = domain_ + "/00000000-0000-4000-8000-000000000001.mxl-flow";
  for (const std::string& d : {video, audio, broken}) std::filesystem::create_directory(d);
  std::ofstream(video + "/flow_def.json")
      << R"({"label":"Cam 1","media_type":"video/v210","tags":{"urn:x-nmos:tag:grouphint/v1.0":["Studio:Video"]},)"
         R"("frame_width":1920,"frame_height":1080})";
  std::ofstream(audio + "/flow_def.json")
      << R"({"label":"Mix","media_type":"audio/float32","tags":{"urn:x-nmos:tag:grouphint/v1.0":["Studio:Audio"]}})";
  // This flow is damaged twice, here and in its five-byte record below, and the listing has to
  // report both faults on its one line.
  std::ofstream(broken + "/flow_def.json") << "not json";
  // The flow record: version, size, format, rate, then the discrete (slice size at 136, grain count at
  // 152) or continuous (channels at 136, ring length at 140) part.
  auto record = [](std::uint32_t format, std::int64_t num, std::uint32_t a, std::uint32_t b,
                   std::uint32_t c) {
    // 2064 bytes is the least the listing accepts as a record. Fields that are not written stay
    // zero.
    std::string bytes(2064, '\0');
    // Copies the value's bytes to an offset, with no demand on alignment. The argument's type
    // decides how many bytes are written, so the fixed-width types in the calls are part of the
    // layout.
    auto put = [&](std::size_t at, auto v) { std::memcpy(bytes.data() + at, &v, sizeof v); };
    put(0, std::uint32_t{1});
    put(4, std::uint32_t{2048});
    put(24, format);
    // The rate is a fraction, numerator here and denominator in the next field: 50 and 1 are
    // listed as 50/1.
    put(32, num);
    put(40, std::int64_t{1});
    put(136, a);
    put(140, b);
    put(152, c);
    return bytes;
  };
  // 5120 is the length of one v210 line of 1920 pixels: 48 pixels take 128 bytes, and 40 * 128 =
  // 5120.
  std::ofstream(video + "/data", std::ios::binary) << record(1, 50, 5120, 0, 5);
  std::ofstream(audio + "/data", std::ios::binary) << record(2, 48000, 16, 1024, 0);
  // 16 channels of 1024 samples at 4 bytes each, matching the counts in the record.
  std::ofstream(audio + "/channels", std::ios::binary) << std::string(16 * 1024 * 4, '\0');
  std::ofstream(broken + "/data", std::ios::binary) << "short";
  ProcessResult r = run({"--list-flows", "-d", domain_});
  EXPECT_EQ(r.status, 0) << r.err;
  // The broken flow has no group and comes first. The other two share the group Studio, so their
  // labels decide: "Cam 1" comes before "Mix".
  EXPECT_EQ(
      r.out,
      "00000000-0000-4000-8000-000000000001\tunknown\t-\t-\t-\t-\tno data\terror: flow record is 5 bytes, "
      "a flow needs 2064; flow_def.json is not JSON\n"
      "5fbec3b1-1b0f-417d-9059-8b94a47197ed\tvideo/v210\tCam 1\tStudio:Video\t50/1\t1920x1080\tno data\n"
      "b3bb5be7-9fe9-4324-a5bb-4c70e1084449\taudio/float32\tMix\tStudio:Audio\t48000/1\t16 ch\tno data\n");
  // A damaged flow is part of the listing, not a failure of the command: its error is on standard
  // output and the status stays 0.
  EXPECT_EQ(r.err, "");
}

// --listen-channels: a list that cannot be played is a command-line error; so is a channel the
// audio flow does not have, when the flow is already there.
TEST_F(Cli, ListenChannels) {
  // Syntax errors and channels the flow lacks share this form: the list as typed, then the reason,
  // then the usage.
  auto refused = [](const std::string& typed, const std::string& why) {
    return "invalid argument \"" + typed + "\" for \"--listen-channels\" flag: " + why + "\n" + kUsage;
  };
  const std::string id = "b3bb5be7-9fe9-4324-a5bb-4c70e1084449";
  // An equals sign with nothing after it gives an empty list, while the bare option lacks its
  // argument, so the two messages differ. The long list has nine entries, 0 to 8, one more than
  // allowed.
  check(
      {
          {{"--listen-channels", "3,3"}, 2, "", refused("3,3", "channel 3 is listed twice")},
          {{"--listen-channels="}, 2, "", refused("", "an empty list")},
          {{"--listen-channels", "1,x"}, 2, "", refused("1,x", "\"x\" is not a channel index")},
          {{"--listen-channels", "0,1,2,3,4,5,6,7,8"},
           2,
           "",
           refused("0,1,2,3,4,5,6,7,8", "more than 8 channels (the device plays at most 8)")},
          {{"--listen-channels"}, 2, "", "flag needs an argument: --listen-channels\n" + kUsage},
      },
      [&](const auto& a) { return run(a); });

  // A four-channel audio flow as a writer leaves it.
  const std::string flow = domain_ + "/" + id + ".mxl-flow";
  std::filesystem::create_directory(flow);
  std::ofstream(flow + "/flow_def.json") << R"({"label":"Mix","media_type":"audio/float32"})";
  // Same layout as the records in ListFlows, with the fields an audio flow needs: format 2, rate
  // 48000/1, 4 channels and a ring of 1024 samples.
  std::string record(2064, '\0');
  auto put = [&](std::size_t at, auto v) { std::memcpy(record.data() + at, &v, sizeof v); };
  put(0, std::uint32_t{1});
  put(24, std::uint32_t{2});
  put(32, std::int64_t{48000});
  put(40, std::int64_t{1});
  put(136, std::uint32_t{4});
  put(140, std::uint32_t{1024});
  std::ofstream(flow + "/data", std::ios::binary) << record;
  std::ofstream(flow + "/channels", std::ios::binary) << std::string(4 * 1024 * 4, '\0');
  // Channel 2 exists and 4 does not, since four channels are numbered 0 to 3. The refusal needs
  // the flow's record, so it can come only when the flow is already in the domain.
  check({{{"-d", domain_, "-a", id, "--listen-channels", "2,4"},
          2,
          "",
          refused("2,4", "the audio flow has 4 channels (0 to 3)")}},
        [&](const auto& a) { return run(a); });
  // The channels need not be in ascending order.
  expectHandOver({"-d", domain_, "-a", id, "--listen-channels", "3,0"});
  // A flow that is not there yet is checked as it plays.
  expectHandOver({"-d", domain_, "-a", "00000000-0000-4000-8000-000000000009", "--listen-channels", "7"});
}
