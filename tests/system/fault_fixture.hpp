#pragma once
// A fixture of the whole-program fault tests: a private display and domain, lumetta and
// lumetta-testsrc as children, and waits on lumetta's status lines. Everything is stopped on every
// path by TearDown.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "system_harness.hpp"

namespace lumetta::systemtest {

inline const std::string kLumetta = LUMETTA_BINARY;
inline const std::string kTestsrc = TESTSRC_BINARY;
inline const std::string kTitle = "Lumetta 0.1.0";
inline const std::string kVideoUuid = "d3b6a7e2-5c1f-4b8a-9e0d-1f2a3b4c5d01";
inline const std::string kAudioUuid = "d3b6a7e2-5c1f-4b8a-9e0d-1f2a3b4c5d02";

// The worker status lines of a log, date prefix removed.
inline std::vector<std::string> statusLines(const std::string& err) {
  static const std::regex form(
      R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ((video|audio|sync): state=[a-z]+ attempt=[0-9]+ failed=[0-9]+(: .+)?)$)");
  std::vector<std::string> out;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_match(line, m, form)) out.push_back(m[1]);
  }
  return out;
}

class FaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string err;
    xvfb_ = Xvfb::Start(err);
    ASSERT_TRUE(xvfb_) << err;
    dir_ = std::make_unique<TempDir>("lumetta-faults");
    domain_ = dir_->Path() / "domain";
    std::filesystem::create_directory(domain_);
    audioOut_ = dir_->Path() / "audio.raw";
  }
  void TearDown() override {
    if (HasFailure()) {
      for (auto& [name, child] : children_) {
        auto tail = [](std::string s) { return s.size() > 40000 ? s.substr(s.size() - 40000) : s; };
        std::printf("--- %s stderr ---\n%s\n", name.c_str(), tail(child->Err()).c_str());
      }
    }
    children_.clear();
    dir_.reset();
    xvfb_.reset();
  }

  Child& start(const std::string& name, std::vector<std::string> argv) {
    auto env = xvfb_->Env();
    env["SDL_AUDIO_DRIVER"] = "disk";
    env["SDL_AUDIO_DISK_OUTPUT_FILE"] = audioOut_.string();
    const int n = int(children_.size());
    children_.emplace_back(
        name, std::make_unique<Child>(Child::Options{std::move(argv), env, dir_->Path(),
                                                     dir_->Path() / fmt::format("{}-{}.out", name, n),
                                                     dir_->Path() / fmt::format("{}-{}.err", name, n)}));
    return *children_.back().second;
  }
  Child& startTestsrc() {
    return start("testsrc", {kTestsrc, "--domain", domain_.string(), "--size", "192x108", "--rate", "25/1"});
  }

  // Waits for a status line, written after byte `from` of standard error, matching the pattern.
  bool waitForStatus(Child& c, const std::string& pattern, size_t from = 0) {
    const std::regex re(pattern);
    return WaitUntil([&] {
      const std::string err = c.Err();
      if (err.size() <= from) return false;
      for (const std::string& l : statusLines(err.substr(from))) {
        if (std::regex_match(l, re)) return true;
      }
      return false;
    });
  }
  size_t countStatus(Child& c, const std::string& pattern, size_t from = 0) {
    const std::regex re(pattern);
    const std::string err = c.Err();
    if (err.size() <= from) return 0;
    size_t n = 0;
    for (const std::string& l : statusLines(err.substr(from))) n += std::regex_match(l, re) ? 1 : 0;
    return n;
  }

  std::filesystem::path flowDir(const std::string& uuid) const { return domain_ / (uuid + ".mxl-flow"); }

  std::unique_ptr<Xvfb> xvfb_;
  std::unique_ptr<TempDir> dir_;
  std::filesystem::path domain_;
  std::filesystem::path audioOut_;  // where SDL's disk driver writes the sound
  std::vector<std::pair<std::string, std::unique_ptr<Child>>> children_;
};

}  // namespace lumetta::systemtest
