// Flow definitions are written by other programs: both readers of them (the MXL writer's strict
// parser with its ring geometry, and the sources' lenient decoder) take any text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mxl/flow_definition.hpp"
#include "source/flow_def.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)lumetta::source::decodeFlowDef(text);
  auto def = lumetta::mxl::ParseFlowDefinition(text);
  if (def) {
    for (std::uint64_t historyNs : {std::uint64_t{1}, std::uint64_t{200'000'000}, std::uint64_t{1} << 62}) {
      (void)lumetta::mxl::ComputeGeometry(*def, historyNs, {});
    }
  }
  return 0;
}
