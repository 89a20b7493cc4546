/*
 * Exercises reads from a mapped file that becomes shorter under its mapping, where touching a page
 * past the end raises SIGBUS. `ShrinkingFile` sets the situation up; the tests truncate it, then
 * read through `CopyMapped` or directly while a `MappedReadGuard` is alive. Lost pages must read
 * as zeros, and only guards open on the faulting thread may notice. With no guard open, the fault
 * must still end the process.
 */
#include "base/mapped_read.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace lumetta::base {
namespace {

// A file of `pages` pages filled with 0x5a, mapped shared and read-only, that the test can shrink.
class ShrinkingFile {
 public:
  explicit ShrinkingFile(std::size_t pages) : page_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))) {
    char path[] = "/tmp/mapped_read_testXXXXXX";
    fd_ = mkstemp(path);
    // The open descriptor and the mapping keep the file alive without its name, so nothing stays
    // in /tmp even if a test dies.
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
  // Sizes are whole pages because the tail of a partly filled last page reads as zeros without a
  // fault; only pages wholly past the end raise one.
  void ShrinkToPages(std::size_t pages) { ASSERT_EQ(ftruncate(fd_, static_cast<off_t>(pages * page_)), 0); }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t page() const { return page_; }

 private:
  std::size_t page_;
  int fd_ = -1;
  std::size_t size_ = 0;
  const std::uint8_t* data_ = nullptr;
};

TEST(MappedReadTest, CopyOfAnIntactMappingSucceeds) {
  ShrinkingFile f(2);
  std::vector<std::uint8_t> out(f.size());
  EXPECT_FALSE(CopyMapped(out.data(), f.data(), f.size()));
  EXPECT_EQ(out.front(), 0x5a);
  EXPECT_EQ(out.back(), 0x5a);
}

TEST(MappedReadTest, CopyOfAShrunkFileReportsTruncationAndReadsZerosPastTheEnd) {
  ShrinkingFile f(3);
  f.ShrinkToPages(1);
  // 0xff differs from both the file's 0x5a and the expected 0, so a byte the copy never wrote
  // would be noticed.
  std::vector<std::uint8_t> out(f.size(), 0xff);
  const Error err = CopyMapped(out.data(), f.data(), f.size());
  EXPECT_TRUE(Is(err, ErrMappedFileTruncated));
  EXPECT_EQ(err.Text(), "flow file truncated");
  EXPECT_EQ(out[0], 0x5a);
  // One page of three is left: the last byte of the first page is still file data, and the next
  // byte is the first that must be zero.
  EXPECT_EQ(out[f.page() - 1], 0x5a);
  EXPECT_EQ(out[f.page()], 0);
  EXPECT_EQ(out.back(), 0);
  // The mapping stays readable (zeros) for whoever reads it next.
  EXPECT_FALSE(CopyMapped(out.data(), f.data(), f.size()));
}

TEST(MappedReadTest, NestedGuardsBothSeeAFaultAndALaterGuardDoesNot) {
  ShrinkingFile f(2);
  f.ShrinkToPages(0);
  MappedReadGuard outer;
  {
    MappedReadGuard inner;
    // volatile keeps the compiler from dropping a read whose value is not used; the read itself
    // causes the fault.
    volatile std::uint8_t v = f.data()[f.page()];
    (void)v;
    EXPECT_TRUE(inner.Faulted());
  }
  EXPECT_TRUE(outer.Faulted());
  // Opened after the fault, so it must start from a clean state rather than inherit what the
  // earlier guards saw.
  MappedReadGuard later;
  EXPECT_FALSE(later.Faulted());
}

TEST(MappedReadTest, FaultsAreCountedPerThread) {
  ShrinkingFile f(2);
  f.ShrinkToPages(0);
  // Open during the whole life of the other thread, so a count shared by all threads would make it
  // report that thread's fault.
  MappedReadGuard here;
  bool otherFaulted = false;
  std::thread other([&] {
    MappedReadGuard there;
    volatile std::uint8_t v = f.data()[0];
    (void)v;
    otherFaulted = there.Faulted();
  });
  other.join();
  EXPECT_TRUE(otherFaulted);
  EXPECT_FALSE(here.Faulted());
}

TEST(MappedReadDeathTest, AFaultOutsideAnyGuardStillEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        { MappedReadGuard installsTheHandler; }
        ShrinkingFile f(2);
        f.ShrinkToPages(0);
        volatile std::uint8_t v = f.data()[0];
        (void)v;
        std::_Exit(0);
      },
      [](int status) {
        // SIGBUS itself, or a sanitizer's report of it; never the clean exit after the read.
        return !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      },
      "");
}

}  // namespace
}  // namespace lumetta::base
