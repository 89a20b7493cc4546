/*
 * Translates time code between three forms: the sixteen data words of a packet, a label in whole
 * frames, and a frame count since midnight. DecodeAtc and EncodeAtc deal with the bits and know no
 * rate; TimecodeAt and AtcWordFor add the rate, joining or splitting frame pairs. FrameOfDay and
 * TimecodeOfFrame then do the drop-frame arithmetic. NominalFps underlies the rate-dependent
 * steps, and its 0 for an unusable rate has to be tested before dividing by it.
 */
#include "anc/timecode.hpp"

#include <limits>

#include <fmt/format.h>

#include "anc/payload.hpp"

namespace lumetta::anc {
namespace {

constexpr std::size_t kAtcWords = 16;

int Nibble(std::uint16_t w) {
  return (w >> 4) & 0xF;
}

// Label frames dropped at the start of each minute but every tenth: 2 at 30 fps, 4 at 60 fps.
int DroppedPerMinute(FrameRate rate, bool dropFrame) {
  // The flag alone drops nothing: a drop-frame label at 25 fps is counted like any other.
  if (!dropFrame || !DropFrameRate(rate)) return 0;
  return NominalFps(rate) / 15;
}

bool PairedRate(int fps) {
  return fps > 30;
}
// 25-based rates carry the second frame of a pair in bit 59, the others in bit 27.
bool MarkInBit59(int fps) {
  return fps % 25 == 0;
}

}  // namespace

std::optional<AtcWord> DecodeAtc(std::span<const std::uint16_t> udw) {
  if (udw.size() != kAtcWords) return std::nullopt;
  AtcWord w;
  // Even-numbered words carry the time digits and flags; the odd ones between them carry the user
  // bits, gathered in the loop below.
  const int fu = Nibble(udw[0]), ft = Nibble(udw[2]), su = Nibble(udw[4]), st = Nibble(udw[6]);
  const int mu = Nibble(udw[8]), mt = Nibble(udw[10]), hu = Nibble(udw[12]), ht = Nibble(udw[14]);
  // The tens digit shares its four bits with two flags, hence the masks: ft = 6 means 20 frames
  // with drop frame set.
  w.Frames = (ft & 0x3) * 10 + fu;
  w.DropFrame = ft & 0x4;
  w.ColourFrame = ft & 0x8;
  w.Seconds = (st & 0x7) * 10 + su;
  w.Bit27 = st & 0x8;
  w.Minutes = (mt & 0x7) * 10 + mu;
  w.Hours = (ht & 0x3) * 10 + hu;
  w.Bit59 = ht & 0x8;
  // Units digits need their own test, since the sum can hide a bad one: tens 1 and units 12 would
  // pass as 22 seconds.
  if (fu > 9 || su > 9 || mu > 9 || hu > 9 || w.Seconds > 59 || w.Minutes > 59 || w.Hours > 23) {
    return std::nullopt;
  }
  for (std::size_t k = 0; k < 8; ++k) {
    w.UserBits |= static_cast<std::uint32_t>(Nibble(udw[2 * k + 1])) << (4 * k);
    w.Dbb1 |= static_cast<std::uint8_t>(((udw[k] >> 3) & 1u) << k);
    w.Dbb2 |= static_cast<std::uint8_t>(((udw[8 + k] >> 3) & 1u) << k);
  }
  switch (w.Dbb1) {
    case 0x00:
      w.Kind = TimecodeKind::LTC;
      break;
    case 0x01:
      w.Kind = TimecodeKind::VITC1;
      break;
    case 0x02:
      w.Kind = TimecodeKind::VITC2;
      break;
    default:
      w.Kind = TimecodeKind::Other;
      break;
  }
  return w;
}

std::vector<std::uint16_t> EncodeAtc(const AtcWord& w) {
  int nib[kAtcWords] = {};
  nib[0] = w.Frames % 10;
  nib[2] = (w.Frames / 10 & 0x3) | (w.DropFrame ? 0x4 : 0) | (w.ColourFrame ? 0x8 : 0);
  nib[4] = w.Seconds % 10;
  nib[6] = (w.Seconds / 10 & 0x7) | (w.Bit27 ? 0x8 : 0);
  nib[8] = w.Minutes % 10;
  nib[10] = w.Minutes / 10 & 0x7;
  nib[12] = w.Hours % 10;
  nib[14] = (w.Hours / 10 & 0x3) | (w.Bit59 ? 0x8 : 0);
  for (int k = 0; k < 8; ++k) nib[2 * k + 1] = (w.UserBits >> (4 * k)) & 0xF;
  std::uint8_t dbb1 = w.Dbb1;
  // A named Kind overrides Dbb1; the stored Dbb1 is written only for Other, so an unrecognised
  // value survives decoding and encoding again.
  if (w.Kind == TimecodeKind::VITC1) dbb1 = 0x01;
  if (w.Kind == TimecodeKind::VITC2) dbb1 = 0x02;
  if (w.Kind == TimecodeKind::LTC) dbb1 = 0x00;
  std::vector<std::uint16_t> udw(kAtcWords);
  for (std::size_t k = 0; k < kAtcWords; ++k) {
    const unsigned dbb = k < 8 ? (dbb1 >> k) & 1u : (w.Dbb2 >> (k - 8)) & 1u;
    udw[k] = WithParity(static_cast<std::uint8_t>(nib[k] << 4 | dbb << 3));
  }
  return udw;
}

int NominalFps(FrameRate rate) {
  if (rate.Numerator <= 0 || rate.Denominator <= 0) return 0;
  // Rounded to nearest without adding to the numerator: a flow's rate may be anything up to the
  // type's limit. Past int's range no time code is counted.
  const std::int64_t whole = rate.Numerator / rate.Denominator, rest = rate.Numerator % rate.Denominator;
  // Comparing the remainder with what is missing to the next whole avoids doubling it, which could
  // overflow. For 30000/1001 the whole is 29 and the remainder 971, against 30 missing, so the
  // result is 30.
  const std::int64_t fps = whole + (rest >= rate.Denominator - rest ? 1 : 0);
  return fps > std::numeric_limits<int>::max() ? 0 : static_cast<int>(fps);
}

bool DropFrameRate(FrameRate rate) {
  const int fps = NominalFps(rate);
  return rate.Denominator == 1001 && (fps == 30 || fps == 60);
}

std::optional<Timecode> TimecodeAt(const AtcWord& w, FrameRate rate) {
  const int fps = NominalFps(rate);
  if (fps <= 0) return std::nullopt;
  Timecode tc{w.Hours, w.Minutes, w.Seconds, w.Frames, w.DropFrame, w.Kind};
  // At 50 fps, pair 12 with bit 59 set is frame 25; at 60 fps bit 27 decides instead.
  if (PairedRate(fps)) tc.Frames = w.Frames * 2 + ((MarkInBit59(fps) ? w.Bit59 : w.Bit27) ? 1 : 0);
  if (tc.Frames >= fps) return std::nullopt;
  return tc;
}

// The inverse of TimecodeAt: frame 25 at 50 fps becomes pair 12 with Bit59 set. User bits, colour
// frame and the DBB bytes are not part of a Timecode and stay at their defaults.
AtcWord AtcWordFor(const Timecode& tc, FrameRate rate) {
  const int fps = NominalFps(rate);
  AtcWord w;
  w.Hours = tc.Hours;
  w.Minutes = tc.Minutes;
  w.Seconds = tc.Seconds;
  w.Frames = tc.Frames;
  w.DropFrame = tc.DropFrame;
  w.Kind = tc.Kind;
  if (PairedRate(fps)) {
    w.Frames = tc.Frames / 2;
    (MarkInBit59(fps) ? w.Bit59 : w.Bit27) = tc.Frames % 2 == 1;
  }
  return w;
}

std::optional<std::int64_t> FrameOfDay(const Timecode& tc, FrameRate rate) {
  const int fps = NominalFps(rate);
  if (fps <= 0 || tc.Frames < 0 || tc.Frames >= fps || tc.Seconds < 0 || tc.Seconds > 59 || tc.Minutes < 0 ||
      tc.Minutes > 59 || tc.Hours < 0 || tc.Hours > 23) {
    return std::nullopt;
  }
  const int drop = DroppedPerMinute(rate, tc.DropFrame);
  // At 29.97 fps 00:01:00;00 and 00:01:00;01 do not exist, while 00:10:00;00 does.
  if (drop > 0 && tc.Seconds == 0 && tc.Minutes % 10 != 0 && tc.Frames < drop) return std::nullopt;
  const std::int64_t minutes = tc.Hours * 60 + tc.Minutes;
  // minutes - minutes / 10 counts the minutes so far that dropped labels. For 01:00:00;00 at 29.97
  // fps that is 60 - 6 = 54, so 108 labels come off 108000 and the result is 107892.
  return (minutes * 60 + tc.Seconds) * fps + tc.Frames - drop * (minutes - minutes / 10);
}

Timecode TimecodeOfFrame(std::int64_t frame, FrameRate rate, bool dropFrame) {
  const int fps = NominalFps(rate);
  Timecode tc;
  tc.DropFrame = dropFrame;
  if (fps <= 0) return tc;
  const std::int64_t drop = DroppedPerMinute(rate, dropFrame);
  // 144 of the day's 1440 minutes are tenth minutes and drop nothing.
  const std::int64_t perDay = 86400LL * fps - drop * (1440 - 144);
  frame %= perDay;
  // The remainder of a negative count is negative in C++; adding a day makes -1 the last frame of
  // the day before.
  if (frame < 0) frame += perDay;
  if (drop > 0) {
    const std::int64_t per10 = 600LL * fps - 9 * drop, perMinute = 60LL * fps - drop;
    const std::int64_t tens = frame / per10, rest = frame % per10;
    // Puts the skipped labels back so that plain division works below. The first minute of each
    // ten is longer by drop frames, hence rest - drop. At 29.97 fps frame 1800 gives 1798 / 1798 =
    // 1, becomes 1802 and reads 00:01:00;02, while frame 1799 stays 00:00:59;29.
    frame += 9 * drop * tens + (rest > drop ? drop * ((rest - drop) / perMinute) : 0);
  }
  tc.Frames = static_cast<int>(frame % fps);
  tc.Seconds = static_cast<int>(frame / fps % 60);
  tc.Minutes = static_cast<int>(frame / fps / 60 % 60);
  tc.Hours = static_cast<int>(frame / fps / 3600 % 24);
  return tc;
}

std::string FormatTimecode(const Timecode& tc) {
  return fmt::format("{:02}:{:02}:{:02}{}{:02}", tc.Hours, tc.Minutes, tc.Seconds, tc.DropFrame ? ';' : ':',
                     tc.Frames);
}

std::string_view TimecodeKindName(TimecodeKind kind) {
  switch (kind) {
    case TimecodeKind::LTC:
      return "LTC";
    case TimecodeKind::VITC1:
      return "VITC1";
    case TimecodeKind::VITC2:
      return "VITC2";
    case TimecodeKind::Other:
      return "other";
  }
  return "other";
}

}  // namespace lumetta::anc
