#pragma once
// What a DID/SDID pair carries: the kinds a monitor counts and decodes, and a name for the others.
#include <cstdint>
#include <string_view>

namespace lumetta::anc {

enum class PacketKind { Timecode, Cdp, Cea608, Afd, Scte104, Other };
inline constexpr int kPacketKinds = 6;

PacketKind KindOf(std::uint8_t did, std::uint8_t sdid);
// "timecode", "cdp", "608", "afd", "scte104", "other": the short names the statistics use.
std::string_view KindName(PacketKind kind);
// A descriptive name ("SMPTE ST 12-2 ancillary time code", "SCTE-104", ...), or "unknown" for a pair
// no table names.
std::string_view PacketName(std::uint8_t did, std::uint8_t sdid);

}  // namespace lumetta::anc
