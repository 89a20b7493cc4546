/*
 * Checks how the SDL3 shared library is found: the ordered candidate names for an operating
 * system, the packaged directory derived from the program's path, and the attempt to open
 * candidates one after another. The naming functions take the system, override and directory as
 * arguments, so each system's order can be checked on any machine. OpenLibrary accepts an opener,
 * which lets the tests script success and failure; other tests use the real loader with names that
 * do not exist, to see its messages kept in the error.
 */
#include "sdl/library.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "sdl/sdl.hpp"

namespace lumetta::sdl {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// One expected search order. A null env stands for an unset override, and an empty packagedDir
// adds no candidate.
struct CandidateCase {
  const char* os;
  const char* env;
  std::vector<std::string> want;
  const char* packagedDir = "";
};

TEST(LibraryCandidatesTest, OrderPerSystemWithOverrideFirst) {
  // An empty override counts as unset and must not become an empty candidate. The last row shows
  // that darwin ignores the packaged directory.
  const std::vector<CandidateCase> cases = {
      {"linux", nullptr, {"libSDL3.so.0", "libSDL3.so"}},
      {"linux", "", {"libSDL3.so.0", "libSDL3.so"}},
      {"linux", "/opt/sdl/libSDL3.so.0", {"/opt/sdl/libSDL3.so.0", "libSDL3.so.0", "libSDL3.so"}},
      {"darwin", nullptr, {"libSDL3.0.dylib", "libSDL3.dylib"}},
      {"darwin", "/Frameworks/SDL3", {"/Frameworks/SDL3", "libSDL3.0.dylib", "libSDL3.dylib"}},
      {"windows", nullptr, {"SDL3.dll"}},
      {"windows", "C:\\sdl\\SDL3.dll", {"C:\\sdl\\SDL3.dll", "SDL3.dll"}},
      // The package's own copy: after the system's SDL3, before the development name.
      {"linux",
       nullptr,
       {"libSDL3.so.0", "/usr/lib/lumetta/sdl3/libSDL3.so.0", "libSDL3.so"},
       "/usr/lib/lumetta/sdl3"},
      {"linux",
       "/opt/sdl/libSDL3.so.0",
       {"/opt/sdl/libSDL3.so.0", "libSDL3.so.0", "/usr/lib/lumetta/sdl3/libSDL3.so.0", "libSDL3.so"},
       "/usr/lib/lumetta/sdl3"},
      {"darwin", nullptr, {"libSDL3.0.dylib", "libSDL3.dylib"}, "/usr/lib/lumetta/sdl3"},
  };
  for (const auto& c : cases) {
    auto got = libraryCandidatesForOS(c.os, c.env, c.packagedDir);
    ASSERT_TRUE(got.has_value()) << c.os;
    EXPECT_EQ(*got, c.want) << c.os << " env=" << (c.env ? c.env : "<unset>");
  }
}

// Drops the program's name and the folder holding it, then appends lib/lumetta/sdl3:
// "/usr/bin/lumetta" leaves "/usr". A "." in the path is resolved away, and an unknown program
// path gives an empty directory, not a relative one.
TEST(PackagedLibraryDirTest, IsTheLibFolderBesideThePrograms) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/usr/bin/lumetta", "/usr/lib/lumetta/sdl3"},
      {"/tmp/root/usr/bin/lumetta", "/tmp/root/usr/lib/lumetta/sdl3"},  // a package unpacked elsewhere
      {"/opt/x/./bin/lumetta", "/opt/x/lib/lumetta/sdl3"},
      {"", ""},
  };
  for (const auto& [executable, want] : cases) EXPECT_EQ(PackagedLibraryDir(executable), want) << executable;
}

// Relies on the test program being called sdl_test; renaming the build target means changing the
// expected ending.
TEST(PackagedLibraryDirTest, ThisTestFindsItsOwnFile) {
  const std::string self = ExecutablePath();
  ASSERT_FALSE(self.empty());
  EXPECT_TRUE(self.ends_with("/sdl_test")) << self;
}

