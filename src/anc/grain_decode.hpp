#pragma once
// One data grain decoded into what a monitor shows: the payload parsed, then each packet by its kind.
//
// Typical use:
//   anc::DecodedGrain g = anc::DecodeGrain(payloadBytes, {25, 1});
//   tracker.Add(g, grainIndex, now);     // see data_tracker.hpp
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "anc/afd.hpp"
#include "anc/packet_kind.hpp"
#include "anc/payload.hpp"
#include "anc/timecode.hpp"

namespace lumetta::anc {

struct DecodedGrain {
  std::optional<PayloadDamage> Damage;  // of the payload (the packets that checked out are still decoded)
  std::array<std::uint32_t, kPacketKinds> PacketsByKind{};  // indexed by PacketKind
  std::uint32_t Packets = 0;
  // The grain's time code: its LTC when it has one, else its first other ATC.
  std::optional<anc::Timecode> Timecode;
  bool CaptionsPresent = false;  // a CDP with ccdata or a CEA-608 packet
  bool CaptionData = false;      // and a valid pair in it carries data
  bool CaptionServiceActive = false;
  std::optional<anc::Afd> Afd;
  // A caption, time code or AFD packet whose content did not decode ("CDP checksum mismatch", ...).
  std::string ContentProblem;
};

// rate: the flow's grain rate, which the time code counts (frame pairs above 30 fps).
DecodedGrain DecodeGrain(std::span<const std::uint8_t> payload, FrameRate rate);

}  // namespace lumetta::anc
