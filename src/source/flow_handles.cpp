/*
 * Creates an MXL instance and flow readers, keeps their handles and releases them in dependency
 * order. OpenInstance has to succeed before OpenReader, which creates its reader on the stored
 * instance. Failed opens become SourceErrors whose cause carries an explanation.
 */
#include "source/flow_handles.hpp"

#include "base/mapped_read.hpp"
#include "source/flow_reading.hpp"
#include "source/mxl_library.hpp"
#include "source/open_failure.hpp"
#include "source/source_error.hpp"

namespace lumetta::source {

flowHandles::~flowHandles() {
  Close();
}

base::Error flowHandles::OpenInstance(std::string_view domain) {
  auto inst = mxlapi::CreateInstance(domain);
  if (!inst) {
    return NewSourceError("new MXL instance", ErrorKindUnavailable,
                          explainInstanceFailure(inst.error(), domain));
  }
  inst_ = *inst;
  return {};
}

base::Result<mxl::mxlFlowReader> flowHandles::OpenReader(std::string_view domain, std::string_view flowUUID,
                                                         const char* op) {
  base::MappedFaultWatch mapped;  // the library says only "flow invalid"; the watch says why
  auto reader = mxlapi::CreateFlowReader(inst_, flowUUID);
  if (!reader) {
    // The truncation check comes first, so the explanation starts from the actual cause and not
    // from the library's general error.
    return base::Fail(
        NewSourceError(op, ErrorKindUnavailable,
                       explainFlowOpenFailure(truncatedOr(mapped, reader.error()), domain, flowUUID)));
  }
  readers_.push_back(*reader);
  return *reader;
}

// The group and the readers go first because their release calls still need inst_. Nulling the
// handles and clearing the list means that the destructor's call after an explicit Close finds
// nothing to release.
base::Error flowHandles::Close() {
  if (group_) {
    mxlapi::ReleaseFlowSynchronizationGroup(inst_, group_);
    group_ = nullptr;
  }
  for (auto it = readers_.rbegin(); it != readers_.rend(); ++it) mxlapi::ReleaseFlowReader(inst_, *it);
  readers_.clear();
  base::Error err;
  if (inst_) {
    err = mxlapi::DestroyInstance(inst_);
    inst_ = nullptr;
  }
  return err;
}

}  // namespace lumetta::source
