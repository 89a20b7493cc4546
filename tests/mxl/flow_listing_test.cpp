// What ListFlows reads from each kind of flow: our own writer's, definitions other writers make,
// and broken flows, which are listed with their error instead of stopping the listing.
#include "mxl/flow_listing.hpp"

#include <unistd.h>

#include <functional>
#include <memory>

#include "mxl/time.hpp"
#include "mxl_fixture.hpp"

namespace lumetta::mxl {
namespace {

using namespace testing;

// Video index 1000 at 50 a second and audio index 960,000 at 48,000 a second both stand for 20
// seconds, so a row's age means the same for either kind.
constexpr std::uint64_t kHead = 1000;

// Replaces the first match only. A fragment that is not found makes replace throw out_of_range, so
// a row cannot go on with an unchanged definition.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

// A writer held open for the whole test; what it committed last is at kHead (video) or at
// kHead × 960 (audio, a 50 Hz batch at 48 kHz), so ages follow from the clock the test gives.
struct HeldWriters {
  explicit HeldWriters(const std::string& domain) : instance(domain) {}
  // The body of a destructor runs before the members are destroyed, so the writers are released
  // while their instance still exists.
  ~HeldWriters() {
    for (mxlFlowWriter w : writers) mxlReleaseFlowWriter(instance.inst, w);
  }
  // Returns null when creation fails, after recording the failure; Video and Audio then skip the
  // write. A writer that was created is kept in the list for the destructor.
  mxlFlowWriter Create(const std::string& def) {
    mxlFlowWriter w = nullptr;
    EXPECT_EQ(mxlCreateFlowWriter(instance.inst, def.c_str(), nullptr, &w, nullptr, nullptr), MXL_STATUS_OK)
        << def;
    if (w) writers.push_back(w);
    return w;
  }
  void Video(const std::string& def, std::uint64_t head = kHead) {
    if (mxlFlowWriter w = Create(def)) {
      EXPECT_EQ(WritePatternGrain(w, head), MXL_STATUS_OK);
    }
  }
  void Audio(const std::string& def, std::uint64_t head = kHead * 960) {
    if (mxlFlowWriter w = Create(def)) {
      EXPECT_EQ(WritePatternSamples(w, head, 480), MXL_STATUS_OK);
    }
  }
  ScopedInstance instance;
  std::vector<mxlFlowWriter> writers;
};

// What the listing should say about the flow.
struct Expected {
  // The rows and helpers below fill this struct by position, so a new or moved field means
  // changing ourVideo and ourAudio as well.
  std::uint32_t format;
  std::string formatText;
  std::string label;
  std::vector<std::string> groups;
  mxlRational rate;
  std::uint32_t width, height, channels, wordSize;
  bool live;
  std::string error;  // a part of the error text; empty: no error
};

struct Row {
  const char* name;
  // Builds the flow and, for the broken ones, then damages its files. It returns void so that a
  // row may use ASSERT inside it.
  std::function<void(HeldWriters&, const TempDomain&)> make;
  std::int64_t ageMs;  // the clock is this far past the head's timestamp
  Expected expected;
};

// GoogleTest finds this by the namespace of Row and prints the name; otherwise it would dump the
// bytes of the struct in its messages.
void PrintTo(const Row& r, std::ostream* os) {
  *os << r.name;
}

// Picks the clock rate from the expected format. Rows with an unreadable record expect format 0
// and so take the video branch, which is right because those rows all write a video flow.
std::uint64_t headTimestamp(const Row& r) {
  return r.expected.format == MXL_DATA_FORMAT_AUDIO ? IndexToTimestampAt(48000, 1, kHead * 960)
                                                    : IndexToTimestampAt(50, 1, kHead);
}

const std::string kForeignVideo =
    R"({"id":"5fbec3b1-1b0f-417d-9059-8b94a47197ed","label":"Cam 2 \u001b[31mISO",
"format":"urn:x-nmos:format:video","media_type":"video/raw","description":"from another vendor",
"tags":{"urn:x-nmos:tag:grouphint/v1.0":["Studio B:Video","Studio B:Program:device"],"x:other":["y"]},
"grain_rate":{"numerator":50},"frame_width":1280,"frame_height":720,"colorspace":"BT2020","extra":[1,2]})";

// The leading :: is needed, because inside this namespace plain testing means
// lumetta::mxl::testing, where the fixtures live.
class FlowListingTest : public ::testing::TestWithParam<Row> {};

TEST_P(FlowListingTest, ReadsTheFieldsOfTheFlow) {
  const Row& r = GetParam();
  const Expected& e = r.expected;
  TempDomain domain;
  // Declared after the domain and so destroyed before it: the writers let go of the flow before
  // the temporary directory goes.
  HeldWriters held(domain.path());
  ASSERT_NO_FATAL_FAILURE(r.make(held, domain));

  // A negative age wraps when cast to unsigned, and the addition wraps back: for −30 ms the sum is
  // 30 ms before the head's timestamp.
  auto flows = ListFlows(domain.path(), headTimestamp(r) + static_cast<std::uint64_t>(r.ageMs) * 1'000'000);
  ASSERT_TRUE(flows) << flows.error().Text();
  ASSERT_EQ(flows->size(), 1u);
  const FlowSummary& f = flows->front();
  EXPECT_EQ(f.format, e.format);
  EXPECT_EQ(FlowFormatText(f), e.formatText);
  EXPECT_EQ(f.label, e.label);
  EXPECT_EQ(f.groupHints, e.groups);
  EXPECT_EQ(f.rate.numerator, e.rate.numerator);
  EXPECT_EQ(f.rate.denominator, e.rate.denominator);
  EXPECT_EQ(f.width, e.width);
  EXPECT_EQ(f.height, e.height);
  EXPECT_EQ(f.channelCount, e.channels);
  EXPECT_EQ(f.wordSize, e.wordSize);
  EXPECT_EQ(f.live, e.live);
  // A row without an error must also report the exact age, which may be negative. For a row with
  // an error the age is left unchecked, and part of the message is enough.
  if (e.error.empty()) {
    EXPECT_EQ(f.error, "");
    ASSERT_TRUE(f.newestAgeNs);
    EXPECT_EQ(*f.newestAgeNs, r.ageMs * 1'000'000);
  } else {
    EXPECT_NE(f.error.find(e.error), std::string::npos) << f.error;
  }
}

const std::vector<std::string> kVideoGroup{"Test:Video"};
const std::vector<std::string> kAudioGroup{"Test:Audio"};

// VideoDef() and AudioDef() as our writer makes them; rows state only where they differ.
Expected ourVideo() {
  return {MXL_DATA_FORMAT_VIDEO, "video/v210", "Test Video", kVideoGroup, {50, 1}, 64, 8, 0, 0, true, ""};
}
Expected ourAudio() {
  return {
      MXL_DATA_FORMAT_AUDIO, "audio/float32", "Test Audio", kAudioGroup, {48000, 1}, 0, 0, 2, 4, true, ""};
}
// Takes a copy, lets the caller change it and returns it, so a row can state its differences
// inside one expression.
Expected changed(Expected e, const std::function<void(Expected&)>& change) {
  change(e);
  return e;
}
// A video flow whose record cannot be read: what is left comes from its definition.
Expected unreadableRecord(std::string error) {
  // Format, rate and liveness come from the record and fall back to zero or false. Media type,
  // label, groups and frame size stay, as they come from the definition.
  return changed(ourVideo(), [&](Expected& e) {
    e.format = 0;
    e.rate = {0, 0};
    e.live = false;
    e.error = std::move(error);
  });
}

// A video flow whose definition cannot be read: what is left comes from its record.
Expected unreadableDefinition(std::string error) {
  // The reverse of the case above: format, rate and liveness survive from the record. The format
  // text can then name just the kind of flow, and the frame size is unknown.
  return changed(ourVideo(), [&](Expected& e) {
    e.formatText = "video";
    e.label = "";
    e.groups = {};
    e.width = 0;
    e.height = 0;
    e.error = std::move(error);
  });
}

INSTANTIATE_TEST_SUITE_P(
    Flows, FlowListingTest,
    ::testing::Values(
        Row{"OurV210Writer", [](HeldWriters& h, const TempDomain&) { h.Video(VideoDef()); }, 20, ourVideo()},
        Row{"StaleVideo", [](HeldWriters& h, const TempDomain&) { h.Video(VideoDef()); }, 5000,
            changed(ourVideo(), [](Expected& e) { e.live = false; })},
        Row{"OurAudioWriter", [](HeldWriters& h, const TempDomain&) { h.Audio(AudioDef()); }, 10, ourAudio()},
        Row{"SixteenChannels64Bit",
            [](HeldWriters& h, const TempDomain&) {
              // The media type is changed along with the 64-bit depth, so the text and the word
              // size of 8 bytes agree. At 1500 ms this flow counts as stale, while the video row
              // at 100 ms is still live.
              h.Audio(replaced(AudioDef(kAudioId, 16, 48000, 64), "audio/float32", "audio/float64"));
            },
            1500,
            changed(ourAudio(),
                    [](Expected& e) {
                      e.formatText = "audio/float64";
                      e.channels = 16;
                      e.wordSize = 8;
                      e.live = false;
                    })},
        Row{"AudioWithoutMediaType",
            [](HeldWriters& h, const TempDomain&) {
              // The expected format text is still audio/float32, so it does not depend on the
              // media type being in the definition.
              h.Audio(replaced(AudioDef(), R"("media_type":"audio/float32",)", ""));
            },
            0, ourAudio()},
        Row{"V210WithKey",
            [](HeldWriters& h, const TempDomain&) {
              // This row's clock is 30 ms behind the head, as when a writer stamps slightly ahead.
              // The age is −30 ms and the flow counts as live.
              h.Video(replaced(VideoDef(), "video/v210", "video/v210a"));
            },
            -30, changed(ourVideo(), [](Expected& e) { e.formatText = "video/v210a"; })},
        Row{"AncillaryData",
            [](HeldWriters& h, const TempDomain&) {
              h.Video(replaced(replaced(VideoDef(), "format:video", "format:data"), "video/v210",
                               "video/smpte291"));
            },
            40,
            changed(ourVideo(),
                    [](Expected& e) {
                      e.format = MXL_DATA_FORMAT_DATA;
                      e.formatText = "video/smpte291";
                    })},
        // Another writer's definition: members we do not know, a media type we do not play, two group
        // hints, a label with an escape sequence (kept as it is here; the texts shown clean it).
        Row{"ForeignDefinition",
            [](HeldWriters& h, const TempDomain& d) {
              h.Video(VideoDef());
              // Just the definition is replaced; the record stays our writer's. Text and frame
              // size therefore change, while format, rate and age stay as they were.
              std::ofstream(d.FlowDir(kVideoId) + "/flow_def.json", std::ios::trunc) << kForeignVideo;
            },
            100,
            changed(ourVideo(),
                    [](Expected& e) {
                      e.formatText = "video/raw";
                      e.label = "Cam 2 \x1b[31mISO";
                      e.groups = {"Studio B:Video", "Studio B:Program:device"};
                      e.width = 1280;
                      e.height = 720;
                    })},
        Row{"TruncatedRecord",
            [](HeldWriters& h, const TempDomain& d) {
              h.Video(VideoDef());
              // Cuts the record below the size that a flow needs. The listing has to check the
              // length before it reads any field.
              ASSERT_EQ(truncate((d.FlowDir(kVideoId) + "/data").c_str(), 100), 0);
            },
            0, unreadableRecord("flow record is 100 bytes, a flow needs 2064")},
        Row{"RecordVersion7",
            [](HeldWriters& h, const TempDomain& d) {
              h.Video(VideoDef());
              // Overwrites the 32-bit version at the start of the record. The offset is fixed
              // here, so a change of the record layout must be followed in this row and the next.
              PokeFile<std::uint32_t>(d.FlowDir(kVideoId) + "/data", 0, 7);
            },
            0, unreadableRecord("flow record version 7 is not supported")},
        Row{"UnknownFormat",
            [](HeldWriters& h, const TempDomain& d) {
              h.Video(VideoDef());
              // Byte 24 holds the format. The unknown value 9 shows up in the error text, while
              // the format field of the summary stays 0.
              PokeFile<std::uint32_t>(d.FlowDir(kVideoId) + "/data", 24, 9);
            },
            0, unreadableRecord("unknown flow format 9")},
        Row{"DefinitionNotJson",
            [](HeldWriters& h, const TempDomain& d) {
              h.Video(VideoDef());
              std::ofstream(d.FlowDir(kVideoId) + "/flow_def.json", std::ios::trunc) << "{\"label\": ";
            },
            0,
            unreadableDefinition("flow_def.json is not JSON")},
        Row{"ChannelsFileCut",
            [](HeldWriters& h, const TempDomain& d) {
              h.Audio(AudioDef());
              // Record and definition are both intact, so nearly everything is still reported and
              // the flow is live. The definition still says 32 bits, yet the word size comes out
              // as 1 instead of 4.
              ASSERT_EQ(truncate((d.FlowDir(kAudioId) + "/channels").c_str(), 1000), 0);
            },
            0,
            changed(ourAudio(),
                    [](Expected& e) {
                      e.wordSize = 1;
                      e.error = "does not hold";
                    })},
        Row{"NoDataFile",
            [](HeldWriters& h, const TempDomain& d) {
              h.Video(VideoDef());
              // The directory and the definition remain, and that is enough for the flow to be
              // listed.
              ASSERT_EQ(unlink((d.FlowDir(kVideoId) + "/data").c_str()), 0);
            },
            0, unreadableRecord("cannot open the flow record")},
        // The library logs nothing: the listing is where a refused file's reason shows.
        Row{"RecordIsAFifo",
            [](HeldWriters& h, const TempDomain& d) {
              h.Video(VideoDef());
              const std::string data = d.FlowDir(kVideoId) + "/data";
              ASSERT_EQ(unlink(data.c_str()), 0);
              // Opening a FIFO for reading normally blocks until a writer appears, so one such
              // file could hang the whole listing.
              ASSERT_EQ(mkfifo(data.c_str(), 0644), 0);
            },
            0, unreadableRecord("/data is a FIFO, not a regular file; refused")},
        Row{"DefinitionIsASymlink",
            [](HeldWriters& h, const TempDomain& d) {
              h.Video(VideoDef());
              const std::string def = d.FlowDir(kVideoId) + "/flow_def.json";
              // The link leads to a regular file with a valid definition, so the link itself is
              // the reason for the refusal. The moved file lies in the domain directory and must
              // not be listed as a flow: the test expects one entry.
              ASSERT_EQ(rename(def.c_str(), (d.path() + "/elsewhere.json").c_str()), 0);
              ASSERT_EQ(symlink((d.path() + "/elsewhere.json").c_str(), def.c_str()), 0);
            },
            0,
            unreadableDefinition("/flow_def.json is a symbolic link; refused")}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

TEST(FlowListingTest, ABrokenFlowIsListedAmongTheOthers) {
  TempDomain domain;
  HeldWriters held(domain.path());
  held.Video(VideoDef());
  const mxlRational audioRate{48000, 1};
  // ListFlows is called without a clock value below, so the audio head has to be at the present
  // index to count as live.
  held.Audio(AudioDef(), mxlGetCurrentIndex(&audioRate));
  ASSERT_EQ(truncate((domain.FlowDir(kVideoId) + "/data").c_str(), 0), 0);
  auto flows = ListFlows(domain.path());
  ASSERT_TRUE(flows);
  ASSERT_EQ(flows->size(), 2u);
  // The test relies on the video flow coming first. SortForListing would put the audio flow first,
  // since its group hint and label both sort lower.
  EXPECT_NE((*flows)[0].error, "");
  EXPECT_EQ((*flows)[1].error, "");
  EXPECT_TRUE((*flows)[1].live);  // written just now against the real clock
}

TEST(FlowListingTest, ANewFlowWithoutCommitsHasNoAge) {
  TempDomain domain;
  HeldWriters held(domain.path());
  held.Create(VideoDef());
  auto flows = ListFlows(domain.path());
  ASSERT_TRUE(flows);
  ASSERT_EQ(flows->size(), 1u);
  // Without a commit there is no newest grain to measure from, so the age is absent rather than
  // zero or huge.
  EXPECT_FALSE((*flows)[0].newestAgeNs);
  EXPECT_FALSE((*flows)[0].live);
}

TEST(FlowListingTest, SortsByGroupThenLabel) {
  auto flow = [](std::string id, std::string label, std::vector<std::string> groups) {
    FlowSummary f;
    f.id = std::move(id);
    f.label = std::move(label);
    f.groupHints = std::move(groups);
    return f;
  };
  // The input is out of order, and flows 2 and 0 have the same group and label, so that the id
  // must decide between them.
  std::vector<FlowSummary> flows{flow("1", "Video", {"Studio B:Video"}),
                                 flow("2", "Audio", {"Studio B:Audio"}), flow("3", "Zed", {"Studio A:Video"}),
                                 flow("4", "Loose", {}), flow("0", "Audio", {"Studio B:Audio"})};
  SortForListing(flows);
  std::vector<std::string> ids;
  for (const auto& f : flows) ids.push_back(f.id);
  // Flow 4 has no group and comes first, then Studio A with 3. In Studio B the label Audio
  // precedes Video, and the two Audio flows go by id: 0, 2, then 1.
  EXPECT_EQ(ids, (std::vector<std::string>{"4", "3", "0", "2", "1"}));
}

}  // namespace
}  // namespace lumetta::mxl
