// Grains as the real library's tools wrote and read them: the bytes must decode to what its probe
// printed.
#include <gtest/gtest.h>

#include <vector>

#include "anc/captions.hpp"
#include "anc/grain_decode.hpp"
#include "anc/payload.hpp"
#include "words.hpp"

namespace lumetta::anc {
namespace {

// A 4096-byte grain whose payload starts with the 70 bytes dumped from one slot of the real writer's
// flow (one CDP on line 10), zeros after.
std::vector<std::uint8_t> ObservedCdpGrain() {
  std::vector<std::uint8_t> g = {0x00, 0x40, 0x01, 0x00, 0x00, 0x00, 0x00, 0xa0, 0x00, 0x00, 0x58, 0x50,
                                 0x18, 0xae, 0x96, 0x9a, 0x62, 0xb5, 0xfd, 0x43, 0x52, 0x92, 0xa9, 0xc9,
                                 0xea, 0x7f, 0x58, 0x54, 0x0a, 0xfa, 0x80, 0x20, 0x0b, 0xea, 0x00, 0x80,
                                 0x2f, 0xa8, 0x02, 0x00, 0xbe, 0xa0, 0x08, 0x02, 0xfa, 0x80, 0x20, 0x0b,
                                 0xea, 0x00, 0x80, 0x2f, 0xa8, 0x02, 0x00, 0xbe, 0xa0, 0x08, 0x02, 0xfa,
                                 0x80, 0x20, 0x09, 0xd1, 0x4a, 0x4a, 0x90, 0xea, 0x34, 0x00};
  g.resize(4096, 0);
  return g;
}

// The CDP in that dump: sequence 0x4A2A, and its field-2 CEA-608 pair carries data (0x85 0x02, an XDS
// start) where the grain the probe printed had the null pair.
std::vector<std::uint8_t> DumpedCdpBytes() {
  std::vector<std::uint8_t> b = {0x96, 0x69, 0x2B, 0x7F, 0x43, 0x4A, 0x2A, 0x72, 0xEA, 0xFD, 0x85, 0x02};
  for (int i = 0; i < 9; ++i) b.insert(b.end(), {0xFA, 0x00, 0x00});
  b.insert(b.end(), {0x74, 0x4A, 0x2A, 0x0E});
  return b;
}

// The CDP the real probe printed for another grain of the same flow.
std::vector<std::uint8_t> ObservedCdpBytes() {
  std::vector<std::uint8_t> b = {0x96, 0x69, 0x2B, 0x7F, 0x43, 0x49, 0x76, 0x72, 0xEA, 0xFD, 0x80, 0x80};
  for (int i = 0; i < 9; ++i) b.insert(b.end(), {0xFA, 0x00, 0x00});
  b.insert(b.end(), {0x74, 0x49, 0x76, 0xFF});
  return b;
}

using testing::Words;

std::vector<std::uint8_t> LowBytes(const std::vector<std::uint16_t>& words) {
  std::vector<std::uint8_t> b;
  for (auto w : words) b.push_back(static_cast<std::uint8_t>(w));
  return b;
}

TEST(ObservedGrainTest, DumpedCdpGrainDecodesToItsPacket) {
  const auto grain = ObservedCdpGrain();
  const Payload p = ParsePayload(grain);
  ASSERT_FALSE(p.Damage) << DamageText(*p.Damage);
  EXPECT_EQ(p.Length, 64);
  EXPECT_EQ(p.Count, 1);
  ASSERT_EQ(p.Packets.size(), 1u);
  const Packet& pk = p.Packets[0];
  EXPECT_EQ(pk.Line, 10);
  EXPECT_FALSE(pk.C);
  EXPECT_EQ(pk.HorizontalOffset, 0);
  EXPECT_EQ(pk.DID, 0x161);
  EXPECT_EQ(pk.SDID, 0x101);
  EXPECT_EQ(pk.DC, 0x22B);
  EXPECT_EQ(LowBytes(pk.UDW), DumpedCdpBytes());
  EXPECT_EQ(PacketName(pk.Did8(), pk.Sdid8()), "SMPTE ST 334-1 CEA-708 caption distribution packet");

  const DecodedGrain d = DecodeGrain(grain, {30000, 1001});
  EXPECT_FALSE(d.Damage);
  EXPECT_TRUE(d.ContentProblem.empty()) << d.ContentProblem;
  EXPECT_TRUE(d.CaptionsPresent);
  EXPECT_TRUE(d.CaptionServiceActive);
  EXPECT_TRUE(d.CaptionData);  // the field-2 pair
  EXPECT_EQ(d.PacketsByKind[static_cast<int>(PacketKind::Cdp)], 1u);
  EXPECT_FALSE(d.Timecode);
}

TEST(ObservedGrainTest, OurPacketOfTheObservedCdpIsByteForByteTheRealOne) {
  // Parity on every word, the checksum and the padding as the real writer made them.
  const Packet pk = MakePacket(0x61, 0x01, 10, Words(DumpedCdpBytes()));
  const Packet packets[] = {pk};
  auto built = BuildPayload(packets);
  built.resize(4096, 0);
  EXPECT_EQ(built, ObservedCdpGrain());
}

TEST(ObservedGrainTest, ThreePacketGrainDecodesToItsValues) {
  // The second run: ATC (line 9), AFD (line 11) and the CDP, Length 116.
  const std::vector<Packet> packets = {
      MakePacket(0x60, 0x60, 9, Words({0x50, 0, 0x10, 0, 0x10, 0, 0x30, 0, 0, 0, 0x20, 0, 0, 0, 0x10, 0})),
      MakePacket(0x41, 0x05, 11, Words({0x44, 0, 0, 0, 0, 0, 0, 0})),
      MakePacket(0x61, 0x01, 10, Words(ObservedCdpBytes()))};
  auto grain = BuildPayload(packets);
  EXPECT_EQ(grain[0] << 8 | grain[1], 116);
  grain.resize(4096, 0);
  const DecodedGrain d = DecodeGrain(grain, {30000, 1001});
  ASSERT_FALSE(d.Damage);
  EXPECT_EQ(d.Packets, 3u);
  ASSERT_TRUE(d.Timecode);
  EXPECT_EQ(FormatTimecode(*d.Timecode), "10:20:31:15");
  EXPECT_EQ(d.Timecode->Kind, TimecodeKind::LTC);
  ASSERT_TRUE(d.Afd);
  EXPECT_EQ(d.Afd->Code, 8);
  EXPECT_TRUE(d.Afd->Wide);
  EXPECT_TRUE(d.CaptionsPresent);
}

TEST(ObservedGrainTest, PrintedCdpCarriesNoCaptionData) {
  const Packet packets[] = {MakePacket(0x61, 0x01, 10, Words(ObservedCdpBytes()))};
  auto grain = BuildPayload(packets);
  grain.resize(4096, 0);
  const DecodedGrain d = DecodeGrain(grain, {30000, 1001});
  EXPECT_FALSE(d.Damage);
  EXPECT_TRUE(d.ContentProblem.empty()) << d.ContentProblem;
  EXPECT_TRUE(d.CaptionsPresent);
  EXPECT_TRUE(d.CaptionServiceActive);
  EXPECT_FALSE(d.CaptionData);  // a null 608 pair and invalid DTVCC entries only
}

TEST(ObservedGrainTest, EmptyMarkerGrainHasNothing) {
  std::vector<std::uint8_t> grain(4096, 0);
  const DecodedGrain d = DecodeGrain(grain, {30000, 1001});
  EXPECT_FALSE(d.Damage);
  EXPECT_EQ(d.Packets, 0u);
  EXPECT_FALSE(d.CaptionsPresent);
}

}  // namespace
}  // namespace lumetta::anc
