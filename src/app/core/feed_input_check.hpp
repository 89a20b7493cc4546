#pragma once
// Checks of a feed as the user typed it, made before anything is sent to the playback side, with
// messages that say what to do. A flow id the library cannot parse would otherwise be retried for
// ever as "mxl: invalid argument", and a UUID without a domain would be dropped without a word.
#include <optional>
#include <string>
#include <string_view>

namespace lumetta::app {

// Whether the text names a flow the way readers parse ids (32 hex digits, dashes and braces allowed).
bool isFlowUUID(std::string_view text);

// "\"x\" is not a flow UUID: ..." with the expected form and an example.
std::string notAFlowUUIDMessage(std::string_view uuid);

// The first problem of one feed of the settings panel, or none (an empty UUID is no feed, so no
// problem). feed: "video" or "audio".
std::optional<std::string> feedInputProblem(std::string_view feed, const std::string& domain,
                                            const std::string& uuid);

}  // namespace lumetta::app
