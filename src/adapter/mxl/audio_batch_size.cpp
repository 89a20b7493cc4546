/*
 * Turns a sample rate and a play time into a whole number of samples with integer arithmetic
 * alone. The inputs must be positive, the divisor must fit in 64 bits, and the 128-bit product is
 * tested before its quotient is narrowed. At 48000/1 for 10 ms, 480000000000 / 1000000000 gives
 * 480.
 */
#include "adapter/mxl/audio_batch_size.hpp"

#include <fmt/format.h>

namespace lumetta::adapter::mxl {

const base::Error ErrInvalidAudioBatchConfig = base::NewError("invalid audio batch configuration");

namespace {

constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;
// The smallest denominator whose product with 10^9 no longer fits in 64 bits.
constexpr std::uint64_t kDenominatorLimit = 18'446'744'074;

base::Error invalid(std::string detail) {
  return base::WrapText(ErrInvalidAudioBatchConfig,
                        fmt::format("{}: {}", ErrInvalidAudioBatchConfig.Text(), detail));
}

}  // namespace

base::Result<std::uint64_t> audioBatchSize(std::int64_t numerator, std::int64_t denominator,
                                           base::Duration duration) {
  const std::int64_t ns = duration.count();
  if (numerator <= 0 || denominator <= 0 || ns <= 0) {
    return base::Fail(invalid(
        fmt::format("rate={}/{} duration={}", numerator, denominator, base::FormatDuration(duration))));
  }
  const auto den = static_cast<std::uint64_t>(denominator);
  // The largest denominator let through, 18446744073, gives the divisor 18446744073000000000,
  // which still fits; one more would wrap around.
  if (den >= kDenominatorLimit) return base::Fail(invalid("denominator overflow"));
  const std::uint64_t divisor = den * kNanosPerSecond;
  const unsigned __int128 product =
      static_cast<unsigned __int128>(static_cast<std::uint64_t>(numerator)) * static_cast<std::uint64_t>(ns);
  // A 128-by-64 division has a 64-bit quotient exactly when the upper half is below the divisor.
  if (static_cast<std::uint64_t>(product >> 64) >= divisor)
    return base::Fail(invalid("sample count overflow"));
  const auto samples = static_cast<std::uint64_t>(product / divisor);
  // A play time shorter than one sample still asks for one: 48000/1 for 1000 ns is 0.048, which
  // truncates to 0.
  return samples == 0 ? 1 : samples;
}

}  // namespace lumetta::adapter::mxl
