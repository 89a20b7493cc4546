#pragma once
// A fixture of the whole-program fault tests: the whole-program fixture (program_fixture.hpp) with
// small pictures, and the long tail of each child's log printed on failure (their status lines).
#include <string>

#include "program_fixture.hpp"

namespace lumetta::systemtest {

class FaultTest : public ProgramTest {
 protected:
  FaultTest() : ProgramTest("lumetta-faults", 40000) {}

  Child& startTestsrc() {
    return start("testsrc", {kTestsrc, "--domain", domain_.string(), "--size", "192x108", "--rate", "25/1"});
  }
};

}  // namespace lumetta::systemtest
