/*
 * Owns one file descriptor together with the shared mapping of its whole file, and offers advisory
 * locks on that descriptor. Opening or creating fills a local object step by step, so an early
 * return releases whatever it already holds. Moving transfers both resources and leaves the source
 * empty.
 */
#include "mxl/mapped_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "mxl/domain.hpp"

namespace lumetta::mxl {

mxlStatus StatusFromErrno(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return MXL_ERR_FLOW_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
      return MXL_ERR_PERMISSION_DENIED;
    default:
      return MXL_ERR_UNKNOWN;
  }
}

MappedFile::MappedFile(MappedFile&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)),
      addr_(std::exchange(o.addr_, nullptr)),
      size_(std::exchange(o.size_, 0)),
      dev_(o.dev_),
      ino_(o.ino_) {}

MappedFile& MappedFile::operator=(MappedFile&& o) noexcept {
  if (this != &o) {
    // The current mapping and descriptor must be released before they are overwritten, or they
    // would leak; the self-check above keeps this from destroying the object's own state.
    reset();
    fd_ = std::exchange(o.fd_, -1);
    addr_ = std::exchange(o.addr_, nullptr);
    size_ = std::exchange(o.size_, 0);
    dev_ = o.dev_;
    ino_ = o.ino_;
  }
  return *this;
}

MappedFile::~MappedFile() {
  reset();
}

void MappedFile::reset() {
  if (addr_ != nullptr) munmap(addr_, size_);
  if (fd_ >= 0) close(fd_);
  addr_ = nullptr;
  size_ = 0;
  fd_ = -1;
}

StatusOr<MappedFile> MappedFile::Open(const std::string& path, Access access) {
  bool writable = access == Access::ReadWrite;
  int fd = OpenDomainFile(path, writable ? O_RDWR : O_RDONLY);
  if (fd < 0) return Failed(StatusFromErrno(errno));
  MappedFile f;
  f.fd_ = fd;
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_size < 0) return Failed(MXL_ERR_UNKNOWN);
  f.dev_ = st.st_dev;
  f.ino_ = st.st_ino;
  f.size_ = static_cast<std::size_t>(st.st_size);
  // mmap rejects a length of zero, so an empty file opens successfully with a null address and
  // size 0; callers must check the size before reading.
  if (f.size_ > 0) {
    void* p = mmap(nullptr, f.size_, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
      f.size_ = 0;
      // The file was already opened, so a mapping failure is never reported as FLOW_NOT_FOUND.
      return Failed(StatusFromErrno(errno) == MXL_ERR_PERMISSION_DENIED ? MXL_ERR_PERMISSION_DENIED
                                                                        : MXL_ERR_UNKNOWN);
    }
    f.addr_ = p;
  }
  return f;
}

StatusOr<MappedFile> MappedFile::Create(const std::string& path, std::size_t size, mode_t mode) {
  // O_EXCL makes creation fail if the path already exists, so an existing file is never reused or
  // resized.
  int fd = open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, mode);
  if (fd < 0) return Failed(StatusFromErrno(errno));
  MappedFile f;
  f.fd_ = fd;
  if (size > 0) {
    // Reserving the blocks now reports a full disk here rather than as a fault on a later write
    // through the mapping. The call returns its error number instead of setting errno, hence rc is
    // translated.
    int rc = posix_fallocate(fd, 0, static_cast<off_t>(size));
    if (rc != 0)
      return Failed(StatusFromErrno(rc) == MXL_ERR_PERMISSION_DENIED ? MXL_ERR_PERMISSION_DENIED
                                                                     : MXL_ERR_UNKNOWN);
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) return Failed(MXL_ERR_UNKNOWN);
  f.dev_ = st.st_dev;
  f.ino_ = st.st_ino;
  if (size > 0) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return Failed(MXL_ERR_UNKNOWN);
    f.addr_ = p;
    f.size_ = size;
  }
  return f;
}

bool MappedFile::LockShared() {
  return fd_ >= 0 && flock(fd_, LOCK_SH | LOCK_NB) == 0;
}

bool MappedFile::TryLockExclusive() {
  // Does not block: it succeeds only if no other open description holds a lock on the file, and it
  // converts a shared lock already held through this descriptor.
  return fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) == 0;
}

void MappedFile::CloseFd() {
  // The mapping stays valid after the close, but the lock calls return false from here on.
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

}  // namespace lumetta::mxl
