/*
 * Plays prepared results to the playback workers and records what they do with them. A test lists
 * open steps, each with its read steps; a factory core takes one step per open and passes its
 * reads to a reader core, which a typed wrapper exposes through the reader interface. Factory and
 * readers share one CallLog, so the counts and events outlive the readers. A spent script blocks
 * on the token, so a test ends such a run by cancelling it. The wait and status recorders signal
 * condition variables, which lets a test thread await an event instead of sleeping.
 */
#pragma once
// Scripted stand-ins for readers, factories, sinks, waits and observers.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "base/task.hpp"
#include "base/token.hpp"
#include "playback/context_values.hpp"
#include "playback/contracts.hpp"
#include "playback/data_contracts.hpp"
#include "playback/status.hpp"

namespace lumetta::playback::testing {

using namespace std::chrono_literals;

// Blocks until the token ends. Readers and sinks told to block use it.
struct Block {};

// One scripted read: a record, an error, or block until the token ends (then return `onCancel`).
template <class Frame>
struct ReadStep {
  // The constructors are not explicit, so a script can list frames, errors and Block{} side by
  // side and each one becomes a step.
  ReadStep(Frame f) : frame(std::move(f)), hasFrame(true) {}
  ReadStep(base::Error e) : err(std::move(e)) {}
  ReadStep(Block) : block(true) {}
  Frame frame{};
  bool hasFrame = false;
  base::Error err;
  bool block = false;
};

// Shared log of what the fakes saw, for assertions across threads.
struct CallLog {
  // Guards the fields below. It is not recursive, and add and snapshot lock it themselves, so
  // neither may be called while it is held.
  std::mutex mu;
  int opens = 0;
  int closes = 0;
  int reads = 0;
  std::vector<FeedConfig> openVideoSources;  // video source on the open token
  std::vector<FeedConfig> readVideoSources;
  // Filled under the same lock as openVideoSources, one entry per open, so equal positions in both
  // belong to the same attempt.
  std::vector<std::uint64_t> openGenerations;
  std::vector<std::string> events;  // "open", "read", "close", "video:<idx>", "audio:<idx>"

  void add(std::string e) {
    std::lock_guard lk(mu);
    events.push_back(std::move(e));
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lk(mu);
    return events;
  }
};

// A reader error returned when a blocked read sees its token end: any text, the worker must replace it.
inline const base::Error& ErrReaderSawCancel() {
  static const base::Error e = base::NewError("reader noticed the end of its token");
  return e;
}

// Holds the script and logging that the typed readers share. Only the log is locked, not steps_,
// so reads on one reader must not overlap.
template <class Frame>
class ScriptedReaderCore {
 public:
  ScriptedReaderCore(std::vector<ReadStep<Frame>> steps, base::Error closeErr, std::shared_ptr<CallLog> log)
      : steps_(steps.begin(), steps.end()), closeErr_(std::move(closeErr)), log_(std::move(log)) {}

  base::Result<Frame> read(const base::Token& token) {
    {
      std::lock_guard lk(log_->mu);
      ++log_->reads;
      log_->readVideoSources.push_back(videoSourceFromContext(token));
    }
    // The added step is popped again in this same call, so every further read of a spent script
    // blocks in turn.
    if (steps_.empty()) steps_.push_back(Block{});
    // Copied before the pop, which destroys the element at the front.
    ReadStep<Frame> step = steps_.front();
    steps_.pop_front();
    if (step.hasFrame) return step.frame;
    if (!step.block) return base::Fail(step.err);
    // The log's lock is already released here, so a test can inspect the log while this read is
    // blocked.
    token.Wait();
    return base::Fail(ErrReaderSawCancel());
  }
  base::Error close() {
    {
      std::lock_guard lk(log_->mu);
      ++log_->closes;
    }
    // Logged outside the scope above because add takes the same mutex; calling it inside would
    // deadlock.
    log_->add("close");
    return closeErr_;
  }

 private:
  std::deque<ReadStep<Frame>> steps_;
  base::Error closeErr_;
  std::shared_ptr<CallLog> log_;
};

// This reader and the three after it differ only in the interface method that leads to core_.read.
// Moving the core in keeps its pointer to the factory's log.
class FakeVideoReader final : public VideoReader {
 public:
  explicit FakeVideoReader(ScriptedReaderCore<VideoFrame> core) : core_(std::move(core)) {}
  base::Result<VideoFrame> ReadVideo(const base::Token& t) override { return core_.read(t); }
  base::Error Close() override { return core_.close(); }

