/*
 * Turns a definition and its geometry into mapped, share-locked files, either new ones or those of
 * a flow that already exists. CreateOrJoinFlow first builds everything under a temporary name,
 * then tries to rename it to the final one; only when that name is taken does joinFlow inspect the
 * existing flow and attach to it, clear it away for another try, or give up. The lock on the data
 * file decides which: a writer keeps it shared, so getting it exclusively shows that no writer is
 * left.
 */
#include "mxl/flow_files.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "mxl/time.hpp"

namespace lumetta::mxl {

namespace {

mxlStatus creationStatus(int err) {
  return (err == EACCES || err == EPERM || err == EROFS) ? MXL_ERR_PERMISSION_DENIED : MXL_ERR_UNKNOWN;
}

// The directory lies inside the domain because rename cannot cross file systems. mkdtemp fills in
// the X's in place, hence the writable, null-terminated copy, and creates the directory with mode
// 0700.
std::optional<std::string> makeTempDir(const std::string& domain, int* err) {
  std::string tmpl = domain + "/" + kTempDirPrefix + "XXXXXXXXXXXXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) {
    *err = errno;
    return std::nullopt;
  }
  return std::string(buf.data());
}

void removeTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

bool writeWholeFile(const std::string& path, std::string_view text, int* err) {
  int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) {
    *err = errno;
    return false;
  }
  std::size_t done = 0;
  // write may take only part of the text, so the loop goes on from done; with empty text it is
  // skipped and just the empty file remains.
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 sets no errno, so EIO stands in for it.
    if (n <= 0) {
      *err = n < 0 ? errno : EIO;
      close(fd);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  if (close(fd) != 0) {
    *err = errno;
    return false;
  }
  return true;
}

// The lock is taken while the file still sits in the temporary directory, so whoever finds the
// flow under its final name finds it held.
StatusOr<MappedFile> createLocked(const std::string& path, std::size_t size) {
  auto f = MappedFile::Create(path, size, 0664);
  if (!f) return Failed(f.error() == MXL_ERR_PERMISSION_DENIED ? MXL_ERR_PERMISSION_DENIED : MXL_ERR_UNKNOWN);
  if (!f->LockShared()) return Failed(MXL_ERR_UNKNOWN);
  return f;
}

// The flow, finished, in `dir` (files are zero-filled when created).
StatusOr<WriterFlow> buildFlow(const std::string& dir, const FlowDefinition& def, const FlowGeometry& geo,
                               std::string_view defJson) {
  WriterFlow w;
  w.paths = FlowPaths::In(dir);
  int err = 0;
  if (!writeWholeFile(w.paths.flowDef, defJson, &err)) return Failed(creationStatus(err));
  const bool discrete = mxlIsDiscreteDataFormat(def.format);
  // Discrete writers of the real library watch `access`; it is harmless for audio, so always create it.
  if (!writeWholeFile(w.paths.access, "", &err)) return Failed(creationStatus(err));

  auto data = createLocked(w.paths.data, kFlowDataFileSize);
  if (!data) return Failed(data.error());
  auto* file = reinterpret_cast<FlowDataFile*>(data->data());
  file->info.version = kFlowRecordVersion;
  file->info.size = kFlowRecordSize;
  file->info.config = geo.config;
  const std::uint64_t now = mxlGetTime();
  file->info.runtime.headIndex = 0;
  file->info.runtime.lastWriteTime = now;
  file->info.runtime.lastReadTime = now;
  // Renaming the directory keeps the inode, so this value still matches the data file after
  // publication.
  file->state.inode = static_cast<std::uint64_t>(data->inode());
  file->state.syncCounter = 0;
  w.data = FlowData::Adopt(std::move(*data));

  if (discrete) {
    if (mkdir(w.paths.grains.c_str(), 0777) != 0) return Failed(creationStatus(errno));
    std::vector<MappedFile> slots;
    slots.reserve(geo.config.discrete.grainCount);
    for (std::uint32_t n = 0; n < geo.config.discrete.grainCount; ++n) {
      auto f = createLocked(w.paths.grains + "/" + GrainFileName(n), kGrainHeaderRegion + geo.grainSize);
      if (!f) return Failed(f.error());
      auto* h = reinterpret_cast<mxlGrainInfo*>(f->data());
      h->version = kGrainHeaderVersion;
      h->size = kGrainHeaderSize;
      h->grainSize = geo.grainSize;
      h->totalSlices = geo.totalSlices;
      slots.push_back(std::move(*f));
    }
    w.grains = GrainRing::Adopt(std::move(slots));
  } else {
    const auto& cc = geo.config.continuous;
    auto f =
        createLocked(w.paths.channels, SampleRing::FileSize(cc.channelCount, cc.bufferLength, geo.wordSize));
    if (!f) return Failed(f.error());
    w.samples = SampleRing::Adopt(std::move(*f), cc.channelCount, cc.bufferLength, geo.wordSize);
  }
  // mkdtemp left the directory closed to other users; it is opened only once all its files are
  // complete.
  if (chmod(dir.c_str(), 0755) != 0) return Failed(creationStatus(errno));
  return w;
}

enum class JoinOutcome { Joined, Gone, Replace, Failed };

// Joins the flow at `paths` when a live writer holds it. Gone: it vanished meanwhile. Replace: nobody
// holds it (it was removed here while holding the exclusive lock).
JoinOutcome joinFlow(const std::string& domain, const FlowPaths& paths, const FlowDefinition& def,
                     WriterFlow* out, mxlStatus* failure) {
  *failure = MXL_ERR_UNKNOWN;
  auto data = FlowData::OpenForWriting(paths.data);
  if (!data) {
    if (data.error() == MXL_ERR_FLOW_NOT_FOUND) return JoinOutcome::Gone;
    // Unusable: replace it if no writer holds it.
    auto raw = MappedFile::Open(paths.data, MappedFile::Access::ReadOnly);
    if (raw && raw->TryLockExclusive()) {
      RemoveFlowDirectory(domain, paths.dir);
      return JoinOutcome::Replace;
    }
    *failure = data.error() == MXL_ERR_PERMISSION_DENIED ? MXL_ERR_PERMISSION_DENIED : MXL_ERR_UNKNOWN;
    return JoinOutcome::Failed;
  }
  // Locks vanish with the process that held them, so success here means the flow was left behind
  // by a writer that is gone.
  if (data->mapping().TryLockExclusive()) {
    RemoveFlowDirectory(domain, paths.dir);
    return JoinOutcome::Replace;
  }
  if (!data->mapping().LockShared()) return JoinOutcome::Failed;
  // The holder may have removed it between the probe and the lock.
  struct stat st {};
  // If the path now leads nowhere or to another inode, the lock just taken is on a file that is no
  // longer part of the flow, and the caller has to try again.
  if (stat(paths.data.c_str(), &st) != 0 || st.st_ino != data->mapping().inode()) return JoinOutcome::Gone;

  const mxlFlowInfo info = data->Info();
  const bool discrete = mxlIsDiscreteDataFormat(def.format);
  // Only discrete against continuous is compared here; the ring sizes below come from the existing
  // record, not from the caller's geometry.
  if (mxlIsDiscreteDataFormat(info.config.common.format) != discrete) return JoinOutcome::Failed;
  WriterFlow w;
  w.paths = paths;
  if (discrete) {
    auto ring = GrainRing::OpenForWriting(paths.grains, info.config.discrete.grainCount,
                                          info.config.discrete.sliceSizes);
    if (!ring) return JoinOutcome::Failed;
    w.grains = std::move(*ring);
  } else {
    auto ring = SampleRing::OpenForWriting(paths.channels, info.config.continuous.channelCount,
                                           info.config.continuous.bufferLength, def.wordSize);
    if (!ring) return JoinOutcome::Failed;
    w.samples = std::move(*ring);
  }
  w.data = std::move(*data);
  w.created = false;
  *out = std::move(w);
  return JoinOutcome::Joined;
}

}  // namespace

