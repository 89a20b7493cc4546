/*
 * Turns a flow definition and writer options from JSON into checked structs, then computes the
 * sizes of the flow's ring from them. ParseFlowDefinition checks the common members first and
 * hands the rest to the parser for the format; the geometry step relies on the ranges and the
 * reduced positive rate established there. The small member helpers answer nullopt for both
 * "absent" and "unusable", so a caller that treats the two differently asks for presence
 * separately. A definition or option that fails a check ends in UNKNOWN.
 */
#include "mxl/flow_definition.hpp"

#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <numeric>

#include "mxl/grain_ring.hpp"
#include "mxl/sample_ring.hpp"

namespace lumetta::mxl {

namespace {

using Json = nlohmann::json;

// JSON numbers are truncated to integers, as other MXL writers read them.
std::optional<std::int64_t> integerOf(const Json& j) {
  if (j.is_number_unsigned()) {
    auto u = j.get<std::uint64_t>();
    // A larger value would turn negative in the cast, so it counts as unusable.
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (j.is_number_integer()) return j.get<std::int64_t>();
  if (j.is_number_float()) {
    double d = j.get<double>();
    // Casting a NaN, an infinity or an out-of-range double is undefined; 9.2e18 lies just inside
    // the int64 limit of about 9.223e18. What passes is cut towards zero, so 29.97 becomes 29.
    if (!std::isfinite(d) || d >= 9.2e18 || d <= -9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

std::optional<std::int64_t> integerMember(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return std::nullopt;
  return integerOf(*it);
}

std::optional<std::string> stringMember(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// {numerator, denominator (default 1)}, both positive, reduced.
std::optional<mxlRational> rateMember(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_object()) return std::nullopt;
  auto num = integerMember(*it, "numerator");
  if (!num) return std::nullopt;
  std::int64_t den = 1;
  // Only an absent denominator means 1. One that is present but not a number rejects the rate
  // instead of silently becoming 1.
  if (it->contains("denominator")) {
    auto d = integerMember(*it, "denominator");
    if (!d) return std::nullopt;
    den = *d;
  }
  // A zero or negative rate would leave the ring empty or its arithmetic meaningless.
  if (*num <= 0 || den <= 0) return std::nullopt;
  // Reducing gives each rate one form: 60000/2002 has a gcd of 2 and becomes 30000/1001. The
  // interlaced check in parseVideo compares exact numbers and depends on this. Both values are
  // positive here, so the gcd is not zero.
  std::int64_t g = std::gcd(*num, den);
  return mxlRational{*num / g, den / g};
}

// "name:role" or "name:role:scope" with a non-empty name and role and a scope of device or node.
bool validGroupHint(const std::string& hint) {
  std::size_t a = hint.find(':');
  if (a == std::string::npos || a == 0) return false;
  std::size_t b = hint.find(':', a + 1);
  // For "cam:video:node" the colons are at 3 and 9, so the role starts at 4 and has 9 - 3 - 1 = 5
  // characters. Without a second colon the role runs to the end.
  std::string_view role =
      std::string_view(hint).substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
  if (role.empty()) return false;
  if (b == std::string::npos) return true;
  std::string_view scope = std::string_view(hint).substr(b + 1);
  // The scope is everything after the second colon, so a third colon makes it match neither word
  // and the hint fails.
  return scope == "device" || scope == "node";
}

bool validGroupHints(const Json& root) {
  auto tags = root.find("tags");
  // The tag is required: a missing tags object, a missing hint list or an empty one fails, and one
  // bad hint rejects the whole list.
  if (tags == root.end() || !tags->is_object()) return false;
  auto hints = tags->find(kGroupHintTag);
  if (hints == tags->end() || !hints->is_array() || hints->empty()) return false;
  for (const Json& h : *hints) {
    if (!h.is_string() || !validGroupHint(h.get<std::string>())) return false;
  }
  return true;
}

bool parseVideo(const Json& root, FlowDefinition& def) {
  auto media = stringMember(root, "media_type");
  if (!media || (*media != "video/v210" && *media != "video/v210a")) return false;
  def.withAlpha = *media == "video/v210a";
  auto rate = rateMember(root, "grain_rate");
  auto w = integerMember(root, "frame_width");
  auto h = integerMember(root, "frame_height");
  // The ranges are tested on the 64-bit values, before the casts below narrow them. The height
  // limit also keeps the line count within the 16 bits that ComputeGeometry stores it in.
  if (!rate || !w || !h || *w < 2 || *w > 7680 || *h < 1 || *h > 4320) return false;
  def.rate = *rate;
  def.width = static_cast<std::uint32_t>(*w);
  def.height = static_cast<std::uint32_t>(*h);
  // No interlace_mode means progressive; a value that is present but is not a known string is an
  // error.
  if (root.contains("interlace_mode")) {
    auto mode = stringMember(root, "interlace_mode");
    if (!mode) return false;
    if (*mode == "interlaced_tff" || *mode == "interlaced_bff") {
      bool rateOk = (def.rate.numerator == 30000 && def.rate.denominator == 1001) ||
                    (def.rate.numerator == 25 && def.rate.denominator == 1);
      // Interlaced video is accepted only at 30000/1001 or 25/1 frames, given before doubling;
      // they become 60000/1001 and 50/1 fields. The height must be even because each field carries
      // half the lines: 1080 gives 540.
      if (!rateOk || def.height % 2 != 0) return false;
      def.interlaced = true;
      def.rate.numerator *= 2;  // one field per grain
    } else if (*mode != "progressive") {
      return false;
    }
  }
  return true;
}

bool parseAudio(const Json& root, FlowDefinition& def) {
  auto rate = rateMember(root, "sample_rate");
  auto depth = integerMember(root, "bit_depth");
  // Only 32 and 64 bits pass, so the word size is 4 or 8 bytes and divides a 4096-byte page evenly
  // in ComputeGeometry.
  if (!rate || !depth || (*depth != 32 && *depth != 64)) return false;
  def.rate = *rate;
  def.wordSize = static_cast<std::uint32_t>(*depth / 8);
  // When the member is absent, def keeps the channel count it was created with.
  if (root.contains("channel_count")) {
    auto c = integerMember(root, "channel_count");
    if (!c || *c < 1 || *c > UINT32_MAX) return false;
    def.channelCount = static_cast<std::uint32_t>(*c);
  }
  return true;
}

bool parseData(const Json& root, FlowDefinition& def) {
  auto media = stringMember(root, "media_type");
  auto rate = rateMember(root, "grain_rate");
  if (!media || *media != "video/smpte291" || !rate) return false;
  def.rate = *rate;
  return true;
}

// The present flag lets the caller tell "not given", which is fine, from "given but unusable",
// which is an error; both return nullopt.
std::optional<std::uint32_t> hintMember(const Json& obj, const char* key, bool* present) {
  auto it = obj.find(key);
  *present = it != obj.end();
  if (!*present) return std::nullopt;
  auto v = integerOf(*it);
  if (!v || *v < 1) return std::nullopt;
  // Values too large for the field are capped, not refused: 5000000000 becomes 4294967295.
  return static_cast<std::uint32_t>(std::min<std::int64_t>(*v, UINT32_MAX));
}

}  // namespace

// Fails on the first check that does not hold; the partly filled definition is dropped and not
// returned.
StatusOr<FlowDefinition> ParseFlowDefinition(std::string_view json) {
  // Parsing with exceptions off gives a discarded value for bad JSON, so the error is returned as
  // a status.
  Json root = Json::parse(json, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return Failed(MXL_ERR_UNKNOWN);
  FlowDefinition def;
  auto id = stringMember(root, "id");
  auto uuid = id ? Uuid::Parse(*id) : std::nullopt;
  if (!uuid) return Failed(MXL_ERR_UNKNOWN);
  def.id = *uuid;
  auto label = stringMember(root, "label");
  if (!label || label->empty()) return Failed(MXL_ERR_UNKNOWN);
  def.label = *label;
  if (!validGroupHints(root)) return Failed(MXL_ERR_UNKNOWN);
  auto format = stringMember(root, "format");
  bool ok = false;
  // A missing format is an empty optional, which equals none of these strings; like an unknown
  // format it leaves ok false and fails below.
  if (format == "urn:x-nmos:format:video") {
    def.format = MXL_DATA_FORMAT_VIDEO;
    ok = parseVideo(root, def);
  } else if (format == "urn:x-nmos:format:audio") {
    def.format = MXL_DATA_FORMAT_AUDIO;
    ok = parseAudio(root, def);
  } else if (format == "urn:x-nmos:format:data") {
    def.format = MXL_DATA_FORMAT_DATA;
    ok = parseData(root, def);
  }
  if (!ok) return Failed(MXL_ERR_UNKNOWN);
  return def;
}

StatusOr<WriterOptions> ParseWriterOptions(const char* json) {
  WriterOptions opts;
  // Null or empty options are valid and leave both hints unset, so ComputeGeometry uses its
  // defaults.
  if (json == nullptr || *json == '\0') return opts;
  Json root = Json::parse(json, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return Failed(MXL_ERR_UNKNOWN);
  bool present = false;
  opts.maxCommitBatchSizeHint = hintMember(root, "maxCommitBatchSizeHint", &present);
  if (present && !opts.maxCommitBatchSizeHint) return Failed(MXL_ERR_UNKNOWN);
  opts.maxSyncBatchSizeHint = hintMember(root, "maxSyncBatchSizeHint", &present);
  if (present && !opts.maxSyncBatchSizeHint) return Failed(MXL_ERR_UNKNOWN);
  // A sync batch must be a whole number of commit batches: 48 with 16 passes, 50 with 16 leaves 2
  // and fails. With no commit hint the divisor is 1, so any sync hint passes; hints are at least
  // 1, so the divisor is not zero.
  if (opts.maxSyncBatchSizeHint &&
      *opts.maxSyncBatchSizeHint % opts.maxCommitBatchSizeHint.value_or(1) != 0) {
    return Failed(MXL_ERR_UNKNOWN);
  }
  return opts;
}

// Works out ring length, grain or word sizes and batch hints from a definition that has passed
// ParseFlowDefinition. It only computes and touches no files; a flow that would be too large fails
// with UNKNOWN.
StatusOr<FlowGeometry> ComputeGeometry(const FlowDefinition& def, std::uint64_t historyNs,
                                       const WriterOptions& options) {
  FlowGeometry g;
  mxlCommonFlowConfigInfo& c = g.config.common;
  std::memcpy(c.id, def.id.bytes.data(), sizeof c.id);
  c.format = def.format;
  c.flags = 0;
  c.grainRate = def.rate;
  c.payloadLocation = MXL_PAYLOAD_LOCATION_HOST_MEMORY;
  c.deviceIndex = -1;

  // History × rate, multiplied out before dividing (128-bit, so long histories cannot overflow).
  const unsigned __int128 scaled =
      static_cast<unsigned __int128>(historyNs) * static_cast<std::uint64_t>(def.rate.numerator);
  const unsigned __int128 den = static_cast<std::uint64_t>(def.rate.denominator);
  std::uint32_t defaultHint = 0;

  if (mxlIsDiscreteDataFormat(def.format)) {
    // Nanoseconds times rate, over 10^9, gives whole grains, rounded down. 200 ms at 50/1 gives
    // 10; at 60000/1001 it gives 11.98, so 11.
    unsigned __int128 grains = scaled / (1'000'000'000 * den);
    if (grains < 2) grains = 2;  // the real writer divides by a zero grain count here
    // Compared while still 128 bits wide; after the cast below, an oversized count could look
    // small.
    if (grains > kMaxGrainCount) return Failed(MXL_ERR_UNKNOWN);
    g.config.discrete.grainCount = static_cast<std::uint32_t>(grains);
    if (def.format == MXL_DATA_FORMAT_VIDEO) {
      // One grain is one field when interlaced, so it has half the frame's lines; a slice is one
      // line.
      const std::uint32_t lines = def.interlaced ? def.height / 2 : def.height;
      const std::uint32_t fill = V210LineStride(def.width);
      const std::uint32_t key = def.withAlpha ? V210KeyLineStride(def.width) : 0;
      g.config.discrete.sliceSizes[0] = fill;
      g.config.discrete.sliceSizes[1] = key;
      g.totalSlices = static_cast<std::uint16_t>(lines);
      // Room for a fill line and a key line for each line of the grain; without alpha the key
      // stride is zero and adds nothing.
      g.grainSize = (fill + key) * lines;
    } else {
      // Data grains have no lines, so a slice is one byte, and the slice count and the grain size
      // are the same number.
      g.config.discrete.sliceSizes[0] = 1;
      g.totalSlices = MXL_DATA_FORMAT_GRAIN_SIZE;
      g.grainSize = MXL_DATA_FORMAT_GRAIN_SIZE;
    }
    defaultHint = g.totalSlices;
  } else {
    g.wordSize = def.wordSize;
    // Samples of one channel in a 4096-byte page: 1024 for 4-byte words, 512 for 8-byte words.
    const std::uint64_t perPage = 4096 / def.wordSize;
    // Dividing by half a second's nanoseconds does the doubling: 200 ms at 48000 gives 19200
    // samples, not 9600.
    unsigned __int128 l0 = scaled / (500'000'000 * den);  // twice the history: only half is readable
    // Rounds up to whole pages: with 1024 samples a page, 19200 becomes 19 pages, or 19456
    // samples.
    unsigned __int128 length = (l0 + perPage - 1) / perPage * perPage;
    if (length < perPage) length = perPage;  // never an empty ring
    if (length > UINT32_MAX) return Failed(MXL_ERR_UNKNOWN);
    g.config.continuous.channelCount = def.channelCount;
    g.config.continuous.bufferLength = static_cast<std::uint32_t>(length);
    // A file size of zero is taken as "no such ring can be made" for this channel count and
    // length.
    if (SampleRing::FileSize(def.channelCount, g.config.continuous.bufferLength, g.wordSize) == 0) {
      return Failed(MXL_ERR_UNKNOWN);
    }
    // For 48000/1 this is 480 samples. The minimum is taken in 128 bits before the cast, so a huge
    // rate is capped and does not wrap.
    defaultHint = static_cast<std::uint32_t>(  // 10 ms of samples
        std::min<unsigned __int128>(static_cast<std::uint64_t>(def.rate.numerator) / (100 * den),
                                    UINT32_MAX));
  }
  // The caller's hints win, each on its own. The shared default is a whole grain's slices for
  // discrete flows and the sample figure above for audio.
  c.maxCommitBatchSizeHint = options.maxCommitBatchSizeHint.value_or(defaultHint);
  c.maxSyncBatchSizeHint = options.maxSyncBatchSizeHint.value_or(defaultHint);
  return g;
}

}  // namespace lumetta::mxl
