/*
 * Answers whether a flow is present and moving from a single open and one read of its record.
 * ProbeFlow fills a FlowPresence step by step and returns it as far as it got, so failures show as
 * default fields rather than errors. HeadIsLive holds the liveness rule, which the flow listing
 * applies too.
 */
#include "mxl/flow_presence.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "mxl/domain.hpp"
#include "mxl/flow_data.hpp"
#include "mxl/time.hpp"
#include "mxl/uuid.hpp"

namespace lumetta::mxl {

bool HeadIsLive(const mxlFlowInfo& info, std::uint64_t now) {
  const std::uint64_t head = info.runtime.headIndex;
  if (head == 0) return false;
  const auto& common = info.config.common;
  if (common.grainRate.numerator > 0 && common.grainRate.denominator > 0) {
    const std::uint64_t at =
        IndexToTimestampAt(common.grainRate.numerator, common.grainRate.denominator, head);
    if (at != MXL_UNDEFINED_INDEX) {
      const auto age = static_cast<std::int64_t>(now - at);
      // The window is open on both sides, so a head up to a second ahead of now also counts as
      // live.
      if (age > -kLiveWindowNs && age < kLiveWindowNs) return true;
    }
  }
  // Discrete writers stamp every commit, which also shows a live writer whose indices run off our clock.
  const std::uint64_t written = info.runtime.lastWriteTime;
  // Testing written <= now first keeps the unsigned subtraction from wrapping; a stamp from the
  // future does not count here.
  return mxlIsDiscreteDataFormat(common.format) && written != 0 && written <= now &&
         now - written < static_cast<std::uint64_t>(kLiveWindowNs);
}

FlowPresence ProbeFlow(const std::string& domain, const std::string& id, std::uint64_t nowTaiNs) {
  FlowPresence p;
  const std::optional<Uuid> uuid = Uuid::Parse(id);
  if (!uuid) return p;
  // A refusal found here is nobody's business; one the caller had not taken yet stays its own.
  const std::string pending = TakeRefusal();
  const int fd = OpenDomainFile(FlowPaths::For(domain, *uuid).data, O_RDONLY);
  TakeRefusal();
  // Puts back the caller's refusal, which the takes above removed.
  if (!pending.empty()) Refuse(pending);
  if (fd < 0) return p;
  struct stat st {};
  FlowDataFile file{};
  const bool statted = fstat(fd, &st) == 0;
  // Reads just the info part, so a file that ends right after it can still be judged.
  const ssize_t got = pread(fd, &file, sizeof file.info, 0);
  close(fd);
  if (!statted) return p;
  // Set before the record is checked: a short record or another version is still listed with its
  // inode, but with head 0 and not live.
  p.listed = true;
  p.inode = st.st_ino;
  if (got == static_cast<ssize_t>(sizeof file.info) && file.info.version == kFlowRecordVersion) {
    p.headIndex = file.info.runtime.headIndex;
    p.live = HeadIsLive(file.info, nowTaiNs);
  }
  return p;
}

FlowPresence ProbeFlow(const std::string& domain, const std::string& id) {
  return ProbeFlow(domain, id, mxlGetTime());
}

}  // namespace lumetta::mxl
