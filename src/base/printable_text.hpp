#pragma once
// Text from outside (flow labels and definitions, playlist names) shown where a control character
// would do harm: a newline in a log line forges a journal line, an escape drives a terminal.
#include <string>

namespace lumetta::base {

// The text with its control characters (below 0x20, and DEL) shown as '?'; everything else,
// UTF-8 included, as it is.
std::string PrintableText(std::string text);

}  // namespace lumetta::base
