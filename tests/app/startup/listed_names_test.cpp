/*
 * Checks that a feed keeps the label from the last listing that contained its flow, looked up by
 * domain as well as flow ID.
 */
#include <gtest/gtest.h>

#include "app/startup/window_host.hpp"

namespace lumetta::app {
namespace {

TEST(ListedNames, ATileKeepsTheLabelItsFlowWasLastListedWith) {
  const playback::FeedConfig cam{"/d", "c1", true}, other{"/e", "c1", true};
  mxl::FlowSummary f;
  f.id = "c1";
  f.label = "Camera 1";
  FlowListSnapshot listed;
  listed.domains.push_back(DomainFlows{"/d", "", {f}});
  listedNames names;
  EXPECT_EQ(names.Remember(cam, {}), "") << "never listed";
  EXPECT_EQ(names.Remember(cam, listed), "Camera 1");
  EXPECT_EQ(names.Remember(cam, {}), "Camera 1") << "its writer went away";
  EXPECT_EQ(names.Remember(other, {}), "") << "the same UUID in another domain is another flow";
  f.label = "Camera 1 wide";
  // The listing holds a copy of the flow, so the renamed one has to be put in again to be seen.
  listed.domains[0].flows = {f};
  EXPECT_EQ(names.Remember(cam, listed), "Camera 1 wide") << "a renamed flow is followed";
}

}  // namespace
}  // namespace lumetta::app
