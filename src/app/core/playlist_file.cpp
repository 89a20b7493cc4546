/*
 * Turns the bytes of a JSON playlist into a checked playback::Playlist, or into an error that
 * tells where decoding stopped. Loading opens the path and wraps the descriptor in a reader, the
 * reader's chunks are gathered into one text up to a size limit, and the text is decoded in two
 * stages. The first fills plain structs that mirror the file and checks keys and JSON types; the
 * second interprets the failure policy and the durations and builds the playback types. A wrong
 * key or type anywhere in the file is therefore reported before a bad duration in an earlier
 * entry.
 */
#include "app/core/playlist_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "app/core/strconv.hpp"
#include "base/duration.hpp"
#include "base/json.hpp"

namespace lumetta::app {

namespace {

using base::Error;
using base::Fail;
using base::Json;
using base::Result;
using base::StrictObject;

// These two fill gaps inside a "retry" block. A playlist without the block does not get them; its
// Retry stays as playback::Playlist sets it.
constexpr base::Duration kDefaultInitialDelay = std::chrono::milliseconds(500);
constexpr base::Duration kDefaultMaxDelay = std::chrono::seconds(5);

// The file's own shapes, before conversion.
struct playlistFileFeed {
  std::string domain;
  std::string uuid;
};

// In the file a tile carries domain and uuid directly beside its label; there is no nested feed
// object.
struct playlistFileTile {
  playlistFileFeed feed;
  std::string label;
};

// An empty optional means the feed was absent or null, while "audio": {} gives a feed with two
// empty texts. The duration stays text until the second stage, and an empty one means none was
// given.
struct playlistFileEntry {
  std::string name;
  std::vector<playlistFileTile> tiles;
  std::optional<playlistFileFeed> video;
  std::optional<playlistFileFeed> audio;
  std::optional<playlistFileFeed> data;
  bool sync = false;
  std::string duration;
};

// Kept as written, so that decodePlaylistRetry can tell what was left out and put its defaults
// there.
struct playlistFileRetry {
  std::optional<std::int64_t> maxAttempts;
  std::string initialDelay;
  std::string maxDelay;
};

struct playlistFile {
  std::vector<playlistFileEntry> entries;
  bool loop = false;
  std::string onFailure;
  std::optional<playlistFileRetry> retry;
};

// Typed members of a strict object: absent or null leave the default.
Error getString(const StrictObject& o, std::string_view key, const std::string& path, std::string& out) {
  const Json* m = o.Get(key);
  if (!m) return {};
  if (!m->is_string()) return base::JsonTypeError(*m, path, "string");
  out = m->get<std::string>();
  return {};
}

// No conversion from other types: 1 and "true" are both refused.
Error getBool(const StrictObject& o, std::string_view key, const std::string& path, bool& out) {
  const Json* m = o.Get(key);
  if (!m) return {};
  if (!m->is_boolean()) return base::JsonTypeError(*m, path, "bool");
  out = m->get<bool>();
  return {};
}

// The JSON library stores non-negative integers as unsigned, negative ones as signed, and
// fractions or integers beyond 64 bits as floating point, hence the three number cases.
Error getInt(const StrictObject& o, std::string_view key, const std::string& path,
             std::optional<std::int64_t>& out) {
  const Json* m = o.Get(key);
  if (!m) return {};
  // Has to come before the is_number_integer test, which is true for unsigned values as well.
  // Without the range check 9223372036854775808, one above the largest int64, would turn negative.
  if (m->is_number_unsigned()) {
    if (m->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return base::Errorf("json: cannot unmarshal number {} into field \"{}\" of type integer", m->dump(),
                          path);
    }
    out = static_cast<std::int64_t>(m->get<std::uint64_t>());
    return {};
  }
  if (m->is_number_integer()) {
    out = m->get<std::int64_t>();
    return {};
  }
  // Nothing is rounded or truncated: 3.0 and 1e3 are refused although their values are whole. The
  // message quotes the number, as its JSON type alone would not explain the refusal.
  if (m->is_number()) {
    return base::Errorf("json: cannot unmarshal number {} into field \"{}\" of type integer", m->dump(),
                        path);
  }
  return base::JsonTypeError(*m, path, "integer");
}

Result<std::optional<playlistFileFeed>> decodeFeed(const StrictObject& parent, std::string_view key,
                                                   const std::string& path) {
  const Json* m = parent.Get(key);
  if (!m) return std::optional<playlistFileFeed>{};
  auto o = StrictObject::From(*m, path);
  if (!o) return Fail(o.error());
  if (Error err = o->OnlyKeys({"domain", "uuid"})) return Fail(err);
  playlistFileFeed feed;
  if (Error err = getString(*o, "domain", path + ".domain", feed.domain)) return Fail(err);
  if (Error err = getString(*o, "uuid", path + ".uuid", feed.uuid)) return Fail(err);
  return std::optional<playlistFileFeed>(std::move(feed));
}

// A missing list and an empty one give the same empty result. Element paths carry a zero-based
// index, so a bad label in the first tile of the third entry is reported at
// entries[2].tiles[0].label.
Result<std::vector<playlistFileTile>> decodeTiles(const StrictObject& parent, const std::string& path) {
  std::vector<playlistFileTile> tiles;
  const Json* m = parent.Get("tiles");
  if (!m) return tiles;
  if (!m->is_array()) return Fail(base::JsonTypeError(*m, path, "array"));
  for (std::size_t i = 0; i < m->size(); ++i) {
    const std::string at = fmt::format("{}[{}]", path, i);
    auto o = StrictObject::From((*m)[i], at);
    if (!o) return Fail(o.error());
    if (Error err = o->OnlyKeys({"domain", "uuid", "label"})) return Fail(err);
    playlistFileTile t;
    if (Error err = getString(*o, "domain", at + ".domain", t.feed.domain)) return Fail(err);
    if (Error err = getString(*o, "uuid", at + ".uuid", t.feed.uuid)) return Fail(err);
    if (Error err = getString(*o, "label", at + ".label", t.label)) return Fail(err);
    tiles.push_back(std::move(t));
  }
  return tiles;
}

// Unknown keys are refused before any value is looked at. The members are then decoded in the
// order below, so of two faulty ones the first in this order is reported, wherever they stand in
// the file.
Result<playlistFileEntry> decodeEntry(const Json& j, const std::string& path) {
  auto o = StrictObject::From(j, path);  // a null element is an entry with nothing set
  if (!o) return Fail(o.error());
  if (Error err = o->OnlyKeys({"name", "video", "tiles", "audio", "data", "sync", "duration"}))
    return Fail(err);
  playlistFileEntry e;
  if (Error err = getString(*o, "name", path + ".name", e.name)) return Fail(err);
  auto video = decodeFeed(*o, "video", path + ".video");
  if (!video) return Fail(video.error());
  e.video = std::move(*video);
  auto tiles = decodeTiles(*o, path + ".tiles");
  if (!tiles) return Fail(tiles.error());
  e.tiles = std::move(*tiles);
  auto audio = decodeFeed(*o, "audio", path + ".audio");
  if (!audio) return Fail(audio.error());
  e.audio = std::move(*audio);
  auto data = decodeFeed(*o, "data", path + ".data");
  if (!data) return Fail(data.error());
  e.data = std::move(*data);
  if (Error err = getBool(*o, "sync", path + ".sync", e.sync)) return Fail(err);
  if (Error err = getString(*o, "duration", path + ".duration", e.duration)) return Fail(err);
  return e;
}

// The root object with every level's keys and types checked; errors are the decoder's messages.
Result<playlistFile> decodeRoot(const Json& root) {
  // StrictObject::From accepts null as an object with nothing set, which suits array elements but
  // would let a file holding just null pass as an empty playlist.
  if (!root.is_object()) {
    return Fail(base::Errorf("json: cannot unmarshal {} into the playlist, which is an object",
                             base::JsonTypeName(root)));
  }
  auto o = StrictObject::From(root, "playlist");
  if (!o) return Fail(o.error());
  if (Error err = o->OnlyKeys({"entries", "loop", "on_failure", "retry"})) return Fail(err);
  playlistFile f;
  if (const Json* entries = o->Get("entries")) {
    if (!entries->is_array()) return Fail(base::JsonTypeError(*entries, "entries", "array"));
    f.entries.reserve(entries->size());
    for (std::size_t i = 0; i < entries->size(); ++i) {
      auto e = decodeEntry((*entries)[i], fmt::format("entries[{}]", i));
      if (!e) return Fail(e.error());
      f.entries.push_back(std::move(*e));
    }
  }
  if (Error err = getBool(*o, "loop", "loop", f.loop)) return Fail(err);
  if (Error err = getString(*o, "on_failure", "on_failure", f.onFailure)) return Fail(err);
  // A null block counts as absent. An empty object does not: it sets f.retry, and the second stage
  // then fills in the default delays.
  if (const Json* retry = o->Get("retry")) {
    auto r = StrictObject::From(*retry, "retry");
    if (!r) return Fail(r.error());
    if (Error err = r->OnlyKeys({"max_attempts", "initial_delay", "max_delay"})) return Fail(err);
    playlistFileRetry pr;
    if (Error err = getInt(*r, "max_attempts", "retry.max_attempts", pr.maxAttempts)) return Fail(err);
    if (Error err = getString(*r, "initial_delay", "retry.initial_delay", pr.initialDelay)) return Fail(err);
    if (Error err = getString(*r, "max_delay", "retry.max_delay", pr.maxDelay)) return Fail(err);
    f.retry = std::move(pr);
  }
  return f;
}

// The first JSON value of a text whose remainder is known to be faulty (DecodeStrictDocument
// reported trailing text), so that a fault inside the first value is reported before the trailing
// one, as a streaming decoder would.
std::optional<Json> firstValue(std::string_view text) {
  try {
    Json j;
    // The false argument makes syntax faults come back as a false result instead of an exception.
    // Both this class and the input format sit in the library's internal namespace, so a library
    // update can affect them.
    nlohmann::detail::json_sax_dom_parser<Json> sax(j, false);
    // With strict off, parsing stops after the first value and does not demand the end of the
    // text, which Json::parse would.
    if (!Json::sax_parse(text, &sax, nlohmann::detail::input_format_t::json, /*strict=*/false))
      return std::nullopt;
    return j;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Deeper nesting than any playlist needs by far; deeper input is refused before a document tree is
// built for it, so nested junk fails as fast as flat junk.
constexpr int kMaxNestingDepth = 10000;

// Scans brackets outside strings. Reports whether the nesting exceeds the limit, and whether that
// happens after the first value ended (in trailing text).
struct DepthScan {
  // inTrailing has a meaning only when exceeded is true.
  bool exceeded = false;
  bool inTrailing = false;
};

// Counts brackets without pairing their kinds or checking syntax; "[}" passes here and is left to
// the real decoder. Memory use stays constant however deep the text goes.
DepthScan scanDepth(std::string_view text) {
  int depth = 0;
  bool inString = false;
  bool firstDone = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      // Skips the escaped character, so \" does not end the string, while in "a\\" the second
      // backslash is skipped and the quote does end it. A backslash as the last byte moves i past
      // the end, which the loop condition handles.
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        // A string outside all brackets is a whole value. Marking it at its opening quote is early
        // but harmless, since brackets inside strings are not counted.
        if (depth == 0) firstDone = true;
        break;
      case '[':
      case '{':
        // Depth 10000 still passes; the next opening bracket stops the scan.
        if (++depth > kMaxNestingDepth) return {true, firstDone};
        break;
      case ']':
      case '}':
        // Stray closing brackets at depth 0 are ignored, so the count cannot go negative. In "{}
        // [[" the first value ends at the brace, and what follows counts as trailing.
        if (depth > 0 && --depth == 0) firstDone = true;
        break;
      case ' ':
      case '\t':
      case '\n':
      case '\r':
        break;
      default:
        // A bare number or word at the top level is a value too, so in "1 [[" the brackets are
        // trailing text.
        if (depth == 0) firstDone = true;
        break;
    }
  }
  return {};
}

// Decoder messages quote the offending token or key ("last read: '...'", "unknown field \"...\"");
// junk can make that part megabytes long. An over-long message keeps the start and the end of its
// quoted part.
std::string shortenQuoted(const std::string& msg) {
  constexpr std::size_t kLongMessage = 400;
  constexpr std::size_t kKeep = 40;
  if (msg.size() <= kLongMessage) return msg;
  std::size_t open = msg.find_first_of("'\"");
  if (open == std::string::npos) return msg.substr(0, kLongMessage) + "...";
  // Searches for the same kind of quote that opened the part, from the end, so quotes of either
  // kind inside the junk do not cut it short.
  std::size_t close = msg.rfind(msg[open]);
  // Keeping 40 bytes on each side plus the three dots takes 83, so a quoted part of 82 bytes or
  // less would gain nothing. A lone quote, where close equals open, also ends here.
  if (close <= open + 2 * kKeep + 3) return msg;
  auto boundary = [&](std::size_t i) {  // back to the start of a UTF-8 sequence
    while (i > open + 1 && (static_cast<unsigned char>(msg[i]) & 0xC0) == 0x80) --i;
    return i;
  };
  // With quotes at 30 and 1030, the head ends before 71 and the tail starts at 990: 40 quoted
  // bytes on each side. Stepping back to a character start can shorten the head and lengthen the
  // tail by a few bytes.
  std::size_t headEnd = boundary(open + 1 + kKeep);
  std::size_t tailStart = boundary(close - kKeep);
  std::string out = msg.substr(0, headEnd) + "..." + msg.substr(tailStart);
  // The text outside the quotes may itself be long, so the result is also held to 800 bytes plus
  // the dots.
  return out.size() <= 2 * kLongMessage ? out : out.substr(0, 2 * kLongMessage) + "...";
}

Error shortenDecodeError(const Error& err) {
  std::string text = shortenQuoted(err.Text());
  // An equal length is taken as unchanged, and the error is passed on without another layer.
  if (text.size() == err.Text().size()) return err;
  return base::WrapText(err, std::move(text));
}

// Lowers the first letter so the text reads on after a colon: "No such file" becomes "no such
// file". Two capitals at the start are taken for an abbreviation and kept. The copy is made at
// once because strerror may reuse its buffer.
std::string errnoText(int err) {
  std::string s = std::strerror(err);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z')) {
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  }
  return s;
}

// Closes the descriptor on every path.
struct FileCloser {
  // Owned by this object; a copy of it would close the descriptor a second time.
  int fd;
  ~FileCloser() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// An empty text stands for a delay that was not given and selects the default; a text that does
// not parse is an error and does not fall back to it.
Result<playback::RetryPolicy> decodePlaylistRetry(std::optional<std::int64_t> maxAttempts,
                                                  std::string_view initialDelay, std::string_view maxDelay) {
  playback::RetryPolicy p;
  // A missing count and an explicit 0 are the same from here on.
  p.MaxAttempts = maxAttempts.value_or(0);
  p.InitialDelay = kDefaultInitialDelay;
  if (!initialDelay.empty()) {
    auto d = base::ParseDuration(initialDelay);
    if (!d) return Fail(base::Wrapf(d.error(), "retry initial_delay {}", Quote(initialDelay)));
    p.InitialDelay = *d;
  }
  p.MaxDelay = kDefaultMaxDelay;
  if (!maxDelay.empty()) {
    auto d = base::ParseDuration(maxDelay);
    if (!d) return Fail(base::Wrapf(d.error(), "retry max_delay {}", Quote(maxDelay)));
    p.MaxDelay = *d;
  }
  // Checks the values after the defaults are in, so the two delays are seen together: an
  // initial_delay of "10s" without a max_delay arrives here as 10 s against 5 s.
  if (Error err = p.Validate()) return Fail(base::Wrap(err, "validate playlist retry"));
  return p;
}

Result<playback::Playlist> decodePlaylistText(std::string_view text) {
  // 1 and 2: one root value, its keys and types checked, then nothing but white space.
  if (DepthScan scan = scanDepth(text); scan.exceeded) {
    return Fail(base::NewError(scan.inTrailing ? "decode trailing JSON: exceeded max depth"
                                               : "decode JSON: exceeded max depth"));
  }
  auto doc = base::DecodeStrictDocument(text);
  std::optional<Json> root;
  if (doc) {
    root = std::move(*doc);
  } else {
    // A syntax fault in the first value has no first value to check.
    std::optional<Json> first = text.empty() ? std::nullopt : firstValue(text);
    // For {"loop": 1} x this reports the wrong type of loop, not the trailing x. When the first
    // value has no fault, control falls through to the document's own error.
    if (first) {
      if (auto f = decodeRoot(*first); !f)
        return Fail(shortenDecodeError(base::Wrap(f.error(), "decode JSON")));
    }
    return Fail(shortenDecodeError(doc.error()));
  }
  auto file = decodeRoot(*root);
  if (!file) return Fail(shortenDecodeError(base::Wrap(file.error(), "decode JSON")));

  playback::Playlist playlist;
  playlist.Loop = file->loop;
  // 3. The failure policy, exact and case-sensitive.
  if (file->onFailure.empty() || file->onFailure == "wait") {
    // A missing, null or empty on_failure ends up here as well.
    playlist.OnFailure = playback::PlaylistFailureWait;
  } else if (file->onFailure == "next") {
    playlist.OnFailure = playback::PlaylistFailureNext;
  } else {
    return Fail(
        base::Wrapf(playback::ErrInvalidPlaylistFailurePolicy, "on_failure {}", Quote(file->onFailure)));
  }
  // 4. The retry block, its error unchanged.
  if (file->retry) {
    auto retry =
        decodePlaylistRetry(file->retry->maxAttempts, file->retry->initialDelay, file->retry->maxDelay);
    if (!retry) return Fail(retry.error());
    playlist.Retry = *retry;
  }
  // 5. The entries in file order.
  playlist.Entries.reserve(file->entries.size());
  for (std::size_t i = 0; i < file->entries.size(); ++i) {
    // Not const, because the texts are moved out of the file structs; an entry's name and feeds
    // must not be read from fe after that.
    playlistFileEntry& fe = file->entries[i];
    playback::PlaylistEntry e;
    e.Name = std::move(fe.name);
    if (fe.video) e.Video = playback::PlaylistFeed{std::move(fe.video->domain), std::move(fe.video->uuid)};
    if (fe.audio) e.Audio = playback::PlaylistFeed{std::move(fe.audio->domain), std::move(fe.audio->uuid)};
    if (fe.data) e.Data = playback::PlaylistFeed{std::move(fe.data->domain), std::move(fe.data->uuid)};
    for (playlistFileTile& t : fe.tiles) {
      e.Tiles.push_back(playback::PlaylistTile{
          playback::PlaylistFeed{std::move(t.feed.domain), std::move(t.feed.uuid)}, std::move(t.label)});
    }
    e.SyncRequested = fe.sync;
    // Without a duration the entry keeps the one PlaylistEntry starts with. The index in the error
    // is zero-based, so the first entry is "playlist entry 0".
    if (!fe.duration.empty()) {
      auto d = base::ParseDuration(fe.duration);
      if (!d) return Fail(base::Wrapf(d.error(), "playlist entry {} duration {}", i, Quote(fe.duration)));
      e.Duration = *d;
    }
    playlist.Entries.push_back(std::move(e));
  }
  // 6. The whole playlist.
  if (Error err = playlist.Validate()) return Fail(base::Wrap(err, "validate playlist"));
  return playlist;
}

// The reader returns how many bytes it put into the buffer, and 0 for the end. Chunks may have any
// size up to the buffer's, as decoding starts after the last one.
Result<playback::Playlist> decodePlaylistFile(const PlaylistReader& reader) {
  std::string text;
  std::vector<char> buf(64 * 1024);
  for (;;) {
    auto n = reader(buf);
    if (!n) return Fail(base::Wrap(n.error(), "decode JSON"));
    if (*n == 0) break;
    // Tested before appending, so the text cannot grow past the limit; a playlist of exactly the
    // limit is accepted.
    if (text.size() + *n > kMaxPlaylistFileBytes) {
      return Fail(base::Errorf("decode JSON: playlist is larger than {} MiB", kMaxPlaylistFileBytes >> 20));
    }
    text.append(buf.data(), *n);
  }
  return decodePlaylistText(text);
}

Result<playback::Playlist> loadPlaylistFile(const std::string& path) {
  // Non-blocking open so that a FIFO without a writer cannot stall start-up; reads then block
  // as usual (a FIFO without a writer reads as empty).
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // Saved first, because building the message may overwrite errno.
    int err = errno;
    return Fail(
        base::Wrapf(base::Errorf("open {}: {}", path, errnoText(err)), "open playlist {}", Quote(path)));
  }
  // Placed after the open check, so that each return below, decoding errors included, closes a
  // valid descriptor.
  FileCloser closer{fd};
  // Reads the flags first so that just O_NONBLOCK is cleared and the others stay.
  if (int flags = ::fcntl(fd, F_GETFL); flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);

  PlaylistReader reader = [&](std::span<char> buffer) -> Result<std::size_t> {
    for (;;) {
      // Short reads are fine, as decodePlaylistFile asks again until it gets 0. A directory opens
      // without error for reading and is refused here instead.
      ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR) continue;
      int err = errno;
      return Fail(base::Errorf("read {}: {}", path, errnoText(err)));
    }
  };
  auto playlist = decodePlaylistFile(reader);
  // Adds the path, which decodePlaylistFile does not know.
  if (!playlist) return Fail(base::Wrapf(playlist.error(), "decode playlist {}", Quote(path)));
  return playlist;
}

}  // namespace lumetta::app
