// Which data flow the monitor follows without --data: the one in the video's group.
#include "app/core/data_feed.hpp"

#include <gtest/gtest.h>

#include "mxl/records.hpp"

namespace lumetta::app {
namespace {

// Builds the listing entry a row needs and leaves every other field at its default, error
// included, so the flow counts as readable. An empty hint leaves groupHints empty, which puts the
// flow in no group. With mediaType left out, the format alone tells what kind of flow it is.
mxl::FlowSummary flow(std::string id, std::uint32_t format, std::string hint, std::string mediaType = "") {
  mxl::FlowSummary f;
  f.id = std::move(id);
  f.format = format;
  f.mediaType = std::move(mediaType);
  if (!hint.empty()) f.groupHints = {std::move(hint)};
  return f;
}

constexpr const char* kVideo = "d3b6a7e2-5c1f-4b8a-9e0d-1f2a3b4c5d01";
constexpr const char* kDataA = "d3b6a7e2-5c1f-4b8a-9e0d-1f2a3b4c5d03";
// Sorts before kDataA as text ("0a5b" against "d3b6"). The row with two data flows lists kDataA
// first and still expects kDataB, so it tells the order of the ids from the order of the listing.
constexpr const char* kDataB = "0a5bd1d4-69a4-4f0f-b4a5-44e6d1b43a11";

TEST(GroupDataFlowTest, TableOfListings) {
  using mxl::MXL_DATA_FORMAT_AUDIO, mxl::MXL_DATA_FORMAT_DATA, mxl::MXL_DATA_FORMAT_VIDEO;
  struct Case {
    const char* name;
    std::vector<mxl::FlowSummary> flows;
    std::string video;
    std::optional<std::string> want;
  };
  const auto video = flow(kVideo, MXL_DATA_FORMAT_VIDEO, "Cam A:Video");
  // Matches the first row's data flow in id, format and hint. Only the error set below differs, so
  // the nullopt its row expects can come from nothing else.
  mxl::FlowSummary broken = flow(kDataA, MXL_DATA_FORMAT_DATA, "Cam A:Ancillary Data");
  broken.error = "flow record too short";
  // A flow's group is the part of its hint before the colon: "Cam A:Video" and "Cam A:Ancillary
  // Data" match, "Cam B:Ancillary Data" does not. The hint ":x" names no group, and a video
  // without a hint must not pair with it.
  const std::vector<Case> cases = {
      {"the group's data flow",
       {video, flow(kDataA, MXL_DATA_FORMAT_DATA, "Cam A:Ancillary Data")},
       kVideo,
       kDataA},
      {"the video named in upper case with braces",
       {video, flow(kDataA, MXL_DATA_FORMAT_DATA, "Cam A:Ancillary Data")},
       "{D3B6A7E2-5C1F-4B8A-9E0D-1F2A3B4C5D01}",
       kDataA},
      {"another group's data flow",
       {video, flow(kDataA, MXL_DATA_FORMAT_DATA, "Cam B:Ancillary Data")},
       kVideo,
       std::nullopt},
      {"the group's audio is no data",
       {video, flow(kDataA, MXL_DATA_FORMAT_AUDIO, "Cam A:Audio")},
       kVideo,
       std::nullopt},
      {"known by its media type when the record is not",
       {video, flow(kDataA, 0, "Cam A:Data", "video/smpte291")},
       kVideo,
       kDataA},
      {"a data flow that cannot be read is passed over", {video, broken}, kVideo, std::nullopt},
      {"two in the group: the first by id",
       {video, flow(kDataA, MXL_DATA_FORMAT_DATA, "Cam A:Data"),
        flow(kDataB, MXL_DATA_FORMAT_DATA, "Cam A:Data")},
       kVideo,
       kDataB},
      {"a video without a group",
       {flow(kVideo, MXL_DATA_FORMAT_VIDEO, ""), flow(kDataA, MXL_DATA_FORMAT_DATA, ":x")},
       kVideo,
       std::nullopt},
      {"the video is not listed", {flow(kDataA, MXL_DATA_FORMAT_DATA, "Cam A:Data")}, kVideo, std::nullopt},
      {"not a UUID", {video, flow(kDataA, MXL_DATA_FORMAT_DATA, "Cam A:Data")}, "cam-a", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(groupDataFlow(c.flows, c.video), c.want);
  }
}

TEST(FirstDataFeedTest, DataOptionWinsAndTakesItsDomain) {
  appArgs a;
  a.DataDomain = "/dev/shm/anc";
  a.DataFlowId = kDataA;
  // The video options name a different domain, so the expected feed shows that DataDomain goes
  // with DataFlowId and VideoDomain plays no part.
  a.VideoDomain = "/dev/shm/does-not-exist";
  a.VideoFlowId = kVideo;
  EXPECT_EQ(firstDataFeed(a), (playback::FeedConfig{"/dev/shm/anc", kDataA, true}));
  appArgs none;
  EXPECT_FALSE(firstDataFeed(none).Active);
  // With a video but no data flow named, the domain has to be searched. One that does not exist
  // yields an inactive feed and not a failure.
  none.VideoDomain = "/dev/shm/lumetta-no-such-domain";
  none.VideoFlowId = kVideo;
  EXPECT_FALSE(firstDataFeed(none).Active);
}

}  // namespace
}  // namespace lumetta::app

namespace lumetta::app {
namespace {

TEST(TileDataFeedTest, TheGroupsDataFlowFromTheTilesDomainListing) {
  FlowListSnapshot listing;
  // Both domains list the same video id under different groups. The lookup therefore has to go by
  // the feed's domain as well as its id: in /dev/shm/a the group is Cam A, which has a data flow,
  // in /dev/shm/b it is Cam B, which has none.
  listing.domains.push_back(DomainFlows{"/dev/shm/a",
                                        "",
                                        {flow(kVideo, mxl::MXL_DATA_FORMAT_VIDEO, "Cam A:Video"),
                                         flow(kDataA, mxl::MXL_DATA_FORMAT_DATA, "Cam A:Data")}});
  listing.domains.push_back(
      DomainFlows{"/dev/shm/b", "", {flow(kVideo, mxl::MXL_DATA_FORMAT_VIDEO, "Cam B:Video")}});
  EXPECT_EQ(groupDataFeed(listing, {"/dev/shm/a", kVideo, true}),
            (playback::FeedConfig{"/dev/shm/a", kDataA, true}));
  EXPECT_FALSE(groupDataFeed(listing, {"/dev/shm/b", kVideo, true}).Active);  // no data flow in B's group
  EXPECT_FALSE(groupDataFeed(listing, {"/dev/shm/c", kVideo, true}).Active);  // not listed (yet)
  // An inactive feed gets no data flow even though its domain is listed.
  EXPECT_FALSE(groupDataFeed(listing, {"/dev/shm/a", "", false}).Active);
}

TEST(TileDataFeedTest, WhatTheTilesSlotIsTold) {
  const playback::FeedConfig a{"/dev/shm/a", kDataA, true}, b{"/dev/shm/a", kDataB, true}, none{};
  struct Case {
    const char* name;
    // told is the feed the slot last received and want the one it should have now. next is what to
    // send, with nullopt for nothing to send.
    playback::FeedConfig told, want;
    std::optional<playback::FeedConfig> next;
  };
  // A flow that is gone is sent as the last told domain and id with Active false, not as an empty
  // config. Once that has been told, an empty want counts as no change although the two configs
  // differ in their fields; comparing them for plain equality would send again.
  const std::vector<Case> cases = {
      {"a data flow appears", none, a, a},
      {"the same flow again", a, a, std::nullopt},
      {"another flow", a, b, b},
      {"the group's flow is gone", a, none, playback::FeedConfig{"/dev/shm/a", kDataA, false}},
      {"nothing before, nothing now", none, none, std::nullopt},
      {"stopped before, nothing now", playback::FeedConfig{"/dev/shm/a", kDataA, false}, none, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nextTileDataFeed(c.told, c.want), c.next);
  }
}

}  // namespace
}  // namespace lumetta::app
