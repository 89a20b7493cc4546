#pragma once
// The library objects a source owns: its own instance on the domain, the readers it opened on it
// and a synchronization group. Every source opens them in the same order with the same failure
// texts; Close releases them in reverse (the group, the readers last opened first, the instance)
// and reports the instance's status only.
//
// Typical use (what OpenVideo does):
//   if (base::Error err = s->lib.OpenInstance(domain)) return base::Fail(err);
//   auto reader = s->lib.OpenReader(domain, flowUUID, "open video reader");
//   if (!reader) return base::Fail(reader.error());
//   s->reader = *reader;  // the source reads through it; lib releases it
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "mxl/api.hpp"

namespace lumetta::source {

// Used by the one thread that uses its source.
class flowHandles {
 public:
  flowHandles() = default;
  ~flowHandles();  // releases what Close has not
  flowHandles(const flowHandles&) = delete;
  flowHandles& operator=(const flowHandles&) = delete;

  // A SourceError "new MXL instance" (unavailable) that explains what is wrong with the domain.
  base::Error OpenInstance(std::string_view domain);
  // A reader of the flow on the instance, or a SourceError `op` (unavailable) that explains the
  // failure: "flow file truncated" when a file was cut under the open.
  base::Result<mxl::mxlFlowReader> OpenReader(std::string_view domain, std::string_view flowUUID,
                                              const char* op);
  // A group made on the instance: released first.
  void AdoptGroup(mxl::mxlFlowSynchronizationGroup group) { group_ = group; }
  // Releases everything; gives the instance's status error only (a reader's or the group's release
  // failure is dropped). Later calls do nothing.
  base::Error Close();

  mxl::mxlInstance instance() const { return inst_; }

 private:
  mxl::mxlInstance inst_ = nullptr;
  std::vector<mxl::mxlFlowReader> readers_;
  mxl::mxlFlowSynchronizationGroup group_ = nullptr;
};

}  // namespace lumetta::source
