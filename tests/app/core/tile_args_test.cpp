// The command line's tiles: counts, repeats and --layout, through the whole start-up.
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/core/startup.hpp"

namespace lumetta::app {
namespace {

// The n-th of a family of valid flow UUIDs.
std::string flowId(int n) {
  // Padding to three digits completes the twelve-digit last group, so n must stay between 0 and
  // 999 for the result to keep its length.
  return fmt::format("5fbec3b1-1b0f-417d-9059-8b94a4719{:03d}", n);
}

// The temporary directory itself serves as the domain that -d names.
class TileArgs : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/lumetta-tiles-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Builds -d, then count video flows numbered from 1, then the extra arguments. An extra -v is
  // therefore tile count + 1: withTiles(3, {"-v", flowId(2)}) repeats flow 2 as the fourth tile,
  // hence "-v 2 and 4" in the refusal below.
  std::vector<std::string> withTiles(int count, std::vector<std::string> more = {}) {
    std::vector<std::string> args{"-d", dir_};
    for (int i = 1; i <= count; ++i) {
      args.push_back("-v");
      args.push_back(flowId(i));
    }
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  std::string dir_;
};

// The expected grids have as many columns as the square root of the count rounded up, and just
// enough rows for the rest: 10 tiles take 4 columns and 3 rows, 5 take 3 and 2.
TEST_F(TileArgs, EachVideoFlowIsATileInOrderAndTheGridFollowsTheCount) {
  const std::pair<int, TileGrid> cases[] = {
      {1, {1, 1}}, {2, {2, 1}}, {3, {2, 2}},  {4, {2, 2}},  {5, {3, 2}},  {6, {3, 2}},
      {7, {3, 3}}, {9, {3, 3}}, {10, {4, 3}}, {12, {4, 3}}, {13, {4, 4}}, {16, {4, 4}},
  };
  for (const auto& [count, grid] : cases) {
    SCOPED_TRACE(count);
    std::ostringstream out, err;
    StartupOutcome o = runStartup(withTiles(count), out, err);
    ASSERT_FALSE(o.ExitStatus) << err.str();
    EXPECT_EQ(o.Values.Grid, grid);
    const playback::SessionConfig& s = o.Values.FirstSession;
    EXPECT_EQ(s.Video, (playback::FeedConfig{dir_, flowId(1), true}));
    ASSERT_EQ(s.Tiles.size(), static_cast<std::size_t>(count - 1));
    // Flow 1 sits in Video, so flow i is found at Tiles[i - 2].
    for (int i = 2; i <= count; ++i) EXPECT_EQ(s.Tiles[i - 2], (playback::FeedConfig{dir_, flowId(i), true}));
    EXPECT_FALSE(s.Validate()) << s.Validate().Text();
  }
}

// An empty UUID is accepted only when it is the single -v; beside another flow it is refused, as
// the last two rows of the refusal table show.
TEST_F(TileArgs, OneEmptyVideoFlowIsStillNoVideo) {
  std::ostringstream out, err;
  const std::vector<std::string> args{"-d", dir_, "-v", ""};
  StartupOutcome o = runStartup(args, out, err);
  ASSERT_FALSE(o.ExitStatus) << err.str();
  EXPECT_FALSE(o.Values.FirstSession.Video.IsConfigured());
  EXPECT_TRUE(o.Values.FirstSession.Tiles.empty());
}

// A given layout replaces the grid derived from the count: three tiles would get 2x2 but take 3x1
// here. It may have more cells than tiles, and the separator may be a capital X.
TEST_F(TileArgs, LayoutFixesTheGrid) {
  std::ostringstream out, err;
  StartupOutcome o = runStartup(withTiles(3, {"--layout", "3x1"}), out, err);
  ASSERT_FALSE(o.ExitStatus) << err.str();
  EXPECT_EQ(o.Values.Grid, (TileGrid{3, 1}));
  o = runStartup(withTiles(1, {"--layout=4X4"}), out, err);
  ASSERT_FALSE(o.ExitStatus) << err.str();
  EXPECT_EQ(o.Values.Grid, (TileGrid{4, 4}));
}

TEST_F(TileArgs, RefusalsEndWithStatusTwoAndSayWhy) {
  // The same UUID in capitals must still count as a repeat. toupper needs a value in the range of
  // unsigned char, hence the inner cast.
  const std::string upper = [] {
    std::string s = flowId(1);
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }();
  // Both limits on a layout matter: 5x4 keeps each side within 16 but makes 20 cells. The
  // positions named after -v count from 1.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {withTiles(17), "at most 16 video flows (-v) make one grid; 17 were given\n"},
      {withTiles(3, {"-v", flowId(2)}),
       "video flow " + flowId(2) + " is given twice (-v 2 and 4); each tile needs a flow of its own\n"},
      {withTiles(1, {"-v", upper}),
       "video flow " + upper + " is given twice (-v 1 and 2); each tile needs a flow of its own\n"},
      {withTiles(3, {"--layout", "2x1"}), "--layout 2x1 has 2 cells for 3 tiles\n"},
      {withTiles(1, {"--layout", "5x4"}),
       "invalid --layout \"5x4\": want columns x rows, e.g. 3x2 (each 1 to 16, at most 16 cells)\n"},
      {withTiles(1, {"--layout", "0x1"}),
       "invalid --layout \"0x1\": want columns x rows, e.g. 3x2 (each 1 to 16, at most 16 cells)\n"},
      {withTiles(1, {"--layout", ""}),
       "invalid --layout \"\": want columns x rows, e.g. 3x2 (each 1 to 16, at most 16 cells)\n"},
      {withTiles(2, {"-v", "not-a-uuid"}), "Invalid video flow UUID: not-a-uuid\n"},
      {withTiles(2, {"-v", ""}), "-v 3 is empty; each tile needs a video flow UUID\n"},
      {{"-d", dir_, "-v", "", "-v", flowId(1)}, "-v 1 is empty; each tile needs a video flow UUID\n"},
  };
  for (const auto& [args, firstLine] : cases) {
    SCOPED_TRACE(firstLine);
    std::ostringstream out, err;
    StartupOutcome o = runStartup(args, out, err);
    ASSERT_TRUE(o.ExitStatus.has_value());
    EXPECT_EQ(*o.ExitStatus, 2);
    EXPECT_EQ(out.str(), "");
    EXPECT_TRUE(err.str().starts_with(firstLine)) << err.str();
    // After the first line that names the cause, the usage text must follow on the same stream.
    EXPECT_NE(err.str().find("Usage"), std::string::npos) << err.str();
  }
}

}  // namespace
}  // namespace lumetta::app
