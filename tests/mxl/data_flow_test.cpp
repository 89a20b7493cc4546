// Ancillary data flows (video/smpte291) as the real library lays them out and reads them: fixed
// 4096-byte grains of 4096 one-byte slices, read only whole or flagged invalid.
#include <gtest/gtest.h>

#include <filesystem>

#include "mxl_fixture.hpp"

namespace lumetta::mxl {
namespace {

using namespace testing;

constexpr const char* kDataId = "db3bd465-2772-484f-8fac-830b0471258b";

// The shape of the real library's example data flow definition.
std::string DataDef() {
  return fmt::format(R"({{"id":"{}","label":"Test Data","description":"ancillary data",
"format":"urn:x-nmos:format:data","media_type":"video/smpte291",
"tags":{{"urn:x-nmos:tag:grouphint/v1.0":["Test:Ancillary Data"]}},
"grain_rate":{{"numerator":30000,"denominator":1001}},"parents":[],"version":"50:50"}})",
                     kDataId);
}

class DataFlowTest : public OneFlowTest {
 protected:
  DataFlowTest() : OneFlowTest(DataDef(), kDataId) {}

  // Opens grain `index`, puts bytes at the start of its zeroed payload and commits validSlices.
  mxlStatus write(std::uint64_t index, const std::vector<std::uint8_t>& bytes, std::uint16_t validSlices,
                  std::uint32_t flags = 0) {
    mxlGrainInfo g{};
    std::uint8_t* p = nullptr;
    if (mxlStatus s = mxlFlowWriterOpenGrain(writer, index, &g, &p); s != MXL_STATUS_OK) return s;
    std::memset(p, 0, g.grainSize);
    std::memcpy(p, bytes.data(), bytes.size());
    g.flags = flags;
    g.validSlices = validSlices;
    return mxlFlowWriterCommitGrain(writer, &g);
  }
};

TEST_F(DataFlowTest, LayoutIsTheRealLibrarys) {
  mxlFlowInfo fi{};
  ASSERT_EQ(mxlFlowReaderGetInfo(reader, &fi), MXL_STATUS_OK);
  EXPECT_EQ(fi.config.common.format, MXL_DATA_FORMAT_DATA);
  EXPECT_EQ(fi.config.common.grainRate.numerator, 30000);
  EXPECT_EQ(fi.config.common.grainRate.denominator, 1001);
  EXPECT_EQ(fi.config.common.maxCommitBatchSizeHint, 4096u);
  EXPECT_EQ(fi.config.common.maxSyncBatchSizeHint, 4096u);
  EXPECT_EQ(fi.config.discrete.sliceSizes[0], 1u);
  EXPECT_EQ(fi.config.discrete.sliceSizes[1], 0u);
  EXPECT_EQ(fi.config.discrete.grainCount, 5u);  // 200 ms of history at 29.97
  const std::string dir = domain.FlowDir(kDataId);
  EXPECT_EQ(std::filesystem::file_size(dir + "/data"), 2064u);
  EXPECT_FALSE(std::filesystem::exists(dir + "/channels"));
  for (int slot = 0; slot < 5; ++slot) {
    EXPECT_EQ(std::filesystem::file_size(dir + "/grains/data." + std::to_string(slot)), 8192u + 4096u);
  }
  ASSERT_EQ(write(7, {0x00, 0x00, 0x00}, 4096), MXL_STATUS_OK);
  const auto header = ReadFileBytes(dir + "/grains/data.2");
  mxlGrainInfo h{};
  std::memcpy(&h, header.data(), sizeof h);
  EXPECT_EQ(h.version, 1u);
  EXPECT_EQ(h.size, 4096u);
  EXPECT_EQ(h.index, 7u);
  EXPECT_EQ(h.grainSize, 4096u);
  EXPECT_EQ(h.totalSlices, 4096);
  EXPECT_EQ(h.validSlices, 4096);
}

TEST_F(DataFlowTest, WholeGrainsRoundTrip) {
  const std::vector<std::uint8_t> bytes = {0x00, 0x0C, 0x01, 0x00, 0x00, 0x00, 0x00, 0x24,
                                           0x00, 0x00, 0x60, 0x00, 0x80, 0x20, 0x02, 0x00};
  ASSERT_EQ(write(1000, bytes, 4096), MXL_STATUS_OK);
  ASSERT_EQ(read(1000), MXL_STATUS_OK);
  EXPECT_EQ(info.index, 1000u);
  EXPECT_EQ(info.grainSize, 4096u);
  ASSERT_NE(payload, nullptr);
  EXPECT_EQ(std::vector<std::uint8_t>(payload, payload + bytes.size()), bytes);
  EXPECT_EQ(payload[4095], 0);
}

// What a grain read gives, by how the grain was committed and which index is asked for.
TEST_F(DataFlowTest, TableOfCommittedGrains) {
  struct Case {
    const char* name;
    std::uint64_t written;
    std::uint16_t validSlices;
    std::uint32_t flags;
    std::uint64_t asked;
    mxlStatus want;
    bool invalidFlag;
  };
  const Case cases[] = {
      {"whole", 2000, 4096, 0, 2000, MXL_STATUS_OK, false},
      // The real probe fails the same way on a writer that commits only the bytes it used.
      {"only the used bytes valid", 2010, 70, 0, 2010, MXL_ERR_OUT_OF_RANGE_TOO_EARLY, false},
      {"partial but flagged invalid", 2020, 70, MXL_GRAIN_FLAG_INVALID, 2020, MXL_STATUS_OK, true},
      // 2030 is in the window but its slot still holds 2020: never handed out as 2030.
      {"a skipped index whose slot holds an older grain", 2031, 4096, 0, 2030, MXL_ERR_OUT_OF_RANGE_TOO_LATE,
       false},
      {"the ring has moved on", 2045, 4096, 0, 2040, MXL_ERR_OUT_OF_RANGE_TOO_LATE, false},
      {"not yet written", 2050, 4096, 0, 2051, MXL_ERR_OUT_OF_RANGE_TOO_EARLY, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(write(c.written, {0x00, 0x00, 0x00}, c.validSlices, c.flags), MXL_STATUS_OK);
    EXPECT_EQ(read(c.asked), c.want);
    if (c.want == MXL_STATUS_OK) {
      EXPECT_EQ(info.index, c.asked);
      EXPECT_EQ((info.flags & MXL_GRAIN_FLAG_INVALID) != 0, c.invalidFlag);
    }
  }
}

}  // namespace
}  // namespace lumetta::mxl
