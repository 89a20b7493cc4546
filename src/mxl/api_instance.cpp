// Instance-level calls: creating and destroying instances, flow definitions, activity and clean-up.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "mxl/api.hpp"
#include "mxl/api_guard.hpp"
#include "mxl/domain.hpp"
#include "mxl/flow_files.hpp"
#include "mxl/instance.hpp"

namespace lumetta::mxl {

namespace {

constexpr std::size_t kMaxFlowDefBytes = 1 << 20;

// Some process holds a lock on the data file: a live writer. A file that cannot be opened counts as
// active, so flows we cannot inspect are never removed.
bool dataFileHeld(const std::string& path, bool* opened) {
  int fd = OpenDomainFile(path, O_RDONLY);
  *opened = fd >= 0;
  if (fd < 0) return true;
  bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
  close(fd);
  return held;
}

}  // namespace

mxlInstance mxlCreateInstance(const char* domain, const char* /*options*/) {
  try {
    auto canonical = CanonicalDomain(domain);
    if (!canonical) return nullptr;
    auto* instance = new Instance(*canonical, ReadHistoryDuration(*canonical));
    TakeRefusal();  // an options file refused on the way is told by the history problem
    return instance;
  } catch (...) {
    return nullptr;
  }
}

std::string mxlInstanceHistoryProblem(mxlInstance instance) {
  if (instance == nullptr) return {};
  return instance->historyProblem();
}

mxlStatus mxlDestroyInstance(mxlInstance instance) {
  if (instance == nullptr) return MXL_ERR_INVALID_ARG;
  return ExceptionBarrier([&] {
    delete instance;
    return MXL_STATUS_OK;
  });
}

mxlStatus mxlGetFlowDef(mxlInstance instance, const char* flowId, char* buffer, std::size_t* bufferSize) {
  if (instance == nullptr || flowId == nullptr || bufferSize == nullptr) return MXL_ERR_INVALID_ARG;
  TakeRefusal();  // only this call's refusal is reported
  return ExceptionBarrier([&] {
    auto id = Uuid::Parse(flowId);
    if (!id) return MXL_ERR_INVALID_ARG;
    int err = 0;
    auto text = ReadSmallFile(FlowPaths::For(instance->domain(), *id).flowDef, kMaxFlowDefBytes, &err);
    if (!text) return (err == ENOENT || err == ENOTDIR) ? MXL_ERR_FLOW_NOT_FOUND : MXL_ERR_UNKNOWN;
    const std::size_t need = text->size() + 1;
    if (buffer == nullptr || *bufferSize < need) {
      *bufferSize = need;
      return MXL_ERR_INVALID_ARG;
    }
    std::memcpy(buffer, text->data(), text->size());
    buffer[text->size()] = '\0';
    *bufferSize = need;
    return MXL_STATUS_OK;
  });
}

// The real call uses the caller's id text as given, so an upper-case id is "not found"; the id is
// canonical here, as in every other call.
mxlStatus mxlIsFlowActive(mxlInstance instance, const char* flowId, bool* isActive) {
  if (instance == nullptr || flowId == nullptr || isActive == nullptr) return MXL_ERR_INVALID_ARG;
  return ExceptionBarrier([&] {
    auto id = Uuid::Parse(flowId);
    if (!id) return MXL_ERR_INVALID_ARG;
    bool opened = false;
    bool held = dataFileHeld(FlowPaths::For(instance->domain(), *id).data, &opened);
    if (!opened) return MXL_ERR_FLOW_NOT_FOUND;
    *isActive = held;
    return MXL_STATUS_OK;
  });
}

mxlStatus mxlGarbageCollectFlows(mxlInstance instance) {
  if (instance == nullptr) return MXL_ERR_INVALID_ARG;
  return ExceptionBarrier([&] {
    const std::string& domain = instance->domain();
    DIR* d = opendir(domain.c_str());
    if (d == nullptr) return MXL_STATUS_OK;
    std::vector<std::string> flows;
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      const std::string suffix = kFlowDirSuffix;
      if (name.size() <= suffix.size() ||
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        continue;
      }
      if (!Uuid::Parse(name.substr(0, name.size() - suffix.size()))) continue;
      flows.push_back(domain + "/" + name);
    }
    closedir(d);
    // The exclusive lock is held while the flow is removed, so no writer can join it meanwhile.
    for (const std::string& dir : flows) {
      int fd = OpenDomainFile(dir + "/data", O_RDONLY);
      if (fd < 0) continue;
      if (flock(fd, LOCK_EX | LOCK_NB) == 0) RemoveFlowDirectory(domain, dir);
      close(fd);
    }
    return MXL_STATUS_OK;
  });
}

}  // namespace lumetta::mxl
