// The texts of a listed flow: the --list-flows line and the reason a flow cannot be played.
#include "app/core/flow_listing_text.hpp"

#include <gtest/gtest.h>

namespace lumetta::app {
namespace {

// A playable flow that rows alter one aspect at a time. Its age of 12'000'000 ns is the "live
// 12ms" of the expected lines.
mxl::FlowSummary video() {
  mxl::FlowSummary f;
  f.id = "5fbec3b1-1b0f-417d-9059-8b94a47197ed";
  f.format = mxl::MXL_DATA_FORMAT_VIDEO;
  f.label = "Cam 1";
  f.mediaType = "video/v210";
  f.groupHints = {"Studio A:Video"};
  f.rate = {30000, 1001};
  f.width = 1920;
  f.height = 1080;
  f.headIndex = 5;
  f.newestAgeNs = 12'000'000;
  f.live = true;
  return f;
}

// live is not set, so an age of 90'000'000'000 ns, 90 seconds, reads "stale 1m30s". The two group
// hints come out joined by a comma.
mxl::FlowSummary audio() {
  mxl::FlowSummary f;
  f.id = "b3bb5be7-9fe9-4324-a5bb-4c70e1084449";
  f.format = mxl::MXL_DATA_FORMAT_AUDIO;
  f.label = "Mix";
  f.mediaType = "audio/float32";
  f.groupHints = {"Studio A:Audio", "Studio A:Mix:node"};
  f.rate = {48000, 1};
  f.channelCount = 16;
  f.wordSize = 4;
  f.headIndex = 5;
  f.newestAgeNs = 90'000'000'000;
  return f;
}

struct Case {
  const char* name;
  mxl::FlowSummary flow;
  // Tab-separated columns: id, media type, label, group hints, rate, picture size or channel
  // count, then state. An error adds one more column at the end.
  std::string line;
  FlowRole role;
  std::string reason;  // empty: playable
};

// Takes the flow by value, so each row changes its own copy and the other rows keep the unchanged
// base.
mxl::FlowSummary with(mxl::FlowSummary f, const std::function<void(mxl::FlowSummary&)>& change) {
  change(f);
  return f;
}

TEST(FlowListingText, LineRoleAndReason) {
  const std::vector<Case> cases{
      {"live video", video(),
       "5fbec3b1-1b0f-417d-9059-8b94a47197ed\tvideo/v210\tCam 1\tStudio A:Video\t30000/1001\t1920x1080\tlive "
       "12ms",
       FlowRole::Video, ""},
      {"stale audio", audio(),
       "b3bb5be7-9fe9-4324-a5bb-4c70e1084449\taudio/float32\tMix\tStudio A:Audio,Studio "
       "A:Mix:node\t48000/1\t16 "
       "ch\tstale 1m30s",
       FlowRole::Audio, ""},
      {"64-bit audio",
       with(audio(),
            [](auto& f) {
              // With the media type cleared below, the "audio/float64" in the line has to come
              // from the format and the 8-byte samples.
              f.wordSize = 8;
              f.mediaType = "";
              // Without an age the state is "no data", which differs from stale, where an age is
              // known.
              f.newestAgeNs.reset();
            }),
       "b3bb5be7-9fe9-4324-a5bb-4c70e1084449\taudio/float64\tMix\tStudio A:Audio,Studio "
       "A:Mix:node\t48000/1\t16 "
       "ch\tno data",
       FlowRole::None, "64-bit samples: Lumetta plays 32-bit float audio"},
      {"v210 with key", with(video(), [](auto& f) { f.mediaType = "video/v210a"; }),
       "5fbec3b1-1b0f-417d-9059-8b94a47197ed\tvideo/v210a\tCam 1\tStudio "
       "A:Video\t30000/1001\t1920x1080\tlive 12ms",
       FlowRole::None, "video/v210a video: Lumetta plays video/v210"},
      {"data",
       with(video(),
            [](auto& f) {
              // Width and height are still those of the video, yet the size column shows "-": the
              // format decides what that column holds.
              f.format = mxl::MXL_DATA_FORMAT_DATA;
              f.mediaType = "video/smpte291";
            }),
       "5fbec3b1-1b0f-417d-9059-8b94a47197ed\tvideo/smpte291\tCam 1\tStudio A:Video\t30000/1001\t-\tlive "
       "12ms",
       FlowRole::None, "data flow: Lumetta plays video and audio"},
      // A writer's texts cannot reach the terminal as control characters.
      {"hostile label",
       with(video(),
            [](auto& f) {
              // The tab and the escape byte each turn into "?", as does the newline in the hint.
              // The printable "[2J" stays, and the flow remains playable.
              f.label = "Cam\t2\x1b[2J";
              f.groupHints = {"A\nB:Video"};
              // A negative age is printed with its sign, not clamped to zero.
              f.newestAgeNs = -20'000'000;
            }),
       "5fbec3b1-1b0f-417d-9059-8b94a47197ed\tvideo/v210\tCam?2?[2J\tA?B:Video\t30000/1001\t1920x1080\tlive "
       "-20ms",
       FlowRole::Video, ""},
      {"broken",
       with(video(),
            [](auto& f) {
              // The error takes precedence as the reason: format 0 alone would give "unknown flow
              // format", as in the bare row.
              f.error = "flow record version 7 is not supported";
              f.format = 0;
              f.live = false;
              f.newestAgeNs.reset();
              // A zero rate is shown as "-", not as 0/0.
              f.rate = {0, 0};
            }),
       "5fbec3b1-1b0f-417d-9059-8b94a47197ed\tvideo/v210\tCam 1\tStudio A:Video\t-\t-\tno data\terror: flow "
       "record "
       "version 7 is not supported",
       FlowRole::None, "flow record version 7 is not supported"},
      {"bare", mxl::FlowSummary{.id = "x"}, "x\tunknown\t-\t-\t-\t-\tno data", FlowRole::None,
       "unknown flow format"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(flowListingLine(c.flow), c.line);
    EXPECT_EQ(flowRole(c.flow), c.role);
    // A playable flow has no reason, and value_or turns that into the empty text the rows use.
    EXPECT_EQ(unplayableReason(c.flow).value_or(""), c.reason);
  }
}

TEST(FlowListingText, ListingIsSortedWithOneLineEach) {
  mxl::FlowSummary other = audio();
  // Puts this copy in a group that sorts before "Studio A", though it shares its id with the other
  // audio flow.
  other.groupHints = {"Outside:Audio"};
  // The input is in exactly the reverse of the expected order. Within Studio A the video precedes
  // the audio, so the whole hint cannot be the sort key: "Studio A:Audio" would come before
  // "Studio A:Video".
  EXPECT_EQ(flowListing({audio(), video(), other}), flowListingLine(other) + "\n" + flowListingLine(video()) +
                                                        "\n" + flowListingLine(audio()) + "\n");
  EXPECT_EQ(flowListing({}), "");
}

}  // namespace
}  // namespace lumetta::app
