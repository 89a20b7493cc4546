// The specifics a failed open adds after the MXL library's own words, and what stays the same: the
// text's front and the status code a retry decision looks for.
#include "source/open_failure.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>

#include "mxl_fixture.hpp"
#include "source/mxl_library.hpp"

namespace lumetta::source {
namespace {

using namespace testing;

// Both constants stand for the error a failed call hands over. Sharing one object between the call
// and the later base::Is check lets the tests ask whether that cause is still in the returned
// chain.
const base::Error kNotFound = mxlapi::StatusError(mxl::MXL_ERR_FLOW_NOT_FOUND);
const base::Error kNoInstance = base::NewError("mxl: mxlCreateInstance returned NULL");

TEST(ExplainFlowOpenFailure, NamesTheFlowTheDomainAndWhatIsThere) {
  TempDomain empty;
  TempDomain crowded;
  // pub is declared after crowded and is therefore destroyed before it, while the domain object
  // still exists.
  Publisher pub(crowded.path());
  // The loop index fills the last digit of the UUID, so this pattern gives well-formed ids up to i
  // = 9. Eight flows are two more than the six the expected text names, hence its "and 2 more".
  for (int i = 0; i < 8; ++i) {
    pub.create(videoDefinition(fmt::format("00000000-0000-4000-8000-00000000000{}", i), 64, 4, 25, 1,
                               fmt::format("Cam {}", i)));
  }
  struct Case {
    const char* name;
    std::string domain;
    std::string want;
  };
  const Case cases[] = {
      {"an empty domain", empty.path(),
       fmt::format("mxl: flow not found: flow {} does not exist in {}; the domain has no flows", kOtherUUID,
                   empty.path())},
      {"more flows than are named", crowded.path(),
       fmt::format("mxl: flow not found: flow {} does not exist in {}; flows there: "
                   "00000000-0000-4000-8000-000000000000 (\"Cam 0\", video/v210), "
                   "00000000-0000-4000-8000-000000000001 (\"Cam 1\", video/v210), "
                   "00000000-0000-4000-8000-000000000002 (\"Cam 2\", video/v210), "
                   "00000000-0000-4000-8000-000000000003 (\"Cam 3\", video/v210), "
                   "00000000-0000-4000-8000-000000000004 (\"Cam 4\", video/v210), "
                   "00000000-0000-4000-8000-000000000005 (\"Cam 5\", video/v210) and 2 more",
                   kOtherUUID, crowded.path())},
      {"a domain that cannot be listed", "/nonexistent/lumetta-domain",
       fmt::format("mxl: flow not found: flow {} does not exist in /nonexistent/lumetta-domain", kOtherUUID)},
  };
  for (const Case& c : cases) {
    const base::Error err = explainFlowOpenFailure(kNotFound, c.domain, kOtherUUID);
    EXPECT_EQ(err.Text(), c.want) << c.name;
    EXPECT_TRUE(mxlapi::IsStatus(err, mxl::MXL_ERR_FLOW_NOT_FOUND))
        << c.name << ": the status stays the cause";
    // The status code alone could come from a freshly built error, so the chain is also searched
    // for the cause that was passed in.
    EXPECT_TRUE(base::Is(err, kNotFound)) << c.name;
  }
}

TEST(ExplainFlowOpenFailure, OtherErrorsComeBackUnchanged) {
  TempDomain d;
  const base::Error invalid = mxlapi::StatusError(mxl::MXL_ERR_INVALID_ARG);
  // SameAs is stricter than comparing texts: an invalid-argument error has to come back without a
  // wrapper around it.
  EXPECT_TRUE(explainFlowOpenFailure(invalid, d.path(), "not-a-uuid").SameAs(invalid));
  // An empty error means that nothing failed. It must stay empty even though kOtherUUID names no
  // flow in this domain.
  EXPECT_FALSE(explainFlowOpenFailure(base::Error{}, d.path(), kOtherUUID));
}

TEST(ExplainInstanceFailure, SaysWhatIsWrongWithTheDomain) {
  TempDomain d;
  const std::string file = d.path() + "/plain-file";
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before any case looks at it.
  std::ofstream(file) << "x";
  struct Case {
    const char* name;
    std::string domain;
    std::string want;
  };
  // The paths separate three failures of examining a domain: nothing there, something of the wrong
  // type, and a parent that is a regular file. The last gives the system's "Not a directory" error
  // rather than a missing entry, so it has a wording of its own.
  const Case cases[] = {
      {"missing", d.path() + "/missing",
       "mxl: mxlCreateInstance returned NULL: domain " + d.path() + "/missing does not exist"},
      {"a regular file", file,
       "mxl: mxlCreateInstance returned NULL: domain " + file + " is not a directory"},
      {"under a regular file", file + "/sub",
       "mxl: mxlCreateInstance returned NULL: domain " + file + "/sub cannot be examined (Not a directory)"},
      {"a directory: nothing to add", d.path(), "mxl: mxlCreateInstance returned NULL"},
  };
  for (const Case& c : cases) {
    const base::Error err = explainInstanceFailure(kNoInstance, c.domain);
    EXPECT_EQ(err.Text(), c.want) << c.name;
    EXPECT_TRUE(base::Is(err, kNoInstance)) << c.name;
  }
}

}  // namespace
}  // namespace lumetta::source
