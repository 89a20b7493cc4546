#include "adapter/mxl/data_reader.hpp"

#include <utility>

#include "adapter/mxl/open_checks.hpp"
#include "adapter/mxl/video_factory.hpp"
#include "adapter/mxl/video_reader.hpp"

namespace lumetta::adapter::mxl {

const base::Error ErrDataFeedNotConfigured = base::NewError("data feed is not configured");

namespace {

class mxlDataSource final : public localDataSource {
 public:
  explicit mxlDataSource(std::unique_ptr<source::DataSource> s) : s_(std::move(s)) {}
  base::Error Close() override { return s_->Close(); }
  base::Result<source::DataSourceFrame> ReadOnceCtx(const base::Token& token,
                                                    base::Duration timeout) override {
    return s_->ReadOnceCtx(token, timeout);
  }

 private:
  std::unique_ptr<source::DataSource> s_;
};

}  // namespace

dataReader::dataReader(std::unique_ptr<localDataSource> source, base::Duration readTimeout,
                       base::Duration unavailableAfter, nowFunc now, temporaryWaitFunc wait)
    : source_(std::move(source)),
      readTimeout_(readTimeout),
      unavailableAfter_(unavailableAfter),
      now_(now ? std::move(now) : nowFunc(monotonicNow)),
      wait_(wait ? std::move(wait) : temporaryWaitFunc(base::Pause)) {}

dataReader::~dataReader() {
  Close();
}

base::Result<playback::DataFrame> dataReader::ReadData(const base::Token& token) {
  if (!source_) return base::Fail(base::NewError("data reader is closed"));
  auto got = readRidingGaps(
      token, [&] { return source_->ReadOnceCtx(token, readTimeout_); }, now_, wait_, unavailableAfter_,
      retryDelay, "ancillary");  // "no ancillary data for 2s"
  if (!got) return base::Fail(got.error());
  playback::DataFrame f;
  f.Index = got->Index;
  f.Invalid = got->Invalid;
  f.Label = std::move(got->Label);
  f.RateNumerator = got->RateNumerator;
  f.RateDenominator = got->RateDenominator;
  f.Payload = std::move(got->Payload);
  return f;
}

base::Error dataReader::Close() {
  if (!source_) return {};
  base::Error err = source_->Close();
  source_.reset();
  return err;
}

base::Result<std::unique_ptr<localDataSource>> openLocalDataSource(const std::string& domain,
                                                                   const std::string& uuid) {
  auto s = source::OpenData(domain, uuid);
  if (!s) return base::Fail(s.error());
  return std::make_unique<mxlDataSource>(std::move(*s));
}

base::Result<std::unique_ptr<dataReader>> openDataReader(const base::Token& token,
                                                         const playback::FeedConfig& feed,
                                                         const DataFactory& factory, const dataOpenFunc& open,
                                                         nowFunc now, temporaryWaitFunc wait) {
  if (base::Error err = token.Err()) return base::Fail(err);
  if (base::Error err = checkFeedToOpen("validate data feed", feed, ErrDataFeedNotConfigured)) {
    return base::Fail(err);
  }
  auto src = open(feed.Domain, feed.UUID);
  if (!src) return base::Fail(base::Wrap(src.error(), "open local MXL data"));
  if (base::Error err = token.Err()) {
    (*src)->Close();
    return base::Fail(err);
  }
  return std::make_unique<dataReader>(
      std::move(*src), orDefault(factory.ReadTimeout, kDefaultDataReadTimeout),
      orDefault(factory.UnavailableAfter, kDefaultUnavailableAfter), std::move(now), std::move(wait));
}

base::Result<std::unique_ptr<playback::DataReader>> DataFactory::OpenData(const base::Token& token,
                                                                          const playback::FeedConfig& feed) {
  auto r = openDataReader(token, feed, *this, openLocalDataSource);
  if (!r) return base::Fail(r.error());
  return std::unique_ptr<playback::DataReader>(std::move(*r));
}

}  // namespace lumetta::adapter::mxl