 private:
  ScriptedReaderCore<VideoFrame> core_;
};
class FakeAudioReader final : public AudioReader {
 public:
  explicit FakeAudioReader(ScriptedReaderCore<AudioFrame> core) : core_(std::move(core)) {}
  base::Result<AudioFrame> ReadAudio(const base::Token& t) override { return core_.read(t); }
  base::Error Close() override { return core_.close(); }

 private:
  ScriptedReaderCore<AudioFrame> core_;
};
class FakeSyncReader final : public SyncReader {
 public:
  explicit FakeSyncReader(ScriptedReaderCore<SyncFrame> core) : core_(std::move(core)) {}
  base::Result<SyncFrame> ReadSync(const base::Token& t) override { return core_.read(t); }
  base::Error Close() override { return core_.close(); }

 private:
  ScriptedReaderCore<SyncFrame> core_;
};
class FakeDataReader final : public DataReader {
 public:
  explicit FakeDataReader(ScriptedReaderCore<DataFrame> core) : core_(std::move(core)) {}
  base::Result<DataFrame> ReadData(const base::Token& t) override { return core_.read(t); }
  base::Error Close() override { return core_.close(); }

 private:
  ScriptedReaderCore<DataFrame> core_;
};

// One scripted open: an error, or a reader with its reads and its close result.
template <class Frame>
struct OpenStep {
  // When this is set the open fails and the reads and the close result are not used.
  base::Error openErr;
  std::vector<ReadStep<Frame>> reads;
  base::Error closeErr;
};

template <class Frame>
OpenStep<Frame> OpenFails(base::Error err) {
  return OpenStep<Frame>{std::move(err), {}, {}};
}
// Leaves openErr empty, which open takes as success. An empty list of reads gives a reader that
// blocks on its first read.
template <class Frame>
OpenStep<Frame> Opens(std::vector<ReadStep<Frame>> reads, base::Error closeErr = {}) {
  return OpenStep<Frame>{{}, std::move(reads), std::move(closeErr)};
}

// A factory that plays its script one open at a time; once the script is used up every open gives
// a reader that blocks until cancelled.
template <class Frame>
class ScriptedFactoryCore {
 public:
  explicit ScriptedFactoryCore(std::vector<OpenStep<Frame>> steps)
      : steps_(steps.begin(), steps.end()), log(std::make_shared<CallLog>()) {}

  // Returns the reader core rather than a finished reader, so that each factory can wrap it in the
  // reader type of its own interface.
  std::variant<base::Error, ScriptedReaderCore<Frame>> open(const base::Token& token) {
    // Stays in its default state when the script is used up: no error and no reads, hence a reader
    // that opens and then blocks.
    OpenStep<Frame> step;
    {
      std::lock_guard lk(log->mu);
      ++log->opens;
      log->openVideoSources.push_back(videoSourceFromContext(token));
      log->openGenerations.push_back(generationFromContext(token));
      if (!steps_.empty()) {
        step = std::move(steps_.front());
        steps_.pop_front();
      }
    }
    log->add("open");
    if (step.openErr) return step.openErr;
    return ScriptedReaderCore<Frame>(std::move(step.reads), step.closeErr, log);
  }

