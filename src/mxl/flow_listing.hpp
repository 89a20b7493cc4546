#pragma once
// The flows of a domain, for tools and the overlay: what a directory listing and each flow's record
// and definition say, without opening readers. Works on any MXL writer's domain: every field comes
// from the shared files as they are, and a flow that cannot be read is listed with its error.
//
// Typical use:
//   auto flows = mxl::ListFlows(domain);            // fails only when the domain cannot be listed
//   for (const mxl::FlowSummary& f : *flows)
//     if (f.error.empty() && f.live) ...            // a writer is publishing it right now
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "mxl/flow_presence.hpp"
#include "mxl/records.hpp"

namespace lumetta::mxl {

struct FlowSummary {
  std::string id;            // canonical lower-case text
  std::uint32_t format = 0;  // from the flow record; 0 when the record is unreadable or not version 1
  std::string label;         // from the definition; empty when it has none or cannot be read
  std::string mediaType;     // from the definition
  bool active = false;       // a writer holds the flow

  std::vector<std::string> groupHints;  // the definition's "urn:x-nmos:tag:grouphint/v1.0" tags
  mxlRational rate{};                   // grain (field) or sample rate from the flow record
  std::uint32_t width = 0;              // video: from the definition
  std::uint32_t height = 0;
  std::uint32_t channelCount = 0;  // audio: from the flow record
  std::uint32_t wordSize = 0;      // audio: bytes per sample, derived from the channels file as readers do
  std::uint64_t headIndex = 0;     // 0: nothing committed yet
  // Now minus the timestamp of the head (negative when a writer runs ahead of this clock); empty
  // when nothing was committed or the rate cannot place the head in time.
  std::optional<std::int64_t> newestAgeNs;
  bool live = false;  // the head moved within kLiveWindowNs
  std::string error;  // why the flow cannot be read; empty when its record is sound
};

// Flow directories (<uuid>.mxl-flow) of the domain, ordered by id; temporary and foreign entries are
// skipped. Fails only when the domain cannot be listed. Ages are measured against nowTaiNs.
base::Result<std::vector<FlowSummary>> ListFlows(const std::string& domain, std::uint64_t nowTaiNs);
// The same against the TAI clock now.
base::Result<std::vector<FlowSummary>> ListFlows(const std::string& domain);

// The name part of the first group hint ("Studio A" of "Studio A:Video"); empty without hints.
std::string FlowGroupName(const FlowSummary& flow);

// Orders flows by group name, then label, then id.
void SortForListing(std::vector<FlowSummary>& flows);

// "video/v210", "audio/float32" ...: the definition's media type, else what the record says.
std::string FlowFormatText(const FlowSummary& flow);

}  // namespace lumetta::mxl
