// A playlist file played by the real lumetta against the real lumetta-testsrc on a private Xvfb
// display with lavapipe. The entries are told apart in the log by the worker that plays them: a
// video-only entry is played by the video worker, an audio-only one by the audio worker and a
// synchronized one by the sync worker. Every test starts its own display, domain and processes and
// stops them on every path.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include <fmt/format.h>

#include "system_harness.hpp"

namespace lumetta::systemtest {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kLumetta = LUMETTA_BINARY;
const std::string kTestsrc = TESTSRC_BINARY;
const std::string kTitle = "Lumetta 0.1.0";
// lumetta-testsrc's default flow ids.
const std::string kVideoUuid = "d3b6a7e2-5c1f-4b8a-9e0d-1f2a3b4c5d01";
const std::string kAudioUuid = "d3b6a7e2-5c1f-4b8a-9e0d-1f2a3b4c5d02";
// No writer publishes this one.
const std::string kMissingUuid = "0b7e1c55-9d1a-4c3e-8f00-5a1d2c3b4e99";

// The playing and failed reports of the workers, in log order, as "<unit> <state>", with repeats
// of the same report in a row folded into one (a reconnection reports playing again).
std::vector<std::string> playReports(const std::string& err) {
  static const std::regex re(
      R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (video|audio|sync): state=(playing|failed) attempt=[0-9]+ failed=[0-9]+(: .*)?$)");
  std::vector<std::string> out;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, re)) continue;
    std::string r = m[1].str() + " " + m[2].str();
    if (out.empty() || out.back() != r) out.push_back(std::move(r));
  }
  return out;
}

class PlaylistSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string err;
    xvfb_ = Xvfb::Start(err);
    ASSERT_TRUE(xvfb_) << err;
    dir_ = std::make_unique<TempDir>("lumetta-playlist");
    domain_ = dir_->Path() / "domain";
    std::filesystem::create_directory(domain_);
  }

  void TearDown() override {
    if (HasFailure()) {
      for (auto& [name, child] : children_) {
        auto tail = [](std::string s) { return s.size() > 6000 ? s.substr(s.size() - 6000) : s; };
        std::printf("--- %s stdout ---\n%s\n--- %s stderr ---\n%s\n", name.c_str(),
                    tail(child->Out()).substr(0, 2000).c_str(), name.c_str(), tail(child->Err()).c_str());
      }
    }
    children_.clear();  // processes first, then the domain, then the display
    dir_.reset();
    xvfb_.reset();
  }

  Child& start(const std::string& name, std::vector<std::string> argv) {
    auto env = xvfb_->Env();
    env["SDL_AUDIO_DRIVER"] = "disk";
    env["SDL_AUDIO_DISK_OUTPUT_FILE"] = (dir_->Path() / "audio.raw").string();
    const std::size_t n = children_.size();
    auto c = std::make_unique<Child>(Child::Options{std::move(argv), env, dir_->Path(),
                                                    dir_->Path() / fmt::format("{}-{}.out", name, n),
                                                    dir_->Path() / fmt::format("{}-{}.err", name, n)});
    children_.emplace_back(name, std::move(c));
    return *children_.back().second;
  }

  // Both test flows, small enough for a software GPU; returns once both flows exist.
  void startTestsrc() {
    Child& src =
        start("testsrc", {kTestsrc, "--domain", domain_.string(), "--size", "480x360", "--rate", "25/1"});
    ASSERT_TRUE(WaitUntil([&] {
      const std::string out = src.Out();
      return out.find(kVideoUuid) != std::string::npos && out.find(kAudioUuid) != std::string::npos;
    })) << "the test source did not publish its flows";
  }

  std::string writePlaylist(const std::string& json) {
    const std::filesystem::path p = dir_->Path() / "show.json";
    std::ofstream(p) << json;
    return p.string();
  }

  std::string feed(const std::string& uuid) const {
    return fmt::format(R"({{"domain": "{}", "uuid": "{}"}})", domain_.string(), uuid);
  }

  struct Report {
    std::string what;
    std::chrono::steady_clock::time_point seen;   // when this test first saw it in the log
    std::chrono::steady_clock::time_point after;  // the look before, which did not see it yet
  };
  // Watches the log until it holds `n` reports (or lumetta ended, or the time is up) and returns
  // them with the time each was first seen. Seen times lag the log by at most one poll.
  std::vector<Report> watchReports(Child& lum, std::size_t n, std::chrono::milliseconds within = 90s) {
    std::vector<Report> seen;
    auto lastLook = std::chrono::steady_clock::now();
    WaitUntil(
        [&] {
          const std::vector<std::string> r = playReports(lum.Err());
          const auto now = std::chrono::steady_clock::now();
          for (std::size_t i = seen.size(); i < r.size() && i < n; ++i) seen.push_back({r[i], now, lastLook});
          lastLook = now;
          return seen.size() >= n || !lum.Running();
        },
        within, 20ms);
    return seen;
  }
  static std::vector<std::string> whats(const std::vector<Report>& r) {
    std::vector<std::string> out;
    for (const Report& x : r) out.push_back(x.what);
    return out;
  }
  // An entry advanced by its timer played at least its duration. The longest the two reports can
  // have been apart is from the look before the first was seen to the look that saw the second; a
  // loaded machine only makes the looks later, which can hide a short entry but never fail a right
  // one.
  static void expectPlayedForItsDuration(const std::vector<Report>& r, std::size_t from) {
    ASSERT_LT(from + 1, r.size());
    EXPECT_GE(r[from + 1].seen - r[from].after, 2s) << r[from].what << " -> " << r[from + 1].what;
  }

  // Closes the window as a window manager would and expects a clean end.
  void closeAndExpectCleanEnd(Child& lum) {
    std::optional<std::string> id = xvfb_->FindWindow(kTitle);
    ASSERT_TRUE(id) << "no window";
    std::string err;
    ASSERT_TRUE(xvfb_->RequestClose(*id, &err)) << err;
    ASSERT_EQ(lum.Wait(kPatience), 0);
    const std::string log = lum.Err();
    EXPECT_THAT(log, Not(HasSubstr("playlist runtime:")));
    EXPECT_THAT(log, Not(HasSubstr("playlist command queue is full")));
    EXPECT_THAT(log, Not(HasSubstr("playback controller:")));
  }

  std::unique_ptr<Xvfb> xvfb_;
  std::unique_ptr<TempDir> dir_;
  std::filesystem::path domain_;
  std::vector<std::pair<std::string, std::unique_ptr<Child>>> children_;
};

