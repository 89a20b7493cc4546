#pragma once
// The test tone: channel c carries a sine of Frequency(c) (1 kHz, 1.5 kHz, 2 kHz, … in 500 Hz steps,
// folded back below 0.45 × the sample rate) at amplitude 0.25 (−12 dBFS), and every click (see
// schedule.hpp) sets ClickLength() samples (1 ms) of every channel to +0.9, starting on the click
// sample. One second of each channel is computed once: with whole-hertz tones it repeats exactly.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mxl/records.hpp"
#include "schedule.hpp"

namespace lumetta::testsrc {

inline constexpr float kToneAmplitude = 0.25f;
inline constexpr float kClickLevel = 0.9f;

class TestTone {
 public:
  TestTone(std::uint32_t channels, std::uint32_t sampleRate, const Schedule& schedule);

  std::uint32_t Frequency(std::uint32_t channel) const { return freqs_[channel]; }
  std::uint32_t ClickLength() const { return clickLength_; }
  // Sample number n of a channel.
  float Sample(std::uint32_t channel, std::uint64_t n) const;

  // Fills a window of 32-bit float rings: sample numbers end − count + 1 … end, in that order
  // across the window's two fragments.
  void Fill(std::uint64_t end, std::size_t count, const mxl::mxlMutableWrappedMultiBufferSlice& window) const;

 private:
  std::uint32_t rate_;
  std::uint32_t clickLength_;
  const Schedule& schedule_;
  std::vector<std::uint32_t> freqs_;
  std::vector<std::vector<float>> second_;  // one second per channel
};

}  // namespace lumetta::testsrc
