// The ancillary payload parser and decoders on any bytes, as a data grain would hand them over: the
// input is the payload itself (exactly its size, so AddressSanitizer sees a read past it). The first
// byte also picks the grain rate the time code is read at. Every packet handed out must be whole,
// and the tracker takes whatever the decoders make of it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "anc/captions.hpp"
#include "anc/data_tracker.hpp"
#include "anc/grain_decode.hpp"
#include "anc/payload.hpp"

namespace {

using lumetta::anc::FrameRate;

constexpr FrameRate kRates[] = {{25, 1}, {30000, 1001}, {50, 1}, {60000, 1001},
                                {24, 1}, {0, 1},        {1, 0},  {120, 1}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace anc = lumetta::anc;
  const std::span<const std::uint8_t> bytes(data, size);
  const anc::Payload p = anc::ParsePayload(bytes);
  for (const anc::Packet& pk : p.Packets) {
    if (pk.UDW.size() != (pk.DC & 0xFFu)) std::abort();
    if (anc::ChecksumOf(pk) != pk.Checksum) std::abort();
    // Every decoder on every packet, whatever its kind says.
    (void)anc::ParseCdp(pk.UDW);
    (void)anc::ParseCea608(pk.UDW);
    (void)anc::DecodeAfd(pk.UDW);
    if (auto w = anc::DecodeAtc(pk.UDW)) {
      for (FrameRate r : kRates) {
        if (auto tc = anc::TimecodeAt(*w, r)) (void)anc::FrameOfDay(*tc, r);
      }
    }
  }
  const FrameRate rate = kRates[size > 0 ? data[0] % std::size(kRates) : 0];
  anc::DataTracker tracker(rate);
  const auto grain = anc::DecodeGrain(bytes, rate);
  tracker.Add(grain, 1, {});
  tracker.Add(grain, 2, {});
  tracker.Tick({});
  // The raw words as a CDP too, so its section walk sees any bytes.
  std::vector<std::uint16_t> words(bytes.begin(), bytes.end());
  (void)anc::ParseCdp(words);
  return 0;
}
