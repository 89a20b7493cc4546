/*
 * Precomputes one second of sine per channel and lays the clicks over it on reading. Sample
 * computes a single value and Fill a whole window, both from the same tables and the same
 * Schedule, which is held by reference and must outlive this object.
 */
#include "tone.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace lumetta::testsrc {

TestTone::TestTone(std::uint32_t channels, std::uint32_t sampleRate, const Schedule& schedule)
    : rate_(sampleRate), clickLength_(std::max(1u, sampleRate / 1000)), schedule_(schedule) {
  const std::uint32_t limit = static_cast<std::uint32_t>(0.45 * sampleRate);
  // At 48 kHz the limit is 21600 Hz, giving 42 steps from 1000 to 21500 Hz; channel 42 starts
  // again at 1000.
  const std::uint32_t steps = limit > 1000 ? (limit - 1000) / 500 + 1 : 1;
  for (std::uint32_t c = 0; c < channels; ++c) {
    freqs_.push_back(1000 + 500 * (c % steps));
    std::vector<float> s(rate_);
    for (std::uint32_t n = 0; n < rate_; ++n) {
      // The phase in whole cycles first (exact), so the table is free of drift.
      const double phase = static_cast<double>((static_cast<std::uint64_t>(n) * freqs_[c]) % rate_) / rate_;
      s[n] = kToneAmplitude * static_cast<float>(std::sin(2 * std::numbers::pi * phase));
    }
    second_.push_back(std::move(s));
  }
}

float TestTone::Sample(std::uint32_t channel, std::uint64_t n) const {
  for (std::uint64_t a : schedule_.ClicksStartingIn(n >= clickLength_ ? n - clickLength_ + 1 : 0, n)) {
    if (n >= a && n < a + clickLength_) return kClickLevel;
  }
  return second_[channel][n % rate_];
}

void TestTone::Fill(std::uint64_t end, std::size_t count,
                    const mxl::mxlMutableWrappedMultiBufferSlice& w) const {
  const std::uint64_t first = end - count + 1;
  // The search starts clickLength_ − 1 samples early to catch a click begun in the previous
  // window. At 48 kHz with end 48480 and count 480, first is 48001, yet a click at 48000 still
  // fills samples 48001 to 48047.
  const auto clicks = schedule_.ClicksStartingIn(first >= clickLength_ ? first - clickLength_ + 1 : 0, end);
  for (std::size_t c = 0; c < w.count && c < second_.size(); ++c) {
    const std::vector<float>& table = second_[c];
    std::uint64_t n = first;
    // A fragment's size is in bytes for one channel, and n runs on from one fragment to the next.
    for (const auto& frag : w.base.fragments) {
      auto* out = reinterpret_cast<float*>(static_cast<std::uint8_t*>(frag.pointer) + c * w.stride);
      std::size_t left = frag.size / sizeof(float);
      // Copy the precomputed second in runs up to its wrap point.
      while (left > 0) {
        const std::size_t at = static_cast<std::size_t>(n % rate_);
        const std::size_t run = std::min(left, table.size() - at);
        std::memcpy(out, table.data() + at, run * sizeof(float));
        for (std::uint64_t a : clicks) {
          // The click is clipped to this run; one that lies outside gives lo >= hi and writes
          // nothing.
          const std::uint64_t lo = std::max(a, n), hi = std::min(a + clickLength_, n + run);
          for (std::uint64_t k = lo; k < hi; ++k) out[k - n] = kClickLevel;
        }
        out += run;
        n += run;
        left -= run;
      }
    }
  }
}

}  // namespace lumetta::testsrc
