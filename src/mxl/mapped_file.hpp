#pragma once
// One shared file mapped whole (MAP_SHARED), with the descriptor kept for locks and time stamps
// until CloseFd. Move-only; unmaps and closes on destruction.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/mapped_read.hpp"
#include "mxl/status_or.hpp"

namespace lumetta::mxl {

class MappedFile {
 public:
  enum class Access { ReadOnly, ReadWrite };

  MappedFile() = default;
  MappedFile(MappedFile&& o) noexcept;
  MappedFile& operator=(MappedFile&& o) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  // An existing regular file, mapped at its present size (an empty file has no mapping).
  static StatusOr<MappedFile> Open(const std::string& path, Access access);
  // A new file (never an existing one) of exactly size zero bytes, mapped read-write.
  static StatusOr<MappedFile> Create(const std::string& path, std::size_t size, mode_t mode);

  std::uint8_t* data() const { return static_cast<std::uint8_t*>(addr_); }
  std::size_t size() const { return size_; }
  dev_t device() const { return dev_; }
  ino_t inode() const { return ino_; }
  int fd() const { return fd_; }
  // The mapped bytes, for a guard over reads of them.
  base::MappedRange range() const { return {addr_, size_}; }

  // Advisory locks on the descriptor (non-blocking); false when refused.
  bool LockShared();
  bool TryLockExclusive();
  // Drops the descriptor (and with it any lock); the mapping stays.
  void CloseFd();

 private:
  void reset();

  int fd_ = -1;
  void* addr_ = nullptr;
  std::size_t size_ = 0;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

}  // namespace lumetta::mxl
