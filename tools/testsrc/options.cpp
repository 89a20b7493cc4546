#include "options.hpp"

#include <charconv>
#include <string_view>

#include "mxl/uuid.hpp"

namespace lumetta::testsrc {

namespace {

// The whole text has to be a number: "10x", an empty string, a leading plus and a value too large
// for T all give nullopt. An unsigned T also refuses a minus sign.
template <class T>
std::optional<T> parseNumber(std::string_view s) {
  T v{};
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// "A<sep>B" with both parts positive integers.
template <class T>
std::optional<std::pair<T, T>> parsePair(std::string_view s, char sep) {
  // Splits at the first separator. "1920x1080" gives 1920 and 1080, while "1x2x3" fails because
  // "2x3" is not a number.
  auto at = s.find(sep);
  if (at == std::string_view::npos) return std::nullopt;
  auto a = parseNumber<T>(s.substr(0, at));
  auto b = parseNumber<T>(s.substr(at + 1));
  // The parts may be signed, so zero and negative values are refused here and callers need only
  // check the upper limits or a higher minimum.
  if (!a || !b || *a <= 0 || *b <= 0) return std::nullopt;
  return std::pair<T, T>{*a, *b};
}

base::Error badValue(std::string_view name, std::string_view value, std::string_view want) {
  return base::Errorf("invalid value \"{}\" for --{}: {}", value, name, want);
}

// A label goes into group hints ("NAME:Video") and into readers' log lines and strips.
std::optional<std::string_view> labelProblem(std::string_view s) {
  if (s.empty()) return "empty label";
  if (s.size() > 256) return "longer than 256 bytes";
  if (s.find(':') != std::string_view::npos) return "':' ends a group hint's group";
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return "control characters are not allowed";
  }
  return std::nullopt;
}

}  // namespace

std::string UsageText() {
  return fmt::format(
      "Usage: lumetta-testsrc --domain DIR [options]\n"
      "\n"
      "Publishes a v210 colour-bar video flow and a float32 tone audio flow into an MXL domain, in\n"
      "real time, until --seconds have passed or SIGINT/SIGTERM arrives (both release the flows).\n"
      "\n"
      "  --domain DIR         MXL domain directory (created if missing)\n"
      "  --video-uuid UUID    video flow id (default {})\n"
      "  --audio-uuid UUID    audio flow id (default {})\n"
      "  --no-video           do not publish the video flow\n"
      "  --no-audio           do not publish the audio flow\n"
      "  --data               also publish an ancillary data flow (time code, captions, AFD)\n"
      "  --data-uuid UUID     data flow id (default {})\n"
      "  --label NAME         label and group of every flow (group hints NAME:Video, NAME:Audio, ...)\n"
      "  --size WxH           picture size (default 1920x1080)\n"
      "  --rate N/D           grain rate (default 50/1)\n"
      "  --channels N         audio channels (default 2)\n"
      "  --sample-rate HZ     audio sample rate (default 48000)\n"
      "  --seconds N          stop after N seconds (default: run until stopped)\n"
      "  --silence S          silence on every channel from second S on\n"
      "  --freeze S           the same picture from second S on\n"
      "  --black S            a black picture from second S on\n"
      "  --timecode-stop S    the data flow's time code stops at second S\n"
      "  --timecode-jump S    the data flow's time code jumps an hour ahead at second S\n"
      "  --no-captions S      the data flow's captions carry nothing from second S on\n"
      "  --help               show this text\n"
      "  --version            show the version\n",
      kDefaultVideoUuid, kDefaultAudioUuid, kDefaultDataUuid);
}

base::Result<Options> ParseOptions(const std::vector<std::string>& args) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (!arg.starts_with("--")) return base::Fail(base::Errorf("unexpected argument \"{}\"", arg));
    std::string name(arg.substr(2));
    std::optional<std::string> inlineValue;
    if (auto eq = name.find('='); eq != std::string::npos) {
      inlineValue = name.substr(eq + 1);
      name.resize(eq);
    }
    auto flag = [&](bool& target, bool value) -> base::Error {
      if (inlineValue) return base::Errorf("--{} takes no value", name);
      target = value;
      return {};
    };
    auto value = [&]() -> base::Result<std::string> {
      if (inlineValue) return *inlineValue;
      if (i + 1 >= args.size()) return base::Fail(base::Errorf("--{} needs a value", name));
      return args[++i];
    };

