// The steering decision alone: a table of single decisions, and a simulated device whose clock is
// off, driven batch by batch (no real time passes).
#include "output/audio_rate_steering.hpp"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lumetta::output {
namespace {

using std::chrono::milliseconds;

audioSteering settings() {
  audioSteering s;
  s.target = milliseconds(40);
  s.farOff = milliseconds(120);
  return s;
}

TEST(SteerAudioQueue, OneDecision) {
  struct Case {
    std::string name;
    audioSteeringState before;
    base::Duration queued, batch;
    // expected
    base::Duration pad, drop;
    int ratioMoves;  // -1 slower, 0 unchanged, +1 faster
  };
  const audioSteeringState fresh;
  audioSteeringState learned;
  learned.drift = 0.015;
  learned.ratio = 1.015;
  const std::vector<Case> cases = {
      {"at the target nothing moves", fresh, milliseconds(40), milliseconds(40), {}, {}, 0},
      {"a longer queue plays a little faster", fresh, milliseconds(60), milliseconds(40), {}, {}, +1},
      {"a shorter queue plays a little slower", fresh, milliseconds(20), milliseconds(40), {}, {}, -1},
      {"an empty queue is refilled with silence to the target",
       fresh,
       base::Duration(0),
       milliseconds(40),
       milliseconds(40),
       {},
       0},
      {"just within reach is steered", fresh, milliseconds(160), milliseconds(40), {}, {}, +1},
      {"beyond reach the excess is dropped",
       fresh,
       milliseconds(161),
       milliseconds(40),
       {},
       milliseconds(121),
       0},
      {"a learned drift is kept at the target", learned, milliseconds(40), milliseconds(40), {}, {}, 0},
      {"a learned drift is kept through a refill",
       learned,
       base::Duration(0),
       milliseconds(40),
       milliseconds(40),
       {},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    audioSteeringState s = c.before;
    const audioSteeringStep step = steerAudioQueue(s, settings(), c.queued, c.batch);
    EXPECT_EQ(step.pad, c.pad);
    EXPECT_EQ(step.drop, c.drop);
    const double moved = step.ratio - c.before.ratio;
    if (c.ratioMoves == 0) {
      EXPECT_NEAR(moved, 0, 1e-12);
    } else if (c.ratioMoves > 0) {
      EXPECT_GT(moved, 0);
    } else {
      EXPECT_LT(moved, 0);
    }
    // Never more than 1 % a second: 0.04 % over a 40 ms batch.
    EXPECT_LE(std::fabs(moved), 0.01 * 0.04 + 1e-12);
    EXPECT_EQ(s.ratio, step.ratio);
    if (c.pad > base::Duration(0) || c.drop > base::Duration(0)) {
      EXPECT_EQ(s.drift, c.before.drift);
    }
  }
}

// A device that plays `deviceRate` seconds of sound per second of the source's clock, pulling in
// 1024-sample chunks at 48 kHz; batches of 40 ms arrive on the source's clock. Returns the queue
// before each batch and the final state.
struct Simulation {
  std::vector<double> queuedMs;
  audioSteeringState state;
  int pads = 0, drops = 0;
};
Simulation simulate(double deviceRate, int batches) {
  Simulation sim;
  const double batchS = 0.040, chunkS = 1024.0 / 48000.0;
  double queued = 0;       // seconds of source sound in the stream
  double devicePhase = 0;  // device time not yet pulled
  for (int i = 0; i < batches; ++i) {
    const audioSteeringStep step = steerAudioQueue(
        sim.state, settings(), base::Duration(static_cast<int64_t>(queued * 1e9)), milliseconds(40));
    sim.queuedMs.push_back(queued * 1000);
    if (step.pad > base::Duration(0)) ++sim.pads;
    if (step.drop > base::Duration(0)) ++sim.drops;
    queued += std::chrono::duration<double>(step.pad).count() + batchS -
              std::min(batchS, std::chrono::duration<double>(step.drop).count());
    // Over the next batch period the device pulls whole chunks, each taking chunk × ratio of source sound.
    devicePhase += batchS * deviceRate;
    while (devicePhase >= chunkS) {
      devicePhase -= chunkS;
      queued = std::max(0.0, queued - chunkS * step.ratio);
    }
  }
  return sim;
}

TEST(SteerAudioQueue, FollowsADeviceClockThatIsOffAndHoldsTheQueue) {
  for (double rate : {0.985, 0.99, 1.0, 1.0001, 1.01, 1.02}) {
    SCOPED_TRACE(rate);
    Simulation sim = simulate(rate, 25 * 120);  // two minutes
    // Learned: the drift is the clocks' difference, the queue stays near its target.
    EXPECT_NEAR(sim.state.drift, 1 / rate - 1, 0.0015);
    double lo = 1e9, hi = 0, sum = 0;
    const std::size_t lastMinute = sim.queuedMs.size() / 2;
    for (std::size_t i = lastMinute; i < sim.queuedMs.size(); ++i) {
      lo = std::min(lo, sim.queuedMs[i]);
      hi = std::max(hi, sim.queuedMs[i]);
      sum += sim.queuedMs[i];
    }
    const double mean = sum / double(sim.queuedMs.size() - lastMinute);
    EXPECT_NEAR(mean, 40, 8);
    EXPECT_GT(lo, 10) << "never runs dry";
    EXPECT_LT(hi, 75);
    EXPECT_EQ(sim.pads, 1) << "only the first, empty queue is refilled";
    EXPECT_EQ(sim.drops, 0);
  }
}

TEST(SteerAudioQueue, TheRateStaysWithinItsLimits) {
  Simulation sim = simulate(0.8, 25 * 60);  // a device 20 % slow: more than steering can follow
  EXPECT_LE(sim.state.ratio, 1.04 + 1e-12);
  EXPECT_LE(sim.state.drift, 0.04 + 1e-12);
  EXPECT_GT(sim.drops, 0) << "what cannot be steered is dropped";
}

// The target in force follows the gaps: raised a step by each queue that runs dry once sound
// flowed, never beyond its ceiling, and relaxed back towards its floor while none happens.
TEST(SteerAudioQueue, UnderrunsRaiseTheTargetAndQuietRunsLowerIt) {
  struct Batch {
    base::Duration queued, batch;
  };
  struct Case {
    std::string name;
    base::Duration maxTarget;
    std::vector<Batch> batches;
    // expected after the last batch
    base::Duration target, pad, drop;
    std::uint64_t underruns;
  };
  const base::Duration fortyMs = milliseconds(40);
  auto steady = [&](int n, base::Duration queued) { return std::vector<Batch>(n, Batch{queued, fortyMs}); };
  auto join = [](std::vector<std::vector<Batch>> parts) {
    std::vector<Batch> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const Batch dry{base::Duration(0), fortyMs};
  auto ms = [](base::Duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  const std::vector<Case> cases = {
      {"a new stream's empty queue is no gap",
       milliseconds(80),
       {dry},
       milliseconds(20),
       milliseconds(20),
       {},
       0},
      {"a gap while sound flows raises the target a step",
       milliseconds(80),
       join({{dry}, steady(3, milliseconds(20)), {dry}}),
       milliseconds(30),
       milliseconds(30),
       {},
       1},
      {"the raises stop at the ceiling",
       milliseconds(45),
       join({{dry},
             steady(1, milliseconds(20)),
             {dry},
             steady(1, milliseconds(30)),
             {dry},
             steady(1, milliseconds(40)),
             {dry}}),
       milliseconds(45),
       milliseconds(45),
       {},
       3},
      {"without a ceiling the target stays",
       base::Duration(0),
       join({{dry}, steady(2, milliseconds(20)), {dry}}),
       milliseconds(20),
       milliseconds(20),
       {},
       1},
      // 6 ms a minute: one minute of 40 ms batches (1500) brings 30 ms down to 24 ms.
      {"a quiet minute relaxes it",
       milliseconds(80),
       join({{dry}, steady(1, milliseconds(20)), {dry}, steady(1500, milliseconds(30))}),
       milliseconds(24),
       {},
       {},
       1},
      {"relaxing stops at the floor",
       milliseconds(80),
       join({{dry}, steady(1, milliseconds(20)), {dry}, steady(6000, milliseconds(20))}),
       milliseconds(20),
       {},
       {},
       1},
      {"the excess over the raised target is dropped",
       milliseconds(80),
       join({{dry}, steady(1, milliseconds(20)), {dry}, {Batch{milliseconds(151), fortyMs}}}),
       milliseconds(30),
       {},
       milliseconds(121),
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    audioSteering set;
    set.target = milliseconds(20);
    set.farOff = milliseconds(120);
    set.maxTarget = c.maxTarget;
    set.raiseStep = milliseconds(10);
    set.relaxPerMinute = milliseconds(6);
    audioSteeringState s;
    audioSteeringStep step;
    for (const Batch& b : c.batches) step = steerAudioQueue(s, set, b.queued, b.batch);
    EXPECT_NEAR(ms(step.target), ms(c.target), 0.01);
    EXPECT_EQ(s.target, step.target);
    EXPECT_EQ(step.pad, c.pad);
    EXPECT_NEAR(ms(step.drop), ms(c.drop), 0.01);
    EXPECT_EQ(s.underruns, c.underruns);
  }
}

TEST(SteerAudioQueue, DriftIsInPartsPerMillion) {
  audioSteeringState s;
  s.drift = 0.0152;
  EXPECT_DOUBLE_EQ(driftPpm(s), 15200);
}

}  // namespace
}  // namespace lumetta::output
