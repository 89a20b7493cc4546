#pragma once
// The data reader: one MXL data source behind the playback DataReader contract, riding out short
// gaps like the video reader. Opened by DataFactory.
#include <functional>
#include <memory>
#include <string>

#include "adapter/mxl/gap_riding.hpp"
#include "adapter/mxl/riding_source.hpp"
#include "base/duration.hpp"
#include "playback/config.hpp"
#include "playback/data_contracts.hpp"
#include "source/data_source.hpp"

namespace lumetta::adapter::mxl {

inline constexpr base::Duration kDefaultDataReadTimeout = std::chrono::milliseconds(200);

// "data feed is not configured"
extern const base::Error ErrDataFeedNotConfigured;

class localDataSource {
 public:
  virtual ~localDataSource() = default;
  virtual base::Error Close() = 0;
  virtual base::Result<source::DataSourceFrame> ReadOnceCtx(const base::Token& token,
                                                            base::Duration timeout) = 0;
};

class dataReader final : public playback::DataReader {
 public:
  static constexpr base::Duration retryDelay = kGapRetryDelay;

  dataReader(std::unique_ptr<localDataSource> source, base::Duration readTimeout,
             base::Duration unavailableAfter, nowFunc now, temporaryWaitFunc wait);
  ~dataReader() override;

  base::Result<playback::DataFrame> ReadData(const base::Token& token) override;
  base::Error Close() override;

 private:
  ridingSource<localDataSource> source_;
};

struct DataFactory final : playback::DataReaderFactory {
  base::Duration ReadTimeout{0};       // default 200ms
  base::Duration UnavailableAfter{0};  // default 2s

  base::Result<std::unique_ptr<playback::DataReader>> OpenData(const base::Token& token,
                                                               const playback::FeedConfig& feed) override;
};

using dataOpenFunc =
    std::function<base::Result<std::unique_ptr<localDataSource>>(const std::string&, const std::string&)>;

// OpenData with the source opening, the clock and the wait supplied (empty: the real ones).
base::Result<std::unique_ptr<dataReader>> openDataReader(const base::Token& token,
                                                         const playback::FeedConfig& feed,
                                                         const DataFactory& factory, const dataOpenFunc& open,
                                                         nowFunc now = {}, temporaryWaitFunc wait = {});

// The MXL data source (source::OpenData) behind the seam.
base::Result<std::unique_ptr<localDataSource>> openLocalDataSource(const std::string& domain,
                                                                   const std::string& uuid);

}  // namespace lumetta::adapter::mxl
