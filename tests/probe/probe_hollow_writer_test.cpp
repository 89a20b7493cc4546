// The probe next to a writer that lies: it is killed, one of its flow files is cut to nothing, and
// something keeps moving the flow's head and waking its readers without writing any media. The
// probe must stay up and keep serving, show the flow as truncated, and read it again once a real
// writer is back.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "hollow_writer.hpp"
#include "loopback_http.hpp"
#include "system_harness.hpp"

namespace lumetta::probe {
namespace {

using systemtest::Child;
using systemtest::HollowWriter;
using systemtest::kPatience;
using systemtest::TempDir;
using systemtest::WaitUntil;

constexpr const char* kVideoId = "d3b6a7e2-5c1f-4b8a-9e0d-1f2a3b4c5d01";  // the test source's own ids
constexpr const char* kAudioId = "d3b6a7e2-5c1f-4b8a-9e0d-1f2a3b4c5d02";

// The exposition's lines of series `name` for the flow.
std::vector<std::string> seriesLines(const std::string& exposition, const std::string& name,
                                     const std::string& flow) {
  std::vector<std::string> out;
  std::istringstream in(exposition);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(name + "{", 0) == 0 && line.find("flow=\"" + flow + "\"") != std::string::npos)
      out.push_back(line);
  }
  return out;
}

struct Case {
  const char* name;
  bool cutVideo;  // else the audio flow's channels file is cut
};

class ProbeHollowWriterTest : public ::testing::TestWithParam<Case> {};

TEST_P(ProbeHollowWriterTest, StaysUpSaysTruncatedAndReadsAgainWhenTheFlowIsWhole) {
  const Case& c = GetParam();
  const char* flow = c.cutVideo ? kVideoId : kAudioId;
  TempDir dir("lumetta-probe-hollow");
  const std::filesystem::path domain = dir / "domain";
  int n = 0;
  auto startWriter = [&] {
    ++n;
    return std::make_unique<Child>(
        Child::Options{{TESTSRC_BINARY, "--domain", domain.string(), "--size", "192x108", "--rate", "25/1"},
                       {},
                       {},
                       dir / ("testsrc" + std::to_string(n) + ".out"),
                       dir / ("testsrc" + std::to_string(n) + ".err")});
  };
  auto writer = startWriter();
  ASSERT_TRUE(
      WaitUntil([&] { return std::filesystem::exists(domain / (std::string(kAudioId) + ".mxl-flow")); }));
  Child probe({{PROBE_BINARY, "-d", domain.string(), "--listen", "127.0.0.1:0"},
               {},
               {},
               dir / "probe.out",
               dir / "probe.err"});
  std::uint16_t port = 0;
  ASSERT_TRUE(WaitUntil([&] {
    static const std::regex served("serving metrics at http://127\\.0\\.0\\.1:([0-9]+)/metrics");
    std::smatch m;
    const std::string err = probe.Err();
    if (std::regex_search(err, m, served)) port = static_cast<std::uint16_t>(std::stoi(m[1]));
    return port != 0 || !probe.Running();
  })) << probe.Err();
  ASSERT_NE(port, 0) << probe.Err();
  auto metrics = [&] {
    const auto r = testing::HttpGet(port, "/metrics");
    return r && r->status == 200 ? r->body : std::string();
  };
  auto readerUp = [&] {
    const auto lines = seriesLines(metrics(), "lumetta_flow_reader_up", flow);
    return lines.size() == 1 && lines[0].ends_with(" 1");
  };
  ASSERT_TRUE(WaitUntil(readerUp)) << metrics() << probe.Err();

  const std::filesystem::path flowDir = domain / (std::string(flow) + ".mxl-flow");
  auto hollow = std::make_unique<HollowWriter>(
      std::vector<HollowWriter::flow>{{domain / (std::string(kVideoId) + ".mxl-flow") / "data", {25, 1}},
                                      {domain / (std::string(kAudioId) + ".mxl-flow") / "data", {48000, 1}}});
  if (c.cutVideo) {
    for (const auto& e : std::filesystem::directory_iterator(flowDir / "grains"))
      ASSERT_EQ(truncate(e.path().c_str(), 0), 0) << e.path();
  } else {
    ASSERT_EQ(truncate((flowDir / "channels").c_str(), 0), 0);
  }
  writer->Signal(SIGKILL);
  ASSERT_TRUE(writer->Wait(kPatience).has_value());

  // The flow's error says so; the probe stays up and goes on serving.
  EXPECT_TRUE(WaitUntil([&] {
    for (const std::string& l : seriesLines(metrics(), "lumetta_flow_error_info", flow))
      if (l.find("flow file truncated") != std::string::npos) return true;
    return false;
  })) << metrics()
      << probe.Err();
  EXPECT_TRUE(probe.Running());

  // A real writer replaces the flow: it is read again and the error goes.
  hollow.reset();
  writer = startWriter();
  EXPECT_TRUE(WaitUntil([&] {
    return readerUp() && seriesLines(metrics(), "lumetta_flow_error_info", flow).empty();
  })) << metrics()
      << probe.Err();
  probe.Signal(SIGTERM);
  EXPECT_EQ(probe.Wait(kPatience), 0) << probe.Err();
}

INSTANTIATE_TEST_SUITE_P(Cases, ProbeHollowWriterTest,
                         ::testing::Values(Case{"Video", true}, Case{"Audio", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumetta::probe
