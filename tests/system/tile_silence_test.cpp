// A grid whose second tile's sound goes silent while the first tile is heard: that tile says so in
// its own cell (the SILENCE tag) and on standard error, and the heard tile's cell stays clear.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "program_fixture.hpp"

namespace lumetta::systemtest {
namespace {

constexpr uint32_t kWinW = 1280, kWinH = 720;  // the window's first size: two cells of 640x720

struct Source {
  std::string video, audio, label;
  bool silent;
};

const Source kSources[] = {
    {"5c1e0a1e-0000-4000-8000-000000000001", "5c1e0a1e-0000-4000-8000-0000000000a1", "loud", false},
    {"5c1e0a1e-0000-4000-8000-000000000002", "5c1e0a1e-0000-4000-8000-0000000000a2", "mute", true},
};

// The tag's red (the overlay's alarm colour, nearly opaque) in the top-left corner of a cell's
// picture, where the tags go: the test picture there is grey and its index code black and white.
std::size_t tagPixels(const Image& img, uint32_t cellX) {
  std::size_t n = 0;
  // 640x360 pictures in 640x720 cells sit from y = 180; the tags start 6 pixels in.
  for (uint32_t y = 180; y < 240; ++y) {
    for (uint32_t x = cellX; x < cellX + 120; ++x) {
      const uint8_t* p = img.At(x, y);
      n += p[0] > 150 && p[1] < 50 && p[2] < 50;
    }
  }
  return n;
}

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class TileSilenceTest : public ProgramTest {
 protected:
  TileSilenceTest() : ProgramTest("lumetta-tile-silence", 4000) {}
};

TEST_F(TileSilenceTest, ASilentTileThatIsNotHeardShowsItsOwnSilenceTag) {
  std::vector<std::string> lum = {kLumetta, "-d", domain_.string()};
  for (const Source& s : kSources) {
    std::vector<std::string> argv = {kTestsrc, "--domain",     domain_.string(), "--size", "640x360",
                                     "--rate", "25/1",         "--label",        s.label,  "--video-uuid",
                                     s.video,  "--audio-uuid", s.audio};
    if (s.silent) argv.insert(argv.end(), {"--silence", "0"});
    start("testsrc", argv);
    lum.insert(lum.end(), {"-v", s.video});
  }
  Child& l = start("lumetta", lum);
  ASSERT_TRUE(WaitUntil([&] { return l.Err().find("tile 2 alarm: silence (") != std::string::npos; }))
      << "the silent tile's meter raised no alarm";

  std::string last = "no window";
  const bool shown = WaitUntil(
      [&] {
        const std::optional<std::string> id = xvfb_->FindWindow("Lumetta 0\\.1\\.0.*", 1s);
        if (!id) return false;
        const std::optional<Image> img = xvfb_->CaptureWindowById(*id, &last);
        if (!img) return false;
        if (img->Width != kWinW || img->Height != kWinH) {
          last = fmt::format("window is {}x{}", img->Width, img->Height);
          return false;
        }
        const std::size_t heard = tagPixels(*img, 0), silent = tagPixels(*img, kWinW / 2);
        last = fmt::format("tag pixels: heard tile {}, silent tile {}", heard, silent);
        return heard < 10 && silent > 200;
      },
      kPatience, 200ms);
  EXPECT_TRUE(shown) << last;
  // The sound heard is tile 1's, which is not silent: tile 2's meter is the only one to alarm.
  const std::string err = l.Err();
  EXPECT_EQ(occurrences(err, "alarm: silence ("), occurrences(err, "tile 2 alarm: silence ("));
  EXPECT_TRUE(l.Running());
}

}  // namespace
}  // namespace lumetta::systemtest
