// The settings panel's flow listing thread: what it publishes, and that a domain change wakes it
// at once while the period alone would have kept it waiting, and that the period brings the next
// listing.
#include "app/core/flow_list_refresher.hpp"

#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/chan.hpp"
#include "base/clock.hpp"
#include "base/duration.hpp"
#include "base/select.hpp"
#include "base/token.hpp"

namespace lumetta::app {
namespace {

using namespace std::chrono_literals;

mxl::FlowSummary flow(std::string id, std::string label) {
  mxl::FlowSummary f;
  f.id = std::move(id);
  f.label = std::move(label);
  return f;
}

TEST(FlowListRefresher, PublishesEachDomainSortedOrItsError) {
  std::vector<std::string> asked;
  FlowListRefresher r([&](const std::string& d) -> base::Result<std::vector<mxl::FlowSummary>> {
    asked.push_back(d);
    if (d == "/gone") return base::Fail(base::NewError("list MXL domain /gone: No such file or directory"));
    return std::vector<mxl::FlowSummary>{flow("2", "Zulu"), flow("1", "Alpha")};
  });
  EXPECT_EQ(r.Snapshot().refreshes, 0u);
  // Empty and repeated domains are listed once or not at all.
  r.SetDomains({"/a", "", "/gone", "/a"});
  // What was entered shows before it is listed.
  EXPECT_EQ(r.Snapshot().entered, (std::vector<std::string>{"/a", "/gone"}));
  EXPECT_TRUE(r.Snapshot().domains.empty());
  r.RefreshOnce();
  EXPECT_EQ(asked, (std::vector<std::string>{"/a", "/gone"}));
  FlowListSnapshot s = r.Snapshot();
  EXPECT_EQ(s.refreshes, 1u);
  ASSERT_EQ(s.domains.size(), 2u);
  EXPECT_EQ(s.domains[0].domain, "/a");
  EXPECT_EQ(s.domains[0].error, "");
  ASSERT_EQ(s.domains[0].flows.size(), 2u);
  EXPECT_EQ(s.domains[0].flows[0].label, "Alpha");
  EXPECT_EQ(s.domains[1].error, "list MXL domain /gone: No such file or directory");
  EXPECT_TRUE(s.domains[1].flows.empty());

  r.SetDomains({});
  r.RefreshOnce();
  EXPECT_TRUE(r.Snapshot().domains.empty());
  EXPECT_EQ(r.Snapshot().refreshes, 2u);
}

mxl::FlowSummary broken(std::string id, std::string error) {
  mxl::FlowSummary f = flow(std::move(id), "");
  f.error = std::move(error);
  return f;
}

// The list refreshes every two seconds; a broken flow is logged when it breaks or its reason
// changes, not at every refresh.
TEST(FlowListRefresher, LogsABrokenFlowOncePerReason) {
  using Listing = std::map<std::string, std::vector<mxl::FlowSummary>>;  // by domain
  const std::string fifo =
      "cannot open the flow record: /a/1.mxl-flow/data is a FIFO, not a regular file; refused";
  const std::string version = "flow record version 7 is not supported";
  struct Refresh {
    Listing listing;
    std::vector<std::string> logged;  // the lines this refresh adds
  };
  const std::vector<Refresh> refreshes = {
      {{{"/a", {broken("1", fifo), flow("2", "fine")}}, {"/b", {}}}, {"flows in /a: flow 1: " + fifo}},
      {{{"/a", {broken("1", fifo), flow("2", "fine")}}, {"/b", {}}}, {}},
      {{{"/a", {broken("1", fifo)}}, {"/b", {}}}, {}},
      // Another reason, another flow with the same reason, the same id in another domain.
      {{{"/a", {broken("1", version), broken("2", version)}}, {"/b", {broken("1", version)}}},
       {"flows in /a: flow 1: " + version, "flows in /a: flow 2: " + version,
        "flows in /b: flow 1: " + version}},
      {{{"/a", {broken("1", version), broken("2", version)}}, {"/b", {broken("1", version)}}}, {}},
      // Mended, then broken again; gone, then back broken.
      {{{"/a", {flow("1", "fine")}}, {"/b", {broken("1", version)}}}, {}},
      {{{"/a", {broken("1", version)}}, {"/b", {}}}, {"flows in /a: flow 1: " + version}},
      {{{"/a", {broken("1", version)}}, {"/b", {broken("1", version)}}}, {"flows in /b: flow 1: " + version}},
  };
  std::size_t at = 0;
  std::vector<std::string> lines;
  FlowListRefresher r(
      [&](const std::string& d) -> base::Result<std::vector<mxl::FlowSummary>> {
        return refreshes[at].listing.at(d);
      },
      [&](const std::string& line) { lines.push_back(line); });
  r.SetDomains({"/a", "/b"});
  for (; at < refreshes.size(); ++at) {
    SCOPED_TRACE("refresh " + std::to_string(at + 1));
    lines.clear();
    r.RefreshOnce();
    EXPECT_EQ(lines, refreshes[at].logged);
  }
}

TEST(FlowListRefresher, ADomainChangeWakesTheThreadAndCancellingEndsIt) {
  base::Chan<std::string> listed(8);
  FlowListRefresher r([&](const std::string& d) -> base::Result<std::vector<mxl::FlowSummary>> {
    listed.Send(d);
    return std::vector<mxl::FlowSummary>{};
  });
  r.SetDomains({"/first"});
  auto [token, cancel] = base::WithCancel(base::Token());
  base::Error result;
  // A period far beyond the test: only the change can bring the second listing.
  std::thread t([&, tok = token] { result = r.Run(tok, 24h); });
  EXPECT_EQ(listed.Recv(), "/first");
  r.SetDomains({"/second"});
  EXPECT_EQ(listed.Recv(), "/second");
  cancel();
  t.join();
  EXPECT_TRUE(base::IsCancellation(result));
}

// On a fake clock, each listing says when it ran: the first at once, each next one a period after
// the last, not before.
TEST(FlowListRefresher, ListsAgainEachPeriod) {
  base::FakeClock clock;
  const base::SteadyTime start = clock.Monotonic();
  base::Chan<base::Duration> listedAt(8);
  FlowListRefresher r([&](const std::string&) -> base::Result<std::vector<mxl::FlowSummary>> {
    listedAt.TrySend(clock.Monotonic() - start);  // never blocks, however often a fault lists
    return std::vector<mxl::FlowSummary>{};
  });
  r.SetDomains({"/d"});
  auto [token, cancel] = base::WithCancel(base::WithClock(base::Token(), clock));
  base::Error result;
  std::thread t([&, tok = token] { result = r.Run(tok, 2s); });
  // A listing, or nothing after a generous real-time bound.
  auto nextListing = [&]() -> std::optional<base::Duration> {
    auto [bound, stop] = base::WithTimeout(base::Token(), 20s);
    std::optional<base::Duration> at;
    base::Select().Recv(listedAt, [&](std::optional<base::Duration> d) { at = d; }).Done(bound).Wait();
    stop();
    return at;
  };
  EXPECT_EQ(nextListing(), base::Duration(0));
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    // The thread has armed its wait, and would arm it again had it listed too early.
    if (!clock.WaitForPending(1, 20s)) {
      ADD_FAILURE() << "the refresh does not wait on its token's clock";
      break;
    }
    clock.Advance(2s - 1ms);
    if (!clock.WaitForPending(1, 20s)) {
      ADD_FAILURE() << "the refresh thread stopped waiting";
      break;
    }
    clock.Advance(1ms);
    EXPECT_EQ(nextListing(), base::Duration(i * 2s));
  }
  cancel();
  t.join();
  EXPECT_TRUE(base::IsCancellation(result));
  EXPECT_FALSE(listedAt.TryRecv().has_value());
}

}  // namespace
}  // namespace lumetta::app
