#pragma once
// Where things live in a domain directory.
#include <cstdint>
#include <optional>
#include <string>

#include "mxl/uuid.hpp"

namespace lumetta::mxl {

inline constexpr std::uint64_t kDefaultHistoryNs = 200'000'000;
inline constexpr const char* kFlowDirSuffix = ".mxl-flow";
inline constexpr const char* kTempDirPrefix = ".mxl-tmp-";
inline constexpr const char* kHistoryOption = "urn:x-mxl:option:history_duration/v1.0";

// The absolute path with symlinks resolved, when it names an existing directory.
std::optional<std::string> CanonicalDomain(const char* path);

struct FlowPaths {
  std::string dir;       // <domain>/<uuid>.mxl-flow
  std::string data;      // …/data
  std::string flowDef;   // …/flow_def.json
  std::string access;    // …/access
  std::string grains;    // …/grains
  std::string channels;  // …/channels

  static FlowPaths For(const std::string& domain, const Uuid& id);
  static FlowPaths In(const std::string& flowDir);
};

struct DomainHistory {
  std::uint64_t ns = kDefaultHistoryNs;
  // Why a present options file gave no history ("<path> is not a JSON object; using the default
  // history"); empty when it did, or when there is no file or no history key in it.
  std::string problem;
};

// The history duration from <domain>/options.json; the default when the file is absent or does not
// hold a positive number under the history key.
DomainHistory ReadHistoryDuration(const std::string& domain);

// Files in a domain are written by other processes and may be anything. Opens a file of a flow
// without blocking (a FIFO would hold the open for ever) and without following a symlink out of the
// domain; anything but a regular file is closed again and refused (Refuse) naming what it is.
// -1 with errno set on refusal (ELOOP for a symlink, EINVAL for any other non-regular file).
int OpenDomainFile(const std::string& path, int flags);
// A directory of a flow, itself (not a symlink to one).
bool IsDomainDirectory(const std::string& path);
// Why a reader refuses a file of a flow ("<path> is a FIFO, not a regular file; refused", "<path> is
// 100 bytes, shorter than a flow record (2064 bytes)"): the first one since the last TakeRefusal is
// kept for the calling thread, whose caller reports it. Nothing here writes to a log.
void Refuse(std::string text);
// The calling thread's kept refusal, cleared by the call; empty when there was none.
std::string TakeRefusal();

// A whole small file as text; nullopt when it cannot be read or exceeds maxBytes.
std::optional<std::string> ReadSmallFile(const std::string& path, std::size_t maxBytes, int* err = nullptr);

}  // namespace lumetta::mxl
