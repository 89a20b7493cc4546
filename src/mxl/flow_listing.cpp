/*
 * Summarises the flows of a domain by reading their files directly. ListFlows collects ids from
 * the directory names, then passes one FlowSummary per id through readRecord and readDefinition.
 * Both append what goes wrong to its error text instead of failing the call, so a damaged flow
 * still appears in the result. The refusal text that openFailure takes is state shared with the
 * file helpers, so both readers clear it before their own open. SortForListing and FlowFormatText
 * need nothing but finished summaries.
 */
#include "mxl/flow_listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <tuple>

#include "mxl/domain.hpp"
#include "mxl/flow_data.hpp"
#include "mxl/flow_definition.hpp"
#include "mxl/time.hpp"

namespace lumetta::mxl {

namespace {

// Appends rather than overwrites, because the record and the definition of one flow can both fail;
// the two reasons are then joined by "; ".
void addError(FlowSummary* s, const std::string& text) {
  if (!s->error.empty()) s->error += "; ";
  s->error += text;
}

// Why a file of the flow could not be opened: the refusal of a file that is no regular file (a FIFO,
// a symlink), else the system's words for err.
std::string openFailure(int err) {
  std::string why = TakeRefusal();
  return why.empty() ? std::strerror(err) : why;
}

// A definition's frame size, when it is a whole number that fits.
std::uint32_t dimension(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number()) return 0;
  const double v = it->get<double>();
  // Checked before the cast, since converting a double outside the target's range is undefined
  // behaviour. A missing, non-numeric, negative or too large value gives 0.
  if (!(v >= 0 && v <= std::numeric_limits<std::uint32_t>::max())) return 0;
  return static_cast<std::uint32_t>(v);
}

// The sample word size as MXL readers derive it: the channels file size over the ring's sample count.
void readWordSize(const std::string& channelsPath, FlowSummary* s, std::uint32_t bufferLength) {
  struct stat st {};
  if (stat(channelsPath.c_str(), &st) != 0) {
    addError(s, std::string("no channels file: ") + std::strerror(errno));
    return;
  }
  // Widened before multiplying, so a large channel count times a long ring cannot wrap at 32 bits.
  // The caller has ruled out zero for both factors, which keeps the division below valid.
  const std::uint64_t samples = std::uint64_t{s->channelCount} * bufferLength;
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  // For 2 channels of 96256 samples, a file of 770048 bytes gives 770048 / 192512 = 4. A file
  // smaller than one byte per sample gives 1, and huge quotients are capped at 65536 so that the
  // narrowing is exact; both then fail the check for 4 or 8.
  s->wordSize =
      size >= samples ? static_cast<std::uint32_t>(std::min<std::uint64_t>(size / samples, 1u << 16)) : 1;
  if (s->wordSize != 4 && s->wordSize != 8) {
    addError(s, "channels file of " + std::to_string(size) + " bytes does not hold " +
                    std::to_string(samples) + " samples of 4 or 8 bytes");
  }
}

void readRecord(const std::string& path, const std::string& channelsPath, std::uint64_t now, FlowSummary* s) {
  TakeRefusal();  // only this file's refusal is its reason
  int fd = OpenDomainFile(path, O_RDONLY);
  if (fd < 0) {
    addError(s, "cannot open the flow record: " + openFailure(errno));
    return;
  }
  FlowDataFile file{};
  const ssize_t got = pread(fd, &file, sizeof file, 0);
  // Writers hold a shared lock on this file, so an exclusive attempt that does not wait fails
  // while one is present. If the attempt succeeds, closing the descriptor releases the lock again.
  s->active = flock(fd, LOCK_EX | LOCK_NB) != 0;
  close(fd);
  const mxlFlowInfo& info = file.info;
  // Earlier fields are still worth showing when the record is cut short.
  constexpr std::size_t kNeeded = offsetof(mxlFlowInfo, config.common.flags);
  if (got >= static_cast<ssize_t>(kNeeded) && info.version == kFlowRecordVersion)
    s->format = info.config.common.format;
  // The cast keeps the comparison signed: a failed pread returns -1, which as an unsigned value
  // would look like a complete record. The message reports that case as 0 bytes.
  if (got < static_cast<ssize_t>(sizeof file)) {
    s->format = 0;
    addError(s, "flow record is " + std::to_string(std::max<ssize_t>(got, 0)) + " bytes, a flow needs " +
                    std::to_string(sizeof file));
    return;
  }
  if (info.version != kFlowRecordVersion) {
    addError(s, "flow record version " + std::to_string(info.version) + " is not supported");
    return;
  }
  const auto& common = info.config.common;
  if (common.format < MXL_DATA_FORMAT_VIDEO || common.format > MXL_DATA_FORMAT_DATA) {
    s->format = 0;
    addError(s, "unknown flow format " + std::to_string(common.format));
    return;
  }
  s->rate = common.grainRate;
  if (mxlIsDiscreteDataFormat(common.format)) {
    if (info.config.discrete.grainCount == 0) addError(s, "flow has no grains");
  } else {
    s->channelCount = info.config.continuous.channelCount;
    const std::uint32_t length = info.config.continuous.bufferLength;
    // Either value at zero would make readWordSize divide by zero.
    if (s->channelCount == 0 || length == 0) {
      addError(s, "flow has no channels or an empty sample ring");
    } else {
      readWordSize(channelsPath, s, length);
    }
  }

  s->headIndex = info.runtime.headIndex;
  // With nothing committed there is no head to place in time, so the age stays empty and live
  // stays false.
  if (s->headIndex == 0) return;
  const std::uint64_t at =
      IndexToTimestampAt(common.grainRate.numerator, common.grainRate.denominator, s->headIndex);
  if (common.grainRate.numerator > 0 && common.grainRate.denominator > 0 && at != MXL_UNDEFINED_INDEX) {
    // The unsigned difference wraps when the head is ahead of now, and the cast turns it back into
    // a negative age: now 100 and head time 150 give -50.
    s->newestAgeNs = static_cast<std::int64_t>(now - at);
  }
  // Asked even when no age could be computed, because a discrete flow can still count as live by
  // its last write time.
  s->live = HeadIsLive(info, now);
}

void readDefinition(const std::string& path, FlowSummary* s) {
  int err = 0;
  TakeRefusal();
  auto text = ReadSmallFile(path, 1 << 20, &err);
  if (!text) {
    addError(s, "cannot read flow_def.json: " + openFailure(err));
    return;
  }
  // With exceptions switched off, malformed text comes back as a discarded value instead of
  // throwing out of the listing.
  auto j = nlohmann::json::parse(*text, nullptr, false);
  if (j.is_discarded()) {
    addError(s, "flow_def.json is not JSON");
    return;
  }
  if (!j.is_object()) {
    addError(s, "flow_def.json is not a JSON object");
    return;
  }
  // The type is tested first because get throws on a mismatch; a label that is not a string is
  // simply left empty.
  if (auto it = j.find("label"); it != j.end() && it->is_string()) s->label = it->get<std::string>();
  if (auto it = j.find("media_type"); it != j.end() && it->is_string()) s->mediaType = it->get<std::string>();
  if (auto tags = j.find("tags"); tags != j.end() && tags->is_object()) {
    if (auto hints = tags->find(kGroupHintTag); hints != tags->end() && hints->is_array()) {
      for (const auto& h : *hints) {
        if (h.is_string()) s->groupHints.push_back(h.get<std::string>());
      }
    }
  }
  s->width = dimension(j, "frame_width");
  s->height = dimension(j, "frame_height");
}

}  // namespace

