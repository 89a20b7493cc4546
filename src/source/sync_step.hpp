#pragma once
// One synchronized step's decisions, apart from the MXL calls it makes: when to wait, pause,
// re-anchor to the present or give up. SyncSource runs it on the library; tests script the calls.
//
// A grain's audio is read in pieces of at most kSyncAudioPiece, each as soon as it is complete, so
// the first samples of a grain do not wait for its last. The first piece comes with the grain.
//
// Typical use (what SyncSource::NextSync does):
//   mxlSyncReads reads(group, vr, ar, pause);
//   auto step = nextSyncStep(token, reads, rate, aRate, position, waitTimeout);
//   if (step) build the audio frame from step->samples, and the video frame from step->grain
//   when it holds one.
#include <cstdint>
#include <optional>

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
  std::optional<mxlapi::Grain> grain;  // video grain `index`, with the grain's first piece only
  mxlapi::Samples samples;             // audio samples [start, start + count) of grain `index`
  std::uint64_t index = 0;
  std::uint64_t start = 0;
  std::uint64_t count = 0;
};

// Where reading stands between steps: the next grain to read, or a grain whose picture is out and
// whose audio from `next` up to `end` is still to come.
struct syncPosition {
  std::uint64_t idx = 0;
  std::uint64_t next = 0;
  std::uint64_t end = 0;
  bool midGrain() const { return next < end; }
};

// Limits of one step: the eleventh wait failure, or the eleventh re-anchor after a too-late or
// invalid answer, ends it with ErrSyncFeedsNotResponding.
inline constexpr int kMaxSyncWaitFailures = 10;
inline constexpr int kMaxSyncReanchors = 10;
inline constexpr base::Duration kSyncPause = std::chrono::milliseconds(5);
inline constexpr base::Duration kSyncGrainTimeout = std::chrono::milliseconds(50);
// Writer lateness allowed on top of the grain period when waiting for a grain's audio.
inline constexpr base::Duration kSyncAudioMargin = std::chrono::milliseconds(50);
// The longest piece of a grain's audio handed over at once.
inline constexpr base::Duration kSyncAudioPiece = std::chrono::milliseconds(10);

// How many too-early answers for one grain a step takes before giving up on it: a grain that stays
// incomplete (a writer stopped mid-grain, alive or dead, or a head that runs ahead of the committed
// slices) is a temporary error once one grain period and the wait time-out have passed, each answer
// counted as the grain read's time-out and the pause after it.
int syncIncompleteGrainAnswers(const Rational& videoRate, base::Duration waitTimeout);

// Samples in one piece at the audio rate: kSyncAudioPiece's worth, at least one.
std::uint64_t syncAudioPieceSamples(const Rational& audioRate);

// How long the read of a piece ending `offset` samples after its grain's start waits: the piece is
// complete that long after the grain's time (which the step has waited for), plus the margin. The
// last piece of a grain waits as long as the whole window did when it was read at once.
base::Duration syncPieceReadTimeout(const Rational& audioRate, std::uint64_t offset);

// The audio interval of video grain `index`: the samples from the grain's time up to the next
// grain's time, as [start, end) sample indices.
std::pair<std::uint64_t, std::uint64_t> syncAudioInterval(const Rational& videoRate,
                                                          const Rational& audioRate, std::uint64_t index);

// One step from `pos`: the next piece of the grain under way, else the next grain with its first
// piece. Pieces follow each other without gap or overlap; once a grain's last piece is read `pos.idx`
// moves past it. After failures it may have been re-anchored to the present, leaving the rest of a
// grain under way unread (its samples are gone).
base::Result<syncStep> nextSyncStep(const base::Token& token, syncReads& reads, const Rational& videoRate,
                                    const Rational& audioRate, syncPosition& pos, base::Duration waitTimeout);

}  // namespace lumetta::source
