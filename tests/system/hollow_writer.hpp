#pragma once
// A writer that lies, for the fault tests: it moves flows' heads to the present at their rates and
// wakes their readers every 40 ms, writing no media, until destroyed.
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <thread>
#include <vector>

#include "mxl/time.hpp"

namespace lumetta::systemtest {

// Moves flows' heads to the present at their rates and wakes their readers every 40 ms, writing
// nothing else, until destroyed.
class HollowWriter {
  static constexpr std::size_t kHeadOffset = 200;       // runtime.headIndex in a flow's data file
  static constexpr std::size_t kSyncWordOffset = 2056;  // the futex word readers wait on
  static constexpr std::size_t kDataFileSize = 2064;

 public:
  struct flow {
    std::filesystem::path dataFile;
    mxl::mxlRational rate;
  };
  explicit HollowWriter(const std::vector<flow>& flows) {
    for (const flow& f : flows) {
      const int fd = open(f.dataFile.c_str(), O_RDWR | O_CLOEXEC);
      EXPECT_GE(fd, 0) << f.dataFile;
      if (fd < 0) continue;
      void* p = mmap(nullptr, kDataFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      close(fd);
      EXPECT_NE(p, MAP_FAILED);
      if (p != MAP_FAILED) mapped_.push_back({static_cast<std::uint8_t*>(p), f.rate});
    }
    thread_ = std::thread([this] { run(); });
  }
  ~HollowWriter() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (const auto& m : mapped_) munmap(m.data, kDataFileSize);
  }
  HollowWriter(const HollowWriter&) = delete;
  HollowWriter& operator=(const HollowWriter&) = delete;

 private:
  void run() {
    while (!stop_) {
      for (auto& m : mapped_) {
        auto* head = reinterpret_cast<std::uint64_t*>(m.data + kHeadOffset);
        auto* word = reinterpret_cast<std::uint32_t*>(m.data + kSyncWordOffset);
        __atomic_store_n(head, mxl::mxlGetCurrentIndex(&m.rate), __ATOMIC_RELEASE);
        __atomic_fetch_add(word, 1, __ATOMIC_RELEASE);
        syscall(SYS_futex, word, FUTEX_WAKE, INT32_MAX, nullptr, nullptr, 0);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(40));  // the writer's pace, not a test wait
    }
  }

  struct mapping {
    std::uint8_t* data;
    mxl::mxlRational rate;
  };
  std::vector<mapping> mapped_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace lumetta::systemtest
