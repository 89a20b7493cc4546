/*
 * Checks how caption distribution packets and CEA-608 packets are parsed, and which of them count
 * as carrying caption data. Byte lists go through Words to become the words ParseCdp and
 * ParseCea608 take; BuildCdp makes further inputs from triplets. The malformed CDPs are mostly
 * ObservedCdp with one byte changed, so each case has one cause. An empty Problem means well
 * formed, which is separate from CarriesData: a sound packet may hold nothing but nulls.
 */
#include <gtest/gtest.h>

#include <vector>

#include "anc/captions.hpp"
#include "anc/payload.hpp"
#include "words.hpp"

namespace lumetta::anc {
namespace {

using testing::Words;

// The CDP the real library's pcap carries: 60000/1001, ccdata + service active, one 608 field-2
// null pair and nine invalid DTVCC entries.
std::vector<std::uint8_t> ObservedCdp() {
  // Byte 2 is the length, 0x2B = 43: these 12 bytes, 27 for the nine entries and 4 for the footer.
  // The low five bits of 0xEA give the count of 10 triplets.
  std::vector<std::uint8_t> b = {0x96, 0x69, 0x2B, 0x7F, 0x43, 0x49, 0x76, 0x72, 0xEA, 0xFD, 0x80, 0x80};
  for (int i = 0; i < 9; ++i) b.insert(b.end(), {0xFA, 0x00, 0x00});
  // The footer repeats the sequence 0x4976 and ends with the checksum that brings the sum of all
  // 43 bytes to 0 modulo 256 (0x1100).
  b.insert(b.end(), {0x74, 0x49, 0x76, 0xFF});
  return b;
}

// Works on its own copy, so observed stays intact for the next case. The position must lie inside
// the vector; it is not checked.
std::vector<std::uint8_t> WithByte(std::vector<std::uint8_t> b, std::size_t at, std::uint8_t v) {
  b[at] = v;
  return b;
}

struct CdpCase {
  const char* name;
  std::vector<std::uint16_t> udw;
  bool wellFormed;
  bool ccdata;
  bool active;
  bool carries;
  std::size_t triplets;
};

TEST(CaptionsTest, TableOfCdps) {
  const CaptionTriplet text[] = {{true, 0, Cea608Byte('H'), Cea608Byte('i')}, {false, 2, 0, 0}};
  // The third entry has non-null bytes but is marked invalid, so it must not make the packet carry
  // data.
  const CaptionTriplet nulls[] = {{true, 0, 0x80, 0x80}, {true, 1, 0x80, 0x80}, {false, 2, 0x41, 0x42}};
  const CaptionTriplet dtvcc[] = {{true, 3, 0x02, 0x21}};
  auto observed = ObservedCdp();
  // A bad length or section keeps the flags already read from the header but yields no triplets:
  // 0x40 claims 64 of 43 bytes, 0x03 is less than the 7-byte header, and 0xFF asks for 31
  // triplets. A bad checksum is found after the triplets, so all 10 remain. A wrong identifier
  // leaves even the flags unset.
  const std::vector<CdpCase> cases = {
      {"observed from the real library", Words(observed), true, true, true, false, 10},
      {"608 text pair", BuildCdp(3, 7, text), true, true, true, true, 2},
      {"null pairs and an invalid entry with data", BuildCdp(3, 7, nulls), true, true, true, false, 3},
      {"valid DTVCC data", BuildCdp(7, 1, dtvcc), true, true, true, true, 1},
      {"no triplets", BuildCdp(3, 1, {}), true, true, true, false, 0},
      {"wrong identifier", Words(WithByte(observed, 1, 0x68)), false, false, false, false, 0},
      {"length past the packet", Words(WithByte(observed, 2, 0x40)), false, true, true, false, 0},
      {"length inside the header", Words(WithByte(observed, 2, 0x03)), false, true, true, false, 0},
      {"cc_count past the length", Words(WithByte(observed, 8, 0xFF)), false, true, true, false, 0},
      {"bad checksum", Words(WithByte(observed, 42, 0xFE)), false, true, true, false, 10},
      {"unknown section", Words(WithByte(observed, 7, 0x7E)), false, true, true, false, 0},
      {"header only", Words({0x96, 0x69, 0x07, 0x3F, 0x43, 0x00, 0x01}), true, true, true, false, 0},
      {"shorter than the header", Words({0x96, 0x69, 0x2B}), false, false, false, false, 0},
      {"empty", {}, false, false, false, false, 0},
  };
  for (const CdpCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Cdp cdp = ParseCdp(c.udw);
    EXPECT_EQ(cdp.Problem.empty(), c.wellFormed) << cdp.Problem;
    EXPECT_EQ(cdp.CcDataPresent, c.ccdata);
    EXPECT_EQ(cdp.ServiceActive, c.active);
    EXPECT_EQ(cdp.CarriesData, c.carries);
    EXPECT_EQ(cdp.Triplets.size(), c.triplets);
  }
}

TEST(CaptionsTest, ObservedCdpFields) {
  const Cdp cdp = ParseCdp(Words(ObservedCdp()));
  EXPECT_EQ(cdp.FrameRateId, 7);
  EXPECT_EQ(cdp.Length, 43);
  EXPECT_EQ(cdp.Sequence, 0x4976);
  ASSERT_EQ(cdp.Triplets.size(), 10u);
  // 0xFD has bit 2 set (valid) and type 1 in its low two bits; 0xFA has bit 2 clear and type 2.
  EXPECT_TRUE(cdp.Triplets[0].Valid);
  EXPECT_EQ(cdp.Triplets[0].Type, 1);
  EXPECT_FALSE(cdp.Triplets[1].Valid);
  EXPECT_EQ(cdp.Triplets[1].Type, 2);
}

TEST(CaptionsTest, TableOfCea608Packets) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool carries;
    bool wellFormed;
  };
  // Pairs take three bytes: one for field and line, then two caption bytes. The top bit of the
  // first tells the fields apart, so 0x89 gives Type 0 and 0x09 Type 1.
  const std::vector<Case> cases = {
      {"text on field 1", {0x89, Cea608Byte('A'), Cea608Byte('B')}, true, true},
      {"null pair", {0x89, 0x80, 0x80}, false, true},
      {"null then text on field 2", {0x89, 0x80, 0x80, 0x09, 0x14, 0x20}, true, true},
      {"a pair cut short", {0x89, 0x80}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Cea608 p = ParseCea608(Words(c.bytes));
    EXPECT_EQ(p.CarriesData, c.carries);
    EXPECT_EQ(p.Problem.empty(), c.wellFormed);
  }
  const Cea608 two = ParseCea608(Words({0x89, 0x80, 0x80, 0x09, 0x14, 0x20}));
  ASSERT_EQ(two.Pairs.size(), 2u);
  EXPECT_EQ(two.Pairs[0].Type, 0);
  EXPECT_EQ(two.Pairs[1].Type, 1);
}

TEST(CaptionsTest, FrameRateIds) {
  EXPECT_EQ(CdpFrameRateId(60000, 1001), 7);
  EXPECT_EQ(CdpFrameRateId(25, 1), 3);
  // The rate is matched as a ratio, so 50/2 counts as 25. A rate without an identifier, such as
  // 48, gives 0.
  EXPECT_EQ(CdpFrameRateId(50, 2), 3);
  EXPECT_EQ(CdpFrameRateId(48, 1), 0);
  EXPECT_EQ(Cea608Byte('A'), 0xC1);  // 0x41 has two bits set: odd parity adds b7
  EXPECT_EQ(Cea608Byte(0x00), 0x80);
}

}  // namespace
}  // namespace lumetta::anc
