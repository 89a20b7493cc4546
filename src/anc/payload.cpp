/*
 * Converts between the bytes of an ancillary data payload and Packet structs, in both directions.
 * Parsing checks the header, then walks the packets one after another, keeps those that pass
 * parity and checksum and records the first damage met. Building runs the other way: MakePacket
 * fills in the derived words and BuildPayload writes the bits, pads each packet and puts the
 * header in front. Both directions share the parity, checksum and size helpers, so a change to one
 * of these alters what is written and what is accepted together.
 */
#include "anc/payload.hpp"

#include <bit>

#include <fmt/format.h>

#include "anc/bit_stream.hpp"

namespace lumetta::anc {
namespace {

constexpr std::size_t kHeaderBytes = 6;
// C, line, offset, S, StreamNum, DID, SDID, DC and the checksum: the bits of a packet with no data.
constexpr std::size_t kFixedBits = 1 + 11 + 12 + 1 + 7 + 10 + 10 + 10 + 10;

// Recomputes b8 from the low eight bits and requires b9 to be its opposite. 0x60 has two ones, so
// 0x260 passes and 0x160 fails.
bool ParityOk(std::uint16_t word) {
  const unsigned ones = std::popcount(static_cast<unsigned>(word & 0xFF));
  const unsigned b8 = (word >> 8) & 1u;
  const unsigned b9 = (word >> 9) & 1u;
  return b8 == (ones & 1u) && b9 != b8;
}

enum class PacketFault { None, PastEnd, Padding };

// Reads one packet at the start of `bytes` (the rest of the Length region). On success `used` is the
// packet's padded size.
PacketFault ReadPacket(std::span<const std::uint8_t> bytes, Packet& out, std::size_t& used) {
  BitReader r(bytes);
  const auto c = r.Read(1), line = r.Read(11), hoff = r.Read(12), s = r.Read(1), stream = r.Read(7);
  const auto did = r.Read(10), sdid = r.Read(10), dc = r.Read(10);
  // dc is the last of these reads, so this one test stands for the fields before it, which are
  // dereferenced below without a check of their own.
  if (!dc) return PacketFault::PastEnd;
  out.C = *c != 0;
  out.Line = static_cast<std::uint16_t>(*line);
  out.HorizontalOffset = static_cast<std::uint16_t>(*hoff);
  out.StreamValid = *s != 0;
  out.StreamNum = static_cast<std::uint8_t>(*stream);
  out.DID = static_cast<std::uint16_t>(*did);
  out.SDID = static_cast<std::uint16_t>(*sdid);
  out.DC = static_cast<std::uint16_t>(*dc);
  // The upper two bits of DC are parity, judged later by ParsePayload. The count is thus at most
  // 255, and the words with the checksum take at most 2560 bits.
  const std::size_t count = out.DC & 0xFF;
  // Checked before any allocation: the words must fit in what is left.
  if (r.BitsLeft() < (count + 1) * 10) return PacketFault::PastEnd;
  out.UDW.resize(count);
  for (auto& w : out.UDW) w = static_cast<std::uint16_t>(*r.Read(10));
  out.Checksum = static_cast<std::uint16_t>(*r.Read(10));
  used = PacketSize(count);
  // The checksum can fit while the padding does not. One data word makes 82 bits, which fit in 11
  // bytes, but the padded size is 12, so an 11-byte region fails here. Without this test the
  // padding reads and the caller's subspan would run past the region.
  if (used > bytes.size()) return PacketFault::PastEnd;
  // Padding is under 32 bits, so one turn clears it: a packet without data has 72 bits read and 24
  // left up to 96.
  while (r.Position() < used * 8) {
    const unsigned n = static_cast<unsigned>(std::min<std::size_t>(32, used * 8 - r.Position()));
    if (*r.Read(n) != 0) return PacketFault::Padding;
  }
  return PacketFault::None;
}

}  // namespace

std::size_t PacketSize(std::size_t dataCount) {
  // Rounds up to whole 32-bit units, then gives bytes: 16 data words make 72 + 160 = 232 bits,
  // which is 8 units or 32 bytes.
  return (kFixedBits + dataCount * 10 + 31) / 32 * 4;
}

std::uint16_t WithParity(std::uint8_t value) {
  const unsigned b8 = std::popcount(static_cast<unsigned>(value)) & 1u;
  return static_cast<std::uint16_t>(value | (b8 << 8) | ((b8 ^ 1u) << 9));
}

std::vector<std::uint16_t> WordsWithParity(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint16_t> words;
  words.reserve(bytes.size());
  for (std::uint8_t b : bytes) words.push_back(WithParity(b));
  return words;
}

// Sums the low nine bits of each word, b8 included, and keeps nine bits of the result. For DID
// 0x161, SDID 0x102 and DC 0x200 without data the sum is 0x263, cut to 0x063; its b8 is 0, so b9
// is set and the word is 0x263.
std::uint16_t ChecksumOf(const Packet& packet) {
  unsigned sum = (packet.DID & 0x1FF) + (packet.SDID & 0x1FF) + (packet.DC & 0x1FF);
  for (std::uint16_t w : packet.UDW) sum += w & 0x1FF;
  sum &= 0x1FF;
  const unsigned b8 = (sum >> 8) & 1u;
  return static_cast<std::uint16_t>(sum | ((b8 ^ 1u) << 9));
}

std::string_view DamageReasonName(DamageReason reason) {
  switch (reason) {
    case DamageReason::PayloadTooShort:
      return "payload too short";
    case DamageReason::LengthPastGrain:
      return "length past the grain";
    case DamageReason::CountMismatch:
      return "count mismatch";
    case DamageReason::DataCountPastEnd:
      return "data count past the end";
    case DamageReason::NonZeroPadding:
      return "non-zero padding";
    case DamageReason::BadParity:
      return "bad parity";
    case DamageReason::BadChecksum:
      return "bad checksum";
  }
  return "unknown damage";
}

std::string DamageText(const PayloadDamage& damage) {
  switch (damage.Reason) {
    case DamageReason::DataCountPastEnd:
    case DamageReason::NonZeroPadding:
    case DamageReason::BadParity:
    case DamageReason::BadChecksum:
      // PacketIndex counts from 0 and the text from 1, so index 0 reads "(packet 1)".
      return fmt::format("{} (packet {})", DamageReasonName(damage.Reason), damage.PacketIndex + 1);
    default:
      return std::string(DamageReasonName(damage.Reason));
  }
}

Payload ParsePayload(std::span<const std::uint8_t> bytes) {
  Payload p;
  // Later faults do not overwrite the first one, so the order of the checks below decides which
  // reason is reported.
  auto damage = [&p](DamageReason reason, std::size_t packet) {
    if (!p.Damage) p.Damage = PayloadDamage{reason, packet};
  };
  if (bytes.size() < kHeaderBytes) {
    damage(DamageReason::PayloadTooShort, 0);
    return p;
  }
  p.Length = static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
  p.Count = bytes[2];
  p.Field = static_cast<std::uint8_t>(bytes[3] >> 6);
  // The subtraction cannot wrap because the size was checked above. Length may be smaller than
  // what the grain has; the bytes after it are ignored.
  if (p.Length > bytes.size() - kHeaderBytes) {
    damage(DamageReason::LengthPastGrain, 0);
    return p;
  }
  auto rest = bytes.subspan(kHeaderBytes, p.Length);
  std::size_t found = 0;
  // Every packet takes at least 12 bytes, so this ends within Length / 12 turns.
  while (!rest.empty()) {
    Packet pk;
    std::size_t used = 0;
    const PacketFault fault = ReadPacket(rest, pk, used);
    // A packet that runs past the end gives no usable size, so the start of the next one is
    // unknown and the walk stops.
    if (fault == PacketFault::PastEnd) {
      damage(DamageReason::DataCountPastEnd, found);
      return p;
    }
    // ReadPacket has filled the packet and its size before it looks at the padding, so this packet
    // still goes through the parity and checksum tests and can be kept.
    if (fault == PacketFault::Padding) damage(DamageReason::NonZeroPadding, found);
    if (!ParityOk(pk.DID) || !ParityOk(pk.SDID) || !ParityOk(pk.DC)) {
      damage(DamageReason::BadParity, found);
    } else if (ChecksumOf(pk) != pk.Checksum) {
      damage(DamageReason::BadChecksum, found);
    } else {
      p.Packets.push_back(std::move(pk));
    }
    // Rejected packets count too, because ANC_Count covers what the grain carries: with a count of
    // 3 and one bad checksum, two packets are returned and there is no mismatch.
    ++found;
    rest = rest.subspan(used);
  }
  if (found != p.Count) damage(DamageReason::CountMismatch, 0);
  return p;
}

Packet MakePacket(std::uint8_t did, std::uint8_t sdid, std::uint16_t line, std::vector<std::uint16_t> udw) {
  Packet pk;
  pk.Line = line;
  pk.DID = WithParity(did);
  pk.SDID = WithParity(sdid);
  // The size has to be read before udw is moved from, and the checksum computed last, as it sums
  // the other words. DC holds eight bits of count, so udw may have at most 255 words.
  pk.DC = WithParity(static_cast<std::uint8_t>(udw.size()));
  pk.UDW = std::move(udw);
  pk.Checksum = ChecksumOf(pk);
  return pk;
}

std::vector<std::uint8_t> BuildPayload(std::span<const Packet> packets, std::uint8_t field) {
  BitWriter w;
  for (const Packet& pk : packets) {
    w.Write(pk.C, 1);
    w.Write(pk.Line, 11);
    w.Write(pk.HorizontalOffset, 12);
    w.Write(pk.StreamValid, 1);
    w.Write(pk.StreamNum, 7);
    w.Write(pk.DID, 10);
    w.Write(pk.SDID, 10);
    w.Write(pk.DC, 10);
    for (std::uint16_t u : pk.UDW) w.Write(u, 10);
    w.Write(pk.Checksum, 10);
    w.PadTo(4);
  }
  const auto& body = w.Bytes();
  std::vector<std::uint8_t> out;
  out.reserve(kHeaderBytes + body.size());
  // Length covers the packets without the six header bytes, as ParsePayload expects. One packet of
  // 16 data words gives a body of 32 bytes, Length 0x0020 and 38 bytes in all.
  out.push_back(static_cast<std::uint8_t>(body.size() >> 8));
  out.push_back(static_cast<std::uint8_t>(body.size()));
  out.push_back(static_cast<std::uint8_t>(packets.size()));
  // F sits in the top two bits: field 2 becomes 0x80, which the parser shifts back down by 6.
  out.push_back(static_cast<std::uint8_t>(field << 6));
  out.push_back(0);
  out.push_back(0);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

}  // namespace lumetta::anc
