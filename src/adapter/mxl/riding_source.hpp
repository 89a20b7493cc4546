#pragma once
// What the single-flow readers (video, audio, data) share: the source they own, read riding out
// short gaps (gap_riding.hpp), and closed once.
#include <chrono>
#include <memory>
#include <string_view>
#include <utility>

#include "adapter/mxl/gap_riding.hpp"
#include "base/duration.hpp"
#include "base/error.hpp"
#include "base/pause.hpp"
#include "base/token.hpp"

namespace lumetta::adapter::mxl {

// The pause between two reads of a gap.
inline constexpr base::Duration kGapRetryDelay = std::chrono::milliseconds(10);

// The real clock for gap measurements.
base::SteadyTime monotonicNow();

// Owned by the reader that holds it, which reads and closes it from its one thread.
template <class Source>
class ridingSource {
 public:
  // An empty now or wait means the real one.
  ridingSource(std::unique_ptr<Source> source, base::Duration readTimeout, base::Duration unavailableAfter,
               nowFunc now, temporaryWaitFunc wait)
      : source_(std::move(source)),
        readTimeout_(readTimeout),
        unavailableAfter_(unavailableAfter),
        now_(now ? std::move(now) : nowFunc(monotonicNow)),
        wait_(wait ? std::move(wait) : temporaryWaitFunc(base::Pause)) {}

  // readOnce(source, readTimeout) until it succeeds or fails for good; media names the flow in the
  // gap's texts ("no video data for 2s"), reader the reader once closed ("video reader is closed").
  template <class ReadOnce>
  auto read(const base::Token& token, std::string_view reader, std::string_view media, ReadOnce&& readOnce)
      -> decltype(readOnce(std::declval<Source&>(), base::Duration{})) {
    if (!source_) return base::Fail(base::Errorf("{} reader is closed", reader));
    return readRidingGaps(
        token, [&] { return readOnce(*source_, readTimeout_); }, now_, wait_, unavailableAfter_,
        kGapRetryDelay, media);
  }

  // Closes the source and gives its error; later calls do nothing.
  base::Error close() {
    if (!source_) return {};
    base::Error err = source_->Close();
    source_.reset();
    return err;
  }

  base::Duration readTimeout() const { return readTimeout_; }
  base::Duration unavailableAfter() const { return unavailableAfter_; }

 private:
  std::unique_ptr<Source> source_;
  base::Duration readTimeout_;
  base::Duration unavailableAfter_;
  nowFunc now_;
  temporaryWaitFunc wait_;
};

}  // namespace lumetta::adapter::mxl