void RemoveFlowDirectory(const std::string& domain, const std::string& flowDir) {
  int err = 0;
  if (auto tmp = makeTempDir(domain, &err)) {
    // rename may replace a directory if it is empty, which the fresh temporary one is.
    if (rename(flowDir.c_str(), tmp->c_str()) == 0) {
      removeTree(*tmp);
      return;
    }
    rmdir(tmp->c_str());
  }
  // Reached when no temporary directory could be made or the rename failed: deletes in place, and
  // does nothing if flowDir is already gone.
  removeTree(flowDir);
}

StatusOr<WriterFlow> CreateOrJoinFlow(const std::string& domain, const FlowDefinition& def,
                                      const FlowGeometry& geometry, std::string_view defJson) {
  const FlowPaths final = FlowPaths::For(domain, def.id);
  int err = 0;
  auto tmp = makeTempDir(domain, &err);
  if (!tmp) return Failed(creationStatus(err));
  auto built = buildFlow(*tmp, def, geometry, defJson);
  if (!built) {
    removeTree(*tmp);
    return Failed(built.error());
  }
  // A few rounds cover another process creating or removing the same flow at the same moment.
  for (int attempt = 0; attempt < 4; ++attempt) {
    // A plain rename would silently replace an empty directory. With RENAME_NOREPLACE the kernel
    // refuses an existing target, so of two processes publishing at once only one wins.
    if (renameat2(AT_FDCWD, tmp->c_str(), AT_FDCWD, final.dir.c_str(), RENAME_NOREPLACE) == 0) {
      // The paths still name the temporary directory; mappings and locks belong to the open files
      // and are not affected by the rename.
      built->paths = final;
      built->created = true;
      return built;
    }
    if (errno != EEXIST && errno != ENOTEMPTY) {
      // Taken before removeTree, whose system calls may overwrite errno.
      mxlStatus s = creationStatus(errno);
      removeTree(*tmp);
      return Failed(s);
    }
    WriterFlow joined;
    mxlStatus failure = MXL_ERR_UNKNOWN;
    switch (joinFlow(domain, final, def, &joined, &failure)) {
      case JoinOutcome::Joined:
        removeTree(*tmp);
        return joined;
      case JoinOutcome::Failed:
        removeTree(*tmp);
        return Failed(failure);
      // The name should be free now, so the next round renames the same finished directory without
      // building it again.
      case JoinOutcome::Gone:
      case JoinOutcome::Replace:
        break;
    }
  }
  removeTree(*tmp);
  return Failed(MXL_ERR_UNKNOWN);
}

}  // namespace lumetta::mxl
