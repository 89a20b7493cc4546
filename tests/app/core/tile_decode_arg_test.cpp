// --tile-decode through the whole start-up: the three words are taken, anything else is refused
// with status 2 before any window exists.
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/startup.hpp"

namespace lumetta::app {
namespace {

// Each row is a complete start-up with one valid video flow, so the decode option is the sole
// thing that can decide between acceptance and refusal. The directory made here is the domain for
// all rows and is removed after the last.
TEST(TileDecodeArg, TheThreeWordsAreTakenAndOthersRefused) {
  char tmpl[] = "/tmp/lumetta-tile-decode-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string flow = "5fbec3b1-1b0f-417d-9059-8b94a4719001";
  // The refusal text selects the branch below; a refused row leaves want empty because it is not
  // compared.
  struct Case {
    std::vector<std::string> extra;
    std::string want;     // the value start-up keeps
    std::string refusal;  // the first line on standard error; empty: accepted
  };
  // The first row gives no option and so fixes the default, auto. The words are case-sensitive:
  // "cpu" passes and "CPU" does not.
  const std::vector<Case> cases = {
      {{}, "auto", ""},
      {{"--tile-decode", "auto"}, "auto", ""},
      {{"--tile-decode", "shader"}, "shader", ""},
      {{"--tile-decode=cpu"}, "cpu", ""},
      {{"--tile-decode", "gpu"}, "", "invalid --tile-decode \"gpu\": want auto, shader or cpu\n"},
      {{"--tile-decode", "CPU"}, "", "invalid --tile-decode \"CPU\": want auto, shader or cpu\n"},
      {{"--tile-decode="}, "", "invalid --tile-decode \"\": want auto, shader or cpu\n"},
  };
  for (const Case& c : cases) {
    // Calling back() on an empty vector is undefined, so the row without arguments gets a name of
    // its own.
    SCOPED_TRACE(c.extra.empty() ? "(none)" : c.extra.back());
    std::vector<std::string> args{"-d", dir, "-v", flow};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    std::ostringstream out, err;
    StartupOutcome o = runStartup(args, out, err);
    if (c.refusal.empty()) {
      ASSERT_FALSE(o.ExitStatus) << err.str();
      EXPECT_EQ(o.Values.Args.TileDecode, c.want);
    } else {
      ASSERT_TRUE(o.ExitStatus.has_value());
      EXPECT_EQ(*o.ExitStatus, 2);
      EXPECT_TRUE(err.str().starts_with(c.refusal)) << err.str();
      EXPECT_NE(err.str().find("Usage"), std::string::npos) << err.str();
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace lumetta::app
