/*
 * Opens a data flow and reads its frames one call at a time. The factory checks the feed, opens
 * the source and gives it to a dataReader, which reads through source_ and turns each source frame
 * into a playback frame. Tests of the token, both before and after the opening, are left to
 * openFeedSource.
 */
#include "adapter/mxl/data_reader.hpp"

#include <utility>

#include "adapter/mxl/open_checks.hpp"
#include "adapter/mxl/video_factory.hpp"

namespace lumetta::adapter::mxl {

const base::Error ErrDataFeedNotConfigured = base::NewError("data feed is not configured");

namespace {

// Owns a source::DataSource and forwards to it, so that dataReader depends on the localDataSource
// interface alone and another source can be supplied through dataOpenFunc.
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
    : source_(std::move(source), readTimeout, unavailableAfter, std::move(now), std::move(wait)) {}

// The error of this Close is dropped; a caller who needs it calls Close first.
dataReader::~dataReader() {
  Close();
}

// The result is moved field by field into the playback frame. Unlike the audio reader, this one
// keeps no copy of the last frame between calls.
base::Result<playback::DataFrame> dataReader::ReadData(const base::Token& token) {
  // "no ancillary data for 2s"
  auto got = source_.read(token, "data", "ancillary", [&](localDataSource& s, base::Duration timeout) {
    return s.ReadOnceCtx(token, timeout);
  });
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
  return source_.close();
}

// Errors pass through unchanged, since openFeedSource adds the "open local MXL data" text.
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
  auto src = openFeedSource(token, feed, "data", ErrDataFeedNotConfigured, open);
  if (!src) return base::Fail(src.error());
  // Nothing after the opening can return an error here, so unlike the audio path there is no
  // source to close by hand. A ReadTimeout of 0 becomes 200ms.
  return std::make_unique<dataReader>(
      std::move(*src), orDefault(factory.ReadTimeout, kDefaultDataReadTimeout),
      orDefault(factory.UnavailableAfter, kDefaultUnavailableAfter), std::move(now), std::move(wait));
}

base::Result<std::unique_ptr<playback::DataReader>> DataFactory::OpenData(const base::Token& token,
                                                                          const playback::FeedConfig& feed) {
  auto r = openDataReader(token, feed, *this, openLocalDataSource);
  if (!r) return base::Fail(r.error());
  // Converts the concrete reader to the contract type; ownership passes to the caller.
  return std::unique_ptr<playback::DataReader>(std::move(*r));
}

}  // namespace lumetta::adapter::mxl
