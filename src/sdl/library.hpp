#pragma once
// Opening shared libraries by file name at run time. Both SDL3 and the Vulkan loader are found this
// way: a list of candidate names is tried in order and the first that opens wins.
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace lumetta::sdl {

// What one attempt to open a library produced: the handle, or null with the loader's message.
struct OpenAttempt {
  void* handle = nullptr;
  std::string message;
};

// Opens one library file; the default uses dlopen with RTLD_NOW | RTLD_GLOBAL.
using LibraryOpener = std::function<OpenAttempt(const std::string& name)>;

OpenAttempt DlopenNowGlobal(const std::string& name);

// Tries each candidate in order and returns the first handle that opens; the others are not tried.
// When all fail, the error joins one "<candidate>: <loader message>" line per candidate, in order;
// a null handle without a message counts as "loader returned a zero handle".
// The caller wraps the error with its own context.
base::Result<void*> OpenLibrary(std::span<const std::string> candidates,
                                const LibraryOpener& open = DlopenNowGlobal);

// The directory of the libraries that travel with the installed program (the package's private
// SDL3): <executable's folder>/../lib/lumetta/sdl3, normalized ("/usr/bin/lumetta" gives
// "/usr/lib/lumetta/sdl3"). Empty for an empty path.
std::string PackagedLibraryDir(std::string_view executable);

// This program's own file, from /proc/self/exe; empty where the system does not say.
std::string ExecutablePath();

// The operating system this program runs on, in the short lower-case form used for choosing
// library names: "linux", "darwin", "windows", or another system's own name.
std::string CurrentOS();

// The double-quoted, escaped form of a text (as Go's %q prints it), for error messages.
std::string Quote(std::string_view text);

}  // namespace lumetta::sdl
