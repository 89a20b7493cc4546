#pragma once
// The audio reader: one MXL audio source behind the playback AudioReader contract. It reads batches
// of a fixed sample count, rides out short gaps (see gap_riding.hpp) and adds the sample rate.
#include <cstdint>
#include <memory>

#include "adapter/mxl/gap_riding.hpp"
#include "adapter/mxl/local_sources.hpp"
#include "adapter/mxl/riding_source.hpp"
#include "base/duration.hpp"
#include "playback/contracts.hpp"

namespace lumetta::adapter::mxl {

class audioReader final : public playback::AudioReader {
 public:
  static constexpr base::Duration retryDelay = kGapRetryDelay;

  // Owned by the worker that opened it, which reads and closes it from its one thread.
  audioReader(std::unique_ptr<localAudioSource> source, base::Duration readTimeout, std::uint64_t batch,
              std::uint64_t channels, std::int64_t rateNumerator, std::int64_t rateDenominator,
              base::Duration unavailableAfter, nowFunc now, temporaryWaitFunc wait);
  ~audioReader() override;

  // The batch's buffers stay valid until the next read or Close.
  base::Result<playback::AudioFrame> ReadAudio(const base::Token& token) override;
  // Closes the source and gives its error; later calls do nothing.
  base::Error Close() override;

  base::Duration readTimeout() const { return source_.readTimeout(); }
  base::Duration unavailableAfter() const { return source_.unavailableAfter(); }
  std::uint64_t batch() const { return batch_; }
  std::uint64_t channels() const { return channels_; }

 private:
  ridingSource<localAudioSource> source_;
  std::uint64_t batch_;
  std::uint64_t channels_;
  std::int64_t rateNumerator_;
  std::int64_t rateDenominator_;
  source::AudioFrame last_;  // keeps the joined buffers of the batch handed out last
};

}  // namespace lumetta::adapter::mxl
