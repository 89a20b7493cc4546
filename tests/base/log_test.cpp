/*
 * Checks the logger from the outside, by capturing what it writes and matching each line against a
 * date, a time and a message. Ordinary lines are captured inside the test process. A fatal line
 * ends its process, so that scenario runs in a spawned copy of this binary, which an environment
 * variable switches on; runChild collects its output and exit status, and the parent test then
 * judges them.
 */
#include "base/log.hpp"

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace lumetta::base {
namespace {

// Groups 1 to 6 are the date and time fields that prefixTime reads by number; group 7 is the
// message. The dot does not match a line break, so a match also means a single line.
const std::regex kLine(R"((\d{4})/(\d{2})/(\d{2}) (\d{2}):(\d{2}):(\d{2}) (.*))");

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The prefix read as local time, in seconds since the epoch.
std::time_t prefixTime(const std::smatch& m) {
  std::tm tm{};
  // The tm structure counts years from 1900 and months from 0, hence the two subtractions.
  tm.tm_year = std::stoi(m[1]) - 1900;
  tm.tm_mon = std::stoi(m[2]) - 1;
  tm.tm_mday = std::stoi(m[3]);
  tm.tm_hour = std::stoi(m[4]);
  tm.tm_min = std::stoi(m[5]);
  tm.tm_sec = std::stoi(m[6]);
  // A negative value lets mktime work out whether daylight saving applies; 0 would put the result
  // an hour off while it is in force.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

TEST(Log, LineToStderrWithLocalDateAndTime) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const std::time_t before = std::time(nullptr);
  Logf("hello {} {}", 42, "world");
  const std::time_t after = std::time(nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  std::string out = testing::internal::GetCapturedStdout();

  EXPECT_EQ(out, "") << "the logger never writes standard output";
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err.back(), '\n');
  auto ls = lines(err);
  ASSERT_EQ(ls.size(), 1u) << err;
  std::smatch m;
  ASSERT_TRUE(std::regex_match(ls[0], m, kLine)) << ls[0];
  EXPECT_EQ(m[7], "hello 42 world") << "nothing between the time and the message but one blank";
  const std::time_t at = prefixTime(m);
  // One second of slack on each side keeps a reading near a second boundary from failing the test.
  EXPECT_GE(at, before - 1);
  EXPECT_LE(at, after + 1);
}

TEST(Log, ConcurrentLinesStayWhole) {
  testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 100; ++i) Logf("thread {} line {} {}", t, i, std::string(40, 'x'));
    });
  }
  for (auto& th : threads) th.join();
  auto ls = lines(testing::internal::GetCapturedStderr());
  // 6 threads times 100 lines. Two messages run together on one line would lower the count, and
  // pieces mixed into each other would fail the pattern below.
  ASSERT_EQ(ls.size(), 600u);
  const std::regex body(R"(thread \d line \d+ x{40})");
  for (const auto& l : ls) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, kLine)) << l;
    ASSERT_TRUE(std::regex_match(m[7].str(), body)) << l;
  }
}

// Labels and names from outside reach log lines ("alarm: <domain> <flow> <label>: ..."): whatever
// they hold, one message stays one line, and ordinary text is written as it is.
TEST(Log, AMessageIsOneLineWhateverItQuotes) {
  const std::pair<std::string, std::string> cases[] = {
      {"alarm: /dev/shm/d 5fbec3b1 Camera 1: silence started",
       "alarm: /dev/shm/d 5fbec3b1 Camera 1: silence started"},
      {"flow found: d f Kamera \xc3\xbc \xe2\x80\x94 Studio",
       "flow found: d f Kamera \xc3\xbc \xe2\x80\x94 Studio"},
      {"flow gone: d f Cam\n2027/01/02 08:00:00 alarm: forged",
       "flow gone: d f Cam?2027/01/02 08:00:00 alarm: forged"},
      {"playlist: entry 1 of 2 \"A\r\nB\"", "playlist: entry 1 of 2 \"A??B\""},
      {"label \x1b[2Jcleared\ttab\x7f", "label ?[2Jcleared?tab?"},
      {std::string("nul \0 inside", 12), "nul ? inside"},
  };
  for (const auto& [message, shown] : cases) {
    testing::internal::CaptureStderr();
    LogLine(message);
    const std::string err = testing::internal::GetCapturedStderr();
    auto ls = lines(err);
    ASSERT_EQ(ls.size(), 1u) << err;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(ls[0], m, kLine)) << ls[0];
    EXPECT_EQ(m[7], shown);
  }
}

