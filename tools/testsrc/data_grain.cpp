#include "data_grain.hpp"

#include <cstring>

#include "anc/afd.hpp"
#include "anc/captions.hpp"
#include "anc/payload.hpp"
#include "mxl/time.hpp"

namespace lumetta::testsrc {
namespace {

constexpr std::uint64_t kNsPerDay = 86'400ULL * 1'000'000'000ULL;
constexpr std::uint16_t kAtcLine = 9, kCdpLine = 10, kAfdLine = 11;

anc::FrameRate frameRate(const mxl::mxlRational& rate) {
  return {rate.numerator, rate.denominator};
}

std::vector<anc::CaptionTriplet> captionTriplets(std::uint64_t index, bool captions) {
  const std::size_t n = std::strlen(kCaptionText) / 2;
  const char* pair = kCaptionText + (index % n) * 2;
  std::vector<anc::CaptionTriplet> t;
  if (captions) {
    t.push_back({true, 0, anc::Cea608Byte(static_cast<std::uint8_t>(pair[0])),
                 anc::Cea608Byte(static_cast<std::uint8_t>(pair[1]))});
  } else {
    t.push_back({true, 0, 0x80, 0x80});  // the null pair: service on, nothing said
  }
  t.push_back({true, 1, 0x80, 0x80});
  return t;
}

}  // namespace

anc::Timecode GrainTimecode(const mxl::mxlRational& rate, std::uint64_t index) {
  const std::uint64_t ts = mxl::mxlIndexToTimestamp(&rate, index);
  const std::uint64_t dayStart = ts / kNsPerDay * kNsPerDay;
  // The day's first grain is the first one stamped at or after midnight.
  std::uint64_t midnight = mxl::mxlTimestampToIndex(&rate, dayStart);
  if (mxl::mxlIndexToTimestamp(&rate, midnight) < dayStart) ++midnight;
  const anc::FrameRate r = frameRate(rate);
  return anc::TimecodeOfFrame(static_cast<std::int64_t>(index - std::min(index, midnight)), r,
                              anc::DropFrameRate(r));
}

std::vector<std::uint8_t> DataGrainPayload(const mxl::mxlRational& rate, std::uint64_t index,
                                           const DataFaults& faults) {
  const anc::FrameRate r = frameRate(rate);
  std::uint64_t labelled = index;
  if (faults.timecodeStopFrom && index >= *faults.timecodeStopFrom) labelled = *faults.timecodeStopFrom;
  anc::Timecode tc = GrainTimecode(rate, labelled);
  if (faults.timecodeJumpFrom && index >= *faults.timecodeJumpFrom) tc.Hours = (tc.Hours + 1) % 24;
  const bool captions = !(faults.noCaptionsFrom && index >= *faults.noCaptionsFrom);
  const auto triplets = captionTriplets(index, captions);
  const std::vector<anc::Packet> packets = {
      anc::MakePacket(0x60, 0x60, kAtcLine, anc::EncodeAtc(anc::AtcWordFor(tc, r))),
      anc::MakePacket(0x61, 0x01, kCdpLine,
                      anc::BuildCdp(anc::CdpFrameRateId(rate.numerator, rate.denominator),
                                    static_cast<std::uint16_t>(index), triplets)),
      anc::MakePacket(0x41, 0x05, kAfdLine, anc::EncodeAfd({8, true})),
  };
  return anc::BuildPayload(packets);
}

}  // namespace lumetta::testsrc
