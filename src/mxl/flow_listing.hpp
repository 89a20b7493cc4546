#pragma once
// The flows of a domain, for tools and the overlay: what a directory listing and each flow's record
// and definition say, without opening readers.
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace lumetta::mxl {

struct FlowSummary {
  std::string id;            // canonical lower-case text
  std::uint32_t format = 0;  // from the flow record; 0 when the record is unreadable or not version 1
  std::string label;         // from the definition; empty when it has none or cannot be read
  std::string mediaType;     // from the definition
  bool active = false;       // a writer holds the flow
};

// Flow directories (<uuid>.mxl-flow) of the domain, ordered by id; temporary and foreign entries are
// skipped. Fails only when the domain cannot be listed.
base::Result<std::vector<FlowSummary>> ListFlows(const std::string& domain);

}  // namespace lumetta::mxl