// The group is the name part of "name:role[:scope]", so a group's video and audio sit together.
std::string FlowGroupName(const FlowSummary& flow) {
  if (flow.groupHints.empty()) return {};
  const std::string& hint = flow.groupHints.front();
  // Without a colon, find returns npos and substr keeps the whole hint.
  return hint.substr(0, hint.find(':'));
}

void SortForListing(std::vector<FlowSummary>& flows) {
  // std::sort is not stable, so the id settles ties between flows with equal group and label.
  std::sort(flows.begin(), flows.end(), [](const FlowSummary& a, const FlowSummary& b) {
    return std::tuple(FlowGroupName(a), a.label, a.id) < std::tuple(FlowGroupName(b), b.label, b.id);
  });
}

base::Result<std::vector<FlowSummary>> ListFlows(const std::string& domain, std::uint64_t nowTaiNs) {
  DIR* d = opendir(domain.c_str());
  if (d == nullptr) return base::Fail(base::Errorf("list MXL domain {}: {}", domain, std::strerror(errno)));
  std::vector<std::string> ids;
  const std::string suffix = kFlowDirSuffix;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    // Rejects a name that is only the suffix, and guarantees that the subtraction in the next
    // condition cannot wrap.
    if (name.size() <= suffix.size() ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;
    }
    auto id = Uuid::Parse(name.substr(0, name.size() - suffix.size()));
    // Only the canonical spelling is a flow directory other processes will find.
    if (!id || id->Text() + suffix != name) continue;
    ids.push_back(id->Text());
  }
  closedir(d);
  // readdir promises no order, so sorting gives callers the same sequence on each call.
  std::sort(ids.begin(), ids.end());
  std::vector<FlowSummary> out;
  for (const std::string& id : ids) {
    FlowSummary s;
    s.id = id;
    const FlowPaths p = FlowPaths::In(domain + "/" + id + suffix);
    readRecord(p.data, p.channels, nowTaiNs, &s);
    readDefinition(p.flowDef, &s);
    out.push_back(std::move(s));
  }
  return out;
}

base::Result<std::vector<FlowSummary>> ListFlows(const std::string& domain) {
  // The clock is read once, before the scan, so all ages in one listing share the same reference.
  return ListFlows(domain, mxlGetTime());
}

std::string FlowFormatText(const FlowSummary& flow) {
  if (!flow.mediaType.empty()) return flow.mediaType;
  switch (flow.format) {
    case MXL_DATA_FORMAT_VIDEO:
      return "video";
    case MXL_DATA_FORMAT_AUDIO:
      // Any word size other than 8, including 0 when it was never derived, is shown as float32.
      return flow.wordSize == 8 ? "audio/float64" : "audio/float32";
    case MXL_DATA_FORMAT_DATA:
      return "data";
    default:
      return "unknown";
  }
}

}  // namespace lumetta::mxl
