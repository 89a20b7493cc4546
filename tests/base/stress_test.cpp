// Many threads sending, receiving and selecting on a rendezvous and a buffered channel while their
// waits are cancelled by deadlines and by another thread. Every value a sender was told went out
// must arrive exactly once; a value whose send was reported failed must never arrive.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "base/chan.hpp"
#include "base/select.hpp"
#include "base/timer.hpp"
#include "base/token.hpp"

namespace lumetta::base {
namespace {

using namespace std::chrono_literals;

// A token that another thread keeps cancelling and replacing.
class Epoch {
 public:
  Epoch() { renew(); }
  Token Current() {
    std::lock_guard lk(mu_);
    return tok_;
  }
  void CancelAndRenew() {
    CancelFunc old;
    {
      std::lock_guard lk(mu_);
      old = cancel_;
    }
    old();
    renew();
  }

 private:
  void renew() {
    auto [t, c] = WithCancel(Token{});
    std::lock_guard lk(mu_);
    tok_ = t;
    cancel_ = c;
  }
  std::mutex mu_;
  Token tok_;
  CancelFunc cancel_;
};

struct Outcome {
  std::vector<std::uint64_t> sent;      // the sender was told the value went out
  std::vector<std::uint64_t> failed;    // the sender was told it did not
  std::vector<std::uint64_t> received;  // a receiver got it
};

void runStress(int producers, int perProducer, int selectConsumers, unsigned seed) {
  Chan<std::uint64_t> rendezvous(0);
  Chan<std::uint64_t> buffered(4);
  Epoch epoch;
  std::vector<Outcome> prod(static_cast<std::size_t>(producers));
  std::vector<Outcome> cons(static_cast<std::size_t>(selectConsumers + 2));

  auto [stopTok, stop] = WithCancel(Token{});
  std::thread canceller([&, st = stopTok] {
    while (!st.IsDone()) {
      Timer pace(50us);
      Select().Recv(pace.C()).Done(st).Wait();
      epoch.CancelAndRenew();
    }
  });

  // A per-attempt token: a short deadline, the shared epoch, or none.
  auto attemptToken = [&](std::mt19937& rng) -> std::pair<Token, CancelFunc> {
    switch (rng() % 3) {
      case 0:
        return WithTimeout(Token{}, std::chrono::microseconds(rng() % 40));
      case 1:
        return WithCancel(epoch.Current());
      default:
        return {Token{}, [] {}};
    }
  };

  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p) {
    threads.emplace_back([&, p] {
      std::mt19937 rng(seed + static_cast<unsigned>(p));
      Outcome& o = prod[static_cast<std::size_t>(p)];
      for (int i = 0; i < perProducer; ++i) {
        const std::uint64_t v = (std::uint64_t(p) << 32) | std::uint32_t(i);
        bool ok = false;
        switch (rng() % 6) {
          case 0:
          case 1: {  // one value offered on both channels: at most one may take it
            auto [tok, cancel] = attemptToken(rng);
            Select()
                .Send(rendezvous, v, [&] { ok = true; })
                .Send(buffered, v, [&] { ok = true; })
                .Done(tok)
                .Wait();
            cancel();
            break;
          }
          case 2: {
            auto [tok, cancel] = attemptToken(rng);
            Select().Send(rendezvous, v, [&] { ok = true; }).Done(tok).Wait();
            cancel();
            break;
          }
          case 3:
            ok = (rng() % 2 ? rendezvous : buffered).TrySend(v);
            break;
          case 4:
            Select().Send(rng() % 2 ? rendezvous : buffered, v, [&] { ok = true; }).Default([] {}).Wait();
            break;
          default:
            buffered.Send(v);
            ok = true;
            break;
        }
        (ok ? o.sent : o.failed).push_back(v);
      }
    });
  }

  std::vector<std::thread> consumers;
  for (int c = 0; c < selectConsumers; ++c) {
    consumers.emplace_back([&, c] {
      std::mt19937 rng(seed * 31 + static_cast<unsigned>(c));
      Outcome& o = cons[static_cast<std::size_t>(c)];
      Chan<std::uint64_t> r = rendezvous, b = buffered;  // set to nil once seen closed
      auto take = [&](Chan<std::uint64_t>& ch) {
        return [&](std::optional<std::uint64_t> v) {
          if (v)
            o.received.push_back(*v);
          else
            ch = Chan<std::uint64_t>();
        };
      };
      while (!r.IsNil() || !b.IsNil()) {
        if (rng() % 8 == 0) {
          Chan<std::uint64_t>& ch = rng() % 2 ? r : b;
          if (!ch.IsNil()) {
            if (auto v = ch.TryRecv()) o.received.push_back(*v);
          }
          continue;
        }
        auto [tok, cancel] = attemptToken(rng);
        Select().Recv(r, take(r)).Recv(b, take(b)).Done(tok).Wait();
        cancel();
      }
    });
  }
  // Two plain receivers, one per channel.
  consumers.emplace_back([&] {
    Outcome& o = cons[static_cast<std::size_t>(selectConsumers)];
    while (auto v = rendezvous.Recv()) o.received.push_back(*v);
  });
  consumers.emplace_back([&] {
    Outcome& o = cons[static_cast<std::size_t>(selectConsumers + 1)];
    while (auto v = buffered.Recv()) o.received.push_back(*v);
  });

  for (auto& t : threads) t.join();
  rendezvous.Close();
  buffered.Close();
  for (auto& t : consumers) t.join();
  stop();
  canceller.join();

  std::unordered_map<std::uint64_t, int> state;  // 1 sent, 2 failed
  std::size_t sentCount = 0, failedCount = 0;
  for (const auto& o : prod) {
    for (auto v : o.sent) state[v] = 1, ++sentCount;
    for (auto v : o.failed) state[v] = 2, ++failedCount;
  }
  ASSERT_EQ(state.size(), std::size_t(producers) * std::size_t(perProducer));
  std::unordered_map<std::uint64_t, int> seen;
  for (const auto& o : cons) {
    for (auto v : o.received) {
      auto it = state.find(v);
      ASSERT_NE(it, state.end()) << "received a value nobody sent: " << v;
      ASSERT_EQ(it->second, 1) << "value " << v << " arrived although its sender was told it failed";
      ASSERT_EQ(++seen[v], 1) << "value " << v << " arrived twice";
    }
  }
  EXPECT_EQ(seen.size(), sentCount) << "values were lost";
  // The run must have exercised both outcomes to mean anything.
  EXPECT_GT(sentCount, 0u);
  EXPECT_GT(failedCount, 0u);
}

TEST(ChannelStress, NoValueLostDuplicatedOrDeliveredAfterFailure) {
  for (unsigned round = 0; round < 3; ++round) {
    runStress(/*producers=*/6, /*perProducer=*/1500, /*selectConsumers=*/4, 1000 + round);
    if (HasFatalFailure()) return;
  }
}

TEST(ChannelStress, FewConsumersManyProducers) {
  runStress(/*producers=*/12, /*perProducer=*/500, /*selectConsumers=*/1, 77);
}

}  // namespace
}  // namespace lumetta::base
