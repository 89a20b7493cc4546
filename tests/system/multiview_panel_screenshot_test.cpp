// A four-tile grid on screen: the settings panel open over it, its tile list and Layout field used
// with the mouse and keyboard as a user would, and the cells' audio bars of the tiles whose group
// carries sound.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "program_fixture.hpp"
#include "testsrc_picture.hpp"

namespace lumetta::systemtest {
namespace {

const std::string kTitlePattern = "Lumetta 0\\.1\\.0.*";  // the heard tile's name follows
constexpr uint32_t kWinW = 1280, kWinH = 720;             // the window's first size
constexpr uint32_t kPanelW = 576;                         // the settings panel: 45 % of the window

struct Source {
  std::string video, audio;  // flow ids; no audio id: the source publishes none
  uint32_t w, h;
  std::string label;  // its own group, so the tile's meter reads this source's sound
};

using Rect = ScreenRect;

std::string checkBarsInCell(const Image& img, const Source& s, const Rect& cell, uint32_t bars = 8) {
  return systemtest::checkBarsInCell(img, s.label, s.w, s.h, cell, bars);
}

// LUMETTA_SYSTEM_SHOT=<dir> keeps the last screenshot of each check there, for a look.
void keepShot(const Image& img, const std::string& name) {
  const char* dir = std::getenv("LUMETTA_SYSTEM_SHOT");
  if (!dir) return;
  if (FILE* f = std::fopen((std::string(dir) + "/" + name + ".ppm").c_str(), "wb")) {
    std::fprintf(f, "P6\n%u %u\n255\n", img.Width, img.Height);
    std::fwrite(img.Rgb.data(), 1, img.Rgb.size(), f);
    std::fclose(f);
  }
}

class MultiviewPanelTest : public ProgramTest {
 protected:
  MultiviewPanelTest() : ProgramTest("lumetta-multiview-panel", 4000) {}

  // The writers, then lumetta with one -v per source.
  Child& startGrid(const std::vector<Source>& sources) {
    std::vector<std::string> lum = {kLumetta, "-d", domain_.string()};
    for (const Source& s : sources) {
      std::vector<std::string> argv = {
          kTestsrc,  "--domain", domain_.string(), "--size", fmt::format("{}x{}", s.w, s.h), "--rate", "25/1",
          "--label", s.label,    "--video-uuid",   s.video};
      if (s.audio.empty()) {
        argv.push_back("--no-audio");
      } else {
        argv.insert(argv.end(), {"--audio-uuid", s.audio});
      }
      start("testsrc", argv);
      lum.insert(lum.end(), {"-v", s.video});
    }
    return start("lumetta", lum);
  }

  // Polls screenshots of the window until check passes; the last complaint otherwise.
  std::string screenshotUntil(const std::string& name,
                              const std::function<std::string(const Image&)>& check) {
    std::string last = "no window";
    WaitUntil(
        [&] {
          std::optional<std::string> id = xvfb_->FindWindow(kTitlePattern, 1s);
          if (!id) return false;
          std::optional<Image> img = xvfb_->CaptureWindowById(*id, &last);
          if (!img) return false;
          keepShot(*img, name);
          if (img->Width != kWinW || img->Height != kWinH) {
            last = fmt::format("window is {}x{}", img->Width, img->Height);
            return false;
          }
          last = check(*img);
          return last.empty();
        },
        kPatience, 200ms);
    return last;
  }

