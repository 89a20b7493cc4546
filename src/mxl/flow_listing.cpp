#include "mxl/flow_listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "mxl/domain.hpp"
#include "mxl/flow_data.hpp"

namespace lumetta::mxl {

namespace {

void readRecord(const std::string& path, FlowSummary* s) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  mxlFlowInfo head{};
  constexpr std::size_t kNeeded = offsetof(mxlFlowInfo, config.common.flags);
  if (pread(fd, &head, kNeeded, 0) == static_cast<ssize_t>(kNeeded) && head.version == kFlowRecordVersion) {
    s->format = head.config.common.format;
  }
  s->active = flock(fd, LOCK_EX | LOCK_NB) != 0;
  close(fd);
}

void readDefinition(const std::string& path, FlowSummary* s) {
  auto text = ReadSmallFile(path, 1 << 20);
  if (!text) return;
  auto j = nlohmann::json::parse(*text, nullptr, false);
  if (!j.is_object()) return;
  if (auto it = j.find("label"); it != j.end() && it->is_string()) s->label = it->get<std::string>();
  if (auto it = j.find("media_type"); it != j.end() && it->is_string()) s->mediaType = it->get<std::string>();
}

}  // namespace

base::Result<std::vector<FlowSummary>> ListFlows(const std::string& domain) {
  DIR* d = opendir(domain.c_str());
  if (d == nullptr) return base::Fail(base::Errorf("list MXL domain {}: {}", domain, std::strerror(errno)));
  std::vector<std::string> ids;
  const std::string suffix = kFlowDirSuffix;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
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
  std::sort(ids.begin(), ids.end());
  std::vector<FlowSummary> out;
  for (const std::string& id : ids) {
    FlowSummary s;
    s.id = id;
    const FlowPaths p = FlowPaths::In(domain + "/" + id + suffix);
    readRecord(p.data, &s);
    readDefinition(p.flowDef, &s);
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace lumetta::mxl
