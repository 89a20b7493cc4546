#pragma once
// The RFC 8331 payload an MXL data grain holds, from its Length field on: bytes in, packets out.
//
// Typical use:
//   anc::Payload p = anc::ParsePayload(grainBytes);      // any bytes; never reads past the span
//   if (p.Damage) log(anc::DamageText(*p.Damage));       // the grain is damaged; say why
//   for (const anc::Packet& pk : p.Packets) ...          // the packets that checked out
//
// Layout: Length (u16, bytes of packets after byte 6), ANC_Count (u8), F (2 bits) + 22 reserved bits,
// then the packets back to back, each a bit stream MSB first (C, line, horizontal offset, S,
// StreamNum, DID, SDID, DC, DC user data words, checksum), zero-padded to 4 bytes from its own start.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lumetta::anc {

// One ancillary packet. DID, SDID, DC, the user data words and the checksum are the full 10-bit
// words as carried (b8 parity and b9 = NOT b8 for DID, SDID and DC).
struct Packet {
  bool C = false;  // colour-difference channel (false: luma)
  std::uint16_t Line = 0;
  std::uint16_t HorizontalOffset = 0;
  bool StreamValid = false;
  std::uint8_t StreamNum = 0;
  std::uint16_t DID = 0;
  std::uint16_t SDID = 0;
  std::uint16_t DC = 0;
  std::vector<std::uint16_t> UDW;
  std::uint16_t Checksum = 0;

  std::uint8_t Did8() const { return static_cast<std::uint8_t>(DID & 0xFF); }
  std::uint8_t Sdid8() const { return static_cast<std::uint8_t>(SDID & 0xFF); }
};

// Why a grain's payload is damaged; the first fault found is the one given.
enum class DamageReason {
  PayloadTooShort,   // fewer than the 6 header bytes
  LengthPastGrain,   // Length runs past the bytes the grain has
  CountMismatch,     // ANC_Count differs from the packets Length holds
  DataCountPastEnd,  // a packet (its header, user data or checksum) runs past Length
  NonZeroPadding,    // the bits after a packet's checksum are not zero
  BadParity,         // DID, SDID or DC parity bits wrong
  BadChecksum,       // checksum differs from the sum of the words
};

struct PayloadDamage {
  DamageReason Reason;
  std::size_t PacketIndex = 0;  // the packet concerned (0 for the header faults)
};

// "length past the grain", "count mismatch", ... with the packet for packet faults.
std::string DamageText(const PayloadDamage& damage);
std::string_view DamageReasonName(DamageReason reason);

struct Payload {
  std::uint16_t Length = 0;
  std::uint8_t Count = 0;
  std::uint8_t Field = 0;  // F: 0 progressive or unspecified, 2 field 1, 3 field 2
  // Packets whose structure, parity and checksum are sound, in grain order. A packet with bad parity
  // or checksum is left out; parsing stops at a structural fault, keeping the packets before it.
  std::vector<Packet> Packets;
  std::optional<PayloadDamage> Damage;
};

Payload ParsePayload(std::span<const std::uint8_t> bytes);

// Bytes a packet with dataCount user data words takes, padding included.
std::size_t PacketSize(std::size_t dataCount);

// A word with its b8 even parity and b9 = NOT b8 set from the low 8 bits.
std::uint16_t WithParity(std::uint8_t value);
// Bytes as user data words, each with its parity bits (the usual 8-bit form).
std::vector<std::uint16_t> WordsWithParity(std::span<const std::uint8_t> bytes);
// The checksum word of a packet's DID, SDID, DC and user data words.
std::uint16_t ChecksumOf(const Packet& packet);

// Builds a packet with DID, SDID, DC (from the data), parity and checksum filled in; the user data
// words keep their 10 bits as given.
Packet MakePacket(std::uint8_t did, std::uint8_t sdid, std::uint16_t line, std::vector<std::uint16_t> udw);

// The payload bytes for packets (F = field), as a writer puts them in a grain: header, packets
// padded to 4 bytes, nothing after. Words are written as given (tests use it to build bad packets).
std::vector<std::uint8_t> BuildPayload(std::span<const Packet> packets, std::uint8_t field = 0);

}  // namespace lumetta::anc
