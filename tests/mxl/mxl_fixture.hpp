#pragma once
// Shared helpers for the MXL suites: a throw-away domain on tmpfs, flow definitions, and a writer
// that fills grains and samples with patterns a reader can check byte for byte.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "mxl/api.hpp"

namespace lumetta::mxl::testing {

inline constexpr const char* kVideoId = "5fbec3b1-1b0f-417d-9059-8b94a47197ed";
inline constexpr const char* kAudioId = "b3bb5be7-9fe9-4324-a5bb-4c70e1084449";

// A fresh directory under /dev/shm (tmpfs, as MXL domains are), removed with everything in it.
class TempDomain {
 public:
  TempDomain() {
    char tmpl[] = "/dev/shm/lumetta-mxl-test-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    path_ = tmpl;
  }
  ~TempDomain() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDomain(const TempDomain&) = delete;
  TempDomain& operator=(const TempDomain&) = delete;

  const std::string& path() const { return path_; }
  std::string FlowDir(const std::string& id) const { return path_ + "/" + id + ".mxl-flow"; }

 private:
  std::string path_;
};

inline std::string VideoDef(const std::string& id = kVideoId, int width = 64, int height = 8,
                            std::int64_t num = 50, std::int64_t den = 1, const std::string& extra = "") {
  return fmt::format(R"({{"id":"{}","label":"Test Video","format":"urn:x-nmos:format:video",
"media_type":"video/v210","tags":{{"urn:x-nmos:tag:grouphint/v1.0":["Test:Video"]}},
"grain_rate":{{"numerator":{},"denominator":{}}},"frame_width":{},"frame_height":{}{}}})",
                     id, num, den, width, height, extra);
}

inline std::string AudioDef(const std::string& id = kAudioId, int channels = 2, std::int64_t rate = 48000,
                            int bitDepth = 32) {
  return fmt::format(R"({{"id":"{}","label":"Test Audio","format":"urn:x-nmos:format:audio",
"media_type":"audio/float32","tags":{{"urn:x-nmos:tag:grouphint/v1.0":["Test:Audio"]}},
"sample_rate":{{"numerator":{}}},"channel_count":{},"bit_depth":{}}})",
                     id, rate, channels, bitDepth);
}

// The byte at offset i of grain `index`'s payload.
inline std::uint8_t PatternByte(std::uint64_t index, std::size_t i) {
  return static_cast<std::uint8_t>((index * 131 + i * 7 + (i >> 8)) & 0xFF);
}

// Channel c, sample number k (the sample whose window ends at k + 1).
inline float PatternSample(std::size_t channel, std::uint64_t k) {
  return static_cast<float>(channel * 1'000'000 + (k % 1'000'000));
}

// Writes grain `index` complete, filled with PatternByte; the grain's status.
inline mxlStatus WritePatternGrain(mxlFlowWriter w, std::uint64_t index, std::uint32_t flags = 0) {
  mxlGrainInfo info;
  std::uint8_t* payload = nullptr;
  if (mxlStatus s = mxlFlowWriterOpenGrain(w, index, &info, &payload); s != MXL_STATUS_OK) return s;
  for (std::size_t i = 0; i < info.grainSize; ++i) payload[i] = PatternByte(index, i);
  info.flags = flags;
  info.validSlices = info.totalSlices;
  return mxlFlowWriterCommitGrain(w, &info);
}

// Writes the count samples ending at `index` (sample numbers index − count … index − 1).
inline mxlStatus WritePatternSamples(mxlFlowWriter w, std::uint64_t index, std::size_t count) {
  mxlMutableWrappedMultiBufferSlice s;
  if (mxlStatus st = mxlFlowWriterOpenSamples(w, index, count, &s); st != MXL_STATUS_OK) return st;
  for (std::size_t c = 0; c < s.count; ++c) {
    std::uint64_t k = index - count;
    for (int f = 0; f < 2; ++f) {
      auto* p =
          reinterpret_cast<float*>(static_cast<std::uint8_t*>(s.base.fragments[f].pointer) + c * s.stride);
      for (std::size_t i = 0; i < s.base.fragments[f].size / sizeof(float); ++i) p[i] = PatternSample(c, k++);
    }
  }
  return mxlFlowWriterCommitSamples(w);
}

