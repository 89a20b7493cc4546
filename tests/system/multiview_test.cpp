// The grid of tiles as a whole program: four lumetta-testsrc writers, one lumetta watching all
// four, on a private Xvfb display with lavapipe. One writer is killed and started again while the
// others keep playing; the per-tile statistics lines say what each tile does.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <regex>
#include <sstream>

#include <fmt/format.h>

#include "fault_fixture.hpp"

namespace lumetta::systemtest {
namespace {

struct TileLine {
  int tile;
  double fps;
  std::uint64_t dropped, idx;
};

// The per-tile statistics lines; `bare` counts the lines without a tile (one flow's form).
std::vector<TileLine> tileLines(const std::string& out, std::size_t* bare = nullptr) {
  static const std::regex tiled(
      R"(^tile=([0-9]+) fps=([0-9]+\.[0-9]) dropped=([0-9]+) idx=([0-9]+) frameTime=[0-9]+\.[0-9]{2}ms$)");
  static const std::regex single(R"(^fps=.*)");
  std::vector<TileLine> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_match(line, m, tiled)) {
      lines.push_back({std::stoi(m[1]), std::stod(m[2]), std::stoull(m[3]), std::stoull(m[4])});
    } else if (bare && std::regex_match(line, single)) {
      ++*bare;
    }
  }
  return lines;
}

// Lines of one tile among those after the first `from` lines, and how many of them showed frames.
std::size_t playingLines(const std::vector<TileLine>& lines, int tile, std::size_t from = 0) {
  std::size_t n = 0;
  for (std::size_t i = from; i < lines.size(); ++i) n += lines[i].tile == tile && lines[i].fps > 0;
  return n;
}
std::size_t lostLines(const std::vector<TileLine>& lines, int tile, std::size_t from) {
  std::size_t n = 0;
  for (std::size_t i = from; i < lines.size(); ++i) n += lines[i].tile == tile && lines[i].fps == 0.0;
  return n;
}

// The fault tests' display, domain and children, with writers of their own flows.
class MultiviewTest : public FaultTest {
 protected:
  static std::string flowId(int tile) { return fmt::format("6a0c1e52-93b4-4d27-8f61-0b5e7a3c{:04d}", tile); }

  Child& startWriter(int tile) {
    return start(fmt::format("testsrc{}", tile),
                 {kTestsrc, "--domain", domain_.string(), "--video-uuid", flowId(tile), "--no-audio",
                  "--size", "320x180", "--rate", "25/1"});
  }
};

TEST_F(MultiviewTest, EachTileWritesItsLineAndAWriterKilledAndRestartedCostsTheOthersNothing) {
  std::array<Child*, 5> writers{};
  for (int t = 1; t <= 4; ++t) writers[t] = &startWriter(t);
  std::vector<std::string> args{kLumetta, "-d", domain_.string()};
  for (int t = 1; t <= 4; ++t) {
    args.push_back("-v");
    args.push_back(flowId(t));
  }
  Child& lum = start("lumetta", args);
  const auto allPlaying = [&](std::size_t from, std::size_t n, std::initializer_list<int> tiles) {
    return WaitUntil([&] {
      const std::vector<TileLine> lines = tileLines(lum.Out());
      return std::all_of(tiles.begin(), tiles.end(),
                         [&](int t) { return playingLines(lines, t, from) >= n; });
    });
  };
  ASSERT_TRUE(allPlaying(0, 2, {1, 2, 3, 4})) << "every tile plays";

  // Tile 3's writer goes away: its line keeps coming with fps=0.0, the others keep playing.
  writers[3]->Signal(SIGTERM);
  ASSERT_EQ(writers[3]->Wait(kPatience), 0);
  std::size_t mark = tileLines(lum.Out()).size();
  ASSERT_TRUE(WaitUntil([&] { return lostLines(tileLines(lum.Out()), 3, mark) >= 3; }))
      << "tile 3's lines go on";
  ASSERT_TRUE(allPlaying(mark, 3, {1, 2, 4})) << "the other tiles play on";
  EXPECT_THAT(lum.Err(),
              ::testing::ContainsRegex("tile 3 video: state=reconnecting attempt=[0-9]+ failed=[1-9]"));

  // A new writer brings tile 3 back; nothing was restarted on the others' side.
  mark = tileLines(lum.Out()).size();
  writers[3] = &startWriter(3);
  ASSERT_TRUE(allPlaying(mark, 2, {1, 2, 3, 4})) << "tile 3 plays again";
  EXPECT_TRUE(lum.Running());

  std::size_t bare = 0;
  const std::vector<TileLine> lines = tileLines(lum.Out(), &bare);
  EXPECT_EQ(bare, 0u) << "with more than one tile every line names its tile";
  for (const TileLine& l : lines) EXPECT_TRUE(l.tile >= 1 && l.tile <= 4) << l.tile;
  for (int t : {1, 2, 4}) {
    EXPECT_THAT(lum.Err(),
                ::testing::Not(::testing::ContainsRegex(fmt::format("tile {} video: state=reconnecting", t))))
        << "tile " << t << "'s feed never had to reconnect";
  }
}

