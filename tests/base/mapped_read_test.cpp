/*
 * Checks reads from a mapped file that shrinks while it is mapped, where touching a page wholly
 * past the new end raises SIGBUS. A guard names address ranges; a fault inside them is recorded
 * for the reading thread and the read goes on, while a fault elsewhere goes to the earlier handler
 * or ends the process. Cases that may end the process run as death tests and report through their
 * exit code.
 */
#include "base/mapped_read.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "shrinking_file.hpp"

namespace lumetta::base {
namespace {

// A plain signal handler gets no fault address, so the test leaves here the page that
// previousPlainHandler is to map.
const std::uint8_t* volatile otherMappingForPreviousHandler = nullptr;

using lumetta::fixtures::ShrinkingFile;

TEST(MappedReadTest, CopyOfAnIntactMappingSucceeds) {
  ShrinkingFile f(2);
  std::vector<std::uint8_t> out(f.size());
  EXPECT_FALSE(CopyMapped(out.data(), f.data(), f.size()));
  EXPECT_EQ(out.front(), 0x5a);
  EXPECT_EQ(out.back(), 0x5a);
}

// Of three pages only the first survives, so it still reads 0x5a and the other two read 0. The
// buffer starts as 0xff to show that those zeros were written by the copy.
TEST(MappedReadTest, CopyOfAShrunkFileReportsTruncationAndReadsZerosPastTheEnd) {
  ShrinkingFile f(3);
  f.ShrinkToPages(1);
  std::vector<std::uint8_t> out(f.size(), 0xff);
  const Error err = CopyMapped(out.data(), f.data(), f.size());
  EXPECT_TRUE(Is(err, ErrMappedFileTruncated));
  EXPECT_EQ(err.Text(), "flow file truncated");
  EXPECT_EQ(out[0], 0x5a);
  EXPECT_EQ(out[f.page() - 1], 0x5a);
  EXPECT_EQ(out[f.page()], 0);
  EXPECT_EQ(out.back(), 0);
  // The mapping stays readable (zeros) for whoever reads it next.
  EXPECT_FALSE(CopyMapped(out.data(), f.data(), f.size()));
}

TEST(MappedReadTest, NestedGuardsBothSeeAFaultAndALaterGuardDoesNot) {
  ShrinkingFile f(2);
  f.ShrinkToPages(0);
  // This guard covers both pages, the inner one only the second. The read at the second page lies
  // in both ranges, so both must report it, and so must the watch, which names no range.
  MappedReadGuard outer(f.data(), f.size());
  MappedFaultWatch watch;
  {
    MappedReadGuard inner(f.data() + f.page(), f.page());
    // The volatile target keeps the compiler from dropping a read whose value is not used; the
    // read itself raises the fault.
    volatile std::uint8_t v = f.data()[f.page()];
    (void)v;
    EXPECT_TRUE(inner.Faulted());
  }
  EXPECT_TRUE(outer.Faulted());
  EXPECT_TRUE(watch.Faulted());
  // It names the same bytes but begins after the fault, and a guard reports only what happened
  // during its own life.
  MappedReadGuard later(f.data(), f.size());
  EXPECT_FALSE(later.Faulted());
}

TEST(MappedReadTest, AGuardOfSeveralRangesCoversEachOfThem) {
  ShrinkingFile a(1), b(1);
  a.ShrinkToPages(0);
  b.ShrinkToPages(0);
  const MappedRange ranges[] = {{a.data(), a.size()}, {b.data(), b.size()}};
  MappedReadGuard guard{std::span<const MappedRange>(ranges)};
  // Only the second range is touched, so a guard that kept just the first entry of the span would
  // leave this fault unhandled.
  volatile std::uint8_t v = b.data()[b.page() - 1];
  (void)v;
  EXPECT_TRUE(guard.Faulted());
}

// Both guards name the same bytes; what tells them apart is the thread that made the read.
TEST(MappedReadTest, FaultsAreCountedPerThread) {
  ShrinkingFile f(2);
  f.ShrinkToPages(0);
  MappedReadGuard here(f.data(), f.size());
  bool otherFaulted = false;
  std::thread other([&] {
    MappedReadGuard there(f.data(), f.size());
    volatile std::uint8_t v = f.data()[0];
    (void)v;
    otherFaulted = there.Faulted();
  });
  other.join();
  EXPECT_TRUE(otherFaulted);
  EXPECT_FALSE(here.Faulted());
}

// Only a clean exit after the read counts as surviving it.
bool endedByTheFault(int status) {
  // SIGBUS itself, or a sanitizer's report of it; never the clean exit after the read.
  return !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(MappedReadDeathTest, AFaultOutsideAnyGuardStillEndsTheProcess) {
  // This style starts the binary afresh for the child, rather than carrying on in a fork of a
  // process that may already have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ShrinkingFile f(2);
        { MappedReadGuard installsTheHandler(f.data(), f.size()); }
        f.ShrinkToPages(0);
        volatile std::uint8_t v = f.data()[0];
        (void)v;
        std::_Exit(0);
      },
      endedByTheFault, "");
}

TEST(MappedReadDeathTest, AFaultOutsideTheGuardedRangeStillEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ShrinkingFile guarded(1);
        ShrinkingFile other(1);
        guarded.ShrinkToPages(0);
        other.ShrinkToPages(0);
        MappedReadGuard guard(guarded.data(), guarded.size());
        volatile std::uint8_t v = other.data()[0];  // a mapping the guard does not name
        (void)v;
        std::_Exit(0);
      },
      endedByTheFault, "");
}

// A handler that was there before the guard: it repairs the fault it is given by mapping a page of
// its own, and says so.
volatile sig_atomic_t previousHandlerRan = 0;
void previousPlainHandler(int) {
  previousHandlerRan = 1;
  // MAP_FIXED puts a zero page in place of the one that faulted. When the handler returns, the
  // read is tried again and succeeds; without the new page it would fault over and over.
  mmap(const_cast<std::uint8_t*>(otherMappingForPreviousHandler),
       static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
       -1, 0);
}

TEST(MappedReadDeathTest, AFaultNotOursGoesToThePreviousHandlerAndTheGuardStaysInPlace) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Code 7 needs both halves: the foreign fault reached the earlier handler without marking the
  // guard, and a later guard still caught its own. Code 3 means the first half failed, 4 the
  // second.
  EXPECT_EXIT(
      {
        struct sigaction sa {};
        sa.sa_handler = previousPlainHandler;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGBUS, &sa, nullptr);
        ShrinkingFile guarded(1);
        ShrinkingFile other(1);
        guarded.ShrinkToPages(0);
        other.ShrinkToPages(0);
        otherMappingForPreviousHandler = other.data();
        {
          MappedReadGuard guard(guarded.data(), guarded.size());
          volatile std::uint8_t v = other.data()[0];  // not ours: the previous handler's
          (void)v;
          if (!previousHandlerRan || guard.Faulted()) std::_Exit(3);
        }
        // Every thread keeps the guard after a fault was passed on.
        MappedReadGuard later(guarded.data(), guarded.size());
        volatile std::uint8_t w = guarded.data()[0];
        (void)w;
        std::_Exit(later.Faulted() ? 7 : 4);
      },
      testing::ExitedWithCode(7), "");
}

}  // namespace
}  // namespace lumetta::base
