/*
 * Creates a temporary domain, publishes flows in it through the MXL writer, alters their files
 * behind the library's back and counts what the process holds open there. A TempDomain comes
 * first, then a Publisher on its path, then the writers that writeGrain and writeSamples fill.
 * Constructors and create throw on failure, while the void helpers use ASSERT, which ends the
 * helper but not the calling test.
 */
#include "mxl_fixture.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace lumetta::source::testing {

namespace fs = std::filesystem;

TempDomain::TempDomain() {
  std::string base = fs::is_directory("/dev/shm") ? "/dev/shm" : fs::temp_directory_path().string();
  std::string tmpl = base + "/lumetta-source-test-XXXXXX";
  // mkdtemp replaces the six X characters in place, so it needs a writable, null-terminated
  // buffer.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  // Canonical, as the library resolves it, so held-file checks compare like with like.
  path_ = fs::canonical(buf.data()).string();
}

TempDomain::~TempDomain() {
  std::error_code ec;
  // The error_code overload reports a failed removal without throwing, which would end the program
  // if it happened in a destructor.
  fs::remove_all(path_, ec);
}

std::string videoDefinition(const std::string& uuid, int width, int height, std::int64_t num,
                            std::int64_t den, const std::string& label) {
  // Doubled braces give single ones in the output. The rate comes before the size in the text, so
  // the arguments below are not in parameter order.
  return fmt::format(R"({{
  "id": "{}", "label": "{}", "format": "urn:x-nmos:format:video", "media_type": "video/v210",
  "tags": {{ "urn:x-nmos:tag:grouphint/v1.0": ["Lumetta Test:Video"] }},
  "grain_rate": {{ "numerator": {}, "denominator": {} }},
  "frame_width": {}, "frame_height": {}, "interlace_mode": "progressive", "colorspace": "BT709"
}})",
                     uuid, label, num, den, width, height);
}

std::string audioDefinition(const std::string& uuid, int channels, std::int64_t num, std::int64_t den,
                            const std::string& label) {
  // Keep the spacing of the bit_depth member: the 64-bit test finds and replaces it as literal
  // text.
  return fmt::format(R"({{
  "id": "{}", "label": "{}", "format": "urn:x-nmos:format:audio", "media_type": "audio/float32",
  "tags": {{ "urn:x-nmos:tag:grouphint/v1.0": ["Lumetta Test:Audio"] }},
  "sample_rate": {{ "numerator": {}, "denominator": {} }},
  "channel_count": {}, "bit_depth": 32
}})",
                     uuid, label, num, den, channels);
}

Publisher::Publisher(const std::string& domain) {
  inst_ = mxl::mxlCreateInstance(domain.c_str(), nullptr);
  if (!inst_) throw std::runtime_error("mxlCreateInstance failed for " + domain);
}

Publisher::~Publisher() {
  if (inst_) mxl::mxlDestroyInstance(inst_);
}

mxl::mxlFlowWriter Publisher::create(const std::string& definition) {
  mxl::mxlFlowWriter w = nullptr;
  mxl::mxlFlowConfigInfo config{};
  bool created = false;
  mxl::mxlStatus s = mxl::mxlCreateFlowWriter(inst_, definition.c_str(), nullptr, &w, &config, &created);
  if (s != mxl::MXL_STATUS_OK)
    throw std::runtime_error(fmt::format("mxlCreateFlowWriter: status {}", int(s)));
  // Stored only after success, so a failed create leaves lastConfig describing the previous flow.
  config_ = config;
  return w;
}

void Publisher::release(mxl::mxlFlowWriter w) {
  mxl::mxlReleaseFlowWriter(inst_, w);
}

void writeGrain(mxl::mxlFlowWriter w, std::uint64_t index, std::uint8_t fill, bool invalid) {
  mxl::mxlGrainInfo info{};
  std::uint8_t* payload = nullptr;
  // Opening fills in info and payload. On failure the helper returns here, before the null payload
  // is touched.
  ASSERT_EQ(mxl::mxlFlowWriterOpenGrain(w, index, &info, &payload), mxl::MXL_STATUS_OK);
  std::memset(payload, fill, info.grainSize);
  info.flags = invalid ? mxl::MXL_GRAIN_FLAG_INVALID : 0;
  // Marks all slices as written, making the grain complete and not partial.
  info.validSlices = info.totalSlices;
  ASSERT_EQ(mxl::mxlFlowWriterCommitGrain(w, &info), mxl::MXL_STATUS_OK);
}

void writeSamples(mxl::mxlFlowWriter w, std::uint64_t index, std::size_t count,
                  const std::function<float(std::size_t, std::uint64_t)>& value) {
  mxl::mxlMutableWrappedMultiBufferSlice s{};
  ASSERT_EQ(mxl::mxlFlowWriterOpenSamples(w, index, count, &s), mxl::MXL_STATUS_OK);
  // The count must not exceed the index, or this unsigned subtraction wraps. Index 96000 with
  // count 480 starts at 95520.
  const std::uint64_t first = index - count;
  for (std::size_t c = 0; c < s.count; ++c) {
    std::uint64_t k = first;
    // A window that crosses the ring's end comes in two pieces, and k runs on from one to the
    // next. With 240 samples in each, the second piece starts at first + 240. An unwrapped window
    // has an empty second piece.
    for (int f = 0; f < 2; ++f) {
      // The fragments point at channel 0, and the stride in bytes leads to the same place in
      // channel c.
      auto* p = static_cast<std::uint8_t*>(s.base.fragments[f].pointer) + c * s.stride;
      const std::size_t n = s.base.fragments[f].size / sizeof(float);
      for (std::size_t i = 0; i < n; ++i, ++k) {
        float v = value(c, k);
        std::memcpy(p + i * sizeof(float), &v, sizeof v);
      }
    }
  }
  ASSERT_EQ(mxl::mxlFlowWriterCommitSamples(w), mxl::MXL_STATUS_OK);
}

void patchFlowRecord(const TempDomain& d, const std::string& uuid, std::size_t offset, const void* bytes,
                     std::size_t size) {
  const std::string path = d.flowDir(uuid) + "/data";
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  // pwrite changes just these bytes and leaves the rest of the record as it was. A short write
  // counts as a failure.
  ASSERT_EQ(pwrite(fd, bytes, size, static_cast<off_t>(offset)), static_cast<ssize_t>(size));
  close(fd);
}

void replaceDefinition(const TempDomain& d, const std::string& uuid, const std::string& text) {
  std::ofstream out(d.flowDir(uuid) + "/flow_def.json", std::ios::trunc | std::ios::binary);
  out << text;
  ASSERT_TRUE(out.good());
}

void removeDefinition(const TempDomain& d, const std::string& uuid) {
  // remove returns false when nothing was there, so a wrong uuid fails the test instead of passing
  // unnoticed.
  ASSERT_TRUE(fs::remove(d.flowDir(uuid) + "/flow_def.json"));
}

Held heldIn(const TempDomain& d) {
  Held h;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    // The slash keeps a neighbouring directory whose name merely begins with this path from being
    // counted.
    if (line.find(d.path() + "/") != std::string::npos) ++h.mappings;
  }
  // Descriptors are counted apart from mappings, because a mapping outlives the descriptor it was
  // made from.
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    fs::path target = fs::read_symlink(e.path(), ec);
    // Links that can't be read are skipped. The descriptor used for this listing points into /proc
    // and so is not counted.
    if (!ec && target.string().starts_with(d.path() + "/")) ++h.fds;
  }
  return h;
}

}  // namespace lumetta::source::testing