// True when the grain payload matches PatternByte(index, …).
inline bool GrainMatches(const std::uint8_t* payload, std::size_t size, std::uint64_t index) {
  for (std::size_t i = 0; i < size; ++i) {
    if (payload[i] != PatternByte(index, i)) return false;
  }
  return true;
}

// The samples of channel c across both fragments, in order.
inline std::vector<float> ChannelSamples(const mxlWrappedMultiBufferSlice& s, std::size_t c) {
  std::vector<float> out;
  for (int f = 0; f < 2; ++f) {
    const auto* p = reinterpret_cast<const float*>(
        static_cast<const std::uint8_t*>(s.base.fragments[f].pointer) + c * s.stride);
    out.insert(out.end(), p, p + s.base.fragments[f].size / sizeof(float));
  }
  return out;
}

inline std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::string& path, const void* data, std::size_t size, std::size_t offset) {
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(pwrite(fd, data, size, static_cast<off_t>(offset)), static_cast<ssize_t>(size));
  close(fd);
}

template <class T>
void PokeFile(const std::string& path, std::size_t offset, T value) {
  WriteFileBytes(path, &value, sizeof value, offset);
}

// An instance on a domain, destroyed at scope end.
struct ScopedInstance {
  explicit ScopedInstance(const std::string& domain) : inst(mxlCreateInstance(domain.c_str(), nullptr)) {}
  ~ScopedInstance() {
    if (inst) mxlDestroyInstance(inst);
  }
  ScopedInstance(const ScopedInstance&) = delete;
  ScopedInstance& operator=(const ScopedInstance&) = delete;
  mxlInstance inst;
};

// One flow of a fresh domain: an instance, the flow's writer (made from `def`, so created anew) and
// a reader of `id`, all released by TearDown.
class OneFlowTest : public ::testing::Test {
 protected:
  OneFlowTest(std::string def, std::string id) : def_(std::move(def)), id_(std::move(id)) {}

  void SetUp() override {
    inst = mxlCreateInstance(domain.path().c_str(), nullptr);
    ASSERT_NE(inst, nullptr);
    bool created = false;
    ASSERT_EQ(mxlCreateFlowWriter(inst, def_.c_str(), nullptr, &writer, &config, &created), MXL_STATUS_OK);
    EXPECT_TRUE(created);
    ASSERT_EQ(mxlCreateFlowReader(inst, id_.c_str(), nullptr, &reader), MXL_STATUS_OK);
  }
  void TearDown() override {
    if (reader) {
      EXPECT_EQ(mxlReleaseFlowReader(inst, reader), MXL_STATUS_OK);
    }
    if (writer) {
      EXPECT_EQ(mxlReleaseFlowWriter(inst, writer), MXL_STATUS_OK);
    }
    if (inst) {
      EXPECT_EQ(mxlDestroyInstance(inst), MXL_STATUS_OK);
    }
  }

  // Grain `index` of a discrete flow, into info and payload.
  mxlStatus read(std::uint64_t index, std::uint64_t timeoutNs = 0) {
    return mxlFlowReaderGetGrain(reader, index, timeoutNs, &info, &payload);
  }

  TempDomain domain;
  mxlInstance inst = nullptr;
  mxlFlowWriter writer = nullptr;
  mxlFlowReader reader = nullptr;
  mxlFlowConfigInfo config{};
  mxlGrainInfo info{};
  const std::uint8_t* payload = nullptr;

 private:
  std::string def_;
  std::string id_;
};

}  // namespace lumetta::mxl::testing