TEST_F(PlaylistSystemTest, TheSessionFollowsTheEntriesInOrderAndLoops) {
  ASSERT_NO_FATAL_FAILURE(startTestsrc());
  const std::string playlist = writePlaylist(fmt::format(R"({{
  "loop": true,
  "entries": [
    {{"name": "bars", "video": {0}, "duration": "2s"}},
    {{"name": "tone", "audio": {1}, "duration": "2s"}},
    {{"name": "both", "video": {0}, "audio": {1}, "sync": true, "duration": "2s"}}
  ]
}})",
                                                         feed(kVideoUuid), feed(kAudioUuid)));
  // No feed on the command line: the first entry is selected at start.
  Child& lum = start("lumetta", {kLumetta, "-d", domain_.string(), "--playlist", playlist});
  const std::vector<std::string> want = {"video playing", "audio playing", "sync playing",
                                         "video playing", "audio playing", "sync playing"};
  const std::vector<Report> got = watchReports(lum, want.size());
  ASSERT_THAT(whats(got), ElementsAreArray(want));
  for (std::size_t i = 0; i + 1 < got.size(); ++i) expectPlayedForItsDuration(got, i);
  // The log says which entry plays, one line per change.
  const std::string log = lum.Err();
  const std::string first =
      fmt::format("playlist: entry 1 of 3 \"bars\": video {} in {}\n", kVideoUuid, domain_.string());
  const std::string third =
      fmt::format("playlist: entry 3 of 3 \"both\": video {0} in {2}, audio {1} in {2}, sync\n", kVideoUuid,
                  kAudioUuid, domain_.string());
  EXPECT_THAT(log, HasSubstr(first));
  EXPECT_THAT(log, HasSubstr(third));
  std::size_t changes = 0;
  for (std::size_t at = 0; (at = log.find("playlist: entry ", at)) != std::string::npos; ++at) ++changes;
  EXPECT_GE(changes, 6u);
  EXPECT_LE(changes, 7u) << "one line per entry change, not per publication";
  closeAndExpectCleanEnd(lum);
}

TEST_F(PlaylistSystemTest, AnEntryWhoseFeedFailsIsSkippedUnderNext) {
  ASSERT_NO_FATAL_FAILURE(startTestsrc());
  const std::string playlist =
      writePlaylist(fmt::format(R"({{
  "loop": true,
  "on_failure": "next",
  "retry": {{"max_attempts": 1, "initial_delay": "50ms", "max_delay": "100ms"}},
  "entries": [
    {{"name": "bars", "video": {0}, "duration": "2s"}},
    {{"name": "gone", "video": {1}, "duration": "2s"}},
    {{"name": "tone", "audio": {2}, "duration": "2s"}}
  ]
}})",
                                feed(kVideoUuid), feed(kMissingUuid), feed(kAudioUuid)));
  Child& lum = start("lumetta", {kLumetta, "-d", domain_.string(), "--playlist", playlist});
  // The missing flow fails on its one attempt and the playlist moves on at once, also after looping.
  const std::vector<std::string> want = {"video playing", "video failed", "audio playing",
                                         "video playing", "video failed", "audio playing"};
  const std::vector<Report> got = watchReports(lum, want.size());
  ASSERT_THAT(whats(got), ElementsAreArray(want));
  // bars and tone play out their time; gone never plays, so its timer never starts: only the
  // failure moves the playlist on.
  for (std::size_t i : {0u, 2u, 3u}) expectPlayedForItsDuration(got, i);
  EXPECT_THAT(lum.Err(), HasSubstr("video: state=failed attempt=1 failed=1: "));
  closeAndExpectCleanEnd(lum);
}

}  // namespace
}  // namespace lumetta::systemtest
