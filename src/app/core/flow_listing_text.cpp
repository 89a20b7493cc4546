/*
 * Turns flow summaries into tab-separated listing lines and into verdicts on what can be played.
 * flowListing sorts the flows and joins their lines; flowListingLine fills each column through a
 * small formatter that gives a placeholder for a missing value, so columns keep their places.
 * unplayableReason builds on flowRole, so a flow with a role never gets a reason.
 */
#include "app/core/flow_listing_text.hpp"

#include <chrono>

#include <fmt/format.h>

#include "base/duration.hpp"
#include "base/printable_text.hpp"

namespace lumetta::app {

namespace {

// Tab and line break are control characters too, so a label made of a, a tab and b shows as "a?b"
// and stays within its column.
std::string orDash(std::string text) {
  return text.empty() ? std::string("-") : printableText(std::move(text));
}

std::string groupText(const mxl::FlowSummary& flow) {
  std::string out;
  for (const std::string& hint : flow.groupHints) {
    if (!out.empty()) out += ",";
    out += hint;
  }
  return orDash(std::move(out));
}

}  // namespace

std::string printableText(std::string text) {
  return base::PrintableText(std::move(text));
}

FlowRole flowRole(const mxl::FlowSummary& flow) {
  if (!flow.error.empty()) return FlowRole::None;
  // An empty media type is accepted as v210; any other type leaves the flow without a role.
  if (flow.format == mxl::MXL_DATA_FORMAT_VIDEO && (flow.mediaType.empty() || flow.mediaType == "video/v210"))
    return FlowRole::Video;
  // wordSize counts bytes: 4 is a 32-bit sample, while a flow with 2 is refused below as "16-bit
  // samples".
  if (flow.format == mxl::MXL_DATA_FORMAT_AUDIO && flow.wordSize == 4) return FlowRole::Audio;
  return FlowRole::None;
}

std::optional<std::string> unplayableReason(const mxl::FlowSummary& flow) {
  if (!flow.error.empty()) return printableText(flow.error);
  if (flowRole(flow) != FlowRole::None) return std::nullopt;
  // Only error-free flows without a role get here, so the video case means another media type and
  // the audio case another word size.
  switch (flow.format) {
    case mxl::MXL_DATA_FORMAT_VIDEO:
      return fmt::format("{} video: Lumetta plays video/v210", printableText(mxl::FlowFormatText(flow)));
    case mxl::MXL_DATA_FORMAT_AUDIO:
      return fmt::format("{}-bit samples: Lumetta plays 32-bit float audio", flow.wordSize * 8);
    case mxl::MXL_DATA_FORMAT_DATA:
      return std::string("data flow: Lumetta plays video and audio");
    default:
      return std::string("unknown flow format");
  }
}

std::string rateText(const mxl::FlowSummary& flow) {
  // Both parts must be zero to count as missing; 0/1 is printed as it stands.
  if (flow.rate.numerator == 0 && flow.rate.denominator == 0) return "-";
  return fmt::format("{}/{}", flow.rate.numerator, flow.rate.denominator);
}

std::string geometryText(const mxl::FlowSummary& flow) {
  if (flow.format == mxl::MXL_DATA_FORMAT_VIDEO && flow.width != 0 && flow.height != 0)
    return fmt::format("{}x{}", flow.width, flow.height);
  if (flow.format == mxl::MXL_DATA_FORMAT_AUDIO && flow.channelCount != 0)
    return fmt::format("{} ch", flow.channelCount);
  return "-";
}

std::string livenessText(const mxl::FlowSummary& flow) {
  // Tested before `live`, so a flow without an age shows neither "live" nor "stale".
  if (!flow.newestAgeNs) return "no data";
  return fmt::format("{} {}", flow.live ? "live" : "stale",
                     base::FormatDuration(std::chrono::nanoseconds(*flow.newestAgeNs)));
}

std::string flowListingLine(const mxl::FlowSummary& flow) {
  std::string line = fmt::format("{}\t{}\t{}\t{}\t{}\t{}\t{}", flow.id, orDash(mxl::FlowFormatText(flow)),
                                 orDash(flow.label), groupText(flow), rateText(flow), geometryText(flow),
                                 livenessText(flow));
  // An eighth column, present only on broken flows, so the first seven keep their meaning on every
  // line.
  if (!flow.error.empty()) line += "\terror: " + printableText(flow.error);
  return line;
}

std::string flowListing(std::vector<mxl::FlowSummary> flows) {
  mxl::SortForListing(flows);
  std::string out;
  for (const mxl::FlowSummary& f : flows) out += flowListingLine(f) + '\n';
  return out;
}

}  // namespace lumetta::app
