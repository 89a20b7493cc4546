#pragma once
// How the flows of a domain are shown: the lines of --list-flows and the reasons the overlay's
// "Flows" list gives for flows Lumetta cannot play.
#include <optional>
#include <string>
#include <vector>

#include "mxl/flow_listing.hpp"

namespace lumetta::app {

// The text with its control characters (below 0x20, and DEL) shown as '?': what other writers
// put into their flow definitions must not drive a terminal or break an overlay row.
std::string printableText(std::string text);

// What a flow can be picked for.
enum class FlowRole { Video, Audio, None };

// Video for a sound v210 video flow, Audio for a sound float32 audio flow, else None.
FlowRole flowRole(const mxl::FlowSummary& flow);

// Why Lumetta cannot play the flow (its error, another format); empty when it can.
std::optional<std::string> unplayableReason(const mxl::FlowSummary& flow);

// "48000/1", "30000/1001"; "-" for a rate the record does not give.
std::string rateText(const mxl::FlowSummary& flow);

// "1920x1080" for video, "16 ch" for audio, "-" otherwise.
std::string geometryText(const mxl::FlowSummary& flow);

// "live 40ms", "stale 5m3s", "no data"; a head ahead of the clock shows as "live -20ms".
std::string livenessText(const mxl::FlowSummary& flow);

// One tab-separated line (no line break): id, format, label, group hints, rate, geometry,
// liveness, and "error: ..." for a flow that cannot be read. Control characters that other writers
// put into their texts are shown as '?', so a definition cannot drive the terminal.
std::string flowListingLine(const mxl::FlowSummary& flow);

// Every flow's line with a line break, ordered by group, then label.
std::string flowListing(std::vector<mxl::FlowSummary> flows);

}  // namespace lumetta::app
