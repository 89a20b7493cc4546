/*
 * Declares abstract video, audio and synchronized sources, with a template adapter for each that
 * owns a concrete source and forwards to it. The audio and sync factories wrap what they open in
 * an adapter, and their readers call it only through the abstract type. Results and errors pass
 * through the adapters unchanged.
 */
#pragma once
// The seams between the readers and the MXL sources: another source can stand in for the MXL one,
// as `now` and `wait` stand in for the clock and the waiting.
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "base/duration.hpp"
#include "base/error.hpp"
#include "base/token.hpp"
#include "source/audio_frame.hpp"
#include "source/rational.hpp"
#include "source/video_source_frame.hpp"

namespace lumetta::adapter::mxl {

class localVideoSource {
 public:
  virtual ~localVideoSource() = default;
  virtual base::Error Close() = 0;
  virtual base::Result<source::VideoSourceFrame> ReadOnceCtx(const base::Token& token,
                                                             base::Duration timeout) = 0;
};

class localAudioSource {
 public:
  // Virtual because audioReader deletes its source through this base.
  virtual ~localAudioSource() = default;
  virtual std::uint64_t Channels() const = 0;
  virtual base::Error Close() = 0;
  // Read once when the reader is opened: it sets the batch size and is stamped on each frame, so a
  // later change would go unnoticed.
  virtual source::Rational Rate() const = 0;
  // audioReader passes its batch size as count. An error of the temporary kind makes
  // readRidingGaps call again, while other kinds end the read.
  virtual base::Result<source::AudioFrame> ReadAudioOnceCtx(const base::Token& token, std::uint64_t count,
                                                            base::Duration timeout) = 0;
};

class localSyncSource {
 public:
  virtual ~localSyncSource() = default;
  virtual source::Rational AudioRate() const = 0;
  virtual base::Error Close() = 0;
  // The picture is optional but the audio is not: syncReader converts the audio even when the
  // first part is empty.
  virtual base::Result<std::pair<std::optional<source::VideoSourceFrame>, source::AudioFrame>> NextSync(
      const base::Token& token, base::Duration timeout) = 0;
};

// The MXL sources behind the seams.
template <class S>
class videoSourceOf final : public localVideoSource {
 public:
  // Takes sole ownership; s must not be null, since the methods dereference it directly.
  explicit videoSourceOf(std::unique_ptr<S> s) : s_(std::move(s)) {}
  // Closing keeps s_, so the concrete source object lives until the adapter is destroyed.
  base::Error Close() override { return s_->Close(); }
  base::Result<source::VideoSourceFrame> ReadOnceCtx(const base::Token& token,
                                                     base::Duration timeout) override {
    return s_->ReadOnceCtx(token, timeout);
  }

 private:
  std::unique_ptr<S> s_;
};

// S needs no common base class, only Channels, Close, Rate and ReadAudioOnceCtx members that
// accept these arguments and return convertible results.
template <class S>
class audioSourceOf final : public localAudioSource {
 public:
  explicit audioSourceOf(std::unique_ptr<S> s) : s_(std::move(s)) {}
  std::uint64_t Channels() const override { return s_->Channels(); }
  base::Error Close() override { return s_->Close(); }
  source::Rational Rate() const override { return s_->Rate(); }
  base::Result<source::AudioFrame> ReadAudioOnceCtx(const base::Token& token, std::uint64_t count,
                                                    base::Duration timeout) override {
    return s_->ReadAudioOnceCtx(token, count, timeout);
  }

 private:
  std::unique_ptr<S> s_;
};

template <class S>
class syncSourceOf final : public localSyncSource {
 public:
  explicit syncSourceOf(std::unique_ptr<S> s) : s_(std::move(s)) {}
  source::Rational AudioRate() const override { return s_->AudioRate(); }
  base::Error Close() override { return s_->Close(); }
  base::Result<std::pair<std::optional<source::VideoSourceFrame>, source::AudioFrame>> NextSync(
      const base::Token& token, base::Duration timeout) override {
    return s_->NextSync(token, timeout);
  }

 private:
  std::unique_ptr<S> s_;
};

}  // namespace lumetta::adapter::mxl