// The fatal path runs in a child process (this same binary, selecting the scenario below), so
// its exit status, both output streams and the absence of clean-ups can all be checked.
constexpr const char* kChildEnv = "LUMETTA_LOG_FATAL_CHILD";
constexpr const char* kMark = "<<scenario starts>>";

struct ChildResult {
  // The value if the child was never waited for. WIFEXITED is false for -1, so a failed spawn
  // cannot pass for a clean exit.
  int status = -1;
  std::string out, err;
};

ChildResult runChild() {
  int outPipe[2], errPipe[2];
  EXPECT_EQ(pipe(outPipe), 0);
  EXPECT_EQ(pipe(errPipe), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
  posix_spawn_file_actions_addclose(&fa, outPipe[0]);
  posix_spawn_file_actions_addclose(&fa, errPipe[0]);

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back(std::string(kChildEnv) + "=1");
  // These pointers lead into the strings of env, so env must be complete before this loop and
  // outlive the spawn; another push_back could move the strings.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string exe = "/proc/self/exe";
  std::string filter = "--gtest_filter=LogFatalChild.Scenario";
  char* argv[] = {exe.data(), filter.data(), nullptr};

  pid_t pid = -1;
  ChildResult r;
  int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // The parent has to drop its write ends before reading. While it held them open, the pipes would
  // never report end of file and the loop below would wait forever.
  close(outPipe[1]);
  close(errPipe[1]);
  EXPECT_EQ(rc, 0);
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* dst[2] = {&r.out, &r.err};
  int open = 2;
  // Both pipes are drained together and before waitpid: a child blocked on a full pipe would never
  // exit, and reading one stream to its end first could leave the other one full.
  while (rc == 0 && open > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      // When the writer has gone, POLLHUP may come without POLLIN; the read then returns 0 and the
      // stream is closed below. Setting fd to -1 makes poll ignore that entry from then on.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        dst[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  if (rc == 0) waitpid(pid, &r.status, 0);
  return r;
}

// A trace on standard error if the process ends by a normal exit, which runs static destructors.
struct NoisyStatic {
  ~NoisyStatic() { std::fputs("static destructor ran\n", stderr); }
};

TEST(LogFatalChild, Scenario) {
  // In an ordinary run of the suite this must skip, as Fatalf would end the whole test program.
  if (!std::getenv(kChildEnv)) GTEST_SKIP() << "runs only as the child of Log.FatalEndsTheProcessAtOnce";
  static NoisyStatic noisy;
  std::atexit([] { std::fputs("atexit handler ran\n", stderr); });
  // The mark separates the test framework's own output from the scenario's. It is flushed because
  // a piped stdout is buffered, and an exit without clean-ups would lose it.
  std::fputs(kMark, stdout);
  std::fputs("\n", stdout);
  std::fflush(stdout);
  std::fputs(kMark, stderr);
  std::fputs("\n", stderr);
  std::fflush(stderr);
  Logf("before the end");
  Fatalf("cannot start: {}", "no device");
  std::fputs("after fatal\n", stderr);  // never reached
}

TEST(Log, FatalEndsTheProcessAtOnce) {
  ChildResult r = runChild();
  ASSERT_TRUE(WIFEXITED(r.status)) << "status " << r.status << "\n" << r.err;
  EXPECT_EQ(WEXITSTATUS(r.status), 1);

  auto mark = r.out.find(kMark);
  ASSERT_NE(mark, std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(mark + std::string(kMark).size()), "\n") << "the logger wrote standard output";

  auto emark = r.err.find(kMark);
  ASSERT_NE(emark, std::string::npos) << r.err;
  // The extra 1 skips the newline written after the mark, so that only the logger's lines remain.
  auto ls = lines(r.err.substr(emark + std::string(kMark).size() + 1));
  // A destructor, an atexit handler or a return from Fatalf would each add a third line here.
  ASSERT_EQ(ls.size(), 2u) << r.err << "\n(no clean-ups may run after a fatal line)";
  std::smatch m;
  ASSERT_TRUE(std::regex_match(ls[0], m, kLine)) << ls[0];
  EXPECT_EQ(m[7], "before the end");
  ASSERT_TRUE(std::regex_match(ls[1], m, kLine)) << ls[1];
  EXPECT_EQ(m[7], "cannot start: no device");
}

}  // namespace
}  // namespace lumetta::base
