#pragma once
// What every whole-program fixture holds: a private display and domain, lumetta and
// lumetta-testsrc as children with their output in files, SDL's sound in a file (its disk driver),
// and waits on lumetta's status lines. TearDown stops everything on every path: the processes
// first, then the domain, then the display.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "system_harness.hpp"

namespace lumetta::systemtest {

inline const std::string kLumetta = LUMETTA_BINARY;
inline const std::string kTestsrc = TESTSRC_BINARY;
inline const std::string kTitle = "Lumetta 0.1.0";
// lumetta-testsrc's default flow ids.
inline const std::string kVideoUuid = "d3b6a7e2-5c1f-4b8a-9e0d-1f2a3b4c5d01";
inline const std::string kAudioUuid = "d3b6a7e2-5c1f-4b8a-9e0d-1f2a3b4c5d02";
inline const std::string kDataUuid = "d3b6a7e2-5c1f-4b8a-9e0d-1f2a3b4c5d03";

// The first group of every line that matches form as a whole.
inline std::vector<std::string> capturedLines(const std::string& err, const std::regex& form) {
  std::vector<std::string> out;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_match(line, m, form)) out.push_back(m[1]);
  }
  return out;
}

// The worker status lines of a log (date prefix removed), each whole line in the observer's form:
// "<unit>: state=<state> attempt=<n> failed=<n>" and, with an error, ": <error>".
inline std::vector<std::string> statusLines(const std::string& err) {
  static const std::regex form(
      R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ((video|audio|sync): state=[a-z]+ attempt=[0-9]+ failed=[0-9]+(: .+)?)$)");
  return capturedLines(err, form);
}

// The status lines that match the pattern as a whole (a line's error text cannot match a unit).
inline std::vector<std::string> linesMatching(const std::vector<std::string>& lines,
                                              const std::string& pattern) {
  const std::regex re(pattern);
  std::vector<std::string> out;
  for (const std::string& l : lines) {
    if (std::regex_match(l, re)) out.push_back(l);
  }
  return out;
}

class ProgramTest : public ::testing::Test {
 protected:
  // dirPrefix names the temporary directory; a failed test prints the last logTail bytes of each
  // child's standard output and error.
  ProgramTest(std::string dirPrefix, std::size_t logTail)
      : dirPrefix_(std::move(dirPrefix)), logTail_(logTail) {}

  void SetUp() override {
    std::string err;
    xvfb_ = Xvfb::Start(err);
    ASSERT_TRUE(xvfb_) << err;
    dir_ = std::make_unique<TempDir>(dirPrefix_);
    domain_ = dir_->Path() / "domain";
    std::filesystem::create_directory(domain_);
    audioOut_ = dir_->Path() / "audio.raw";
  }

  void TearDown() override {
    if (HasFailure()) {
      if (xvfb_) {
        std::printf("--- Xvfb on %s ---\n%s\n", xvfb_->Display().c_str(),
                    ReadFile(xvfb_->RuntimeDir() + "/xvfb.log").c_str());
      }
      auto tail = [this](std::string s) { return s.size() > logTail_ ? s.substr(s.size() - logTail_) : s; };
      for (auto& [name, child] : children_) {
        std::printf("--- %s stdout ---\n%s\n--- %s stderr ---\n%s\n", name.c_str(),
                    tail(child->Out()).c_str(), name.c_str(), tail(child->Err()).c_str());
      }
    }
    children_.clear();  // processes first, then the domain, then the display
    dir_.reset();
    xvfb_.reset();
  }

  std::map<std::string, std::string> env() const {
    auto e = xvfb_->Env();
    e["SDL_AUDIO_DRIVER"] = "disk";
    e["SDL_AUDIO_DISK_OUTPUT_FILE"] = audioOut_.string();
    return e;
  }

  Child& start(const std::string& name, std::vector<std::string> argv) {
    const int n = int(children_.size());
    children_.emplace_back(
        name, std::make_unique<Child>(Child::Options{std::move(argv), env(), dir_->Path(),
                                                     dir_->Path() / fmt::format("{}-{}.out", name, n),
                                                     dir_->Path() / fmt::format("{}-{}.err", name, n)}));
    return *children_.back().second;
  }

  // Waits for a status line, written after byte `from` of standard error, that matches the pattern
  // as a whole.
  bool waitForStatus(Child& c, const std::string& pattern, std::size_t from = 0,
                     std::chrono::milliseconds within = kPatience) {
    return WaitUntil(
        [&] {
          const std::string err = c.Err();
          return err.size() > from && !linesMatching(statusLines(err.substr(from)), pattern).empty();
        },
        within);
  }
  // The status lines after byte `from` that match the pattern as a whole.
  std::size_t countStatus(Child& c, const std::string& pattern, std::size_t from = 0) {
    const std::string err = c.Err();
    if (err.size() <= from) return 0;
    return linesMatching(statusLines(err.substr(from)), pattern).size();
  }

  std::filesystem::path flowDir(const std::string& uuid) const { return domain_ / (uuid + ".mxl-flow"); }

  std::unique_ptr<Xvfb> xvfb_;
  std::unique_ptr<TempDir> dir_;
  std::filesystem::path domain_;
  std::filesystem::path audioOut_;  // where SDL's disk driver writes the sound
  std::vector<std::pair<std::string, std::unique_ptr<Child>>> children_;

 private:
  std::string dirPrefix_;
  std::size_t logTail_;
};

}  // namespace lumetta::systemtest
