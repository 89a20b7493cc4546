#pragma once
// The body of one worker attempt, the same for every kind of reader: take what the factory
// opened, read and deliver until something fails, then close the reader.
#include <memory>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "base/token.hpp"
#include "playback/worker_run.hpp"

namespace lumetta::playback {

// `what` names the media in the texts: "open <what>", "read <what>", "close <what>". read(reader)
// gives the next item; deliver(item) hands it on and returns the sink's failure already typed
// (videoSinkError, audioSinkError). Once token has ended, its error replaces a read or sink
// failure. Never ends without an error; a close failure is joined to it.
template <class Reader, class Read, class Deliver>
base::Error runReaderAttempt(const base::Token& token, std::string_view what,
                             base::Result<std::unique_ptr<Reader>> opened, const base::Error& noReader,
                             Read read, Deliver deliver) {
  if (!opened) return base::Wrapf(errorOrUnknown(opened.error()), "open {}", what);
  std::unique_ptr<Reader> reader = std::move(*opened);
  if (!reader) return base::Wrapf(noReader, "open {}", what);

  base::Error result;
  for (;;) {
    auto item = read(*reader);
    if (!item) {
      base::Error ended = token.Err();
      result = ended ? ended : base::Wrapf(errorOrUnknown(item.error()), "read {}", what);
      break;
    }
    if (base::Error err = deliver(*item)) {
      base::Error ended = token.Err();
      result = ended ? ended : std::move(err);
      break;
    }
  }
  if (base::Error cerr = reader->Close()) result = base::Join(result, base::Wrapf(cerr, "close {}", what));
  return result;
}

}  // namespace lumetta::playback
