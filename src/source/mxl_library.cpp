/*
 * Wraps the MXL library's calls so that status codes and out-parameters become errors and results.
 * Statuses go through StatusError, and StatusOf finds the code again inside a wrapped error. Names
 * arrive as string views and are copied into a std::string first, because the library takes
 * zero-terminated text. Handles come back as plain values that nothing here releases, so the
 * caller must pair each create call with its release or destroy call.
 */
#include "source/mxl_library.hpp"

#include <fmt/format.h>

#include <vector>

namespace lumetta::source::mxlapi {

namespace {

// Gives an empty view for a code it does not list, which makes Text fall back to the number. The
// OK status is not listed because StatusError makes no error of it.
std::string_view statusMeaning(std::int32_t code) {
  switch (code) {
    case mxl::MXL_ERR_UNKNOWN:
      return "unknown error";
    case mxl::MXL_ERR_FLOW_NOT_FOUND:
      return "flow not found";
    case mxl::MXL_ERR_OUT_OF_RANGE_TOO_LATE:
      return "out of range (too late)";
    case mxl::MXL_ERR_OUT_OF_RANGE_TOO_EARLY:
      return "out of range (too early)";
    case mxl::MXL_ERR_INVALID_FLOW_READER:
      return "invalid flow reader";
    case mxl::MXL_ERR_INVALID_FLOW_WRITER:
      return "invalid flow writer";
    case mxl::MXL_ERR_TIMEOUT:
      return "timeout";
    case mxl::MXL_ERR_INVALID_ARG:
      return "invalid argument";
    case mxl::MXL_ERR_CONFLICT:
      return "conflict";
    case mxl::MXL_ERR_PERMISSION_DENIED:
      return "permission denied";
    case mxl::MXL_ERR_FLOW_INVALID:
      return "flow invalid (replaced by writer)";
    case mxl::MXL_ERR_STRLEN:
      return "string buffer too small";
    case mxl::MXL_ERR_INTERRUPTED:
      return "interrupted";
    case mxl::MXL_ERR_NO_FABRIC:
      return "no fabric";
    case mxl::MXL_ERR_INVALID_STATE:
      return "invalid state";
    case mxl::MXL_ERR_INTERNAL:
      return "internal error";
    case mxl::MXL_ERR_NOT_READY:
      return "not ready";
    case mxl::MXL_ERR_NOT_FOUND:
      return "not found";
    case mxl::MXL_ERR_EXISTS:
      return "already exists";
    case mxl::MXL_ERR_UNSUPPORTED_OPERATION:
      return "unsupported operation";
    default:
      return {};
  }
}

}  // namespace

std::string MxlStatusError::Text() const {
  std::string_view m = statusMeaning(Code);
  if (m.empty()) return fmt::format("mxl: unrecognized status {}", Code);
  return fmt::format("mxl: {}", m);
}

base::Error StatusError(std::int32_t code) {
  if (code == StatusOK) return {};
  return base::MakeError(MxlStatusError{code});
}

std::optional<std::int32_t> StatusOf(const base::Error& err) {
  if (const auto* e = base::As<MxlStatusError>(err)) return e->Code;
  return std::nullopt;
}

// An error without an MXL status gives an empty optional, which equals no code, not even StatusOK.
bool IsStatus(const base::Error& err, std::int32_t code) {
  return StatusOf(err) == code;
}

// The sign is tested before the cast, since −1 would otherwise become 2^64−1, a practically
// endless wait.
std::uint64_t TimeoutNs(base::Duration timeout) {
  return timeout.count() < 0 ? 0 : static_cast<std::uint64_t>(timeout.count());
}

// The status alone says only "unknown error" for a FIFO or a symlink in the flow: the library's
// reason follows it, and the status stays the cause, so retry decisions see the same error.
base::Error withRefusal(base::Error statusErr) {
  std::string why = mxl::mxlLastRefusal();
  if (why.empty()) return statusErr;
  // The new text is built before the next line moves statusErr away. The result reads like "mxl:
  // unknown error: " followed by the reason.
  std::string text = statusErr.Text() + ": " + why;
  return base::WrapText(std::move(statusErr), std::move(text));
}

base::Result<mxl::mxlInstance> CreateInstance(std::string_view domain) {
  std::string d(domain);
  // This call reports failure by a null handle and not by a status, so the error below is a plain
  // one in which StatusOf finds no code.
  mxl::mxlInstance inst = mxl::mxlCreateInstance(d.c_str(), nullptr);
  if (inst == nullptr) return base::Fail(base::NewError("mxl: mxlCreateInstance returned NULL"));
  return inst;
}

base::Error DestroyInstance(mxl::mxlInstance instance) {
  return StatusError(mxl::mxlDestroyInstance(instance));
}

base::Result<mxl::mxlFlowReader> CreateFlowReader(mxl::mxlInstance instance, std::string_view flowUUID) {
  std::string id(flowUUID);
  mxl::mxlFlowReader reader = nullptr;
  if (auto err = StatusError(mxl::mxlCreateFlowReader(instance, id.c_str(), nullptr, &reader))) {
    return base::Fail(withRefusal(err));
  }
  return reader;
}

base::Error ReleaseFlowReader(mxl::mxlInstance instance, mxl::mxlFlowReader reader) {
  return StatusError(mxl::mxlReleaseFlowReader(instance, reader));
}

base::Result<mxl::mxlFlowInfo> FlowReaderGetInfo(mxl::mxlFlowReader reader) {
  mxl::mxlFlowInfo info{};
  if (auto err = StatusError(mxl::mxlFlowReaderGetInfo(reader, &info))) return base::Fail(err);
  return info;
}

base::Result<mxl::mxlFlowRuntimeInfo> FlowReaderGetRuntimeInfo(mxl::mxlFlowReader reader) {
  mxl::mxlFlowRuntimeInfo info{};
  if (auto err = StatusError(mxl::mxlFlowReaderGetRuntimeInfo(reader, &info))) return base::Fail(err);
  return info;
}

// Works in two steps: a call with a null buffer asks for the size, then a second call copies the
// text. An invalid-argument status is accepted from the sizing call, as the size is what counts
// there.
base::Result<std::string> GetFlowDef(mxl::mxlInstance instance, std::string_view flowUUID,
                                     const FlowDefCall& call) {
  std::string id(flowUUID);
  std::size_t size = 0;
  mxl::mxlStatus s = call(instance, id.c_str(), nullptr, &size);
  if (s != mxl::MXL_STATUS_OK && s != mxl::MXL_ERR_INVALID_ARG)
    return base::Fail(withRefusal(StatusError(s)));
  // A definition rewritten between the two calls can need more room; ask again a few times.
  for (int attempt = 0;; ++attempt) {
    if (size == 0) return std::string();
    std::vector<char> buf(size);
    // Passed in as the room in buf and read back as the size the library reports.
    std::size_t got = size;
    s = call(instance, id.c_str(), buf.data(), &got);
    // If the sizing call said 100 and the definition has since grown to 140, got comes back as 140
    // and the loop retries with that room. A retry needs a larger size, as the same room would
    // bring the same answer. At most four copying calls are made; after that the status is
    // returned as an error.
    if (s == mxl::MXL_ERR_INVALID_ARG && got > size && attempt < 3) {
      size = got;
      continue;
    }
    if (auto err = StatusError(s)) return base::Fail(withRefusal(err));
    // Keeps the string within buf even if the reported size is larger than the room given.
    got = std::min(got, buf.size());
    if (got > 0 && buf[got - 1] == '\0') --got;
    return std::string(buf.data(), got);
  }
}

base::Result<Grain> FlowReaderGetGrain(mxl::mxlFlowReader reader, std::uint64_t index,
                                       base::Duration timeout) {
  Grain g{};
  const std::uint8_t* payload = nullptr;
  if (auto err =
          StatusError(mxl::mxlFlowReaderGetGrain(reader, index, TimeoutNs(timeout), &g.Info, &payload))) {
    return base::Fail(err);
  }
  // Both a pointer and a size are needed to form the view. Without them the call still succeeds
  // and returns Info with an empty Payload, so callers must check for that. The bytes are not
  // copied here.
  if (payload != nullptr && g.Info.grainSize > 0) g.Payload = {payload, g.Info.grainSize};
  return g;
}

// Both fragments use the same stride, and a fragment's size counts the bytes of one channel. With
// a stride of 4096, channel 2 starts 8192 bytes after the fragment's pointer.
std::span<const std::uint8_t> Samples::Channel(std::size_t fragment, std::size_t channel) const {
  // A batch has at most two fragments, the second being used when it wraps around the ring. The
  // bounds are tested before the array is indexed.
  if (fragment > 1 || channel >= Slices.count) return {};
  const mxl::mxlBufferSlice& f = Slices.base.fragments[fragment];
  if (f.pointer == nullptr || f.size == 0) return {};
  return {static_cast<const std::uint8_t*>(f.pointer) + channel * Slices.stride, f.size};
}

base::Result<Samples> FlowReaderGetSamples(mxl::mxlFlowReader reader, std::uint64_t index, std::int64_t count,
                                           base::Duration timeout) {
  // Tested while count is still signed: the cast below would turn −1 into a huge number of
  // samples.
  if (count < 1) return base::Fail(StatusError(InvalidArg));
  Samples out{};
  if (auto err = StatusError(mxl::mxlFlowReaderGetSamples(reader, index, static_cast<std::size_t>(count),
                                                          TimeoutNs(timeout), &out.Slices))) {
    return base::Fail(err);
  }
  // Only the slice description is returned; the samples stay in the flow's ring and are reached
  // through Channel.
  return out;
}

// This call and the two conversions below have no status to turn into an error. The library's
// number is passed on as it is, so callers must test it themselves for an unusable rate.
std::uint64_t GetCurrentIndex(const mxl::mxlRational& rate) {
  return mxl::mxlGetCurrentIndex(&rate);
}

std::uint64_t IndexToTimestamp(const mxl::mxlRational& rate, std::uint64_t index) {
  return mxl::mxlIndexToTimestamp(&rate, index);
}

std::uint64_t TimestampToIndex(const mxl::mxlRational& rate, std::uint64_t timestamp) {
  return mxl::mxlTimestampToIndex(&rate, timestamp);
}

// The group starts without readers; they are added one at a time before waiting on it.
base::Result<mxl::mxlFlowSynchronizationGroup> CreateFlowSynchronizationGroup(mxl::mxlInstance instance) {
  mxl::mxlFlowSynchronizationGroup group = nullptr;
  if (auto err = StatusError(mxl::mxlCreateFlowSynchronizationGroup(instance, &group)))
    return base::Fail(err);
  return group;
}

base::Error FlowSynchronizationGroupAddReader(mxl::mxlFlowSynchronizationGroup group,
                                              mxl::mxlFlowReader reader) {
  return StatusError(mxl::mxlFlowSynchronizationGroupAddReader(group, reader));
}

// Takes one timestamp for the whole group, whereas grain and sample reads take an index.
// TimestampToIndex converts it for a flow's own rate.
base::Error FlowSynchronizationGroupWaitForDataAt(mxl::mxlFlowSynchronizationGroup group,
                                                  std::uint64_t timestamp, base::Duration timeout) {
  return StatusError(mxl::mxlFlowSynchronizationGroupWaitForDataAt(group, timestamp, TimeoutNs(timeout)));
}

// Needs the instance as well as the group, so it must be called before DestroyInstance.
base::Error ReleaseFlowSynchronizationGroup(mxl::mxlInstance instance,
                                            mxl::mxlFlowSynchronizationGroup group) {
  return StatusError(mxl::mxlReleaseFlowSynchronizationGroup(instance, group));
}

}  // namespace lumetta::source::mxlapi