  std::string windowId() { return xvfb_->FindWindow(kTitlePattern).value_or(""); }
};

// Four aspects, so that a source in the wrong cell is found out.
const std::vector<Source> kFour = {
    {"7c0b0a1e-0000-4000-8000-000000000011", "7c0b0a1e-0000-4000-8000-0000000000a1", 480, 360, "cam1"},
    {"7c0b0a1e-0000-4000-8000-000000000012", "7c0b0a1e-0000-4000-8000-0000000000a2", 640, 360, "cam2"},
    {"7c0b0a1e-0000-4000-8000-000000000013", "", 320, 240, "cam3"},
    {"7c0b0a1e-0000-4000-8000-000000000014", "7c0b0a1e-0000-4000-8000-0000000000a4", 384, 216, "cam4"}};

Rect gridCell(uint32_t i, uint32_t columns, uint32_t rows) {
  return Rect{i % columns * kWinW / columns, i / columns * kWinH / rows, kWinW / columns, kWinH / rows};
}

// The panel's controls found by their colours in Dear ImGui's dark style (over the panel's own
// background, which lets a little of the picture through): buttons, and text fields' frames.
bool buttonColour(const uint8_t* p) {
  return p[0] >= 26 && p[0] <= 50 && p[1] >= 63 && p[1] <= 78 && p[2] >= 100 && p[2] <= 124;
}
bool fieldColour(const uint8_t* p) {
  return p[0] >= 22 && p[0] <= 42 && p[1] >= 40 && p[1] <= 60 && p[2] >= 64 && p[2] <= 88;
}

// The bounding boxes of the connected areas of a colour inside the panel, each of at least 40
// pixels; a control's label does not split it, its padding goes round the text.
std::vector<Rect> areas(const Image& img, bool (*colour)(const uint8_t*)) {
  const uint32_t w = std::min(kPanelW, img.Width), h = img.Height;
  std::vector<uint8_t> seen(size_t(w) * h);
  std::vector<Rect> out;
  std::vector<std::pair<uint32_t, uint32_t>> todo;
  for (uint32_t y0 = 0; y0 < h; ++y0) {
    for (uint32_t x0 = 0; x0 < w; ++x0) {
      if (seen[size_t(y0) * w + x0] || !colour(img.At(x0, y0))) continue;
      uint32_t minX = x0, maxX = x0, minY = y0, maxY = y0, count = 0;
      seen[size_t(y0) * w + x0] = 1;
      todo.assign(1, {x0, y0});
      while (!todo.empty()) {
        const auto [x, y] = todo.back();
        todo.pop_back();
        ++count;
        minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y),
        maxY = std::max(maxY, y);
        const std::pair<int64_t, int64_t> next[] = {
            {x + 1, y}, {int64_t(x) - 1, y}, {x, y + 1}, {x, int64_t(y) - 1}};
        for (const auto& [nx, ny] : next) {
          if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
          uint8_t& s = seen[size_t(ny) * w + size_t(nx)];
          if (s || !colour(img.At(uint32_t(nx), uint32_t(ny)))) continue;
          s = 1;
          todo.emplace_back(uint32_t(nx), uint32_t(ny));
        }
      }
      if (count >= 40) out.push_back(Rect{minX, minY, maxX - minX + 1, maxY - minY + 1});
    }
  }
  std::sort(out.begin(), out.end(),
            [](const Rect& a, const Rect& b) { return std::tie(a.y, a.x) < std::tie(b.y, b.x); });
  return out;
}

// What the panel shows of the tile list: the rows of small buttons (Up, Down, Remove; the frame
// rows of the further tiles), the other buttons, and the text fields, top to bottom.
struct PanelControls {
  std::vector<std::vector<Rect>> tileRows;
  std::vector<Rect> buttons;  // full-size ones: Stop, Add tile, Apply feeds...
  std::vector<Rect> fields;
  bool titleBar = false;  // "Settings & Info" across the panel's top: the panel is up
  std::string problem;    // why the tile rows do not look like rows of Up, Down, Remove
};

PanelControls panelControls(const Image& img) {
  PanelControls c;
  for (const Rect& r : areas(img, buttonColour)) {
    if (r.w >= 200) {  // the title bar and the headers
      c.titleBar = c.titleBar || (r.y <= 2 && r.w >= kPanelW - 10);
      continue;
    }
    if (r.h <= 20) {  // a small button: a row of the tile list
      if (c.tileRows.empty() || c.tileRows.back().front().y != r.y) c.tileRows.emplace_back();
      c.tileRows.back().push_back(r);
    } else {
      c.buttons.push_back(r);
    }
  }
  for (const Rect& r : areas(img, fieldColour)) {
    if (r.w >= 200) c.fields.push_back(r);
  }
  for (size_t i = 0; i < c.tileRows.size(); ++i) {
    const std::vector<Rect>& row = c.tileRows[i];
    // Up, Down and Remove, each label longer than the one before, at the first row's places.
    bool ok = row.size() == 3 && row[0].w < row[1].w && row[1].w < row[2].w;
    for (size_t b = 0; ok && b < 3; ++b)
      ok = row[b].x == c.tileRows[0][b].x && row[b].w == c.tileRows[0][b].w;
    if (!ok)
      c.problem += fmt::format("tile row {} at y {} has {} buttons unlike Up, Down, Remove; ", i + 1,
                               row[0].y, row.size());
  }
  return c;
}

std::pair<uint32_t, uint32_t> centre(const Rect& r) {
  return {r.x + r.w / 2, r.y + r.h / 2};
}

// The heard tile's cell has a yellow border; only that one.
std::string checkHeard(const Image& img, const std::vector<Rect>& cells, size_t heard) {
  std::string bad;
  for (size_t i = 0; i < cells.size(); ++i) {
    const Rect& c = cells[i];
    const uint8_t* p = img.At(c.x + c.w - 3, c.y + c.h / 2);  // on its right side
    const bool border = std::abs(p[0] - 255) <= 10 && std::abs(p[1] - 200) <= 10 && p[2] <= 10;
    if (border != (i == heard))
      bad += fmt::format("cell {} {} the heard tile's border; ", i + 1, border ? "has" : "lacks");
  }
  return bad;
}

// The bars of a cell: two channels at its right edge over the middle of its height, in a meter's
// RMS colour (the sources' tone is at −15 dBFS RMS: yellow, or green or red for a moment).
bool meterColour(const uint8_t* p) {
  const auto near = [&](int r, int g, int b) {
    return std::abs(p[0] - r) <= 12 && std::abs(p[1] - g) <= 12 && std::abs(p[2] - b) <= 12;
  };
  return near(220, 200, 40) || near(40, 190, 70) || near(230, 60, 40);
}

std::string checkCellBars(const Image& img, const Rect& cell, bool audio, const std::string& name) {
  const uint32_t right = cell.x + cell.w - 6;  // the bars' right edge
  std::string bad;
  for (uint32_t y = cell.y + cell.h * 2 / 5; y < cell.y + cell.h * 3 / 5; y += 8) {
    // The two bars (each 6 wide on a pitch of 8), the gap between them, and the picture beside.
    const bool first = meterColour(img.At(right - 11, y)), second = meterColour(img.At(right - 3, y));
    const bool gap = meterColour(img.At(right - 7, y)), beside = meterColour(img.At(right - 24, y));
    if (first != audio || second != audio || gap || beside) {
      bad += fmt::format("{} at y {}: bars {} {}, gap {}, beside {}, want bars {}; ", name, y, first, second,
                         gap, beside, audio);
    }
  }
  return bad;
}

TEST_F(MultiviewPanelTest, TheSettingsPanelOverAFourTileGridReordersRemovesAndLaysOutTheTiles) {
  Child& lum = startGrid(kFour);
  const auto allFour = [&](const Image& img) {
    std::string bad;
    for (uint32_t i = 0; i < 4; ++i) bad += checkBarsInCell(img, kFour[i], gridCell(i, 2, 2));
    return bad;
  };
  ASSERT_EQ(screenshotUntil("grid", allFour), "");
  const std::string id = windowId();
  const auto moveAway = [&] { return xvfb_->Xdotool({"mousemove", "--window", id, "1000", "650"}); };
  const auto clickAt = [&](std::pair<uint32_t, uint32_t> at) {
    return xvfb_->Xdotool(
        {"mousemove", "--window", id, std::to_string(at.first), std::to_string(at.second), "click", "1"});
  };
  ASSERT_TRUE(moveAway());
  ASSERT_TRUE(xvfb_->Xdotool({"key", "F1"}));

  // The panel over the grid: tiles 2 to 4 each with its row of Up, Down and Remove, the cells
  // beside the panel still playing.
  PanelControls controls;
  const auto panelWithRows = [&](size_t rows) {
    return [&, rows](const Image& img) {
      controls = panelControls(img);
      std::string bad = controls.titleBar ? "" : "no settings panel; ";
      if (controls.tileRows.size() != rows)
        bad += fmt::format("{} tile rows, want {}; ", controls.tileRows.size(), rows);
      bad += controls.problem;
      for (uint32_t i : {1u, 3u}) bad += checkBarsInCell(img, kFour[i], gridCell(i, 2, 2));
      return bad;
    };
  };
  ASSERT_EQ(screenshotUntil("panel", panelWithRows(3)), "");

  // Remove tile 4, then move tile 2 down: the list is 1, 3, 2.
  ASSERT_TRUE(clickAt(centre(controls.tileRows[2][2])));
  ASSERT_TRUE(moveAway());
  ASSERT_EQ(screenshotUntil("removed", panelWithRows(2)), "");
  ASSERT_TRUE(clickAt(centre(controls.tileRows[0][1])));
  ASSERT_TRUE(moveAway());

  // The Layout field: the first text field below "Add tile", the first button below the list.
  const uint32_t listEnd = controls.tileRows.back()[0].y + controls.tileRows.back()[0].h;
  auto addTile = std::find_if(controls.buttons.begin(), controls.buttons.end(),
                              [&](const Rect& r) { return r.y > listEnd; });
  ASSERT_NE(addTile, controls.buttons.end());
  auto layout = std::find_if(controls.fields.begin(), controls.fields.end(),
                             [&](const Rect& r) { return r.y > addTile->y + addTile->h; });
  ASSERT_NE(layout, controls.fields.end());
  // "Apply feeds": the first of the last row of two or more buttons.
  std::optional<Rect> apply;
  for (size_t i = 0; i + 1 < controls.buttons.size(); ++i) {
    if (controls.buttons[i].y == controls.buttons[i + 1].y && controls.buttons[i].y > layout->y)
      apply = controls.buttons[i];
  }
  ASSERT_TRUE(apply.has_value());
  ASSERT_TRUE(clickAt(centre(*layout)));
  ASSERT_TRUE(xvfb_->Xdotool({"type", "4x1"}));
  const size_t beforeApply = lum.Err().size();
  ASSERT_TRUE(clickAt(centre(*apply)));
  // The new grid starts afresh, tile 1's sound with it: Apply keeps the heard tile's sound.
  EXPECT_TRUE(waitForStatus(lum, "audio: state=playing attempt=[0-9]+ failed=[0-9]+", beforeApply));
  ASSERT_TRUE(moveAway());
  ASSERT_TRUE(xvfb_->Xdotool({"key", "F1"}));

  // One row of four cells: tiles 1, 3 and 2 in their new places, the fourth cell empty.
  const std::string grid = screenshotUntil("applied", [&](const Image& img) {
    std::string bad;
    const size_t order[] = {0, 2, 1};
    for (uint32_t cell = 0; cell < 3; ++cell) {
      const Source& s = kFour[order[cell]];
      bad += checkBarsInCell(img, s, gridCell(cell, 4, 1), 7);
      bad += checkCellBars(img, gridCell(cell, 4, 1), !s.audio.empty(), s.label);
    }
    bad +=
        checkHeard(img, {gridCell(0, 4, 1), gridCell(1, 4, 1), gridCell(2, 4, 1)}, 0);  // no click chose one
    const Rect empty = gridCell(3, 4, 1);
    for (uint32_t y : {empty.h / 4, empty.h / 2, empty.h * 3 / 4}) {
      bad += CheckColour(img, empty.x + empty.w / 2, y, 6, 8, 10, 3);
    }
    return bad;
  });
  EXPECT_EQ(grid, "");

  // With the panel closed a click on a cell is the grid's again: it chooses that tile.
  const std::vector<Rect> row = {gridCell(0, 4, 1), gridCell(1, 4, 1), gridCell(2, 4, 1)};
  ASSERT_TRUE(clickAt(centre(row[2])));
  EXPECT_EQ(screenshotUntil("chosen", [&](const Image& img) { return checkHeard(img, row, 2); }), "");
  EXPECT_TRUE(lum.Running());
}

TEST_F(MultiviewPanelTest, EachCellShowsItsOwnGroupsAudioBarsAndACellWithoutAudioNone) {
  Child& lum = startGrid(kFour);
  const std::string bars = screenshotUntil("bars", [&](const Image& img) {
    std::string bad;
    for (uint32_t i = 0; i < 4; ++i) {
      bad += checkBarsInCell(img, kFour[i], gridCell(i, 2, 2));
      bad += checkCellBars(img, gridCell(i, 2, 2), !kFour[i].audio.empty(), kFour[i].label);
    }
    return bad;
  });
  EXPECT_EQ(bars, "");
  EXPECT_TRUE(lum.Running());
}

TEST_F(MultiviewPanelTest, APlaylistsGridsAreTheTilesThePanelLists) {
  // Four tiles for two seconds of playing, then two, which stay.
  const auto tile = [&](const Source& s) {
    return fmt::format(R"({{"domain": "{}", "uuid": "{}", "label": "{}"}})", domain_.string(), s.video,
                       s.label);
  };
  const std::filesystem::path playlist = dir_->Path() / "grids.json";
  {
    std::ofstream f(playlist);
    f << fmt::format(R"({{"entries": [{{"name": "Four", "duration": "2s", "tiles": [{}, {}, {}, {}]}},
                                      {{"name": "Two", "tiles": [{}, {}]}}]}})",
                     tile(kFour[0]), tile(kFour[1]), tile(kFour[2]), tile(kFour[3]), tile(kFour[3]),
                     tile(kFour[1]));
  }
  for (const Source& s : kFour) {
    start("testsrc", {kTestsrc, "--domain", domain_.string(), "--size", fmt::format("{}x{}", s.w, s.h),
                      "--rate", "25/1", "--label", s.label, "--video-uuid", s.video, "--no-audio"});
  }
  Child& lum = start("lumetta", {kLumetta, "--playlist", playlist.string()});
  ASSERT_TRUE(WaitUntil([&] { return !windowId().empty(); }));
  ASSERT_TRUE(xvfb_->Xdotool({"mousemove", "--window", windowId(), "1000", "650"}));
  ASSERT_TRUE(xvfb_->Xdotool({"key", "F1"}));

  // The first entry's tiles 2 to 4 are listed beside tiles 2 and 4 playing; once it has played its
  // two seconds, the second entry's tile 2 alone.
  const auto listed = [&](size_t rows, std::vector<std::pair<size_t, Rect>> shown) {
    return [=](const Image& img) {
      const PanelControls controls = panelControls(img);
      std::string bad = controls.titleBar ? "" : "no settings panel; ";
      if (controls.tileRows.size() != rows)
        bad += fmt::format("{} tile rows, want {}; ", controls.tileRows.size(), rows);
      bad += controls.problem;
      for (const auto& [source, cell] : shown) bad += checkBarsInCell(img, kFour[source], cell);
      return bad;
    };
  };
  EXPECT_EQ(screenshotUntil("entry1", listed(3, {{1, gridCell(1, 2, 2)}, {3, gridCell(3, 2, 2)}})), "");
  EXPECT_EQ(screenshotUntil("entry2", listed(1, {{1, gridCell(1, 2, 1)}})), "");
  EXPECT_TRUE(lum.Running());
}

}  // namespace
}  // namespace lumetta::systemtest