    base::Error err;
    if (name == "help") {
      err = flag(o.help, true);
    } else if (name == "version") {
      err = flag(o.version, true);
    } else if (name == "no-video") {
      err = flag(o.video, false);
    } else if (name == "no-audio") {
      err = flag(o.audio, false);
    } else if (name == "data") {
      err = flag(o.data, true);
    } else if (name == "domain" || name == "video-uuid" || name == "audio-uuid" || name == "size" ||
               name == "rate" || name == "channels" || name == "sample-rate" || name == "seconds" ||
               name == "silence" || name == "freeze" || name == "black" || name == "data-uuid" ||
               name == "timecode-stop" || name == "timecode-jump" || name == "no-captions" ||
               name == "label") {
      auto v = value();
      if (!v) return base::Fail(v.error());
      const std::string& s = *v;
      if (name == "domain") {
        if (s.empty()) return base::Fail(badValue(name, s, "empty path"));
        o.domain = s;
      } else if (name == "video-uuid" || name == "audio-uuid" || name == "data-uuid") {
        auto u = mxl::Uuid::Parse(s);
        if (!u) return base::Fail(badValue(name, s, "not a UUID"));
        (name == "video-uuid" ? o.videoUuid : name == "audio-uuid" ? o.audioUuid : o.dataUuid) = u->Text();
      } else if (name == "label") {
        if (auto why = labelProblem(s)) return base::Fail(badValue(name, s, *why));
        o.label = s;
      } else if (name == "size") {
        auto wh = parsePair<std::int64_t>(s, 'x');
        if (!wh || wh->first < 2 || wh->first > 7680 || wh->second > 4320) {
          return base::Fail(badValue(name, s, "want WxH, width 2…7680, height 1…4320"));
        }
        o.width = static_cast<std::uint32_t>(wh->first);
        o.height = static_cast<std::uint32_t>(wh->second);
      } else if (name == "rate") {
        auto nd = parsePair<std::int64_t>(s, '/');
        if (!nd || nd->first > 1'000'000 || nd->second > 1'000'000) {
          return base::Fail(badValue(name, s, "want N/D, both positive"));
        }
        o.rateNum = nd->first;
        o.rateDen = nd->second;
      } else if (name == "channels") {
        auto n = parseNumber<std::uint32_t>(s);
        if (!n || *n < 1 || *n > 64) return base::Fail(badValue(name, s, "want 1…64"));
        o.channels = *n;
      } else if (name == "sample-rate") {
        auto n = parseNumber<std::uint32_t>(s);
        if (!n || *n < 8000 || *n > 384000) return base::Fail(badValue(name, s, "want 8000…384000"));
        o.sampleRate = *n;
      } else if (name == "seconds") {
        auto n = parseNumber<std::uint64_t>(s);
        if (!n || *n < 1) return base::Fail(badValue(name, s, "want a positive whole number"));
        o.seconds = *n;
      } else {
        auto n = parseNumber<std::uint64_t>(s);
        if (!n || *n > 1'000'000) return base::Fail(badValue(name, s, "want a whole number of seconds"));
        auto& from = name == "silence"         ? o.silenceFrom
                     : name == "freeze"        ? o.freezeFrom
                     : name == "black"         ? o.blackFrom
                     : name == "timecode-stop" ? o.timecodeStopFrom
                     : name == "timecode-jump" ? o.timecodeJumpFrom
                                               : o.noCaptionsFrom;
        from = *n;
      }
    } else {
      return base::Fail(base::Errorf("unknown option --{}", name));
    }
    if (err) return base::Fail(err);
  }
  if (o.help || o.version) return o;
  if (o.domain.empty()) return base::Fail(base::NewError("--domain is required"));
  if (!o.video && !o.audio)
    return base::Fail(base::NewError("--no-video and --no-audio leave nothing to publish"));
  if (o.video && o.audio && o.videoUuid == o.audioUuid) {
    return base::Fail(base::NewError("--video-uuid and --audio-uuid must differ"));
  }
  if (o.data && ((o.video && o.dataUuid == o.videoUuid) || (o.audio && o.dataUuid == o.audioUuid))) {
    return base::Fail(base::NewError("--data-uuid must differ from the video and audio flow ids"));
  }
  if (!o.data && (o.timecodeStopFrom || o.timecodeJumpFrom || o.noCaptionsFrom)) {
    return base::Fail(base::NewError("--timecode-stop, --timecode-jump and --no-captions need --data"));
  }
  return o;
}

}  // namespace lumetta::testsrc
