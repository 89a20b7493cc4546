#pragma once
// What the video, audio, synchronized and data sources share in opening and reading a flow: the
// present grain and the catch-up, the label, what a failed grain read means, a grain as a frame, the
// video format check, and the truncation errors a fault under a library read becomes.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/mapped_read.hpp"
#include "mxl/records.hpp"
#include "source/mxl_library.hpp"
#include "source/rational.hpp"
#include "source/source_error.hpp"
#include "source/video_source_frame.hpp"

namespace lumetta::source {

// The index of the grain due now at a rate (2^64−1 for an unusable one): the MXL clock's, or a test's.
using presentIndexFunc = std::function<std::uint64_t(const mxl::mxlRational&)>;

// How far a reader may trail the writer's newest grain and still read in order: a frame loop that
// was late for a turn or two catches up without losing a frame, and no frame shown is older than
// three grain periods.
inline constexpr std::uint64_t kCatchUpSlackGrains = 2;

// The index the next read asks for, given the writer's newest grain (head) and the grain due now.
// A reader more than kCatchUpSlackGrains behind the newest grain (a stall, a consumer slower than
// the writer) jumps there at once, so the grains passed over show as one gap of exactly that many
// dropped, instead of being shown late until the ring overwrites them and the reader is thrown to
// the present in jumps of the ring's length. Never ahead of the present, as at open, and never
// backwards (a writer that restarted lower is waited for as before).
std::uint64_t catchUpIndex(std::uint64_t idx, std::uint64_t head, std::uint64_t present);

// The `label` of a flow's definition read through an open instance; empty on any failure.
std::string flowLabel(mxl::mxlInstance instance, std::string_view flowUUID);

// What a failed grain or sample read means: its kind, and whether the next read jumps ahead (a grain
// read to the present, a sample read to the flow's head): only a too-late answer does.
struct readOutcome {
  ErrorKind kind;
  bool jump;
};
readOutcome classifyRead(const base::Error& libraryErr);

// A grain as a VideoSourceFrame: index, size and the invalid flag from the grain, the rest from the flow.
VideoSourceFrame frameOf(const mxlapi::Grain& grain, std::uint32_t width, std::uint32_t height,
                         std::uint32_t stride, const std::string& label, const Rational& rate);

// Only v210 is decoded: a flow of another format (data, or a media type other than video/v210 and
// video/v210a, whose fill plane is v210; an absent media type counts as v210) is a SourceError "validate
// video flow" (invalid) that names what it found.
base::Error validateVideoFormat(const mxl::mxlFlowInfo& info, std::string_view mediaType);

// The library's error for a call made under `mapped`, or "flow file truncated" when a read of the
// flow's mappings faulted meanwhile (the library then answers only "flow invalid").
base::Error truncatedOr(const base::MappedFaultWatch& mapped, base::Error libraryErr);
// A SourceError `op` (unavailable) caused by "flow file truncated" when a read of the flow's mappings
// faulted under `mapped`; no error otherwise.
base::Error truncatedRead(const base::MappedFaultWatch& mapped, const char* op);

// The index of the grain due now at a video flow's rate: where reading starts. A rate that gives
// none is a SourceError "validate video flow" (invalid).
base::Result<std::uint64_t> presentVideoIndex(const mxl::mxlRational& rate,
                                              const presentIndexFunc& present = mxlapi::GetCurrentIndex);

// A definition's dimension as the unsigned field it fills. A value no picture can have (negative,
// or beyond 32 bits) becomes the largest one, so it reaches the renderer as an impossible size
// instead of wrapping into a plausible one.
std::uint32_t dimensionOf(std::int64_t v);

}  // namespace lumetta::source
