/*
 * Parses caption packets into triplets and builds CDPs from them. Both parsers first reduce words
 * to bytes, then pass each triplet through TripletCarriesData to set the packet's CarriesData.
 * Faults are reported in Problem next to whatever was already read, so callers need to look at
 * both. BuildCdp writes the header, one caption section and a footer, and fills in length and
 * checksum once the size is known.
 */
#include "anc/captions.hpp"

#include <bit>

#include <fmt/format.h>

#include "anc/payload.hpp"

namespace lumetta::anc {
namespace {

constexpr std::uint8_t kCdpId1 = 0x96, kCdpId2 = 0x69;
constexpr std::uint8_t kSectionTimecode = 0x71, kSectionCcData = 0x72, kSectionSvcInfo = 0x73,
                       kSectionFooter = 0x74;
// Two identifier bytes, length, frame rate, flags and a two-byte sequence.
constexpr std::size_t kCdpHeader = 7;

std::vector<std::uint8_t> LowBytes(std::span<const std::uint16_t> udw) {
  std::vector<std::uint8_t> b(udw.size());
  for (std::size_t i = 0; i < udw.size(); ++i) b[i] = static_cast<std::uint8_t>(udw[i] & 0xFF);
  return b;
}

}  // namespace

bool TripletCarriesData(const CaptionTriplet& t) {
  if (!t.Valid) return false;
  // A null 608 byte with odd parity is 0x80, so the parity bit is masked off; 0x80 0x80 counts as
  // no data.
  if (t.Type <= 1) return (t.Data1 & 0x7F) != 0 || (t.Data2 & 0x7F) != 0;
  return t.Data1 != 0 || t.Data2 != 0;
}

Cdp ParseCdp(std::span<const std::uint16_t> udw) {
  Cdp c;
  const std::vector<std::uint8_t> b = LowBytes(udw);
  if (b.size() < kCdpHeader) {
    c.Problem = "CDP shorter than its header";
    return c;
  }
  if (b[0] != kCdpId1 || b[1] != kCdpId2) {
    c.Problem = fmt::format("CDP identifier {:02X} {:02X}", b[0], b[1]);
    return c;
  }
  c.Length = b[2];
  c.FrameRateId = b[3] >> 4;
  c.TimecodePresent = b[4] & 0x80;
  c.CcDataPresent = b[4] & 0x40;
  c.SvcInfoPresent = b[4] & 0x20;
  c.ServiceActive = b[4] & 0x02;
  c.Sequence = static_cast<std::uint16_t>(b[5] << 8 | b[6]);
  // Checked after the header fields are filled, so they survive a bad length. From here the
  // declared length is the limit, and words beyond it are ignored.
  if (c.Length < kCdpHeader || c.Length > b.size()) {
    c.Problem = fmt::format("CDP length {} for {} bytes", c.Length, b.size());
    return c;
  }
  std::size_t pos = kCdpHeader;
  const std::size_t end = c.Length;
  // Each section either moves pos forward or returns, so the loop ends.
  while (pos < end) {
    const std::uint8_t section = b[pos];
    if (section == kSectionTimecode) {
      pos += 5;  // section id and 4 bytes of time code
    } else if (section == kSectionCcData) {
      if (pos + 1 >= end) {
        c.Problem = "CDP cc_data section cut short";
        return c;
      }
      const std::size_t count = b[pos + 1] & 0x1F;
      // Two triplets at pos 7 need 2 + 6 bytes, so end must be at least 15.
      if (pos + 2 + count * 3 > end) {
        c.Problem = fmt::format("CDP cc_count {} past the packet", count);
        return c;
      }
      for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* t = &b[pos + 2 + i * 3];
        // A first byte of 0xFC means valid, type 0.
        CaptionTriplet ct{(t[0] & 0x04) != 0, static_cast<std::uint8_t>(t[0] & 0x03), t[1], t[2]};
        c.CarriesData = c.CarriesData || TripletCarriesData(ct);
        c.Triplets.push_back(ct);
      }
      pos += 2 + count * 3;
    } else if (section == kSectionSvcInfo) {
      if (pos + 1 >= end) {
        c.Problem = "CDP svcinfo section cut short";
        return c;
      }
      // The low four bits count entries of 7 bytes; one entry makes a 9-byte section, which is
      // skipped undecoded.
      pos += 2 + (b[pos + 1] & 0x0F) * 7;
    } else if (section == kSectionFooter) {
      if (pos + 4 > end) {
        c.Problem = "CDP footer cut short";
        return c;
      }
      unsigned sum = 0;
      // The sum includes the checksum byte, which is chosen to bring the total to a multiple of
      // 256. On a mismatch the triplets already read are kept.
      for (std::size_t i = 0; i < end; ++i) sum += b[i];
      if (sum % 256 != 0) c.Problem = "CDP checksum mismatch";
      return c;
    } else {
      // The size of an unknown section is not known, so the next one cannot be found and parsing
      // stops.
      c.Problem = fmt::format("CDP section {:02X}", section);
      return c;
    }
  }
  // Only the time code and service info sections can overshoot, since they advance without
  // checking their full size.
  if (pos > end) c.Problem = "CDP section past the packet";
  return c;
}

