// What a writer leaves on disk, checked byte by byte against the domain format, so that other MXL
// processes read our flows.
#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "mxl_fixture.hpp"

namespace lumetta::mxl {
namespace {

using namespace testing;

// Creates a video flow and an audio flow through the writer calls, then reads the files raw and
// compares fields at fixed offsets. at() decodes one value from a byte snapshot, and entries()
// lists a directory in sorted order, so the expected lists must be sorted as well. Both tests
// check the data file after creation, commit one patterned write and load the file again, because
// a snapshot does not follow later commits. The writer stays open during these checks, since
// releasing the last one removes the flow.
template <class T>
T at(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  T v{};
  EXPECT_LE(offset + sizeof v, bytes.size());
  // A file that is too short has already recorded a failure, and v stays zero instead of being
  // read past the buffer. Copying with memcpy also means the offset need not suit T's alignment.
  if (offset + sizeof v <= bytes.size()) std::memcpy(&v, bytes.data() + offset, sizeof v);
  return v;
}

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> out;
  // A directory that cannot be opened gives an empty list, the same as an empty directory.
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") out.push_back(n);
    }
    closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(LayoutTest, VideoFlowFilesMatchTheFormat) {
  TempDomain domain;
  ScopedInstance s(domain.path());
  const std::string def = VideoDef(kVideoId, 100, 6, 30000, 1001);
  mxlFlowWriter w = nullptr;
  ASSERT_EQ(mxlCreateFlowWriter(s.inst, def.c_str(), nullptr, &w, nullptr, nullptr), MXL_STATUS_OK);
  const std::string dir = domain.FlowDir(kVideoId);

  EXPECT_EQ(entries(domain.path()), std::vector<std::string>{std::string(kVideoId) + ".mxl-flow"});
  struct stat st {};
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(entries(dir), (std::vector<std::string>{"access", "data", "flow_def.json", "grains"}));
  auto text = ReadFileBytes(dir + "/flow_def.json");
  EXPECT_EQ(std::string(text.begin(), text.end()), def);

  auto data = ReadFileBytes(dir + "/data");
  ASSERT_EQ(data.size(), 2064u);
  EXPECT_EQ(at<std::uint32_t>(data, 0), 1u);
  EXPECT_EQ(at<std::uint32_t>(data, 4), 2048u);
  // The first and last of the 16 id bytes at offsets 8 to 23, stored in the order of the text
  // form.
  EXPECT_EQ(data[8], 0x5f);
  EXPECT_EQ(data[23], 0xed);
  EXPECT_EQ(at<std::uint32_t>(data, 24), 1u);  // video
  EXPECT_EQ(at<std::int64_t>(data, 32), 30000);
  EXPECT_EQ(at<std::int64_t>(data, 40), 1001);
  EXPECT_EQ(at<std::uint32_t>(data, 48), 6u);  // batch hints: a whole grain
  EXPECT_EQ(at<std::uint32_t>(data, 52), 6u);
  EXPECT_EQ(at<std::uint32_t>(data, 56), 0u);  // host memory
  EXPECT_EQ(at<std::int32_t>(data, 60), -1);
  EXPECT_EQ(at<std::uint32_t>(data, 136), 384u);  // ceil(100 / 48) × 128
  EXPECT_EQ(at<std::uint32_t>(data, 140), 0u);
  EXPECT_EQ(at<std::uint32_t>(data, 152), 5u);
  EXPECT_EQ(at<std::uint64_t>(data, 200), 0u);
  EXPECT_GT(at<std::uint64_t>(data, 208), 0u);
  EXPECT_EQ(at<std::uint64_t>(data, 216), at<std::uint64_t>(data, 208));
  ASSERT_EQ(stat((dir + "/data").c_str(), &st), 0);
  // The file holds its own inode number, so st is refilled from data just above; the earlier stat
  // was of the flow directory.
  EXPECT_EQ(at<std::uint64_t>(data, 2048), static_cast<std::uint64_t>(st.st_ino));
  EXPECT_EQ(at<std::uint32_t>(data, 2056), 0u);

  EXPECT_EQ(entries(dir + "/grains"),
            (std::vector<std::string>{"data.0", "data.1", "data.2", "data.3", "data.4"}));
  for (int n = 0; n < 5; ++n) {
    auto g = ReadFileBytes(dir + "/grains/data." + std::to_string(n));
    // 8192 bytes ahead of the payload plus six slices of 384 make 10496.
    ASSERT_EQ(g.size(), 8192u + 384 * 6);
    EXPECT_EQ(at<std::uint32_t>(g, 0), 1u);
    EXPECT_EQ(at<std::uint32_t>(g, 4), 4096u);
    EXPECT_EQ(at<std::uint64_t>(g, 8), 0u);
    EXPECT_EQ(at<std::uint32_t>(g, 20), 384u * 6);
    EXPECT_EQ(at<std::uint16_t>(g, 24), 6);
    EXPECT_EQ(at<std::uint16_t>(g, 26), 0);
  }

  // A commit: payload at 8192 of slot i mod G, header index and slices, head, counter.
  ASSERT_EQ(WritePatternGrain(w, 1'000'003), MXL_STATUS_OK);
  data = ReadFileBytes(dir + "/data");
  EXPECT_EQ(at<std::uint64_t>(data, 200), 1'000'003u);
  EXPECT_EQ(at<std::uint32_t>(data, 2056), 1u);
  // 1'000'003 mod 5 is 3, which selects this slot.
  auto g = ReadFileBytes(dir + "/grains/data.3");
  EXPECT_EQ(at<std::uint64_t>(g, 8), 1'000'003u);
  EXPECT_EQ(at<std::uint32_t>(g, 16), 0u);
  EXPECT_EQ(at<std::uint16_t>(g, 26), 6);
  EXPECT_TRUE(GrainMatches(g.data() + 8192, 384 * 6, 1'000'003));

  EXPECT_EQ(mxlReleaseFlowWriter(s.inst, w), MXL_STATUS_OK);
  EXPECT_TRUE(entries(domain.path()).empty());  // the last writer removes the flow, temporaries too
}

TEST(LayoutTest, AudioFlowFilesMatchTheFormat) {
  TempDomain domain;
  ScopedInstance s(domain.path());
  mxlFlowWriter w = nullptr;
  ASSERT_EQ(mxlCreateFlowWriter(s.inst, AudioDef().c_str(), nullptr, &w, nullptr, nullptr), MXL_STATUS_OK);
  const std::string dir = domain.FlowDir(kAudioId);
  EXPECT_EQ(entries(dir), (std::vector<std::string>{"access", "channels", "data", "flow_def.json"}));
  auto data = ReadFileBytes(dir + "/data");
  ASSERT_EQ(data.size(), 2064u);
  EXPECT_EQ(at<std::uint32_t>(data, 24), 2u);  // audio
  EXPECT_EQ(at<std::int64_t>(data, 32), 48000);
  EXPECT_EQ(at<std::int64_t>(data, 40), 1);
  EXPECT_EQ(at<std::uint32_t>(data, 48), 480u);
  EXPECT_EQ(at<std::uint32_t>(data, 136), 2u);
  EXPECT_EQ(at<std::uint32_t>(data, 140), 19456u);

  const std::uint64_t L = 19456;
  const std::uint64_t end = 5 * L + 100;  // the window wraps round the end of the ring
  // end is 97380, so the window covers samples 96900 to 97379: the first 380 fill slots 19076 to
  // 19455 and the last 100 fill slots 0 to 99.
  ASSERT_EQ(WritePatternSamples(w, end, 480), MXL_STATUS_OK);
  data = ReadFileBytes(dir + "/data");
  // For samples the head is one past the last sample written, while a video flow stores the index
  // of the grain itself.
  EXPECT_EQ(at<std::uint64_t>(data, 200), end);
  auto ch = ReadFileBytes(dir + "/channels");
  ASSERT_EQ(ch.size(), 155'648u);
  for (std::size_t c = 0; c < 2; ++c) {
    for (std::uint64_t k = end - 480; k < end; ++k) {
      // Channels lie one after the other, so channel 1 starts at byte 77824. Exact comparison
      // works because the pattern stays below 2'000'000, where a float holds every whole number.
      ASSERT_EQ(at<float>(ch, c * L * 4 + (k % L) * 4), PatternSample(c, k))
          << "channel " << c << " sample " << k;
    }
  }
  EXPECT_EQ(mxlReleaseFlowWriter(s.inst, w), MXL_STATUS_OK);
}

}  // namespace
}  // namespace lumetta::mxl
