#pragma once
// One flow, write side. Publication order for each commit: payload, grain header, head index
// (release), last write time, sync counter (release), wake every waiter.
//
// A writer is used by one thread at a time; several writers may live in one process.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mxl/flow_files.hpp"

namespace lumetta::mxl {

class FlowWriter {
 public:
  // Removes the flow when no other writer (in any process) still holds it.
  ~FlowWriter();
  FlowWriter(const FlowWriter&) = delete;
  FlowWriter& operator=(const FlowWriter&) = delete;

  static StatusOr<std::unique_ptr<FlowWriter>> Create(const std::string& domain, std::string_view defJson,
                                                      const char* optionsJson, std::uint64_t historyNs);

  const Uuid& id() const { return id_; }
  bool discrete() const { return flow_.grains.has_value(); }
  bool created() const { return flow_.created; }
  mxlFlowConfigInfo Config() const { return flow_.data.Info().config; }

  mxlStatus GetGrainInfo(std::uint64_t index, mxlGrainInfo* info) const;
  mxlStatus OpenGrain(std::uint64_t index, mxlGrainInfo* info, std::uint8_t** payload);
  mxlStatus CommitGrain(const mxlGrainInfo& info);
  mxlStatus CancelGrain();

  std::size_t MaxWriteLengthSamples() const { return flow_.samples ? flow_.samples->length() / 2 : 0; }
  mxlStatus OpenSamples(std::uint64_t index, std::size_t count, mxlMutableWrappedMultiBufferSlice* slices);
  mxlStatus CommitSamples();
  mxlStatus CancelSamples();

 private:
  FlowWriter() = default;

  std::string domain_;
  Uuid id_;
  WriterFlow flow_;
  std::optional<std::uint64_t> openIndex_;  // the grain or sample window being written
};

}  // namespace lumetta::mxl
