/*
 * Classifies ancillary packets by their DID/SDID pair from one constant table, which serves both
 * the decoder's choice of kind and the descriptive names. Both lookups scan the table in order and
 * take the first match, so a pair should appear in it once. A pair that is not listed becomes
 * Other, and its name then comes from DID ranges alone.
 */
#include "anc/packet_kind.hpp"

namespace lumetta::anc {
namespace {

struct Named {
  std::uint8_t did, sdid;
  PacketKind kind;
  std::string_view name;
};

// An entry can have a name and still be Other: it is then described to the user but counted with
// the unknown pairs.
constexpr Named kNamed[] = {
    {0x41, 0x01, PacketKind::Other, "SMPTE ST 352 payload identifier (VPID)"},
    {0x41, 0x05, PacketKind::Afd, "SMPTE ST 2016 AFD and bar data"},
    {0x41, 0x06, PacketKind::Other, "SMPTE ST 2016 pan-scan"},
    {0x41, 0x07, PacketKind::Scte104, "SCTE-104 messages"},
    {0x41, 0x08, PacketKind::Other, "SMPTE ST 2031 DVB/SCTE VBI data"},
    {0x41, 0x0C, PacketKind::Other, "SMPTE ST 2108-1 HDR/WCG metadata"},
    {0x43, 0x02, PacketKind::Other, "OP-47 subtitling distribution packet"},
    {0x43, 0x03, PacketKind::Other, "OP-47 VANC multipacket"},
    {0x50, 0x01, PacketKind::Other, "RDD 8 wide screen signalling (WSS)"},
    {0x60, 0x60, PacketKind::Timecode, "SMPTE ST 12-2 ancillary time code"},
    {0x61, 0x01, PacketKind::Cdp, "SMPTE ST 334-1 CEA-708 caption distribution packet"},
    {0x61, 0x02, PacketKind::Cea608, "SMPTE ST 334-1 CEA-608 captions"},
    {0x62, 0x01, PacketKind::Other, "SMPTE RP 207 program description"},
    {0x62, 0x02, PacketKind::Other, "SMPTE ST 334-1 data broadcast (DTV)"},
    {0x64, 0x64, PacketKind::Other, "SMPTE RP 196 LTC in HANC (obsolete)"},
    {0x64, 0x7F, PacketKind::Other, "SMPTE RP 196 VITC in HANC (obsolete)"},
};

}  // namespace

PacketKind KindOf(std::uint8_t did, std::uint8_t sdid) {
  for (const Named& n : kNamed) {
    if (n.did == did && n.sdid == sdid) return n.kind;
  }
  return PacketKind::Other;
}

std::string_view KindName(PacketKind kind) {
  switch (kind) {
    case PacketKind::Timecode:
      return "timecode";
    case PacketKind::Cdp:
      return "cdp";
    case PacketKind::Cea608:
      return "608";
    case PacketKind::Afd:
      return "afd";
    case PacketKind::Scte104:
      return "scte104";
    case PacketKind::Other:
      return "other";
  }
  // The switch has no default, so a compiler can warn about an enumerator without a case; this
  // return serves a value cast from outside the enum.
  return "other";
}

std::string_view PacketName(std::uint8_t did, std::uint8_t sdid) {
  for (const Named& n : kNamed) {
    if (n.did == did && n.sdid == sdid) return n.name;
  }
  // Type-1 packets (DID ≥ 0x80) carry a data block number, not an SDID.
  if (did == 0x80) return "SMPTE ST 291 packet marked for deletion";
  // The ranges are tried after the table, so 0x50/0x01 keeps its WSS name while 0x50/0x02 ends
  // here.
  if (did >= 0x50 && did <= 0x5F) return "user-defined (SMPTE ST 291 user application)";
  if (did >= 0xC0 && did <= 0xDF) return "user-defined (SMPTE ST 291 user application)";
  return "unknown";
}

}  // namespace lumetta::anc