TEST(LibraryCandidatesTest, UnsupportedSystemIsAnErrorEvenWithOverride) {
  // The cast is needed because a bare nullptr and a string literal have no common type from which
  // the list could be deduced.
  for (const char* env : {static_cast<const char*>(nullptr), "/opt/libSDL3.so"}) {
    auto got = libraryCandidatesForOS("plan9", env);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), "SDL3: unsupported operating system \"plan9\"");
  }
}

// The scripted opener notes each name it is asked for. "a" fails, "b" returns a handle, and "c"
// must be missing from the notes. The handle is the address of a local, good enough because it is
// just compared.
TEST(OpenLibraryTest, FirstCandidateThatOpensWinsAndTheRestAreNotTried) {
  int dummy = 0;
  std::vector<std::string> tried;
  auto opener = [&](const std::string& name) {
    tried.push_back(name);
    if (name == "b") return OpenAttempt{&dummy, ""};
    return OpenAttempt{nullptr, name + ": not here"};
  };
  const std::vector<std::string> candidates = {"a", "b", "c"};
  auto got = OpenLibrary(candidates, opener);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, &dummy);
  EXPECT_THAT(tried, ElementsAre("a", "b"));
}

// Each failure becomes a line of candidate, colon and loader message. An empty message is replaced
// by a fixed text, so that "second" still says why it was rejected. The causes also stay available
// one by one.
TEST(OpenLibraryTest, AllFailingJoinsOneLinePerCandidateInOrder) {
  auto opener = [](const std::string& name) {
    if (name == "second") return OpenAttempt{nullptr, ""};  // a loader that says nothing
    return OpenAttempt{nullptr, "cannot open " + name};
  };
  const std::vector<std::string> candidates = {"first", "second", "third"};
  auto got = OpenLibrary(candidates, opener);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(),
            "first: cannot open first\n"
            "second: loader returned a zero handle\n"
            "third: cannot open third");
  EXPECT_EQ(got.error().Causes().size(), 3u);
}

// Without an opener argument the system's loader is used. A name with a slash is opened as a path,
// the other is searched for; the text is split at the line break so that each message is checked
// against its own candidate.
TEST(OpenLibraryTest, RealLoaderMessagesAreKept) {
  const std::vector<std::string> candidates = {"/nonexistent/libA.so", "libLumettaNoSuchLibrary.so.9"};
  auto got = OpenLibrary(candidates);
  ASSERT_FALSE(got.has_value());
  const std::string& text = got.error().Text();
  auto nl = text.find('\n');
  ASSERT_NE(nl, std::string::npos) << text;
  EXPECT_THAT(text.substr(0, nl), ::testing::StartsWith("/nonexistent/libA.so: "));
  EXPECT_THAT(text.substr(0, nl), HasSubstr("No such file or directory"));
  EXPECT_THAT(text.substr(nl + 1), ::testing::StartsWith("libLumettaNoSuchLibrary.so.9: "));
  EXPECT_THAT(text.substr(nl + 1), HasSubstr("cannot open shared object file"));
}

TEST(LoadFromTest, NoLibraryGivesOneErrorListingEveryCandidate) {
  // Another test in the same process may already have loaded the table, so the check is that a
  // failed search leaves the loaded state as it was.
  const bool loadedBefore = Loaded();
  auto err = loadFrom({"/nonexistent/libSDL3.so.0", "/nonexistent/libSDL3.so"});
  ASSERT_TRUE(err);
  const std::string& text = err.Text();
  EXPECT_THAT(text,
              ::testing::StartsWith("SDL3: unable to load shared library: /nonexistent/libSDL3.so.0: "));
  EXPECT_THAT(text, HasSubstr("\n/nonexistent/libSDL3.so: "));
  EXPECT_EQ(Loaded(), loadedBefore);
}

TEST(QuoteTest, EscapesLikeGo) {
  const std::map<std::string, std::string> cases = {
      {"plan9", "\"plan9\""},
      {"", "\"\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\there\n", "\"tab\\there\\n\""},
      {std::string("nul\0x", 5), "\"nul\\x00x\""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Quote(in), want);
}

}  // namespace
}  // namespace lumetta::sdl
