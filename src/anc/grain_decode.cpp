/*
 * Folds one grain's packets into a single DecodedGrain: the payload is parsed first, then each
 * packet that survived is classified and its content merged in. The helpers write to that struct
 * by reference, so packet order matters: the first problem text stays, while caption flags only go
 * from false to true. A packet that does not decode leaves a note and the loop goes on.
 */
#include "anc/grain_decode.hpp"

#include "anc/captions.hpp"

namespace lumetta::anc {
namespace {

void NoteProblem(DecodedGrain& g, std::string text) {
  if (g.ContentProblem.empty()) g.ContentProblem = std::move(text);
}

void DecodeTimecode(DecodedGrain& g, const Packet& pk, FrameRate rate) {
  const auto word = DecodeAtc(pk.UDW);
  const auto tc = word ? TimecodeAt(*word, rate) : std::nullopt;
  if (!tc) {
    NoteProblem(g, "time code does not decode");
    return;
  }
  // An LTC displaces another kind but not an earlier LTC: VITC1, LTC, LTC leaves the first LTC.
  if (!g.Timecode || (g.Timecode->Kind != TimecodeKind::LTC && tc->Kind == TimecodeKind::LTC))
    g.Timecode = tc;
}

void DecodeCaptions(DecodedGrain& g, const Packet& pk, PacketKind kind) {
  if (kind == PacketKind::Cdp) {
    const Cdp cdp = ParseCdp(pk.UDW);
    if (!cdp.Problem.empty()) {
      NoteProblem(g, cdp.Problem);
      // A faulty CDP leaves the caption flags untouched, whereas a faulty CEA-608 packet below
      // still marks captions present.
      return;
    }
    g.CaptionsPresent = g.CaptionsPresent || cdp.CcDataPresent;
    g.CaptionServiceActive = g.CaptionServiceActive || cdp.ServiceActive;
    g.CaptionData = g.CaptionData || (cdp.CcDataPresent && cdp.CarriesData);
    return;
  }
  const Cea608 c = ParseCea608(pk.UDW);
  if (!c.Problem.empty()) NoteProblem(g, c.Problem);
  g.CaptionsPresent = true;
  g.CaptionData = g.CaptionData || c.CarriesData;
}

}  // namespace

DecodedGrain DecodeGrain(std::span<const std::uint8_t> payload, FrameRate rate) {
  DecodedGrain g;
  const Payload p = ParsePayload(payload);
  g.Damage = p.Damage;
  for (const Packet& pk : p.Packets) {
    const PacketKind kind = KindOf(pk.Did8(), pk.Sdid8());
    // The kind is the array index, so kPacketKinds has to match the number of enumerators.
    ++g.PacketsByKind[static_cast<std::size_t>(kind)];
    ++g.Packets;
    switch (kind) {
      case PacketKind::Timecode:
        DecodeTimecode(g, pk, rate);
        break;
      case PacketKind::Cdp:
      case PacketKind::Cea608:
        DecodeCaptions(g, pk, kind);
        break;
      case PacketKind::Afd:
        if (auto afd = DecodeAfd(pk.UDW)) {
          // Unlike the time code, the last AFD that decodes wins.
          g.Afd = afd;
        } else {
          NoteProblem(g, "AFD packet without eight words");
        }
        break;
      default:
        break;
    }
  }
  return g;
}

}  // namespace lumetta::anc
