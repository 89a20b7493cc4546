#pragma once
// The reader, factory and sink of the ancillary data feed, in the shape of the video ones: a data
// grain read from a flow, already copied out of shared memory by the reader.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/token.hpp"
#include "playback/config.hpp"

namespace lumetta::playback {

struct DataFrame {
  std::uint64_t Index = 0;
  bool Invalid = false;  // the writer flagged the grain invalid
  std::string Label;
  std::int64_t RateNumerator = 0;
  std::int64_t RateDenominator = 0;
  std::vector<std::uint8_t> Payload;  // the grain's RFC 8331 payload, from its Length field on
};

class DataReader {
 public:
  virtual ~DataReader() = default;
  virtual base::Result<DataFrame> ReadData(const base::Token& token) = 0;
  virtual base::Error Close() = 0;
};

class DataReaderFactory {
 public:
  virtual ~DataReaderFactory() = default;
  virtual base::Result<std::unique_ptr<DataReader>> OpenData(const base::Token& token,
                                                             const FeedConfig& feed) = 0;
};

class DataSink {
 public:
  virtual ~DataSink() = default;
  virtual base::Error ConsumeData(const base::Token& token, const DataFrame& frame) = 0;
};

// A data sink's failure, which ends the attempt and is not retried.
struct dataSinkError {
  base::Error err;
  std::string Text() const { return "consume data: " + err.Text(); }
  base::Error Unwrap() const { return err; }
};

}  // namespace lumetta::playback
