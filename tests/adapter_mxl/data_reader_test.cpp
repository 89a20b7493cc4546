/*
 * Runs dataReader against a scripted source and a fake clock, then checks how openDataReader
 * reports feeds it cannot open. The script decides what each read answers and the clock moves only
 * when the reader waits, so gaps of seconds pass without real time.
 */
#include "adapter/mxl/data_reader.hpp"

#include <deque>
#include <memory>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fakes.hpp"
#include "mxl_fixture.hpp"
#include "source/source_error.hpp"

namespace lumetta::adapter::mxl {
namespace {

using namespace std::chrono_literals;
using testing::FakeTime;

base::Error temporary() {
  return source::NewSourceError("read data", source::ErrorKindTemporary,
                                base::NewError("mxl: out of range (too early)"));
}

// Answers reads from the front of results. An empty script keeps giving a temporary error, which
// the reader sees as a gap without end.
class ScriptedDataSource final : public localDataSource {
 public:
  std::deque<base::Result<source::DataSourceFrame>> results;
  int closes = 0;
  base::Error Close() override {
    ++closes;
    return {};
  }
  base::Result<source::DataSourceFrame> ReadOnceCtx(const base::Token&, base::Duration) override {
    if (results.empty())
      return base::Fail(source::NewSourceError("read data", source::ErrorKindTemporary, {}));
    // Copied out first, because pop_front destroys the element that front() refers to.
    auto r = results.front();
    results.pop_front();
    return r;
  }
};

TEST(DataReaderTest, HandsOutTheCopiedGrainAndRidesOutShortGaps) {
  auto src = std::make_unique<ScriptedDataSource>();
  source::DataSourceFrame f;
  f.Index = 42;
  f.Label = "Cam A data";
  f.RateNumerator = 25;
  f.RateDenominator = 1;
  f.Payload = {0x00, 0x00, 0x00};
  src->results.push_back(base::Fail(temporary()));
  src->results.push_back(f);
  // Declared before the reader, and so destroyed after it: the functions from Now() and Wait()
  // hold a pointer to this object.
  FakeTime time;
  dataReader reader(std::move(src), 200ms, 2s, time.Now(), time.Wait());
  auto got = reader.ReadData(base::Token());
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->Index, 42u);
  EXPECT_EQ(got->Label, "Cam A data");
  EXPECT_EQ(got->RateNumerator, 25);
  EXPECT_EQ(got->Payload, (std::vector<std::uint8_t>{0, 0, 0}));
  // One temporary answer costs exactly one retryDelay, and the grain that follows is returned
  // without a further wait.
  EXPECT_EQ(time.waits, (std::vector<base::Duration>{dataReader::retryDelay}));
}

TEST(DataReaderTest, ALongGapIsUnavailable) {
  auto src = std::make_unique<ScriptedDataSource>();  // never has a grain
  FakeTime time;
  // The scripted reads take no fake time, so the 2s gap has to add up from the reader's own waits.
  dataReader reader(std::move(src), 200ms, 2s, time.Now(), time.Wait());
  auto got = reader.ReadData(base::Token());
  ASSERT_FALSE(got);
  // Each single answer was temporary; the reader itself turns the lasting gap into an unavailable
  // error.
  EXPECT_EQ(source::KindOf(got.error()), source::ErrorKindUnavailable);
  EXPECT_TRUE(got.error().Text().starts_with("read local MXL ancillary: no ancillary data for 2s"))
      << got.error().Text();
}

TEST(DataReaderTest, FeedChecksAndOpenFailures) {
  DataFactory factory;
  auto none =
      openDataReader(base::Token(), playback::FeedConfig{"/d", "", false}, factory, openLocalDataSource);
  // The domain path alone does not make a feed configured: the error names the validation step,
  // not the opening.
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "validate data feed: data feed is not configured");
  source::testing::TempDomain domain;
  auto missing =
      openDataReader(base::Token(), playback::FeedConfig{domain.path(), source::testing::kOtherUUID, true},
                     factory, openLocalDataSource);
  ASSERT_FALSE(missing);
  // The adapter's step comes first, then the source's; the cause after them is left open.
  EXPECT_TRUE(missing.error().Text().starts_with("open local MXL data: open data reader: "))
      << missing.error().Text();
  // The kind set by the source must survive the adapter's wrapping.
  EXPECT_EQ(source::KindOf(missing.error()), source::ErrorKindUnavailable);
}

}  // namespace
}  // namespace lumetta::adapter::mxl
