#pragma once
// A video flow and an audio flow of one MXL domain read as a pair: one instance, a reader for each,
// and a synchronization group holding both. Each step waits until both flows have data for the
// next video grain's time, reads that grain and then the audio samples of its time span in pieces,
// each as soon as it is complete.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/duration.hpp"
#include "base/error.hpp"
#include "base/pause.hpp"
#include "base/token.hpp"
#include "mxl/records.hpp"
#include "source/audio_frame.hpp"
#include "source/flow_handles.hpp"
#include "source/rational.hpp"
#include "source/source_error.hpp"
#include "source/sync_step.hpp"
#include "source/video_source_frame.hpp"

namespace lumetta::source {

// Used by one thread at a time: the synchronized worker opens, reads and closes it.
class SyncSource {
 public:
  ~SyncSource();  // releases what Close has not
  SyncSource(const SyncSource&) = delete;
  SyncSource& operator=(const SyncSource&) = delete;

  // One synchronized step (nextSyncStep on the library): a piece of a grain's audio, with the grain's
  // picture when it is the grain's first piece. waitTimeout bounds each wait for group data.
  base::Result<std::pair<std::optional<VideoSourceFrame>, AudioFrame>> NextSync(const base::Token& token,
                                                                                base::Duration waitTimeout);
  Rational AudioRate() const { return aRate; }
  // Releases the group, the audio reader, the video reader, then destroys the instance; gives the
  // instance's status error only.
  base::Error Close();

  std::uint64_t nextIndex() const { return pos.idx; }
  // The 5 ms pause between failed passes, replaceable so tests need not wait.
  using pauseFunc = base::PauseFunc;
  void setPause(pauseFunc p) { pause = std::move(p); }

 private:
  friend base::Result<std::unique_ptr<SyncSource>> openSameDomainSync(
      std::string_view domain, std::string_view videoUUID, std::string_view audioUUID,
      const std::function<void()>& readersOpen);
  SyncSource() = default;

  flowHandles lib;  // releases the three below
  mxl::mxlFlowReader vr = nullptr;
  mxl::mxlFlowReader ar = nullptr;
  mxl::mxlFlowSynchronizationGroup group = nullptr;
  Rational rate;
  Rational aRate;
  std::uint64_t chans = 0;
  std::uint32_t audioLength = 0;  // samples per channel in the ring
  syncPosition pos;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t stride = 0;
  std::string videoLabel;
  std::string audioLabel;
  pauseFunc pause;
};

// Opens the pair; failures are SourceErrors and leave nothing open. Reading starts at the video
// grain of the present moment. A flow file shrunk while the pair opens is "flow file truncated", as
// for a single flow.
base::Result<std::unique_ptr<SyncSource>> OpenSameDomainSync(std::string_view domain,
                                                             std::string_view videoUUID,
                                                             std::string_view audioUUID);
// The same, running readersOpen once both readers are open and before their records are read (a test
// shrinks a flow's files there).
base::Result<std::unique_ptr<SyncSource>> openSameDomainSync(std::string_view domain,
                                                             std::string_view videoUUID,
                                                             std::string_view audioUUID,
                                                             const std::function<void()>& readersOpen);

}  // namespace lumetta::source
