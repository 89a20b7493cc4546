#pragma once
// How the readers (video, audio, data) ride out short gaps in the data: temporary failures are retried
// every retryDelay until they have lasted unavailableAfter within one call, then reported as the
// flow being unavailable.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/duration.hpp"
#include "base/error.hpp"
#include "base/pause.hpp"
#include "base/token.hpp"
#include "source/source_error.hpp"

namespace lumetta::adapter::mxl {

// The clock the readers measure gaps with.
using nowFunc = std::function<base::SteadyTime()>;
// The pause between two reads of a gap; the readers' real one is base::Pause.
using temporaryWaitFunc = base::PauseFunc;

// readOnce is called until it succeeds or fails for good; media ("video", "audio", "ancillary") names
// the flow in the texts.
template <class ReadOnce>
auto readRidingGaps(const base::Token& token, ReadOnce&& readOnce, const nowFunc& now,
                    const temporaryWaitFunc& wait, base::Duration unavailableAfter, base::Duration retryDelay,
                    std::string_view media) -> decltype(readOnce()) {
  std::optional<base::SteadyTime> gapStart;
  for (;;) {
    auto got = readOnce();
    if (got) return got;
    base::Error err = got.error();
    if (base::Error tokErr = token.Err()) return base::Fail(tokErr);
    if (source::KindOf(err) != source::ErrorKindTemporary) return got;
    const base::SteadyTime t = now();
    if (!gapStart) {
      gapStart = t;
    } else if (t - *gapStart >= unavailableAfter) {
      std::string text =
          fmt::format("no {} data for {}: {}", media, base::FormatDuration(unavailableAfter), err.Text());
      return base::Fail(source::NewSourceError(fmt::format("read local MXL {}", media),
                                               source::ErrorKindUnavailable,
                                               base::WrapText(err, std::move(text))));
    }
    if (base::Error werr = wait(token, retryDelay)) {
      if (base::Error tokErr = token.Err()) return base::Fail(tokErr);
      return base::Fail(werr);
    }
  }
}

}  // namespace lumetta::adapter::mxl
