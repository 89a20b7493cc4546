#pragma once
// A file of `pages` pages filled with 0x5a, mapped shared and read-only, that a test can shrink under
// the mapping, as a writer that cuts its flow file does.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

namespace lumetta::fixtures {

class ShrinkingFile {
 public:
  explicit ShrinkingFile(std::size_t pages) : page_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))) {
    char path[] = "/tmp/shrinking_fileXXXXXX";
    fd_ = mkstemp(path);
    unlink(path);
    size_ = pages * page_;
    std::vector<char> fill(size_, 0x5a);
    EXPECT_EQ(write(fd_, fill.data(), size_), static_cast<ssize_t>(size_));
    data_ = static_cast<const std::uint8_t*>(mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd_, 0));
    EXPECT_NE(data_, MAP_FAILED);
  }
  ~ShrinkingFile() {
    munmap(const_cast<std::uint8_t*>(data_), size_);
    close(fd_);
  }
  ShrinkingFile(const ShrinkingFile&) = delete;
  ShrinkingFile& operator=(const ShrinkingFile&) = delete;

  void ShrinkToPages(std::size_t pages) { ASSERT_EQ(ftruncate(fd_, static_cast<off_t>(pages * page_)), 0); }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t page() const { return page_; }
  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

 private:
  std::size_t page_;
  int fd_ = -1;
  std::size_t size_ = 0;
  const std::uint8_t* data_ = nullptr;
};

}  // namespace lumetta::fixtures
