#pragma once
// The video reader: one MXL video source behind the playback VideoReader contract. It rides out
// short gaps (see gap_riding.hpp) and hands out the grains in place.
#include <memory>

#include "adapter/mxl/gap_riding.hpp"
#include "adapter/mxl/local_sources.hpp"
#include "adapter/mxl/riding_source.hpp"
#include "base/duration.hpp"
#include "playback/contracts.hpp"

namespace lumetta::adapter::mxl {

class videoReader final : public playback::VideoReader {
 public:
  static constexpr base::Duration retryDelay = kGapRetryDelay;

  // Owned by the worker that opened it, which reads and closes it from its one thread.
  videoReader(std::unique_ptr<localVideoSource> source, base::Duration readTimeout,
              base::Duration unavailableAfter, nowFunc now, temporaryWaitFunc wait);
  ~videoReader() override;

  base::Result<playback::VideoFrame> ReadVideo(const base::Token& token) override;
  // Closes the source and gives its error; later calls do nothing.
  base::Error Close() override;

  base::Duration readTimeout() const { return source_.readTimeout(); }
  base::Duration unavailableAfter() const { return source_.unavailableAfter(); }

 private:
  ridingSource<localVideoSource> source_;
};

}  // namespace lumetta::adapter::mxl
