#pragma once
// What one flow's files say right now, cheaply and without touching the writer: whether it is in the
// domain, which files it is (a writer that publishes a flow anew makes new ones), and whether its
// head moves. For a reader that waits for a flow to come back; no lock is taken (a writer starting
// at that moment must never fail on our probe) and nothing is mapped (a file cut short cannot fault).
//
// Typical use:
//   mxl::FlowPresence before = mxl::ProbeFlow(domain, id);
//   ...
//   if (mxl::ProbeFlow(domain, id).inode != before.inode) ...  // published anew
#include <cstdint>
#include <string>

#include "mxl/records.hpp"

namespace lumetta::mxl {

// A flow counts as live when its newest grain or sample is younger than this.
inline constexpr std::int64_t kLiveWindowNs = 1'000'000'000;

struct FlowPresence {
  bool listed = false;          // its data file is there and is a regular file
  std::uint64_t inode = 0;      // that file's inode; 0 while not listed
  std::uint64_t headIndex = 0;  // 0: nothing committed, or the record is unreadable
  bool live = false;            // the head moved within kLiveWindowNs (as the listing says)
  bool operator==(const FlowPresence&) const = default;
};

// The flow `id` (any spelling Uuid::Parse takes) of `domain`, against the TAI time nowTaiNs. An id
// that is no UUID is never listed.
FlowPresence ProbeFlow(const std::string& domain, const std::string& id, std::uint64_t nowTaiNs);
// The same against the TAI clock now.
FlowPresence ProbeFlow(const std::string& domain, const std::string& id);

// Whether a flow record's head counts as live at nowTaiNs: its grain's or sample's time is within
// kLiveWindowNs of now, or (discrete flows, whose writers stamp each commit) it was written within it.
bool HeadIsLive(const mxlFlowInfo& info, std::uint64_t nowTaiNs);

}  // namespace lumetta::mxl
