#pragma once
// The playlist file: one strict JSON object (unknown keys at any level are errors) converted into
// the in-memory Playlist.
//
//   {"entries": [{"name": "Studio A", "video": {"domain": "/dev/shm/mxl", "uuid": "..."},
//                 "audio": {...}, "sync": true, "duration": "1m30s"}],
//    "loop": true, "on_failure": "next",
//    "retry": {"max_attempts": 3, "initial_delay": "500ms", "max_delay": "5s"}}
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "playback/config.hpp"
#include "playback/playlist_model.hpp"

namespace lumetta::app {

// A playlist larger than this is refused before decoding: no real playlist comes near it, and it
// keeps a wrong path (a device, a huge file) from being read without end.
inline constexpr std::size_t kMaxPlaylistFileBytes = std::size_t{64} << 20;

// Fills the buffer with the next bytes and returns how many; 0 at the end of the input.
using PlaylistReader = std::function<base::Result<std::size_t>(std::span<char> buffer)>;

// Opens, decodes and closes the file: "open playlist %q: %w" or "decode playlist %q: %w".
base::Result<playback::Playlist> loadPlaylistFile(const std::string& path);

// Reads the whole input, then decodes it as decodePlaylistText does.
base::Result<playback::Playlist> decodePlaylistFile(const PlaylistReader& reader);

// Decodes and validates one playlist document: "decode JSON: %w", "decode JSON: multiple root
// values", "decode trailing JSON: %w", "on_failure %q: %w", the retry block's errors,
// "playlist entry %d duration %q: %w" and "validate playlist: %w".
base::Result<playback::Playlist> decodePlaylistText(std::string_view text);

// The retry block: defaults 0 attempts (no limit), 500ms and 5s for absent or empty values;
// failures "retry initial_delay %q: %w", "retry max_delay %q: %w", "validate playlist retry: %w".
base::Result<playback::RetryPolicy> decodePlaylistRetry(std::optional<std::int64_t> maxAttempts,
                                                        std::string_view initialDelay,
                                                        std::string_view maxDelay);

}  // namespace lumetta::app
