// The tests' private X server outlives its clients: a server that resets when the last one leaves
// drops what they left behind and can cut off a client connecting meanwhile.
#include "support/xvfb.hpp"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace lumetta::renderer::testing {
namespace {

// Runs an X client to its end and gives its standard output; "exit N" when it failed.
std::string runClient(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return "popen failed";
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  const int status = pclose(p);
  if (status != 0) out += "exit " + std::to_string(status);
  return out;
}

TEST(XvfbSupport, WhatOneClientLeavesOnTheServerIsThereForTheNext) {
  auto x = Xvfb::Start();
  ASSERT_TRUE(x.has_value()) << x.error().Text();
  const std::string display = " -display " + (*x)->Display() + " -root ";
  // Each xprop is the server's only client; a root window property survives only a server that did
  // not start over in between.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::string value = "round" + std::to_string(round);
    ASSERT_EQ(runClient("xprop" + display + "-f LUMETTA_PROBE 8s -set LUMETTA_PROBE " + value), "");
    EXPECT_EQ(runClient("xprop" + display + "LUMETTA_PROBE"), "LUMETTA_PROBE(STRING) = \"" + value + "\"\n");
  }
}

}  // namespace
}  // namespace lumetta::renderer::testing
