#pragma once
// The synchronized reader: one MXL synchronization group behind the playback SyncReader contract.
// It has no gap handling of its own; the source waits and re-anchors inside NextSync.
#include <cstdint>
#include <memory>

#include "adapter/mxl/local_sources.hpp"
#include "base/duration.hpp"
#include "playback/contracts.hpp"

namespace lumetta::adapter::mxl {

class syncReader final : public playback::SyncReader {
 public:
  // Owned by the worker that opened it, which reads and closes it from its one thread.
  syncReader(std::unique_ptr<localSyncSource> source, base::Duration readTimeout, std::int64_t rateNumerator,
             std::int64_t rateDenominator);
  ~syncReader() override;

  // The step's buffers stay valid until the next read or Close.
  base::Result<playback::SyncFrame> ReadSync(const base::Token& token) override;
  // Closes the source and gives its error; later calls do nothing.
  base::Error Close() override;

  base::Duration readTimeout() const { return readTimeout_; }
  std::int64_t rateNumerator() const { return rateNumerator_; }
  std::int64_t rateDenominator() const { return rateDenominator_; }

 private:
  std::unique_ptr<localSyncSource> source_;
  base::Duration readTimeout_;
  std::int64_t rateNumerator_;
  std::int64_t rateDenominator_;
  source::AudioFrame lastAudio_;  // keeps the joined buffers of the step handed out last
};

}  // namespace lumetta::adapter::mxl
