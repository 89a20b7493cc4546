#pragma once
// One open audio flow of one MXL domain: its own instance, one reader on a continuous flow of
// 32-bit float samples kept per channel, and the index of the next sample. Each read takes a batch
// of consecutive samples per channel.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/duration.hpp"
#include "base/error.hpp"
#include "base/token.hpp"
#include "mxl/records.hpp"
#include "source/audio_frame.hpp"
#include "source/flow_handles.hpp"
#include "source/mxl_library.hpp"
#include "source/rational.hpp"
#include "source/source_error.hpp"

namespace lumetta::source {

// Used by one thread at a time: the worker that opened it reads and closes it.
class AudioSource {
 public:
  ~AudioSource();  // releases what Close has not
  AudioSource(const AudioSource&) = delete;
  AudioSource& operator=(const AudioSource&) = delete;

  // Reads count samples per channel at idx, waiting at most timeout (negative counts as 0). The
  // first batch is the one that follows the head at open: nothing committed before the open is
  // delivered. Consecutive successes cover adjacent ranges; a too-late read skips forward to the head.
  base::Result<AudioFrame> ReadAudioOnceCtx(const base::Token& token, std::uint64_t count,
                                            base::Duration timeout);
  std::uint64_t Channels() const { return chans; }
  Rational Rate() const { return rate; }
  // Releases the reader, then destroys the instance; gives the instance's status error only.
  base::Error Close();

  std::uint64_t nextIndex() const { return idx; }

 private:
  friend base::Result<std::unique_ptr<AudioSource>> OpenAudio(std::string_view domain,
                                                              std::string_view flowUUID);
  AudioSource() = default;

  flowHandles lib;
  mxl::mxlFlowReader r = nullptr;  // released by lib
  mxl::mxlFlowInfo info{};
  Rational rate;
  std::uint64_t chans = 0;
  std::uint64_t idx = 0;  // where the next read's window ends (the library's convention)
  bool started = false;   // a batch was asked for since the open
  std::string label;
};

// Opens an audio flow; failures are SourceErrors and leave nothing open. Reading starts at the
// head of the flow as it stands at open: the first batch is the one committed after it.
base::Result<std::unique_ptr<AudioSource>> OpenAudio(std::string_view domain, std::string_view flowUUID);

// The checks of an audio flow's info shared by the audio and the synchronized opens: a continuous
// format, at least one channel, a positive rate. A SourceError "validate audio flow" (kind 3) or none.
base::Error validateAudioFlowInfo(const mxl::mxlFlowInfo& info);

// Samples are played as 32-bit floats: a batch whose ring holds wider words (64-bit samples) is a
// SourceError "validate audio flow" (invalid) that names the width found. bufferLength is the ring's.
base::Error validateAudioSampleWidth(const mxlapi::Samples& samples, std::uint32_t bufferLength);

// The word size is not in the flow record: one sample at the head shows it through the ring's stride.
// None when nothing can be read yet (every read checks again).
base::Error probeAudioSampleWidth(mxl::mxlFlowReader reader, const mxl::mxlFlowInfo& info);

// A batch as an AudioFrame: per channel the first fragment viewed in place when the batch did not
// wrap, else both fragments copied into one buffer; a channel the library did not deliver is empty.
AudioFrame audioFrameOf(const mxlapi::Samples& samples, std::uint64_t index, std::uint64_t count,
                        std::uint64_t chans, const std::string& label);

}  // namespace lumetta::source
