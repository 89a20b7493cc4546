#pragma once
// Runs a program as a child process with separate standard output and error, and a safety
// timeout that kills it (a hang must show up as a failed test, not a stuck suite).
#include <chrono>
#include <string>
#include <vector>

namespace lumetta::testing {

struct ProcessResult {
  int status = -1;  // exit status when the process exited
  int signal = 0;   // the signal that ended it, when one did
  bool timedOut = false;
  std::string out;
  std::string err;
};

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& cwd,
                         std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace lumetta::testing
