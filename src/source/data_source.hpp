#pragma once
// One open ancillary data flow (video/smpte291) of one MXL domain: its own instance, one flow reader,
// the flow's facts and the index of the next grain. Unlike video, each read copies the grain's
// payload out of shared memory (4096 bytes for MXL's data grains, kDataPayloadLimit at most), so a
// writer reusing the slot or shrinking the file afterwards cannot change what the decoders see.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.hpp"
#include "base/error.hpp"
#include "base/token.hpp"
#include "mxl/records.hpp"
#include "source/flow_handles.hpp"
#include "source/flow_reading.hpp"
#include "source/mxl_library.hpp"
#include "source/rational.hpp"
#include "source/source_error.hpp"

namespace lumetta::source {

// The most of a grain an ancillary payload can use: its 6-byte header and the packets its 16-bit
// Length counts. MXL's data grains are 4096 bytes; a writer that declares larger ones has the rest
// passed over instead of copied out for every grain.
inline constexpr std::size_t kDataPayloadLimit = 6 + 65535;

struct DataSourceFrame {
  std::uint64_t Index = 0;
  bool Invalid = false;  // the writer flagged the grain invalid
  std::string Label;
  std::int64_t RateNumerator = 0;
  std::int64_t RateDenominator = 0;
  std::vector<std::uint8_t> Payload;  // the grain's bytes, copied (its grain size, at most kDataPayloadLimit)
};

// Copies a grain's payload out of shared memory: base::CopyMapped, or a test's that lets a writer
// lap the ring meanwhile.
using payloadCopyFunc = std::function<base::Error(std::uint8_t* to, const std::uint8_t* from, std::size_t n)>;

// Used by one thread at a time: the worker that opened it reads and closes it.
class DataSource {
 public:
  ~DataSource();
  DataSource(const DataSource&) = delete;
  DataSource& operator=(const DataSource&) = delete;

  // Reads the whole grain at the next index (moving up to the newest grain when more than
  // kCatchUpSlackGrains behind), waiting at most timeout. Failures are SourceErrors "read data"; a
  // grain the writer overwrote while it was being copied is one, like a grain read too late.
  base::Result<DataSourceFrame> ReadOnceCtx(const base::Token& token, base::Duration timeout);
  base::Error Close();
  std::uint64_t nextIndex() const { return idx; }

 private:
  friend base::Result<std::unique_ptr<DataSource>> OpenData(std::string_view domain,
                                                            std::string_view flowUUID,
                                                            presentIndexFunc present, payloadCopyFunc copy);
  DataSource() = default;
  base::Error failedRead(const base::Error& libraryErr);

  flowHandles lib;
  mxl::mxlFlowReader reader = nullptr;  // released by lib
  mxl::mxlFlowInfo info{};
  Rational rate;
  std::string label;
  std::uint64_t idx = 0;
  presentIndexFunc present;
  payloadCopyFunc copy;
};

// Opens a data flow; failures are SourceErrors and leave nothing open. Reading starts at the grain
// of the present moment.
base::Result<std::unique_ptr<DataSource>> OpenData(std::string_view domain, std::string_view flowUUID,
                                                   presentIndexFunc present = mxlapi::GetCurrentIndex,
                                                   payloadCopyFunc copy = {});

// Only ancillary data flows are decoded: another format or media type is a SourceError "validate data
// flow" (invalid) naming what it found.
base::Error validateDataFormat(const mxl::mxlFlowInfo& info, std::string_view mediaType);

}  // namespace lumetta::source
