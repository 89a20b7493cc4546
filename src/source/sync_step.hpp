#pragma once
// One synchronized step's decisions, apart from the MXL calls it makes: when to wait, pause,
// re-anchor to the present or give up. SyncSource runs it on the library; tests script the calls.
//
// Typical use (what SyncSource::NextSync does):
//   mxlSyncReads reads(group, vr, ar, pause);
//   auto step = nextSyncStep(token, reads, rate, aRate, idx, waitTimeout);
//   if (step) build the video frame from step->grain and the audio frame from step->samples.
#include <cstdint>

#include "base/duration.hpp"
#include "base/error.hpp"
#include "base/token.hpp"
#include "source/mxl_library.hpp"
#include "source/rational.hpp"

namespace lumetta::source {

// "sync: feeds not responding": a step that keeps failing gives up with it.
extern const base::Error ErrSyncFeedsNotResponding;

// The calls one step makes. The present moment (CurrentIndex) is the only clock it reads.
class syncReads {
 public:
  virtual ~syncReads() = default;
  virtual base::Error WaitForDataAt(std::uint64_t timestamp, base::Duration timeout) = 0;
  virtual base::Result<mxlapi::Grain> GetGrain(std::uint64_t index, base::Duration timeout) = 0;
  // The window of `count` samples that ends at `index`.
  virtual base::Result<mxlapi::Samples> GetSamples(std::uint64_t index, std::int64_t count,
                                                   base::Duration timeout) = 0;
  // The video grain of the present moment.
  virtual std::uint64_t CurrentIndex() = 0;
  // Waits the duration or until the token ends (its error).
  virtual base::Error Pause(const base::Token& token, base::Duration d) = 0;
};

struct syncStep {
  mxlapi::Grain grain;      // video grain `index`
  mxlapi::Samples samples;  // audio samples [start, start + count)
  std::uint64_t index = 0;
  std::uint64_t start = 0;
  std::uint64_t count = 0;
};

// Limits of one step: the eleventh wait failure, or the eleventh re-anchor after a too-late or
// invalid answer, ends it with ErrSyncFeedsNotResponding.
inline constexpr int kMaxSyncWaitFailures = 10;
inline constexpr int kMaxSyncReanchors = 10;
inline constexpr base::Duration kSyncPause = std::chrono::milliseconds(5);
inline constexpr base::Duration kSyncGrainTimeout = std::chrono::milliseconds(50);
// Writer lateness allowed on top of the grain period when waiting for a grain's audio.
inline constexpr base::Duration kSyncAudioMargin = std::chrono::milliseconds(50);

// How long the audio read of a grain waits: its window is complete one grain period after the
// grain's time, when the step has already waited for data at that time.
base::Duration syncAudioReadTimeout(const Rational& videoRate);

// The audio interval of video grain `index`: the samples from the grain's time up to the next
// grain's time, as [start, end) sample indices.
std::pair<std::uint64_t, std::uint64_t> syncAudioInterval(const Rational& videoRate,
                                                          const Rational& audioRate, std::uint64_t index);

// One step at `idx`. On success `idx` has moved past the returned grain; after failures it may have
// been re-anchored to the present.
base::Result<syncStep> nextSyncStep(const base::Token& token, syncReads& reads, const Rational& videoRate,
                                    const Rational& audioRate, std::uint64_t& idx,
                                    base::Duration waitTimeout);

}  // namespace lumetta::source
