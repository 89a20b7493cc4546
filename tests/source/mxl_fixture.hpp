#pragma once
// Real MXL flows for the source tests: a temporary domain, flows published through our MXL writer,
// and the means of a lying writer (a replaced definition, a patched flow record). Also counts what
// this process holds open in the domain, so tests can show that a failed open leaves nothing behind.
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "mxl/api.hpp"

namespace lumetta::source::testing {

inline constexpr const char* kVideoUUID = "5fbec3b1-1b0c-417d-9059-8b94a47197ed";
inline constexpr const char* kAudioUUID = "b3bb5be7-9fe9-4324-a5bb-4c70e1084449";
inline constexpr const char* kOtherUUID = "0a5bd1d4-69a4-4f0f-b4a5-44e6d1b43a11";

// A fresh domain directory (on /dev/shm when it exists), removed with everything in it.
class TempDomain {
 public:
  TempDomain();
  ~TempDomain();
  TempDomain(const TempDomain&) = delete;
  TempDomain& operator=(const TempDomain&) = delete;
  const std::string& path() const { return path_; }
  std::string flowDir(const std::string& uuid) const { return path_ + "/" + uuid + ".mxl-flow"; }

 private:
  std::string path_;
};

std::string videoDefinition(const std::string& uuid, int width, int height, std::int64_t num,
                            std::int64_t den, const std::string& label = "Test Video");
std::string audioDefinition(const std::string& uuid, int channels, std::int64_t num, std::int64_t den,
                            const std::string& label = "Test Tone");

// One writer instance on the domain; its flows disappear with it.
class Publisher {
 public:
  explicit Publisher(const std::string& domain);
  ~Publisher();
  Publisher(const Publisher&) = delete;
  Publisher& operator=(const Publisher&) = delete;

  mxl::mxlFlowWriter create(const std::string& definition);
  void release(mxl::mxlFlowWriter w);
  // The configuration of the flow created last.
  const mxl::mxlFlowConfigInfo& lastConfig() const { return config_; }

 private:
  mxl::mxlFlowConfigInfo config_{};
  mxl::mxlInstance inst_ = nullptr;
};

// Commits the complete grain `index`, every payload byte set to `fill`.
void writeGrain(mxl::mxlFlowWriter w, std::uint64_t index, std::uint8_t fill, bool invalid = false);
// Sample k of channel c in the audio the suites publish: distinct per channel and exact as a float.
inline float sampleValue(std::size_t c, std::uint64_t k) {
  return float(c * 1000000 + k % 1000000);
}
// Commits the window of `count` samples ending at `index` (the library's convention), sample k of
// channel c given by value(c, k) where k counts from index − count.
void writeSamples(mxl::mxlFlowWriter w, std::uint64_t index, std::size_t count,
                  const std::function<float(std::size_t, std::uint64_t)>& value);

// A lying writer: overwrite part of the flow record, replace or remove the definition.
void patchFlowRecord(const TempDomain& d, const std::string& uuid, std::size_t offset, const void* bytes,
                     std::size_t size);
template <class T>
void patchFlowField(const TempDomain& d, const std::string& uuid, std::size_t offset, T value) {
  patchFlowRecord(d, uuid, offset, &value, sizeof value);
}
void replaceDefinition(const TempDomain& d, const std::string& uuid, const std::string& text);
void removeDefinition(const TempDomain& d, const std::string& uuid);

// Offsets in the flow record (the `data` file).
inline constexpr std::size_t kFormatOffset = 24;
inline constexpr std::size_t kRateNumeratorOffset = 32;
inline constexpr std::size_t kRateDenominatorOffset = 40;
inline constexpr std::size_t kSliceSize0Offset = 136;
inline constexpr std::size_t kChannelCountOffset = 136;
inline constexpr std::size_t kHeadIndexOffset = 200;

// Mappings and file descriptors of this process that lie inside the domain.
struct Held {
  int mappings = 0;
  int fds = 0;
  bool operator==(const Held&) const = default;
};
Held heldIn(const TempDomain& d);

}  // namespace lumetta::source::testing
