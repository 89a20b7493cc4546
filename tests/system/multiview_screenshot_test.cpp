// Four writers of different picture sizes in one window: a screenshot finds each source's colour
// bars in its own cell of the 2x2 grid, fitted with its aspect kept.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>

#include "program_fixture.hpp"
#include "testsrc_picture.hpp"

namespace lumetta::systemtest {
namespace {

// The window's title starts so; the heard tile's name follows it.
const std::string kTitlePattern = "Lumetta 0\\.1\\.0.*";
constexpr uint32_t kWinW = 1280, kWinH = 720;  // the window's first size

struct Source {
  std::string uuid;
  uint32_t w, h;
};

class MultiviewScreenshotTest : public ProgramTest {
 protected:
  MultiviewScreenshotTest() : ProgramTest("lumetta-multiview", 4000) {}
};

TEST_F(MultiviewScreenshotTest, EachSourcesBarsShowInItsOwnCell) {
  // Four aspects: pillarboxed 4:3, a cell filled, a smaller 4:3 scaled up, 16:9 scaled up.
  const std::vector<Source> sources = {{"7c0b0a1e-0000-4000-8000-000000000001", 480, 360},
                                       {"7c0b0a1e-0000-4000-8000-000000000002", 640, 360},
                                       {"7c0b0a1e-0000-4000-8000-000000000003", 320, 240},
                                       {"7c0b0a1e-0000-4000-8000-000000000004", 384, 216}};
  std::vector<std::string> lumArgs = {kLumetta, "-d", domain_.string()};
  for (const Source& s : sources) {
    start("testsrc", {kTestsrc, "--domain", domain_.string(), "--size", fmt::format("{}x{}", s.w, s.h),
                      "--rate", "25/1", "--video-uuid", s.uuid, "--no-audio"});
    lumArgs.insert(lumArgs.end(), {"-v", s.uuid});
  }
  Child& lum = start("lumetta", lumArgs);

  std::string last = "no window";
  const bool shown = WaitUntil(
      [&] {
        std::optional<std::string> id = xvfb_->FindWindow(kTitlePattern, 1s);
        if (!id) return false;
        std::optional<Image> img = xvfb_->CaptureWindowById(*id, &last);
        if (!img) return false;
        if (img->Width != kWinW || img->Height != kWinH) {
          last = fmt::format("window is {}x{}", img->Width, img->Height);
          return false;
        }
        last.clear();
        for (uint32_t i = 0; i < sources.size(); ++i) {
          last += checkBarsInCell(*img, sources[i].uuid.substr(0, 8), sources[i].w, sources[i].h,
                                  ScreenRect{i % 2 * kWinW / 2, i / 2 * kWinH / 2, kWinW / 2, kWinH / 2});
        }
        return last.empty();
      },
      kPatience, 200ms);
  EXPECT_TRUE(shown) << last << "\n--- lumetta stderr ---\n" << lum.Err();
  EXPECT_TRUE(lum.Running());
}

}  // namespace
}  // namespace lumetta::systemtest