// A key picks the heard tile: without -a the sound heard becomes the audio flow of that tile's group,
// so the audio feed starts again on it, and goes when that tile's writer goes.
TEST_F(MultiviewTest, AKeyChoosesTheHeardTileAndItsGroupsSoundIsPlayed) {
  std::array<Child*, 3> writers{};
  for (int t = 1; t <= 2; ++t) {
    writers[t] = &start(
        fmt::format("testsrc{}", t),
        {kTestsrc, "--domain", domain_.string(), "--video-uuid", flowId(t), "--audio-uuid", flowId(200 + t),
         "--label", fmt::format("Camera {}", t), "--size", "320x180", "--rate", "25/1"});
  }
  Child& lum = start("lumetta", {kLumetta, "-d", domain_.string(), "-v", flowId(1), "-v", flowId(2)});
  ASSERT_TRUE(waitForStatus(lum, "audio: state=playing attempt=1 failed=0"))
      << "tile 1's sound, found by its group";
  const std::optional<std::string> window = xvfb_->FindWindow("Lumetta.*");
  ASSERT_TRUE(window);
  ASSERT_TRUE(xvfb_->Xdotool({"mousemove", "--window", *window, "600", "300"}));
  std::size_t mark = lum.Err().size();
  ASSERT_TRUE(xvfb_->Xdotool({"key", "--window", *window, "2"}));
  ASSERT_TRUE(waitForStatus(lum, "audio: state=connecting attempt=1 failed=0", mark))
      << "a new sound after the key";
  ASSERT_TRUE(waitForStatus(lum, "audio: state=playing attempt=1 failed=0", mark));

  // It is tile 2's: when tile 2's writer goes, the sound goes with it, while tile 1 plays on.
  mark = lum.Err().size();
  writers[2]->Signal(SIGTERM);
  ASSERT_EQ(writers[2]->Wait(kPatience), 0);
  EXPECT_TRUE(waitForStatus(lum, "audio: state=reconnecting .*", mark));
  EXPECT_EQ(countStatus(lum, "video: state=reconnecting .*", mark), 0u) << "tile 1's picture is not touched";
  EXPECT_TRUE(lum.Running());
}

TEST_F(MultiviewTest, EachTileFollowsTheDataFlowOfItsGroup) {
  for (int t = 1; t <= 2; ++t) {
    start(fmt::format("testsrc{}", t),
          {kTestsrc, "--domain", domain_.string(), "--video-uuid", flowId(t), "--no-audio", "--size",
           "320x180", "--rate", "25/1", "--data", "--data-uuid", flowId(100 + t)});
  }
  // Tile 1's data flow is found at start-up, the others' from the flow listing: both kinds play.
  ASSERT_TRUE(WaitUntil([&] { return children_[0].second->Out().find("data ") != std::string::npos; }));
  Child& lum = start("lumetta", {kLumetta, "-d", domain_.string(), "-v", flowId(1), "-v", flowId(2)});
  EXPECT_TRUE(WaitUntil([&] {
    return std::regex_search(lum.Err(),
                             std::regex(R"(\d\d:\d\d:\d\d data: state=playing attempt=1 failed=0\n)"));
  })) << lum.Err();
  EXPECT_TRUE(WaitUntil([&] {
    return std::regex_search(lum.Err(),
                             std::regex(R"(\d\d:\d\d:\d\d tile 2 data: state=playing attempt=1 failed=0\n)"));
  })) << lum.Err();
  EXPECT_TRUE(lum.Running());
}

}  // namespace
}  // namespace lumetta::systemtest
