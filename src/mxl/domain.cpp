/*
 * Resolves domain and flow paths, opens files inside a domain with checks on what they are, and
 * reads the domain's history option. File reads go through OpenDomainFile, which accepts only
 * regular files. A refusal leaves a text in a thread-local slot, where the first one stays until
 * TakeRefusal empties it, so a caller that wants only its own reason must empty the slot before it
 * starts. ReadHistoryDuration reads through the same path but does not fail: it falls back to the
 * default and says why.
 */
#include "mxl/domain.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <utility>

#include <fmt/format.h>

namespace lumetta::mxl {

std::optional<std::string> CanonicalDomain(const char* path) {
  if (path == nullptr || *path == '\0') return std::nullopt;
  char buf[PATH_MAX];
  // realpath fails for a path that does not exist, so a domain must be there already. Two
  // spellings of one directory, say through a symlink, come out as the same string.
  if (realpath(path, buf) == nullptr) return std::nullopt;
  struct stat st {};
  if (stat(buf, &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return std::string(buf);
}

FlowPaths FlowPaths::In(const std::string& flowDir) {
  return FlowPaths{flowDir,
                   flowDir + "/data",
                   flowDir + "/flow_def.json",
                   flowDir + "/access",
                   flowDir + "/grains",
                   flowDir + "/channels"};
}

FlowPaths FlowPaths::For(const std::string& domain, const Uuid& id) {
  // Uses the text made from the parsed id, not the caller's spelling, so different spellings of
  // one id lead to the same directory.
  return In(domain + "/" + id.Text() + kFlowDirSuffix);
}

namespace {

const char* fileKind(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

thread_local std::string tlsRefusal;  // the calling thread's first refusal since the last take

}  // namespace

void Refuse(std::string text) {
  if (tlsRefusal.empty()) tlsRefusal = std::move(text);  // the first is the cause of the rest
}

std::string TakeRefusal() {
  return std::exchange(tlsRefusal, std::string());
}

int OpenDomainFile(const std::string& path, int flags) {
  // O_NOFOLLOW looks only at the last path component; IsDomainDirectory is the matching test for a
  // directory. O_CLOEXEC keeps the descriptor out of programs this process may start.
  int fd = open(path.c_str(), flags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) {
      Refuse(fmt::format("{} is a symbolic link; refused", path));
      // Formatting and storing the text may change errno, so it is set again for the caller.
      errno = ELOOP;
    }
    return -1;
  }
  struct stat st {};
  // The type is taken from the open descriptor, not from the path, so it describes the very file
  // that will be read even if the name is replaced meanwhile.
  if (fstat(fd, &st) != 0) {
    // close may overwrite errno, so the cause is saved first.
    int err = errno;
    close(fd);
    errno = err;
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    Refuse(fmt::format("{} is {}, not a regular file; refused", path, fileKind(st.st_mode)));
    close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

bool IsDomainDirectory(const std::string& path) {
  struct stat st {};
  // lstat does not follow a link, which is what lets the next test see one. A missing path is
  // simply false and leaves no refusal.
  if (lstat(path.c_str(), &st) != 0) return false;
  if (S_ISLNK(st.st_mode)) {
    Refuse(fmt::format("{} is a symbolic link; refused", path));
    return false;
  }
  return S_ISDIR(st.st_mode);
}

std::optional<std::string> ReadSmallFile(const std::string& path, std::size_t maxBytes, int* err) {
  int fd = OpenDomainFile(path, O_RDONLY);
  if (fd < 0) {
    if (err) *err = errno;
    return std::nullopt;
  }
  std::string out;
  char buf[8192];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    // A signal interrupted the read before any data came; this is not an error, so it is tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    // The limit is tested before appending, so the text never grows past maxBytes. A file of
    // exactly maxBytes is accepted; one byte more gives EFBIG.
    if (n < 0 || out.size() + static_cast<std::size_t>(n) > maxBytes) {
      if (err) *err = n < 0 ? errno : EFBIG;
      close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return out;
}

DomainHistory ReadHistoryDuration(const std::string& domain) {
  std::string path = domain + "/options.json";
  auto fallBack = [](std::string problem) { return DomainHistory{kDefaultHistoryNs, std::move(problem)}; };
  int err = 0;
  auto text = ReadSmallFile(path, 1 << 20, &err);
  if (!text) {
    // No options file is the normal case and gives the default without a problem text; any other
    // read error is reported.
    if (err == ENOENT) return fallBack({});
    return fallBack(fmt::format("cannot read {}; using the default history", path));
  }
  // With exceptions turned off, bad JSON comes back as a discarded value, which is tested next.
  auto j = nlohmann::json::parse(*text, nullptr, false);
  if (j.is_discarded() || !j.is_object())
    return fallBack(fmt::format("{} is not a JSON object; using the default history", path));
  auto it = j.find(kHistoryOption);
  if (it == j.end()) return fallBack({});
  // A negative or zero history would give an empty ring (the real library wraps it to a huge one).
  if (!it->is_number() || it->get<double>() < 1.0 || it->get<double>() > 1.8e19)
    return fallBack(fmt::format("{} holds no usable {}; using the default history", path, kHistoryOption));
  // The range check above keeps each conversion within 64 bits: 1.8e19 is just below 2^64 (about
  // 1.845e19). Integers are taken as such because a double would round large ones; a fraction is
  // cut, so 2.5 becomes 2.
  if (it->is_number_unsigned()) return {it->get<std::uint64_t>(), {}};
  if (it->is_number_integer()) return {static_cast<std::uint64_t>(it->get<std::int64_t>()), {}};
  return {static_cast<std::uint64_t>(it->get<double>()), {}};
}

}  // namespace lumetta::mxl
