#pragma once
// Feed texts typed into the overlay's editors lose surrounding white space before use; values from
// the command line are used as typed.
#include <string>
#include <string_view>
#include <utility>

namespace lumetta::app {

// Both texts without leading and trailing white space (ASCII and Unicode spaces).
std::pair<std::string, std::string> normalizeFeedInput(std::string_view domain, std::string_view uuid);

// One text without leading and trailing white space.
std::string trimSpace(std::string_view s);

}  // namespace lumetta::app