  // Changed under log->mu once the factory is in use.
  std::deque<OpenStep<Frame>> steps_;
  std::shared_ptr<CallLog> log;
};

class FakeVideoFactory final : public VideoReaderFactory {
 public:
  explicit FakeVideoFactory(std::vector<OpenStep<VideoFrame>> steps = {}) : core(std::move(steps)) {}
  base::Result<std::unique_ptr<VideoReader>> OpenVideo(const base::Token& t,
                                                       const FeedConfig& feed) override {
    {
      // Borrows the core's mutex for feeds and gives it back before core.open, which locks it
      // again.
      std::lock_guard lk(core.log->mu);
      feeds.push_back(feed);
    }
    auto r = core.open(t);
    if (auto* e = std::get_if<base::Error>(&r)) return base::Fail(*e);
    // The error case has returned above, so the variant must hold the reader core at index 1.
    return std::make_unique<FakeVideoReader>(std::move(std::get<1>(r)));
  }
  ScriptedFactoryCore<VideoFrame> core;
  std::vector<FeedConfig> feeds;
};

class FakeAudioFactory final : public AudioReaderFactory {
 public:
  explicit FakeAudioFactory(std::vector<OpenStep<AudioFrame>> steps = {}) : core(std::move(steps)) {}
  base::Result<std::unique_ptr<AudioReader>> OpenAudio(const base::Token& t,
                                                       const FeedConfig& feed) override {
    {
      std::lock_guard lk(core.log->mu);
      feeds.push_back(feed);
    }
    auto r = core.open(t);
    if (auto* e = std::get_if<base::Error>(&r)) return base::Fail(*e);
    return std::make_unique<FakeAudioReader>(std::move(std::get<1>(r)));
  }
  ScriptedFactoryCore<AudioFrame> core;
  std::vector<FeedConfig> feeds;
};

class FakeSyncFactory final : public SyncReaderFactory {
 public:
  explicit FakeSyncFactory(std::vector<OpenStep<SyncFrame>> steps = {}) : core(std::move(steps)) {}
  base::Result<std::unique_ptr<SyncReader>> OpenSync(const base::Token& t, const FeedConfig& video,
                                                     const FeedConfig& audio) override {
    {
      std::lock_guard lk(core.log->mu);
      // Both feeds go in as one entry, so a test can check which video was opened with which
      // audio.
      pairs.push_back({video, audio});
    }
    auto r = core.open(t);
    if (auto* e = std::get_if<base::Error>(&r)) return base::Fail(*e);
    return std::make_unique<FakeSyncReader>(std::move(std::get<1>(r)));
  }
  ScriptedFactoryCore<SyncFrame> core;
  std::vector<SyncPairConfig> pairs;
};

class FakeDataFactory final : public DataReaderFactory {
 public:
  explicit FakeDataFactory(std::vector<OpenStep<DataFrame>> steps = {}) : core(std::move(steps)) {}
  // The feed is not recorded here; data tests see it in the statuses instead.
  base::Result<std::unique_ptr<DataReader>> OpenData(const base::Token& t, const FeedConfig&) override {
    auto r = core.open(t);
    if (auto* e = std::get_if<base::Error>(&r)) return base::Fail(*e);
    return std::make_unique<FakeDataReader>(std::move(std::get<1>(r)));
  }
  ScriptedFactoryCore<DataFrame> core;
};

// Sinks that accept every frame except those scripted to fail (by call number, from 1).
class FakeVideoSink final : public VideoSink {
 public:
  // By default the sink gets a log of its own. Passing the factory's log puts opens, closes and
  // frames into one ordered list of events.
  explicit FakeVideoSink(std::shared_ptr<CallLog> log = std::make_shared<CallLog>()) : log(std::move(log)) {}
  base::Error ConsumeVideo(const base::Token& token, const VideoFrame& frame) override {
    std::lock_guard lk(mu);
    ++calls;
    sources.push_back(videoSourceFromContext(token));
    // The sink's mutex is held while add takes the log's, so code that holds the log's mutex must
    // not go on to lock the sink's.
    log->add("video:" + std::to_string(frame.Index));
    // The call is counted and logged before this lookup, so a refused frame still shows up in the
    // events, and key 1 means the first call.
    if (auto it = failOn.find(calls); it != failOn.end()) return it->second;
    return {};
  }
  std::mutex mu;
  int calls = 0;
  std::map<int, base::Error> failOn;
  std::vector<FeedConfig> sources;
  std::shared_ptr<CallLog> log;
};

class FakeAudioSink final : public AudioSink {
 public:
  explicit FakeAudioSink(std::shared_ptr<CallLog> log = std::make_shared<CallLog>()) : log(std::move(log)) {}
  base::Error ConsumeAudio(const base::Token& token, const AudioFrame& frame) override {
    std::lock_guard lk(mu);
    ++calls;
    // Records the video source found on the token, also for audio, which shows what video the
    // audio was delivered with.
    sources.push_back(videoSourceFromContext(token));
    log->add("audio:" + std::to_string(frame.Index));
    if (auto it = failOn.find(calls); it != failOn.end()) return it->second;
    return {};
  }
  std::mutex mu;
  int calls = 0;
  std::map<int, base::Error> failOn;
  std::vector<FeedConfig> sources;
  std::shared_ptr<CallLog> log;
};

// A decider that retries every failure.
inline retryDecider retryAll() {
  return [](const base::Error&) { return true; };
}

// A starter that cannot make the n-th thread (counting from 1), as a machine out of threads.
inline base::ThreadStarter failingAt(int n) {
  // Shared so that copies of the returned function keep a single count; atomic because starts may
  // come from several threads.
  auto calls = std::make_shared<std::atomic<int>>(0);
  return [calls, n](std::function<void()> body) -> base::Result<std::thread> {
    // With n = 2 the first start works, the second fails and the third works again. With n = 0 no
    // start fails this way.
    if (++*calls == n) return base::Fail(base::NewError("Resource temporarily unavailable"));
    return base::StartThread(std::move(body));
  };
}

// A wait that returns at once and remembers what it was asked for; optionally it blocks until the
// token ends after announcing itself on `entered`.
class FakeWait {
 public:
  std::vector<Duration> waits() {
    std::lock_guard lk(mu_);
    return waits_;
  }
  // Counts from 1: blockFrom(2) lets the first wait return at once and blocks the second and later
  // ones. The default 0 blocks none.
  void blockFrom(std::size_t call) {
    std::lock_guard lk(mu_);
    blockFrom_ = call;
  }
  // Blocks until the n-th wait has started.
  bool awaitEntered(std::size_t n, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lk(mu_);
    // Returns at once if n waits have already begun, and false if the limit passes first.
    return cv_.wait_for(lk, limit, [&] { return waits_.size() >= n; });
  }
  waitFunc func() {
    // The function refers to this object, so the FakeWait must outlive any worker that holds it.
    return [this](const base::Token& token, Duration d) -> base::Error {
      bool block;
      {
        std::lock_guard lk(mu_);
        // Recorded and announced before blocking, so awaitEntered can report a wait that is still
        // in progress.
        waits_.push_back(d);
        block = blockFrom_ != 0 && waits_.size() >= blockFrom_;
        cv_.notify_all();
      }
      if (!block) return {};
      // Waits without the lock; otherwise awaitEntered and waits would hang until the token ends.
      token.Wait();
      return token.Err();
    };
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Duration> waits_;
  std::size_t blockFrom_ = 0;
};

// Collects statuses from any thread.
class StatusRecorder {
 public:
  // The observer points back to this recorder, which must therefore outlive whatever reports to
  // it.
  StatusObserver observer() {
    return [this](const Status& s) {
      std::lock_guard lk(mu_);
      statuses_.push_back(s);
      cv_.notify_all();
    };
  }
  std::vector<Status> all() {
    std::lock_guard lk(mu_);
    return statuses_;
  }
  // Blocks until at least n statuses arrived (fails the test after a generous limit).
  std::vector<Status> awaitCount(std::size_t n, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lk(mu_);
    bool ok = cv_.wait_for(lk, limit, [&] { return statuses_.size() >= n; });
    // A timeout marks the test as failed but does not stop it, and the caller gets the shorter
    // list.
    EXPECT_TRUE(ok) << "only " << statuses_.size() << " of " << n << " statuses arrived";
    return statuses_;
  }
  // Blocks until n statuses satisfying pred arrived. pred runs under the recorder's lock.
  template <class P>
  bool awaitMatch(P pred, std::size_t n = 1, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lk(mu_);
    // Each wake-up counts the matches in the whole history again, so earlier statuses count as
    // well. As the lock is held, pred must not call the recorder.
    return cv_.wait_for(lk, limit, [&] {
      std::size_t found = 0;
      for (const Status& s : statuses_)
        if (pred(s)) ++found;
      return found >= n;
    });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Status> statuses_;
};

// The varying part of a status, for comparing whole sequences.
struct StatusRow {
  // The fields after the state have defaults, so an expected row can be as short as
  // {StateConnecting, 1}.
  State state;
  std::int64_t attempt = 0;
  std::int64_t failed = 0;
  Duration retryIn{0};
  std::string err;
  bool operator==(const StatusRow&) const = default;
};

// Leaves out the unit and the feed, which tests check separately, and turns a missing error into
// empty text.
inline std::vector<StatusRow> rows(const std::vector<Status>& statuses) {
  std::vector<StatusRow> out;
  for (const Status& s : statuses)
    out.push_back({s.State, s.Attempt, s.FailedAttempts, s.RetryIn, s.Err ? s.Err.Text() : ""});
  return out;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in StatusRow's namespace;
// without it a mismatch would print as raw bytes.
inline void PrintTo(const StatusRow& r, std::ostream* os) {
  *os << "{" << ToString(r.state) << " attempt=" << r.attempt << " failed=" << r.failed
      << " retryIn=" << r.retryIn.count() << "ns err=\"" << r.err << "\"}";
}

// Only the index is set, which is what the fake sinks write into their events.
inline VideoFrame vframe(std::uint64_t index) {
  VideoFrame f;
  f.Index = index;
  return f;
}
inline AudioFrame aframe(std::uint64_t index) {
  AudioFrame f;
  f.Index = index;
  return f;
}
// Both halves get the same index, so a pair can be recognised by one number.
inline SyncFrame sframe(std::uint64_t index) {
  return SyncFrame{vframe(index), aframe(index)};
}

}  // namespace lumetta::playback::testing