Cea608 ParseCea608(std::span<const std::uint16_t> udw) {
  Cea608 c;
  // Whole groups are still read: 7 words give two pairs and a Problem, and the last word is
  // ignored.
  if (udw.size() % 3 != 0) c.Problem = fmt::format("CEA-608 packet of {} words", udw.size());
  for (std::size_t i = 0; i + 3 <= udw.size(); i += 3) {
    CaptionTriplet t{true, static_cast<std::uint8_t>((udw[i] & 0x80) ? 0 : 1),
                     static_cast<std::uint8_t>(udw[i + 1] & 0xFF),
                     static_cast<std::uint8_t>(udw[i + 2] & 0xFF)};
    c.CarriesData = c.CarriesData || TripletCarriesData(t);
    c.Pairs.push_back(t);
  }
  return c;
}

std::uint8_t Cea608Byte(std::uint8_t sevenBits) {
  const std::uint8_t v = sevenBits & 0x7F;
  // Example: 0x41 has two one bits and becomes 0xC1; 0x43 has three and stays as it is.
  return static_cast<std::uint8_t>(v | ((std::popcount(static_cast<unsigned>(v)) % 2 == 0) ? 0x80 : 0));
}

std::uint8_t CdpFrameRateId(std::int64_t num, std::int64_t den) {
  struct Rate {
    std::int64_t n, d;
    std::uint8_t id;
  };
  static constexpr Rate kRates[] = {{24000, 1001, 1}, {24, 1, 2}, {25, 1, 3},       {30000, 1001, 4},
                                    {30, 1, 5},       {50, 1, 6}, {60000, 1001, 7}, {60, 1, 8}};
  for (const Rate& r : kRates) {
    // Cross-multiplying compares exactly and accepts unreduced rates: 50/2 matches 25/1.
    if (r.n * den == num * r.d) return r.id;
  }
  return 0;
}

std::vector<std::uint16_t> BuildCdp(std::uint8_t frameRateId, std::uint16_t sequence,
                                    std::span<const CaptionTriplet> triplets) {
  // The length byte is a placeholder. In 0x43, the bits 0x40 and 0x02 are the ones ParseCdp reads
  // as caption data present and service active.
  std::vector<std::uint8_t> b = {kCdpId1,
                                 kCdpId2,
                                 0,
                                 static_cast<std::uint8_t>(frameRateId << 4 | 0x0F),
                                 0x43,
                                 static_cast<std::uint8_t>(sequence >> 8),
                                 static_cast<std::uint8_t>(sequence)};
  b.push_back(kSectionCcData);
  // The count has five bits, so a packet can declare at most 31 triplets.
  b.push_back(static_cast<std::uint8_t>(0xE0 | (triplets.size() & 0x1F)));
  for (const CaptionTriplet& t : triplets) {
    b.push_back(static_cast<std::uint8_t>(0xF8 | (t.Valid ? 0x04 : 0) | (t.Type & 0x03)));
    b.push_back(t.Data1);
    b.push_back(t.Data2);
  }
  b.push_back(kSectionFooter);
  b.push_back(static_cast<std::uint8_t>(sequence >> 8));
  b.push_back(static_cast<std::uint8_t>(sequence));
  b.push_back(0);  // checksum, below
  // Must be set before the sum, which covers the length byte too.
  b[2] = static_cast<std::uint8_t>(b.size());
  unsigned sum = 0;
  for (std::uint8_t v : b) sum += v;
  // A sum with remainder 52 gives 204; the outer modulo turns 256 into 0 when the remainder is
  // already 0.
  b.back() = static_cast<std::uint8_t>((256 - sum % 256) % 256);
  return WordsWithParity(b);
}

}  // namespace lumetta::anc
