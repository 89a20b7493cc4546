// lumetta-probe scraped by a real Prometheus server every second over loopback: two test sources in
// one domain, one falling silent after 3 s and one killed after a few seconds. Prometheus' own query
// API must come to show the silence alarm of the first and no live writer for the second, and
// promtool must find nothing to say about the probe's exposition. Every wait is bounded by the
// suite's patience; nothing asserts how long anything took.
#include <signal.h>

#include <fstream>
#include <regex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "loopback_http.hpp"
#include "system_harness.hpp"

namespace lumetta::probe {
namespace {

using namespace std::chrono_literals;
using systemtest::Child;
using systemtest::kPatience;
using systemtest::TempDir;
using systemtest::WaitUntil;
using testing::HttpGet;

constexpr const char* kAudioId = "0b6a1f0e-2c3d-4e5f-8a9b-0c1d2e3f4a01";
constexpr const char* kVideoId = "0b6a1f0e-2c3d-4e5f-8a9b-0c1d2e3f4a02";

// The port the probe said it serves on, from its log; 0 before it said so.
std::uint16_t servedPort(const Child& probe) {
  static const std::regex served("serving metrics at http://127\\.0\\.0\\.1:([0-9]+)/metrics");
  std::smatch m;
  const std::string err = probe.Err();
  return std::regex_search(err, m, served) ? static_cast<std::uint16_t>(std::stoi(m[1])) : 0;
}

// The value of an instant query's single series, as Prometheus gives it ("1", "0"); "" for none.
std::string queryValue(std::uint16_t port, const std::string& query) {
  const auto reply = HttpGet(port, "/api/v1/query?query=" + testing::UrlEncode(query));
  if (!reply || reply->status != 200) return "";
  const nlohmann::json j = nlohmann::json::parse(reply->body, nullptr, false);
  if (j.is_discarded() || j.value("status", "") != "success") return "";
  const auto& result = j["data"]["result"];
  if (!result.is_array() || result.size() != 1) return "";
  return result[0]["value"][1].get<std::string>();
}

TEST(ProbeWithPrometheus, SilenceAndALostWriterReachPrometheusQueries) {
  TempDir dir("lumetta-probe-prom");
  const std::string domain = (dir / "domain").string();
  std::filesystem::create_directories(dir / "tsdb");

  Child silent(
      {{TESTSRC_BINARY, "--domain", domain, "--no-video", "--audio-uuid", kAudioId, "--silence", "3"},
       {},
       {},
       dir / "silent.out",
       dir / "silent.err"});
  auto killed = std::make_unique<Child>(Child::Options{
      {TESTSRC_BINARY, "--domain", domain, "--no-audio", "--video-uuid", kVideoId, "--size", "320x180"},
      {},
      {},
      dir / "killed.out",
      dir / "killed.err"});
  ASSERT_TRUE(WaitUntil([&] {
    return std::filesystem::exists(dir / "domain" / (std::string(kAudioId) + ".mxl-flow")) &&
           std::filesystem::exists(dir / "domain" / (std::string(kVideoId) + ".mxl-flow"));
  })) << silent.Err()
      << killed->Err();

  Child probe({{PROBE_BINARY, "-d", domain, "--listen", "127.0.0.1:0"},
               {},
               {},
               dir / "probe.out",
               dir / "probe.err"});
  ASSERT_TRUE(WaitUntil([&] { return servedPort(probe) != 0 || !probe.Running(); })) << probe.Err();
  const std::uint16_t probePort = servedPort(probe);
  ASSERT_NE(probePort, 0) << probe.Err();

  const std::uint16_t promPort = testing::FreeLoopbackPort();
  {
    std::ofstream config(dir / "prometheus.yml");
    config << "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
           << "scrape_configs:\n  - job_name: lumetta-probe\n    static_configs:\n"
           << "      - targets: ['127.0.0.1:" << probePort << "']\n";
  }
  Child prometheus({{"/usr/bin/prometheus", "--config.file=" + (dir / "prometheus.yml").string(),
                     "--storage.tsdb.path=" + (dir / "tsdb").string(),
                     "--web.listen-address=127.0.0.1:" + std::to_string(promPort)},
                    {},
                    dir.Path(),
                    dir / "prometheus.out",
                    dir / "prometheus.err"});
  ASSERT_TRUE(WaitUntil([&] {
    const auto r = HttpGet(promPort, "/-/ready");
    return (r && r->status == 200) || !prometheus.Running();
  })) << prometheus.Err();
  ASSERT_TRUE(prometheus.Running()) << prometheus.Err();

  // Both writers seen live through Prometheus before one of them dies.
  const std::string videoLive = std::string("lumetta_flow_writer_live{flow=\"") + kVideoId + "\"}";
  ASSERT_TRUE(WaitUntil([&] { return queryValue(promPort, videoLive) == "1"; })) << probe.Err();
  killed->Signal(SIGKILL);
  ASSERT_TRUE(killed->Wait(kPatience));

  const std::string silence = std::string("lumetta_flow_alarm{alarm=\"silence\",flow=\"") + kAudioId + "\"}";
  EXPECT_TRUE(WaitUntil([&] { return queryValue(promPort, silence) == "1"; }, kPatience, 200ms))
      << "silence: " << queryValue(promPort, silence) << "\n"
      << probe.Err();
  EXPECT_TRUE(WaitUntil([&] { return queryValue(promPort, videoLive) == "0"; }, kPatience, 200ms))
      << "writer live: " << queryValue(promPort, videoLive) << "\n"
      << probe.Err();

  // The exposition as Prometheus reads it is clean for promtool.
  const auto metrics = HttpGet(probePort, "/metrics");
  ASSERT_TRUE(metrics);
  ASSERT_EQ(metrics->status, 200);
  std::ofstream(dir / "exposition.txt") << metrics->body;
  const systemtest::RunResult check = systemtest::Run(
      {"/bin/sh", "-c", "promtool check metrics < '" + (dir / "exposition.txt").string() + "'"}, {});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_EQ(check.out + check.err, "") << metrics->body;

  EXPECT_NE(probe.Err().find(std::string("flow found: ") + domain + " " + kAudioId), std::string::npos);
  EXPECT_NE(probe.Err().find(std::string(kAudioId) + " Lumetta Test Tone: silence started"),
            std::string::npos)
      << probe.Err();

  probe.Signal(SIGTERM);
  EXPECT_EQ(probe.Wait(kPatience), 0) << probe.Err();
  prometheus.Signal(SIGTERM);
  prometheus.Wait(kPatience);
}

TEST(ProbeProcess, AnAddressThatCannotBeBoundEndsWithStatusOneAndSaysWhy) {
  TempDir dir("lumetta-probe-bind");
  const int taken = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(taken, 1), 0);
  ASSERT_EQ(getsockname(taken, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string where = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  const systemtest::RunResult r =
      systemtest::Run({PROBE_BINARY, "-d", (dir / "domain").string(), "--listen", where}, {});
  close(taken);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot serve metrics on " + where), std::string::npos) << r.err;
}

}  // namespace
}  // namespace lumetta::probe
