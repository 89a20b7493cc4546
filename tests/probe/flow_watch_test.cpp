// The alarm decisions of one flow, as tables of observations at given times.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "probe/flow_watch.hpp"

namespace lumetta::probe {
namespace {

using namespace std::chrono_literals;

// One observation: what happened at t (ms after following began).
struct Step {
  int atMs;
  // BlackPicture takes a new hash each time, so a long black run can raise black but not frozen.
  // SamePicture reuses the last hash and is what makes a picture count as frozen.
  enum { Picture, BlackPicture, SamePicture, Sound, Silence, Writer, NoWriter, Tick } what;
};

// A row lists the full expected output in order. An alarm still raised at the last step shows only
// its "started" entry, as in the stale rows that end on a Tick.
struct Case {
  const char* name;
  MediaKind media;
  std::vector<Step> steps;
  std::vector<std::string> changes;  // "silence started", "silence ended after 2500ms"
};

// The duration is cut to whole milliseconds so that a row can hold it as plain text. heldFor is
// read only for an ending.
std::string text(const AlarmChange& c) {
  if (c.started) return std::string(AlarmName(c.kind)) + " started";
  return std::string(AlarmName(c.kind)) + " ended after " +
         std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(c.heldFor).count()) + "ms";
}

playback::PictureSample picture(std::uint64_t hash, double luma) {
  playback::PictureSample s;
  s.valid = true;
  s.hash = hash;
  s.meanLuma = luma;
  return s;
}

class FlowWatchTest : public ::testing::TestWithParam<Case> {};

// Replays the row's steps into one FlowWatch, which appends its changes to out. No clock is read:
// each time is t0 plus the step's offset, so a row gives the same result on every run.
TEST_P(FlowWatchTest, RaisesAndEndsAlarms) {
  const Case& c = GetParam();
  const base::SteadyTime t0{};
  // t0 is also the moment following began, from which a flow that is never read counts towards
  // stale.
  FlowWatch watch(c.media, AlarmThresholds{}, t0);
  std::vector<AlarmChange> out;
  // Incremented before use, so the first picture has hash 1 and each new one differs from the
  // last. A SamePicture step needs a Picture before it to have something to repeat.
  std::uint64_t hash = 0;
  for (const Step& s : c.steps) {
    const base::SteadyTime at = t0 + std::chrono::milliseconds(s.atMs);
    switch (s.what) {
      case Step::Picture:
        watch.ObserveVideo(picture(++hash, 0.5), at, out);
        break;
      case Step::BlackPicture:
        watch.ObserveVideo(picture(++hash, 0.01), at, out);
        break;
      case Step::SamePicture:
        watch.ObserveVideo(picture(hash, 0.5), at, out);
        break;
      case Step::Sound:
        watch.ObserveAudio(false, at, out);
        break;
      case Step::Silence:
        watch.ObserveAudio(true, at, out);
        break;
      case Step::Writer:
        watch.ObserveWriter(true, at, out);
        break;
      case Step::NoWriter:
        watch.ObserveWriter(false, at, out);
        break;
      case Step::Tick:
        // Lets time pass without an observation, which is how a row reaches the stale alarm.
        watch.Tick(at, out);
        break;
    }
  }
  std::vector<std::string> got;
  for (const AlarmChange& ch : out) got.push_back(text(ch));
  // Compares the whole list, so an extra, repeated or misplaced change fails the row too.
  EXPECT_EQ(got, c.changes);
}

// toMs is included when the step lands on it: every(0, 1900, 100, what) gives 20 steps, the last
// at 1900. stepMs must be above zero for the loop to end.
std::vector<Step> every(int fromMs, int toMs, int stepMs, decltype(Step::what) what) {
  std::vector<Step> s;
  for (int t = fromMs; t <= toMs; t += stepMs) s.push_back({t, what});
  return s;
}

// Appends the runs as given without sorting them, so a row must list them in time order.
std::vector<Step> join(std::initializer_list<std::vector<Step>> parts) {
  std::vector<Step> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// GoogleTest finds this through the namespace of Case and prints the row's name in place of the
// object's raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// An ending's duration runs from when the alarm was raised, not from when the condition began:
// silence from 0 is raised at 2000, so sound at 4100 ends it after 2100ms. The freeze counts from
// the first repeat at 20, is raised at 2020 and ends at 2120, after 100ms. When reads stop at
// 2500, the tick at 3500 ends the silence, and stale follows only at 4500, a full hold after the
// last read.
INSTANTIATE_TEST_SUITE_P(
    Cases, FlowWatchTest,
    ::testing::Values(
        Case{"SilenceShorterThanTheHoldRaisesNothing",
             MediaKind::Audio,
             join({every(0, 1900, 100, Step::Silence), every(2000, 3000, 100, Step::Sound)}),
             {}},
        Case{"SilenceHeldTwoSecondsStartsAndEndsAtTheFirstSound",
             MediaKind::Audio,
             join({every(0, 4000, 100, Step::Silence), {{4100, Step::Sound}}}),
             {"silence started", "silence ended after 2100ms"}},
        Case{"BlackPictureAlarms",
             MediaKind::Video,
             join({every(0, 2500, 20, Step::BlackPicture), {{2520, Step::Picture}}}),
             {"black started", "black ended after 520ms"}},
        Case{"FrozenPictureAlarms",
             MediaKind::Video,
             join({{{0, Step::Picture}}, every(20, 2100, 20, Step::SamePicture), {{2120, Step::Picture}}}),
             {"frozen started", "frozen ended after 100ms"}},
        Case{"NothingReadForTheHoldIsStaleUntilTheNextRead",
             MediaKind::Video,
             {{0, Step::Picture},
              {1000, Step::Tick},
              {1999, Step::Tick},
              {2000, Step::Tick},
              {3000, Step::Tick},
              {3500, Step::Picture}},
             {"stale started", "stale ended after 1500ms"}},
        Case{"AFlowNeverReadGoesStaleFromWhenItWasFollowed",
             MediaKind::Audio,
             {{2000, Step::Tick}},
             {"stale started"}},
        Case{"ContentAlarmsEndWhenTheMediaStops",
             MediaKind::Audio,
             join({every(0, 2500, 100, Step::Silence), {{3500, Step::Tick}, {4500, Step::Tick}}}),
             {"silence started", "silence ended after 1500ms", "stale started"}},
        Case{"NoWriterForTheHoldIsGone",
             MediaKind::Video,
             {{0, Step::NoWriter}, {1000, Step::NoWriter}, {2000, Step::NoWriter}, {3000, Step::Writer}},
             {"gone started", "gone ended after 1000ms"}},
        Case{"AWriterBackWithinTheHoldRaisesNothing",
             MediaKind::Audio,
             {{0, Step::NoWriter}, {1500, Step::Writer}, {2500, Step::NoWriter}, {4000, Step::Writer}},
             {}},
        Case{"FlowsThatAreNotReadNeverGoStale", MediaKind::Other, {{5000, Step::Tick}}, {}}));

// Other takes no stale alarm because such flows are not read, but the loss of its writer still
// counts.
TEST(AlarmApplies, ByMedia) {
  EXPECT_TRUE(AlarmApplies(MediaKind::Audio, AlarmKind::Silence));
  EXPECT_FALSE(AlarmApplies(MediaKind::Audio, AlarmKind::Black));
  EXPECT_TRUE(AlarmApplies(MediaKind::Video, AlarmKind::Frozen));
  EXPECT_FALSE(AlarmApplies(MediaKind::Video, AlarmKind::Silence));
  EXPECT_FALSE(AlarmApplies(MediaKind::Other, AlarmKind::Stale));
  EXPECT_TRUE(AlarmApplies(MediaKind::Other, AlarmKind::Gone));
}

// A luma of 0.15 is black only under the caller's limit of 0.2, and 600 ms of it is long enough
// only under the caller's hold of 500 ms.
TEST(FlowWatch, ThresholdsAreTheCallers) {
  AlarmThresholds t;
  t.holdFor = 500ms;
  t.blackLuma = 0.2;
  FlowWatch watch(MediaKind::Video, t, base::SteadyTime{});
  std::vector<AlarmChange> out;
  std::uint64_t hash = 0;
  for (int ms = 0; ms <= 600; ms += 20)
    watch.ObserveVideo(picture(++hash, 0.15), base::SteadyTime{} + std::chrono::milliseconds(ms), out);
  // Must be an ASSERT, as the next line indexes out[0]. A count of one also shows that the black
  // pictures after 500 ms do not raise the alarm again.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(text(out[0]), "black started");
}

}  // namespace
}  // namespace lumetta::probe
