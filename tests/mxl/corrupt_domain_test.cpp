// A table of damaged flows: each gives a clear status, never a crash, and never a pointer or a size
// outside the mapped files (this suite also runs under AddressSanitizer).
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "base/mapped_read.hpp"
#include "mxl/flow_listing.hpp"
#include "mxl_fixture.hpp"

namespace lumetta::mxl {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Video 64×8 at 50/1: ten grain files of 8192 + 2048 bytes, grains 100 … 104 written.
// Audio 2 × 19456 float32 samples, the 480 samples ending at 48 000 written.
constexpr std::uint64_t kVideoHead = 104;
constexpr std::uint64_t kAudioHead = 48'000;

enum Offsets : std::size_t {
  kVersion = 0,
  kRecordSize = 4,
  kFormat = 24,
  kSliceSize0 = 136,
  kChannelCount = 136,
  kBufferLength = 140,
  kGrainCount = 152,
  kHead = 200,
  kGrainVersion = 0,
  kGrainIndex = 8,
  kGrainSize = 20,
  kTotalSlices = 24,
};

enum class Kind { Video, Audio };

struct Case {
  const char* name;
  Kind kind;
  std::function<void(const std::string& flowDir)> damage;
  mxlStatus open;                  // from mxlCreateFlowReader
  mxlStatus read = MXL_STATUS_OK;  // from reading the head's data, when the open succeeds
  bool afterOpen = false;          // damage the flow while the reader has it open
  mxlStatus info = MXL_STATUS_OK;  // from mxlFlowReaderGetInfo after the damage
  bool payloadGone = false;        // the read succeeds but its data was cut away under the mapping
};

void truncateTo(const std::string& path, off_t size) {
  ASSERT_EQ(truncate(path.c_str(), size), 0) << path;
}
void removePath(const std::string& path) {
  fs::remove_all(path);
}

// A healthy flow of each kind in `domain`, held by no writer (as a crashed writer leaves it).
void makeFlows(const std::string& domain) {
  TempDomain scratch;
  {
    ScopedInstance s(scratch.path());
    mxlFlowWriter vw = nullptr, aw = nullptr;
    ASSERT_EQ(mxlCreateFlowWriter(s.inst, VideoDef().c_str(), nullptr, &vw, nullptr, nullptr), MXL_STATUS_OK);
    ASSERT_EQ(mxlCreateFlowWriter(s.inst, AudioDef().c_str(), nullptr, &aw, nullptr, nullptr), MXL_STATUS_OK);
    for (std::uint64_t i = 100; i <= kVideoHead; ++i) ASSERT_EQ(WritePatternGrain(vw, i), MXL_STATUS_OK);
    ASSERT_EQ(WritePatternSamples(aw, kAudioHead, 480), MXL_STATUS_OK);
    for (const char* id : {kVideoId, kAudioId}) {
      fs::copy(scratch.FlowDir(id), domain + "/" + id + ".mxl-flow", fs::copy_options::recursive);
    }
  }
}

// Reads the head's grain or samples; checks that whatever comes back lies inside the files.
// The data is copied as every consumer copies it, through a mapped-read guard: a payload cut away
// under the mapping must give "flow file truncated", never SIGBUS.
mxlStatus readHead(mxlFlowReader r, Kind kind, const std::string& flowDir, bool payloadGone) {
  if (kind == Kind::Video) {
    mxlGrainInfo info;
    const std::uint8_t* payload = nullptr;
    mxlStatus s = mxlFlowReaderGetGrain(r, kVideoHead, 0, &info, &payload);
    if (s == MXL_STATUS_OK) {
      EXPECT_NE(payload, nullptr);
      EXPECT_LE(info.grainSize, 2048u);
      std::vector<std::uint8_t> copy(info.grainSize);
      const base::Error err = base::CopyMapped(copy.data(), payload, copy.size());
      EXPECT_EQ(err.Text(), payloadGone ? "flow file truncated" : "");
      if (!payloadGone) {
        EXPECT_TRUE(GrainMatches(copy.data(), info.grainSize, kVideoHead));
      }
    }
    return s;
  }
  mxlWrappedMultiBufferSlice slices;
  mxlStatus s = mxlFlowReaderGetSamples(r, kAudioHead, 480, 0, &slices);
  if (s == MXL_STATUS_OK && payloadGone) {
    const auto& f = slices.base.fragments[0];
    std::vector<std::uint8_t> copy(f.size);
    EXPECT_EQ(base::CopyMapped(copy.data(), f.pointer, f.size).Text(), "flow file truncated");
  } else if (s == MXL_STATUS_OK) {
    EXPECT_EQ(slices.base.fragments[0].size + slices.base.fragments[1].size, 480u * 4);
    EXPECT_EQ(ChannelSamples(slices, 1).back(), PatternSample(1, kAudioHead - 1));
  }
  (void)flowDir;
  return s;
}

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class CorruptDomainTest : public ::testing::TestWithParam<Case> {};

TEST_P(CorruptDomainTest, GivesAStatusNotACrash) {
  const Case& c = GetParam();
  TempDomain domain;
  ASSERT_NO_FATAL_FAILURE(makeFlows(domain.path()));
  const std::string dir = domain.FlowDir(c.kind == Kind::Video ? kVideoId : kAudioId);
  if (!c.afterOpen) {
    ASSERT_NO_FATAL_FAILURE(c.damage(dir));
  }

  ScopedInstance s(domain.path());
  mxlFlowReader r = nullptr;
  ASSERT_EQ(mxlCreateFlowReader(s.inst, c.kind == Kind::Video ? kVideoId : kAudioId, nullptr, &r), c.open);
  // A refused flow says why, beyond the bare status.
  const std::string why = mxlLastRefusal();
  if (c.open == MXL_ERR_UNKNOWN) {
    EXPECT_NE(why, "") << "no reason given for the refusal";
  }
  if (c.open == MXL_STATUS_OK) {
    EXPECT_EQ(why, "");
  }
  if (c.open == MXL_STATUS_OK) {
    if (c.afterOpen) {
      ASSERT_NO_FATAL_FAILURE(c.damage(dir));
    }
    mxlFlowInfo info;
    EXPECT_EQ(mxlFlowReaderGetInfo(r, &info), c.info);
    EXPECT_EQ(readHead(r, c.kind, dir, c.payloadGone), c.read);
    EXPECT_EQ(mxlReleaseFlowReader(s.inst, r), MXL_STATUS_OK);
  }
  // The rest of the domain's tools cope as well.
  EXPECT_TRUE(ListFlows(domain.path()));
  std::size_t size = 0;
  mxlGetFlowDef(s.inst, kVideoId, nullptr, &size);
  bool active = true;
  mxlIsFlowActive(s.inst, kVideoId, &active);
}

template <class T>
std::function<void(const std::string&)> poke(const char* file, std::size_t offset, T value) {
  return [=](const std::string& dir) { PokeFile(dir + "/" + file, offset, value); };
}

std::function<void(const std::string&)> cut(const char* file, off_t size) {
  return [=](const std::string& dir) { truncateTo(dir + "/" + file, size); };
}

std::function<void(const std::string&)> drop(const char* file) {
  return [=](const std::string& dir) { removePath(dir + "/" + file); };
}

// A FIFO where a file should be: opening it for reading would block until a writer came.
std::function<void(const std::string&)> fifo(const char* file) {
  return [=](const std::string& dir) {
    removePath(dir + "/" + file);
    ASSERT_EQ(mkfifo((dir + "/" + file).c_str(), 0666), 0);
  };
}

// Files moved out of their domains live beside them, where no domain's clean-up reaches: removed
// when the test program ends.
struct OutsideFiles {
  std::vector<fs::path> paths;
  ~OutsideFiles() {
    for (const fs::path& p : paths) {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  }
};

OutsideFiles& outsideFiles() {
  static OutsideFiles files;
  return files;
}

// The file moved out of the domain (next to it) and a symlink to it left in its place. The target is
// a healthy file: only where it lives is wrong.
std::function<void(const std::string&)> symlinkOut(const char* file) {
  return [=](const std::string& dir) {
    const fs::path at = fs::path(dir) / file;
    const fs::path outside =
        fs::path(dir).parent_path().parent_path() /
        (fs::path(dir).parent_path().filename().string() + "-outside-" + at.filename().string());
    fs::remove_all(outside);
    outsideFiles().paths.push_back(outside);
    fs::rename(at, outside);
    fs::create_symlink(outside, at);
  };
}

std::function<void(const std::string&)> symlinkTo(const char* file, const char* target) {
  return [=](const std::string& dir) {
    removePath(dir + "/" + file);
    fs::create_symlink(target, dir + "/" + file);
  };
}

const Case kCases[] = {
    // The flow record.
    {"DataTruncatedToAFewBytes", Kind::Video, cut("data", 100), MXL_ERR_UNKNOWN},
    {"DataOneByteShort", Kind::Video, cut("data", 2063), MXL_ERR_UNKNOWN},
    {"DataEmpty", Kind::Audio, cut("data", 0), MXL_ERR_UNKNOWN},
    {"DataMissing", Kind::Video, drop("data"), MXL_ERR_FLOW_NOT_FOUND},
    {"DataIsADirectory", Kind::Video,
     [](const std::string& d) {
       removePath(d + "/data");
       ASSERT_EQ(mkdir((d + "/data").c_str(), 0755), 0);
     },
     MXL_ERR_UNKNOWN},
    {"WrongVersion", Kind::Video, poke<std::uint32_t>("data", kVersion, 2), MXL_ERR_UNKNOWN},
    {"VersionZero", Kind::Audio, poke<std::uint32_t>("data", kVersion, 0), MXL_ERR_UNKNOWN},
    {"FormatUnspecified", Kind::Video, poke<std::uint32_t>("data", kFormat, 0), MXL_ERR_UNKNOWN},
    {"FormatUnknown", Kind::Audio, poke<std::uint32_t>("data", kFormat, 9), MXL_ERR_UNKNOWN},
    {"RecordSizeFieldWrongIsTolerated", Kind::Video, poke<std::uint32_t>("data", kRecordSize, 1000),
     MXL_STATUS_OK, MXL_STATUS_OK},
    {"FlowDirectoryIsAFile", Kind::Video,
     [](const std::string& d) {
       removePath(d);
       std::ofstream(d) << "x";
     },
     MXL_ERR_FLOW_NOT_FOUND},
    {"HeadFarBeyondTheGrainsWritten", Kind::Video, poke<std::uint64_t>("data", kHead, 1'000'000'000'000),
     MXL_STATUS_OK, MXL_ERR_OUT_OF_RANGE_TOO_LATE},

    // Grain files.
    {"GrainCountZero", Kind::Video, poke<std::uint32_t>("data", kGrainCount, 0), MXL_ERR_UNKNOWN},
    {"GrainCountHuge", Kind::Video, poke<std::uint32_t>("data", kGrainCount, 0xFFFFFFFF), MXL_ERR_UNKNOWN},
    {"GrainCountBeyondTheFiles", Kind::Video, poke<std::uint32_t>("data", kGrainCount, 11), MXL_ERR_UNKNOWN},
    // Fewer slots than files: grain 104 sits in data.4 either way, and the slot check keeps the
    // others honest.
    {"GrainCountBelowTheFiles", Kind::Video, poke<std::uint32_t>("data", kGrainCount, 5), MXL_STATUS_OK,
     MXL_STATUS_OK},
    {"GrainsDirectoryMissing", Kind::Video, drop("grains"), MXL_ERR_FLOW_NOT_FOUND},
    {"GrainFileMissing", Kind::Video, drop("grains/data.3"), MXL_ERR_UNKNOWN},
    {"GrainFileShorterThanItsGrainSize", Kind::Video, cut("grains/data.2", 8192 + 100), MXL_ERR_UNKNOWN},
    {"GrainFileShorterThanItsHeader", Kind::Video, cut("grains/data.2", 100), MXL_ERR_UNKNOWN},
    {"GrainFileEmpty", Kind::Video, cut("grains/data.9", 0), MXL_ERR_UNKNOWN},
    {"GrainHeaderWrongVersion", Kind::Video, poke<std::uint32_t>("grains/data.0", kGrainVersion, 2),
     MXL_ERR_UNKNOWN},
    {"GrainSizeBeyondTheFile", Kind::Video, poke<std::uint32_t>("grains/data.1", kGrainSize, 1u << 30),
     MXL_ERR_UNKNOWN},
    {"GrainWithoutSlices", Kind::Video, poke<std::uint16_t>("grains/data.1", kTotalSlices, 0),
     MXL_ERR_UNKNOWN},
    {"SlicesLargerThanTheGrain", Kind::Video, poke<std::uint32_t>("data", kSliceSize0, 100'000),
     MXL_ERR_UNKNOWN},
    {"VideoDefinitionMissingIsNotNeededToRead", Kind::Video, drop("flow_def.json"), MXL_STATUS_OK,
     MXL_STATUS_OK},
    {"GarbageJsonDefinitionIsNotNeededToRead", Kind::Video,
     [](const std::string& d) { std::ofstream(d + "/flow_def.json") << "{\"label\": [garbage"; },
     MXL_STATUS_OK, MXL_STATUS_OK},
    {"VideoRelabelledAsAudio", Kind::Video, poke<std::uint32_t>("data", kFormat, 2), MXL_ERR_UNKNOWN},

    // Grain headers damaged while a reader has the flow open.
    {"GrainSizeGrowsPastTheFileAfterOpen", Kind::Video,
     poke<std::uint32_t>("grains/data.4", kGrainSize, 1u << 20), MXL_STATUS_OK, MXL_ERR_UNKNOWN, true},
    {"GrainCountChangesAfterOpen", Kind::Video, poke<std::uint32_t>("data", kGrainCount, 0xFFFFFFFF),
     MXL_STATUS_OK, MXL_STATUS_OK, true},
    {"SlotTakenByALaterGrainAfterOpen", Kind::Video, poke<std::uint64_t>("grains/data.4", kGrainIndex, 114),
     MXL_STATUS_OK, MXL_ERR_OUT_OF_RANGE_TOO_LATE, true},
    // An older grain in the head's slot: its header may still be on its way, so not yet.
    {"SlotHoldsAnOlderGrainAtTheHead", Kind::Video, poke<std::uint64_t>("grains/data.4", kGrainIndex, 94),
     MXL_STATUS_OK, MXL_ERR_OUT_OF_RANGE_TOO_EARLY, true},

    // The channels file.
    {"ChannelsMissing", Kind::Audio, drop("channels"), MXL_ERR_UNKNOWN},
    {"ChannelsOneByteShort", Kind::Audio, cut("channels", 155'648 - 1), MXL_ERR_UNKNOWN},
    {"ChannelsHalfTheSize", Kind::Audio, cut("channels", 155'648 / 2), MXL_ERR_UNKNOWN},
    {"ChannelsEmpty", Kind::Audio, cut("channels", 0), MXL_ERR_UNKNOWN},
    {"ChannelsLongerThanTheRings", Kind::Audio, cut("channels", 155'648 + 4), MXL_ERR_UNKNOWN},
    {"ChannelCountTimesRingLengthOverflows", Kind::Audio,
     [](const std::string& d) {
       PokeFile<std::uint32_t>(d + "/data", kChannelCount, 0xFFFFFFFF);
       PokeFile<std::uint32_t>(d + "/data", kBufferLength, 0xFFFFFFFF);
     },
     MXL_ERR_UNKNOWN},
    {"RingBytesWrapToZero", Kind::Audio,  // 2^31 × 2^31 × 4 = 2^64
     [](const std::string& d) {
       PokeFile<std::uint32_t>(d + "/data", kChannelCount, 0x80000000);
       PokeFile<std::uint32_t>(d + "/data", kBufferLength, 0x80000000);
     },
     MXL_ERR_UNKNOWN},
    {"MoreChannelsThanTheFileHolds", Kind::Audio, poke<std::uint32_t>("data", kChannelCount, 3),
     MXL_ERR_UNKNOWN},
    {"NoChannels", Kind::Audio, poke<std::uint32_t>("data", kChannelCount, 0), MXL_ERR_UNKNOWN},
    {"RingOfOneSample", Kind::Audio, poke<std::uint32_t>("data", kBufferLength, 1), MXL_ERR_UNKNOWN},
    {"RingOfNoSamples", Kind::Audio, poke<std::uint32_t>("data", kBufferLength, 0), MXL_ERR_UNKNOWN},
    {"AudioDefinitionMissing", Kind::Audio, drop("flow_def.json"), MXL_ERR_UNKNOWN},
    {"AudioRelabelledAsVideo", Kind::Audio, poke<std::uint32_t>("data", kFormat, 1), MXL_ERR_FLOW_NOT_FOUND},
    {"AudioHeadAtTheLastIndex", Kind::Audio, poke<std::uint64_t>("data", kHead, UINT64_MAX), MXL_STATUS_OK,
     MXL_ERR_OUT_OF_RANGE_TOO_LATE, true},
    {"RingLengthChangesAfterOpen", Kind::Audio, poke<std::uint32_t>("data", kBufferLength, 0xFFFFFFFF),
     MXL_STATUS_OK, MXL_STATUS_OK, true},

    // Files that are not regular files: refused at once, never waited on.
    {"DataIsAFifo", Kind::Video, fifo("data"), MXL_ERR_UNKNOWN},
    {"AudioDataIsAFifo", Kind::Audio, fifo("data"), MXL_ERR_UNKNOWN},
    {"GrainFileIsAFifo", Kind::Video, fifo("grains/data.3"), MXL_ERR_UNKNOWN},
    {"ChannelsIsAFifo", Kind::Audio, fifo("channels"), MXL_ERR_UNKNOWN},
    {"AudioDefinitionIsAFifo", Kind::Audio, fifo("flow_def.json"), MXL_ERR_UNKNOWN},
    {"VideoDefinitionIsAFifoIsNotNeededToRead", Kind::Video, fifo("flow_def.json"), MXL_STATUS_OK,
     MXL_STATUS_OK},
    {"AccessFileIsAFifoIsNotNeededToRead", Kind::Video, fifo("access"), MXL_STATUS_OK, MXL_STATUS_OK},
    {"GrainFileIsADirectory", Kind::Video,
     [](const std::string& d) {
       removePath(d + "/grains/data.3");
       ASSERT_EQ(mkdir((d + "/grains/data.3").c_str(), 0755), 0);
     },
     MXL_ERR_UNKNOWN},

    // Symlinks: nothing of a flow is read from outside the domain.
    {"DataIsASymlinkOutOfTheDomain", Kind::Video, symlinkOut("data"), MXL_ERR_UNKNOWN},
    {"GrainFileIsASymlinkOutOfTheDomain", Kind::Video, symlinkOut("grains/data.4"), MXL_ERR_UNKNOWN},
    {"GrainFileIsASymlinkToADevice", Kind::Video, symlinkTo("grains/data.4", "/dev/zero"), MXL_ERR_UNKNOWN},
    {"ChannelsIsASymlinkOutOfTheDomain", Kind::Audio, symlinkOut("channels"), MXL_ERR_UNKNOWN},
    {"GrainsDirectoryIsASymlinkOutOfTheDomain", Kind::Video, symlinkOut("grains"), MXL_ERR_FLOW_NOT_FOUND},
    {"AudioDefinitionIsASymlinkOutOfTheDomain", Kind::Audio, symlinkOut("flow_def.json"), MXL_ERR_UNKNOWN},

    // Files shrunk or grown in place while a reader has them mapped.
    {"GrainFileTruncatedAfterOpen", Kind::Video, cut("grains/data.4", 0), MXL_STATUS_OK, MXL_ERR_FLOW_INVALID,
     true},
    {"GrainPayloadCutAwayAfterOpen", Kind::Video, cut("grains/data.4", 8192), MXL_STATUS_OK, MXL_STATUS_OK,
     true, MXL_STATUS_OK, true},
    {"GrainFileExtendedAfterOpen", Kind::Video, cut("grains/data.4", 1 << 20), MXL_STATUS_OK, MXL_STATUS_OK,
     true},
    {"VideoDataTruncatedAfterOpen", Kind::Video, cut("data", 0), MXL_STATUS_OK, MXL_ERR_FLOW_INVALID, true,
     MXL_ERR_FLOW_INVALID},
    {"AudioDataTruncatedAfterOpen", Kind::Audio, cut("data", 0), MXL_STATUS_OK, MXL_ERR_FLOW_INVALID, true,
     MXL_ERR_FLOW_INVALID},
    {"ChannelsTruncatedAfterOpen", Kind::Audio, cut("channels", 0), MXL_STATUS_OK, MXL_STATUS_OK, true,
     MXL_STATUS_OK, true},
};

INSTANTIATE_TEST_SUITE_P(Table, CorruptDomainTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// At the very last index the window arithmetic stays inside the ring.
TEST(CorruptDomainEdgeTest, SamplesAtTheLastIndexStayInsideTheRing) {
  TempDomain domain;
  ASSERT_NO_FATAL_FAILURE(makeFlows(domain.path()));
  ScopedInstance s(domain.path());
  mxlFlowReader r = nullptr;
  ASSERT_EQ(mxlCreateFlowReader(s.inst, kAudioId, nullptr, &r), MXL_STATUS_OK);
  PokeFile<std::uint64_t>(domain.FlowDir(kAudioId) + "/data", kHead, UINT64_MAX);
  mxlWrappedMultiBufferSlice slices;
  ASSERT_EQ(mxlFlowReaderGetSamples(r, UINT64_MAX, 9728, 0, &slices), MXL_STATUS_OK);
  EXPECT_EQ(slices.base.fragments[0].size + slices.base.fragments[1].size, 9728u * 4);
  EXPECT_EQ(ChannelSamples(slices, 1).size(), 9728u);  // every byte is readable (ASan would object)
  EXPECT_EQ(mxlReleaseFlowReader(s.inst, r), MXL_STATUS_OK);
}

// A writer meeting a damaged flow that no writer holds replaces it instead of failing on it.
TEST(CorruptDomainEdgeTest, WriterReplacesADamagedAbandonedFlow) {
  TempDomain domain;
  ASSERT_NO_FATAL_FAILURE(makeFlows(domain.path()));
  truncateTo(domain.FlowDir(kVideoId) + "/data", 10);
  removePath(domain.FlowDir(kAudioId) + "/channels");
  ScopedInstance s(domain.path());
  for (const std::string& def : {VideoDef(), AudioDef()}) {
    mxlFlowWriter w = nullptr;
    bool created = false;
    ASSERT_EQ(mxlCreateFlowWriter(s.inst, def.c_str(), nullptr, &w, nullptr, &created), MXL_STATUS_OK);
    EXPECT_TRUE(created);
    EXPECT_EQ(mxlReleaseFlowWriter(s.inst, w), MXL_STATUS_OK);
  }
}

TEST(CorruptDomainEdgeTest, GarbageDefinitionsAreRefusedByWriters) {
  TempDomain domain;
  ScopedInstance s(domain.path());
  for (const char* def :
       {"", "{", "null", "[]", "{\"id\":\"5fbec3b1-1b0f-417d-9059-8b94a47197ed\"}", "\xff\xfe"}) {
    mxlFlowWriter w = nullptr;
    EXPECT_EQ(mxlCreateFlowWriter(s.inst, def, nullptr, &w, nullptr, nullptr), MXL_ERR_UNKNOWN) << def;
  }
  mxlFlowWriter w = nullptr;
  EXPECT_EQ(mxlCreateFlowWriter(s.inst, nullptr, nullptr, &w, nullptr, nullptr), MXL_ERR_INVALID_ARG);
  EXPECT_EQ(mxlCreateFlowWriter(s.inst, VideoDef().c_str(), "{bad", &w, nullptr, nullptr), MXL_ERR_UNKNOWN);
  EXPECT_TRUE(ListFlows(domain.path())->empty());  // nothing half made is left behind
}

}  // namespace
}  // namespace lumetta::mxl
