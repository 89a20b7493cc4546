#pragma once
// Scripted stand-ins for the MXL sources, a clock that only the wait moves, and a wait that
// records its calls, so the readers' timing rules run without real time passing.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "adapter/mxl/gap_riding.hpp"
#include "adapter/mxl/local_sources.hpp"
#include "base/error.hpp"
#include "base/token.hpp"
#include "source/source_error.hpp"

namespace lumetta::adapter::mxl::testing {

inline base::Error temporary(const char* cause = "mxl: out of range (too early)") {
  return source::NewSourceError("read video", source::ErrorKindTemporary, base::NewError(cause));
}
inline base::Error unavailable(const char* cause = "mxl: flow invalid (replaced by writer)") {
  return source::NewSourceError("read video", source::ErrorKindUnavailable, base::NewError(cause));
}
inline base::Error invalid(const char* cause = "flow has no video dimensions") {
  return source::NewSourceError("validate video flow", source::ErrorKindInvalid, base::NewError(cause));
}

// What the fakes share with the test after the reader has taken ownership of them.
struct SourceLog {
  int reads = 0;
  int closes = 0;
  std::vector<base::Duration> timeouts;
  std::vector<std::uint64_t> counts;
  base::Error closeErr;
};

// A clock moved only by the fake wait (or the test).
struct FakeTime {
  base::SteadyTime t{};
  std::vector<base::Duration> waits;
  // Run on each wait before it returns; may cancel a token or fail the wait.
  std::function<base::Error(const base::Token&)> onWait;

  nowFunc Now() {
    return [this] { return t; };
  }
  temporaryWaitFunc Wait() {
    return [this](const base::Token& tok, base::Duration d) -> base::Error {
      waits.push_back(d);
      t += d;
      if (onWait) return onWait(tok);
      return tok.Err();
    };
  }
};

// Results are taken from the front of the script; when it runs dry, `fallback` answers.
template <class T>
struct Script {
  std::deque<base::Result<T>> results;
  std::function<base::Result<T>()> fallback;
  // Run on every read before answering, e.g. to cancel the caller's token.
  std::function<void()> onRead;

  base::Result<T> next() {
    if (onRead) onRead();
    if (!results.empty()) {
      auto r = std::move(results.front());
      results.pop_front();
      return r;
    }
    if (fallback) return fallback();
    return base::Fail(base::NewError("script ran dry"));
  }
};

class FakeVideoSource final : public localVideoSource {
 public:
  FakeVideoSource(std::shared_ptr<SourceLog> log, std::shared_ptr<Script<source::VideoSourceFrame>> script)
      : log_(std::move(log)), script_(std::move(script)) {}
  base::Error Close() override {
    ++log_->closes;
    return log_->closeErr;
  }
  base::Result<source::VideoSourceFrame> ReadOnceCtx(const base::Token&, base::Duration timeout) override {
    ++log_->reads;
    log_->timeouts.push_back(timeout);
    return script_->next();
  }

 private:
  std::shared_ptr<SourceLog> log_;
  std::shared_ptr<Script<source::VideoSourceFrame>> script_;
};

class FakeAudioSource final : public localAudioSource {
 public:
  FakeAudioSource(std::shared_ptr<SourceLog> log, std::shared_ptr<Script<source::AudioFrame>> script,
                  std::uint64_t channels, source::Rational rate)
      : log_(std::move(log)), script_(std::move(script)), channels_(channels), rate_(rate) {}
  std::uint64_t Channels() const override { return channels_; }
  base::Error Close() override {
    ++log_->closes;
    return log_->closeErr;
  }
  source::Rational Rate() const override { return rate_; }
  base::Result<source::AudioFrame> ReadAudioOnceCtx(const base::Token&, std::uint64_t count,
                                                    base::Duration timeout) override {
    ++log_->reads;
    log_->timeouts.push_back(timeout);
    log_->counts.push_back(count);
    return script_->next();
  }

 private:
  std::shared_ptr<SourceLog> log_;
  std::shared_ptr<Script<source::AudioFrame>> script_;
  std::uint64_t channels_;
  source::Rational rate_;
};

using SyncStep = std::pair<std::optional<source::VideoSourceFrame>, source::AudioFrame>;

class FakeSyncSource final : public localSyncSource {
 public:
  FakeSyncSource(std::shared_ptr<SourceLog> log, std::shared_ptr<Script<SyncStep>> script,
                 source::Rational rate)
      : log_(std::move(log)), script_(std::move(script)), rate_(rate) {}
  source::Rational AudioRate() const override { return rate_; }
  base::Error Close() override {
    ++log_->closes;
    return log_->closeErr;
  }
  base::Result<SyncStep> NextSync(const base::Token&, base::Duration timeout) override {
    ++log_->reads;
    log_->timeouts.push_back(timeout);
    return script_->next();
  }

 private:
  std::shared_ptr<SourceLog> log_;
  std::shared_ptr<Script<SyncStep>> script_;
  source::Rational rate_;
};

}  // namespace lumetta::adapter::mxl::testing
