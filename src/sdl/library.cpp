/*
 * Opens a shared library from a list of candidate names and provides the path, system name and
 * quoting helpers that go with it. OpenLibrary tries the names in order through the opener it is
 * handed and gathers the failures, which are returned only when no name opens. DlopenNowGlobal is
 * an opener built on dlopen.
 */
#include "sdl/library.hpp"

#include <dlfcn.h>
#include <sys/utsname.h>

#include <cctype>
#include <filesystem>
#include <system_error>

namespace lumetta::sdl {

OpenAttempt DlopenNowGlobal(const std::string& name) {
  dlerror();  // clear a stale message so a null handle is never paired with an old text
  OpenAttempt a;
  // RTLD_NOW makes unresolved functions fail here rather than at their first call; RTLD_GLOBAL
  // offers the symbols to libraries loaded later.
  a.handle = dlopen(name.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (!a.handle) {
    if (const char* msg = dlerror()) a.message = msg;
  }
  return a;
}

base::Result<void*> OpenLibrary(std::span<const std::string> candidates, const LibraryOpener& open) {
  std::vector<base::Error> failures;
  for (const std::string& name : candidates) {
    OpenAttempt a = open(name);
    if (a.handle) return a.handle;
    base::Error cause = base::NewError(a.message.empty() ? "loader returned a zero handle" : a.message);
    failures.push_back(base::Wrap(std::move(cause), name));
  }
  if (failures.empty()) return base::Fail(base::NewError("no library candidates"));
  return base::Fail(base::Join(std::move(failures)));
}

std::string PackagedLibraryDir(std::string_view executable) {
  if (executable.empty()) return {};
  const std::filesystem::path bin = std::filesystem::path(executable).parent_path();
  // Normalising works on the text alone, so ".." steps fold away without the directory having to
  // exist.
  return (bin / LUMETTA_PACKAGED_LIBDIR_FROM_BINDIR).lexically_normal().string();
}

std::string ExecutablePath() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  // An unreadable link gives an empty path, which PackagedLibraryDir passes on as empty.
  return ec ? std::string() : p.string();
}

std::string CurrentOS() {
#if defined(__linux__)
  return "linux";
#elif defined(__APPLE__)
  return "darwin";
#elif defined(_WIN32)
  return "windows";
#else
  struct utsname u {};
  if (uname(&u) != 0) return "unknown";
  std::string s = u.sysname;
  // tolower is undefined for negative values, hence the unsigned cast.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
#endif
}

std::string Quote(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // Control bytes become two hex digits, 0x1b giving \x1b; bytes from 0x80 up pass
        // unchanged, so UTF-8 text survives.
        if (c < 0x20 || c == 0x7f) {
          out += "\\x";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xf]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace lumetta::sdl
