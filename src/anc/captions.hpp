#pragma once
// Caption data carried in ancillary packets (ST 334): the CEA-708 caption distribution packet (CDP,
// 0x61/0x01) and CEA-608 byte pairs (0x61/0x02). What a monitor needs: is caption data there, is the
// service active, and does any valid pair carry something other than null/padding.
//
// Typical use:
//   auto cdp = anc::ParseCdp(packet.UDW);
//   if (cdp.Problem.empty() && cdp.CarriesData) ...   // captions on air
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace lumetta::anc {

struct CaptionTriplet {
  bool Valid = false;
  std::uint8_t Type = 0;  // 0 608 field 1, 1 608 field 2, 2 DTVCC data, 3 DTVCC start
  std::uint8_t Data1 = 0, Data2 = 0;
};

struct Cdp {
  std::uint8_t Length = 0;
  std::uint8_t FrameRateId = 0;  // 1 = 24000/1001 ... 8 = 60
  bool TimecodePresent = false;
  bool CcDataPresent = false;
  bool SvcInfoPresent = false;
  bool ServiceActive = false;
  std::uint16_t Sequence = 0;
  std::vector<CaptionTriplet> Triplets;
  bool CarriesData = false;  // a valid triplet with non-null data
  std::string Problem;       // empty when the packet is well formed
};

// Reads the low 8 bits of each word. Never reads past the words; a malformed CDP is returned with
// Problem set and what could be read before the fault.
Cdp ParseCdp(std::span<const std::uint16_t> udw);

// Whether a pair of caption bytes is something other than null or padding: for CEA-608 types the
// bytes without their parity bit are not both zero; for DTVCC types not both zero.
bool TripletCarriesData(const CaptionTriplet& t);

// CEA-608 packets (ST 334-1): groups of three words, a field/line word then two caption bytes.
struct Cea608 {
  std::vector<CaptionTriplet> Pairs;  // Type 0 for field 1, 1 for field 2; all marked valid
  bool CarriesData = false;
  std::string Problem;
};
Cea608 ParseCea608(std::span<const std::uint16_t> udw);

// A CEA-608 byte with its odd parity bit (b7) set.
std::uint8_t Cea608Byte(std::uint8_t sevenBits);

// A CDP carrying the triplets (ccdata present, service active, footer with checksum), as words with
// parity, for writers and tests.
std::vector<std::uint16_t> BuildCdp(std::uint8_t frameRateId, std::uint16_t sequence,
                                    std::span<const CaptionTriplet> triplets);
// The CDP frame-rate id for a rate (0 when none fits).
std::uint8_t CdpFrameRateId(std::int64_t numerator, std::int64_t denominator);

}  // namespace lumetta::anc
