// The playlist file is the user's JSON: any bytes decode to a playlist or to an error.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "app/core/playlist_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)lumetta::app::decodePlaylistText(text);
  // The same bytes through the reader path, in small uneven pieces.
  std::size_t at = 0;
  (void)lumetta::app::decodePlaylistFile([&](std::span<char> buffer) -> lumetta::base::Result<std::size_t> {
    const std::size_t n = std::min({buffer.size(), size - at, std::size_t{1} + at % 7});
    std::memcpy(buffer.data(), data + at, n);
    at += n;
    return n;
  });
  return 0;
}
