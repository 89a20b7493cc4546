#pragma once
// A writer's files on disk: publishing a new flow directory, joining one that a live writer already
// holds, and removing a flow when its last writer goes.
#include <optional>
#include <string>
#include <string_view>

#include "mxl/domain.hpp"
#include "mxl/flow_data.hpp"
#include "mxl/flow_definition.hpp"
#include "mxl/grain_ring.hpp"
#include "mxl/sample_ring.hpp"

namespace lumetta::mxl {

// Every file mapped read-write and held with a shared lock for the writer's lifetime; the lock on
// `data` is what makes the flow count as written to.
struct WriterFlow {
  FlowPaths paths;
  FlowData data;
  std::optional<GrainRing> grains;
  std::optional<SampleRing> samples;
  bool created = false;  // false: joined a flow another writer holds (its geometry wins)
};

// Builds the flow complete in a hidden temporary directory and renames it into place, so a reader
// never sees a half-made flow. When the flow already exists and a live writer holds it, joins it (the
// kind must match); when nobody holds it (a writer that died), replaces it, so the new definition
// wins and old readers learn that the flow was recreated.
StatusOr<WriterFlow> CreateOrJoinFlow(const std::string& domain, const FlowDefinition& def,
                                      const FlowGeometry& geometry, std::string_view defJson);

// Renames the directory out of the way first, then deletes it, so readers never open a flow that is
// half deleted.
void RemoveFlowDirectory(const std::string& domain, const std::string& flowDir);

}  // namespace lumetta::mxl
