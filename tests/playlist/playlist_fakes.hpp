#pragma once
// Hand-driven timers and tickers for the playlist suites.
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/chan.hpp"
#include "base/clock.hpp"
#include "playback/playlist_event_coordinator.hpp"
#include "playback/playlist_timer.hpp"

namespace lumetta::playback::playlisttest {

// Waits for a condition another thread makes true; gives up (false) after a generous bound so a
// broken component fails the test instead of hanging it.
template <class F>
bool WaitUntil(F done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::yield();
  }
  return true;
}

// Every timer the controller made, in order. Fire delivers a firing time the way a system timer does
// (into the timer's one-slot queue); a stopped or fired timer cannot fire again.
class FakeTimers {
 public:
  struct Record {
    base::Duration duration{0};
    base::Chan<base::SteadyTime> ch{1};
    bool stopped = false;  // Stop was called
    bool fired = false;
    bool loseStopRace = false;  // Stop finds the timer fired a moment earlier
  };

  playlistTimerFactory Factory() {
    return [this](base::Duration d) -> std::unique_ptr<playlistTimer> {
      std::lock_guard lk(mu_);
      auto rec = std::make_shared<Record>();
      rec->duration = d;
      rec->loseStopRace = loseStopRace_;
      made_.push_back(rec);
      return std::make_unique<timer>(this, rec);
    };
  }

  // Later timers report, when stopped, that they fired just before (their firing stays queued).
  void LoseStopRaces() {
    std::lock_guard lk(mu_);
    loseStopRace_ = true;
  }

  std::size_t Count() const {
    std::lock_guard lk(mu_);
    return made_.size();
  }
  base::Duration Duration(std::size_t i) const {
    std::lock_guard lk(mu_);
    return made_.at(i)->duration;
  }
  bool Stopped(std::size_t i) const {
    std::lock_guard lk(mu_);
    return made_.at(i)->stopped;
  }
  // Whether a firing still waits in the timer's queue.
  bool Pending(std::size_t i) const {
    std::shared_ptr<Record> r;
    {
      std::lock_guard lk(mu_);
      r = made_.at(i);
    }
    return r->ch.Len() > 0;
  }

  // Fires timer i at t and waits until its firing was taken from the queue.
  void Fire(std::size_t i, base::SteadyTime t) {
    std::shared_ptr<Record> r;
    {
      std::lock_guard lk(mu_);
      r = made_.at(i);
      ASSERT_FALSE(r->stopped) << "firing a stopped timer";
      ASSERT_FALSE(r->fired) << "firing a timer twice";
      r->fired = true;
    }
    ASSERT_TRUE(r->ch.TrySend(t));
    ASSERT_TRUE(WaitUntil([&] { return r->ch.Len() == 0; })) << "the firing was never taken";
  }

 private:
  class timer final : public playlistTimer {
   public:
    timer(FakeTimers* owner, std::shared_ptr<Record> rec) : owner_(owner), rec_(std::move(rec)) {}
    const base::Chan<base::SteadyTime>& C() const override { return rec_->ch; }
    bool Stop() override {
      std::lock_guard lk(owner_->mu_);
      const bool wasPending = !rec_->fired && !rec_->stopped;
      rec_->stopped = true;
      if (wasPending && rec_->loseStopRace) {
        rec_->fired = true;
        rec_->ch.TrySend(base::SteadyTime::max());
        return false;
      }
      return wasPending;
    }

   private:
    FakeTimers* owner_;
    std::shared_ptr<Record> rec_;
  };

  mutable std::mutex mu_;
  std::vector<std::shared_ptr<Record>> made_;
  bool loseStopRace_ = false;
};

// A ticker the test ticks. Its queue is a rendezvous, so Tick returns once the coordinator took the
// tick; the next Tick returns only after that tick was fully handled.
class FakeTicker {
 public:
  playlistEventTickerFactory Factory() {
    return [this](base::Duration interval) -> std::unique_ptr<playlistEventTicker> {
      std::lock_guard lk(mu_);
      interval_ = interval;
      ++made_;
      return std::make_unique<ticker>(this);
    };
  }

  void Tick(base::SteadyTime t = {}) { ch_.Send(t); }
  // Ticks only if the coordinator is waiting for a tick right now.
  bool TryTick(base::SteadyTime t = {}) { return ch_.TrySend(t); }

  base::Duration Interval() const {
    std::lock_guard lk(mu_);
    return interval_;
  }
  int Made() const {
    std::lock_guard lk(mu_);
    return made_;
  }
  bool Stopped() const {
    std::lock_guard lk(mu_);
    return stopped_;
  }

 private:
  class ticker final : public playlistEventTicker {
   public:
    explicit ticker(FakeTicker* owner) : owner_(owner) {}
    const base::Chan<base::SteadyTime>& C() const override { return owner_->ch_; }
    void Stop() override {
      std::lock_guard lk(owner_->mu_);
      owner_->stopped_ = true;
    }

   private:
    FakeTicker* owner_;
  };

  mutable std::mutex mu_;
  base::Chan<base::SteadyTime> ch_{0};
  base::Duration interval_{0};
  int made_ = 0;
  bool stopped_ = false;
};

}  // namespace lumetta::playback::playlisttest
