#pragma once
// The reader, factory and sink operations that connect playback control to the media input and to
// the outputs, and the callback types the workers and the session controller are given.
// Each reader, factory and sink is called from one worker thread at a time.
#include <functional>
#include <memory>

#include "base/duration.hpp"
#include "base/error.hpp"
#include "base/pause.hpp"
#include "base/token.hpp"
#include "playback/config.hpp"
#include "playback/frames.hpp"

namespace lumetta::playback {

// Readers block until the next record, and return promptly with an error once the token ends.
// Close is called exactly once after the last read of an attempt, also after a failed read.
class VideoReader {
 public:
  virtual ~VideoReader() = default;
  virtual base::Result<VideoFrame> ReadVideo(const base::Token& token) = 0;
  virtual base::Error Close() = 0;
};

class AudioReader {
 public:
  virtual ~AudioReader() = default;
  virtual base::Result<AudioFrame> ReadAudio(const base::Token& token) = 0;
  virtual base::Error Close() = 0;
};

class SyncReader {
 public:
  virtual ~SyncReader() = default;
  virtual base::Result<SyncFrame> ReadSync(const base::Token& token) = 0;
  virtual base::Error Close() = 0;
};

// A failed open ends the attempt before any read; there is nothing to close.
class VideoReaderFactory {
 public:
  virtual ~VideoReaderFactory() = default;
  virtual base::Result<std::unique_ptr<VideoReader>> OpenVideo(const base::Token& token,
                                                               const FeedConfig& feed) = 0;
};

class AudioReaderFactory {
 public:
  virtual ~AudioReaderFactory() = default;
  virtual base::Result<std::unique_ptr<AudioReader>> OpenAudio(const base::Token& token,
                                                               const FeedConfig& feed) = 0;
};

class SyncReaderFactory {
 public:
  virtual ~SyncReaderFactory() = default;
  virtual base::Result<std::unique_ptr<SyncReader>> OpenSync(const base::Token& token,
                                                             const FeedConfig& video,
                                                             const FeedConfig& audio) = 0;
};

// Called once per frame on the worker's thread, in read order. An error ends the attempt and is
// never retried. The frame's bytes are valid only during the call.
class VideoSink {
 public:
  virtual ~VideoSink() = default;
  virtual base::Error ConsumeVideo(const base::Token& token, const VideoFrame& frame) = 0;
};

class AudioSink {
 public:
  virtual ~AudioSink() = default;
  virtual base::Error ConsumeAudio(const base::Token& token, const AudioFrame& frame) = 0;
};

// Whether the desired video and audio feeds can be played as one synchronized group.
using SyncPredicate = std::function<bool(const FeedConfig& video, const FeedConfig& audio)>;
// Whether a failed attempt's error allows another attempt.
using retryDecider = std::function<bool(const base::Error& err)>;
// Waits d under the token: success when d passed, the token's error when it ended first. The
// workers' real one is base::Pause.
using waitFunc = base::PauseFunc;

}  // namespace lumetta::playback
