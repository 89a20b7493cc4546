/*
 * Checks the ancillary data payload in both directions: BuildPayload writes packets to bytes and
 * ParsePayload reads them back or names the damage. The damage cases start from sound packets and
 * spoil one thing, either in a Packet before building or in the finished bytes. Packets that were
 * read well are kept beside the damage report, so both are checked. Inputs are cut to their exact
 * size so that a memory checker can catch reads past the end.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "anc/payload.hpp"
#include "words.hpp"

namespace lumetta::anc {
namespace {

using testing::Words;

// 8 user data words make this a 20-byte packet; Atc below has 16 and takes 32. The length cases
// count on these sizes.
Packet Afd() {
  return MakePacket(0x41, 0x05, 11, Words({0x44, 0, 0, 0, 0, 0, 0, 0}));
}
Packet Atc() {
  return MakePacket(0x60, 0x60, 9, Words({0x50, 0, 0x10, 0, 0x10, 0, 0x30, 0, 0, 0, 0x20, 0, 0, 0, 0x10, 0}));
}

std::vector<std::uint8_t> Build(std::vector<Packet> packets) {
  return BuildPayload(packets);
}

// Bit position (from the start of the payload) of a packet field, for damaging one bit.
constexpr std::size_t kFirstPacketBit = 6 * 8;
// The payload header takes 48 bits and each packet opens with 32 bits of position fields, so the
// first DID starts at bit 80 with its top bit, b9.
constexpr std::size_t kDidBit = kFirstPacketBit + 32;

// Bits count from the most significant end of each byte: bit 81 is in byte 10 with mask 0x80 >> 1
// = 0x40.
void FlipBit(std::vector<std::uint8_t>& b, std::size_t bit) {
  b[bit / 8] ^= static_cast<std::uint8_t>(0x80 >> bit % 8);
}

// damagedPacket counts from zero and is compared only when damage is set; damage to the payload as
// a whole uses 0. goodPackets is how many packets must still be returned.
struct PayloadCase {
  const char* name;
  std::function<std::vector<std::uint8_t>()> bytes;
  std::optional<DamageReason> damage;
  std::size_t damagedPacket;
  std::size_t goodPackets;
};

std::vector<PayloadCase> Cases() {
  return {
      {"one packet", [] { return Build({Afd()}); }, std::nullopt, 0, 1},
      {"three packets",
       [] {
         return Build({Atc(), Afd(), Atc()});
       },
       std::nullopt, 0, 3},
      {"no packets", [] { return Build({}); }, std::nullopt, 0, 0},
      {"shorter than the header",
       [] {
         return std::vector<std::uint8_t>{0, 0, 0};
       },
       DamageReason::PayloadTooShort, 0, 0},
      {"bad DID parity",
       [] {
         auto b = Build({Afd(), Atc()});
         // b8 is also part of the checksum sum, so this breaks both; parity has to be the reason
         // reported. The packet after it is still read.
         FlipBit(b, kDidBit + 1);  // b8 of the DID
         return b;
       },
       DamageReason::BadParity, 0, 1},
      {"DID b9 equal to b8",
       [] {
         auto b = Build({Atc(), Afd()});
         // The second DID starts at bit 48 + 32 * 8 + 32 = 336. The checksum sums only the low
         // nine bits, so b9 can be caught by the parity check alone.
         FlipBit(b, kFirstPacketBit + PacketSize(16) * 8 + 32);  // b9 of the second packet's DID
         return b;
       },
       DamageReason::BadParity, 1, 1},
      {"bad checksum",
       [] {
         auto pk = Afd();
         pk.Checksum ^= 0x001;
         return Build({Atc(), pk});
       },
       DamageReason::BadChecksum, 1, 1},
      {"a user data word changed under its checksum",
       [] {
         auto pk = Afd();
         const auto sum = pk.Checksum;
         // The new word has correct parity, which leaves the checksum as the only thing that can
         // give it away.
         pk.UDW[2] = WithParity(0x07);
         pk.Checksum = sum;
         return Build({pk});
       },
       DamageReason::BadChecksum, 0, 0},
      {"length past the grain",
       [] {
         auto b = Build({Afd()});
         // The length counts the bytes after the 6-byte header. It goes from 20 to 24 while only
         // 20 follow.
         b[1] = static_cast<std::uint8_t>(b[1] + 4);
         return b;
       },
       DamageReason::LengthPastGrain, 0, 0},
      {"length 0xFFFF in a short grain",
       [] {
         auto b = Build({Afd()});
         b[0] = b[1] = 0xFF;
         return b;
       },
       DamageReason::LengthPastGrain, 0, 0},
      {"count says more than there are",
       [] {
         auto b = Build({Afd(), Atc()});
         // Byte 2 holds the packet count. Both packets are sound and are kept; only the announced
         // number is wrong.
         b[2] = 3;
         return b;
       },
       DamageReason::CountMismatch, 0, 2},
      {"count says fewer than there are",
       [] {
         auto b = Build({Afd(), Atc()});
         b[2] = 1;
         return b;
       },
       DamageReason::CountMismatch, 0, 2},
      {"DC past the end",
       [] {
         auto pk = Afd();
         pk.DC = WithParity(200);  // announces 200 words, carries 8
         // The checksum is made to fit the false DC, so the packet's reach is its only fault: 200
         // words would need 259 bytes.
         pk.Checksum = ChecksumOf(pk);
         return Build({Atc(), pk});
       },
       DamageReason::DataCountPastEnd, 1, 1},
      {"length ends inside a packet",
       [] {
         auto b = Build({Atc(), Afd()});
         b[1] = static_cast<std::uint8_t>(b[1] - 4);
         // The vector shrinks with the length, or the damage would be LengthPastGrain. Afd needs
         // 152 bits and has 128 left.
         b.resize(b.size() - 4);
         return b;
       },
       DamageReason::DataCountPastEnd, 1, 1},
      {"length ends inside a packet header",
       [] {
         auto b = Build({Atc()});
         // Leaves just the 32 bits of position fields, so not even the DID, SDID and DC can be
         // read.
         b[1] = 4;
         b.resize(6 + 4);
         return b;
       },
       DamageReason::DataCountPastEnd, 0, 0},
      {"non-zero padding",
       [] {
         auto b = Build({Afd()});  // DC 8: 152 bits, 8 pad bits
         // Padding lies outside the checksum, so the packet itself still counts as good.
         b.back() |= 0x01;
         return b;
       },
       DamageReason::NonZeroPadding, 0, 1},
  };
}

TEST(PayloadTest, TableOfPayloads) {
  for (const PayloadCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> bytes = c.bytes();
    // Exactly as long as the payload: any read past it is a read out of the vector (ASan).
    const Payload p = ParsePayload(bytes);
    // An ASSERT, because the lines below dereference p.Damage.
    ASSERT_EQ(p.Damage.has_value(), c.damage.has_value());
    if (c.damage) {
      EXPECT_EQ(p.Damage->Reason, *c.damage);
      EXPECT_EQ(p.Damage->PacketIndex, c.damagedPacket);
    }
    EXPECT_EQ(p.Packets.size(), c.goodPackets);
  }
}

TEST(PayloadTest, PacketFieldsRoundTrip) {
  Packet pk = MakePacket(0x61, 0x01, 10, Words({0x96, 0x69}));
  // These fields can be set after MakePacket because the checksum covers only DID, SDID, DC and
  // the user data words. 0xABC and 0x5A differ from their neighbours, so fields read at the wrong
  // offset would show.
  pk.C = true;
  pk.HorizontalOffset = 0xABC;
  pk.StreamValid = true;
  pk.StreamNum = 0x5A;
  const Packet packets[] = {pk};
  const auto bytes = BuildPayload(packets, 2);
  const Payload p = ParsePayload(bytes);
  ASSERT_FALSE(p.Damage);
  ASSERT_EQ(p.Packets.size(), 1u);
  const Packet& got = p.Packets[0];
  EXPECT_TRUE(got.C);
  EXPECT_EQ(got.Line, 10);
  EXPECT_EQ(got.HorizontalOffset, 0xABC);
  EXPECT_TRUE(got.StreamValid);
  EXPECT_EQ(got.StreamNum, 0x5A);
  EXPECT_EQ(got.DID, 0x161);
  EXPECT_EQ(got.SDID, 0x101);
  EXPECT_EQ(got.DC, 0x102);
  EXPECT_EQ(got.UDW, pk.UDW);
  EXPECT_EQ(p.Field, 2);
}

TEST(PayloadTest, TenBitUserDataWordsAreKeptWhole) {
  // Full 10-bit words without parity meaning (ST 291 allows them): kept as carried, summed in the
  // checksum by their low nine bits.
  const Packet pk = MakePacket(0x5F, 0xFF, 9, {0x3FF, 0x000, 0x155, 0x2AA, 0x001});
  const Packet packets[] = {pk};
  const auto bytes = BuildPayload(packets);
  const Payload p = ParsePayload(bytes);
  ASSERT_FALSE(p.Damage);
  ASSERT_EQ(p.Packets.size(), 1u);
  EXPECT_EQ(p.Packets[0].UDW, (std::vector<std::uint16_t>{0x3FF, 0x000, 0x155, 0x2AA, 0x001}));
}

TEST(PayloadTest, PacketSizesAsWritersPadThem) {
  // Sizes seen from the real library's writer: CDP DC=43, ATC DC=16, AFD DC=8.
  EXPECT_EQ(PacketSize(43), 64u);
  EXPECT_EQ(PacketSize(16), 32u);
  EXPECT_EQ(PacketSize(8), 20u);
  EXPECT_EQ(PacketSize(0), 12u);
}

TEST(PayloadTest, ParityAndChecksumWords) {
  // b8 makes the number of set bits even and b9 is its inverse: 0x61 has three bits set, so b8 is
  // added; 0x2B has four, so b9 is.
  EXPECT_EQ(WithParity(0x61), 0x161);
  EXPECT_EQ(WithParity(0x01), 0x101);
  EXPECT_EQ(WithParity(0x2B), 0x22B);
  EXPECT_EQ(WithParity(0x00), 0x200);
  Packet pk;
  pk.DID = 0x1FF;
  pk.SDID = 0x1FF;
  pk.DC = 0x002;
  pk.UDW = {0x3FF};
  // 0x1FF * 3 + 2 = 0x5FF, nine bits 0x1FF, b9 = NOT b8 = 0
  EXPECT_EQ(ChecksumOf(pk), 0x1FF);
}

TEST(PayloadTest, EveryTruncationOfAGoodPayloadIsDamagedNotRead) {
  const auto full = Build({Atc(), Afd(), Atc()});
  // Under 6 bytes the header is incomplete. From there on the length still says 84 while fewer
  // bytes follow, so each cut is damaged, even one that ends between two packets.
  for (std::size_t n = 0; n < full.size(); ++n) {
    SCOPED_TRACE(n);
    // A fresh vector of exactly n bytes so ASan sees any read past it.
    const std::vector<std::uint8_t> cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
    const Payload p = ParsePayload(cut);
    EXPECT_TRUE(p.Damage.has_value());
  }
}

TEST(PayloadTest, DamageTexts) {
  // Reasons about the whole payload leave the packet out; the others show the zero-based index
  // plus one.
  EXPECT_EQ(DamageText({DamageReason::LengthPastGrain, 0}), "length past the grain");
  EXPECT_EQ(DamageText({DamageReason::CountMismatch, 0}), "count mismatch");
  EXPECT_EQ(DamageText({DamageReason::BadChecksum, 1}), "bad checksum (packet 2)");
  EXPECT_EQ(DamageText({DamageReason::NonZeroPadding, 0}), "non-zero padding (packet 1)");
}

}  // namespace
}  // namespace lumetta::anc
