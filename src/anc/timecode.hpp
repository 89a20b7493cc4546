#pragma once
// ST 12-2 ancillary time code (ATC, DID/SDID 0x60/0x60): sixteen user data words, each carrying four
// bits of the time code word in b7-b4 (LTC bit order, low group first) and one bit of the two
// distributed binary bit groups in b3 (DBB1 in words 1-8, DBB2 in words 9-16, LSB first).
//
// Typical use:
//   if (auto tc = anc::DecodeAtc(packet.UDW)) text = anc::FormatTimecode(*tc, {50, 1});
//
// Above 30 frames per second the code counts frame pairs and a flag marks the second frame of each
// pair (the field mark: bit 27 of the word for 30-based rates, bit 59 for 25-based ones); the frame
// numbers given here are whole frames (0-49 at 50 fps).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lumetta::anc {

enum class TimecodeKind { LTC, VITC1, VITC2, Other };

struct FrameRate {
  std::int64_t Numerator = 0;
  std::int64_t Denominator = 1;
};

// A time code as carried: the digits (frames is the frame-pair count above 30 fps) and its flags.
struct AtcWord {
  int Hours = 0, Minutes = 0, Seconds = 0, Frames = 0;
  bool DropFrame = false;
  bool ColourFrame = false;
  bool Bit27 = false;  // field mark at 30-based rates (BGF0 at 25-based)
  bool Bit59 = false;  // field mark at 25-based rates (BGF2 at 30-based)
  TimecodeKind Kind = TimecodeKind::LTC;
  std::uint8_t Dbb1 = 0, Dbb2 = 0;
  std::uint32_t UserBits = 0;  // the eight binary groups, BG1 in the low nibble
};

// Nothing when there are not 16 words or a digit is out of range (a frame digit the rate has no room
// for is caught later, by FrameOfDay).
std::optional<AtcWord> DecodeAtc(std::span<const std::uint16_t> udw);
// Sixteen words, each with its parity bits set.
std::vector<std::uint16_t> EncodeAtc(const AtcWord& word);

// The nominal whole frames per second of a rate (25 for 25/1, 30 for 30000/1001, 60 for 60000/1001);
// 0 for a rate that is not positive.
int NominalFps(FrameRate rate);

// A decoded time code in whole frames.
struct Timecode {
  int Hours = 0, Minutes = 0, Seconds = 0, Frames = 0;
  bool DropFrame = false;
  TimecodeKind Kind = TimecodeKind::LTC;
  bool operator==(const Timecode&) const = default;
};

// The word read at a rate: frame pairs joined into whole frames above 30 fps. Nothing when the frame
// digit does not fit the rate.
std::optional<Timecode> TimecodeAt(const AtcWord& word, FrameRate rate);
// The word that carries tc at a rate.
AtcWord AtcWordFor(const Timecode& tc, FrameRate rate);

// Frames since midnight (drop-frame numbering skips the dropped labels), or nothing for a label the
// rate does not have (a dropped one included).
std::optional<std::int64_t> FrameOfDay(const Timecode& tc, FrameRate rate);
// The label of a frame count (wrapping at 24 hours).
Timecode TimecodeOfFrame(std::int64_t frame, FrameRate rate, bool dropFrame);
// Whether drop-frame labels exist at this rate (30000/1001 and 60000/1001).
bool DropFrameRate(FrameRate rate);

// "HH:MM:SS:FF", with ';' before the frames for drop frame.
std::string FormatTimecode(const Timecode& tc);
std::string_view TimecodeKindName(TimecodeKind kind);

}  // namespace lumetta::anc
