// Our MXL reader on a flow another process damaged: the input pokes bytes into the flow record,
// the grain headers and payloads, the channels file and the definition, cuts or grows files and
// removes them, before the reader opens the flow or while it has it open. Whatever the reader hands
// out is copied the way every consumer copies it (through a mapped-read guard), so AddressSanitizer
// sees any pointer or size outside the mapped files, and a shrunk file must not end the process.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/mapped_read.hpp"
#include "mxl/api.hpp"
#include "mxl/flow_listing.hpp"

namespace {

namespace fs = std::filesystem;
using namespace lumetta::mxl;

constexpr const char* kVideoId = "5fbec3b1-1b0f-417d-9059-8b94a47197ed";
constexpr const char* kAudioId = "b3bb5be7-9fe9-4324-a5bb-4c70e1084449";
constexpr std::uint64_t kVideoHead = 104;
constexpr std::uint64_t kAudioHead = 48'000;

std::string videoDef() {
  return fmt::format(R"({{"id":"{}","label":"Fuzz Video","format":"urn:x-nmos:format:video",
"media_type":"video/v210","tags":{{"urn:x-nmos:tag:grouphint/v1.0":["Fuzz:Video"]}},"grain_rate":{{"numerator":50,"denominator":1}},"frame_width":64,"frame_height":8}})",
                     kVideoId);
}

std::string audioDef() {
  return fmt::format(R"({{"id":"{}","label":"Fuzz Audio","format":"urn:x-nmos:format:audio",
"media_type":"audio/float32","tags":{{"urn:x-nmos:tag:grouphint/v1.0":["Fuzz:Audio"]}},"sample_rate":{{"numerator":48000}},"channel_count":2,"bit_depth":32}})",
                     kAudioId);
}

std::vector<char> readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeAll(const std::string& path, const std::vector<char>& bytes) {
  fs::remove_all(path);
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A domain with one healthy flow of each kind that no writer holds (as a crashed writer leaves
// them), and the pristine bytes of their files to put back after every input.
struct Domain {
  std::string path;
  std::vector<std::string> videoFiles, audioFiles;  // relative to the domain
  std::map<std::string, std::vector<char>> pristine;
  std::set<std::string> dirty;

  Domain() {
    char tmpl[] = "/dev/shm/lumetta-fuzz-XXXXXX";
    path = mkdtemp(tmpl);
    char scratchTmpl[] = "/dev/shm/lumetta-fuzz-scratch-XXXXXX";
    const std::string scratch = mkdtemp(scratchTmpl);
    mxlInstance inst = mxlCreateInstance(scratch.c_str(), nullptr);
    mxlFlowWriter vw = nullptr, aw = nullptr;
    if (mxlCreateFlowWriter(inst, videoDef().c_str(), nullptr, &vw, nullptr, nullptr) != MXL_STATUS_OK ||
        mxlCreateFlowWriter(inst, audioDef().c_str(), nullptr, &aw, nullptr, nullptr) != MXL_STATUS_OK) {
      fmt::print(stderr, "mxl_reader_fuzz: cannot create the flows in {}\n", scratch);
      abort();
    }
    for (std::uint64_t i = 100; i <= kVideoHead; ++i) {
      mxlGrainInfo info;
      std::uint8_t* payload = nullptr;
      if (mxlStatus st = mxlFlowWriterOpenGrain(vw, i, &info, &payload); st != MXL_STATUS_OK) {
        fmt::print(stderr, "mxl_reader_fuzz: cannot open grain {}: status {}\n", i, static_cast<int>(st));
        abort();
      }
      std::memset(payload, static_cast<int>(i), info.grainSize);
      info.validSlices = info.totalSlices;
      mxlFlowWriterCommitGrain(vw, &info);
    }
    mxlMutableWrappedMultiBufferSlice s;
    if (mxlFlowWriterOpenSamples(aw, kAudioHead, 480, &s) != MXL_STATUS_OK) abort();
    mxlFlowWriterCommitSamples(aw);
    for (const char* id : {kVideoId, kAudioId}) {
      fs::copy(scratch + "/" + id + ".mxl-flow", path + "/" + id + ".mxl-flow", fs::copy_options::recursive);
    }
    mxlDestroyInstance(inst);
    fs::remove_all(scratch);

    const std::string v = std::string(kVideoId) + ".mxl-flow/";
    const std::string a = std::string(kAudioId) + ".mxl-flow/";
    videoFiles = {v + "data", v + "flow_def.json", v + "access"};
    for (int n = 0; n < 10; ++n) videoFiles.push_back(v + "grains/data." + std::to_string(n));
    audioFiles = {a + "data", a + "flow_def.json", a + "access", a + "channels"};
    for (const auto* list : {&videoFiles, &audioFiles}) {
      for (const std::string& f : *list) pristine[f] = readAll(path + "/" + f);
    }
  }
  ~Domain() { fs::remove_all(path); }

  void restore() {
    for (const std::string& f : dirty) writeAll(path + "/" + f, pristine[f]);
    dirty.clear();
  }
};

Domain& domain() {
  static Domain* d = new Domain;
  static const bool cleanup = [] { return atexit([] { delete d; }) == 0; }();
  (void)cleanup;
  return *d;
}

// Bytes of the input, zero once it runs out.
struct Input {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  bool empty() const { return at >= size; }
  std::uint8_t byte() { return at < size ? data[at++] : 0; }
  std::uint32_t u16() { return byte() | (std::uint32_t{byte()} << 8); }
};

constexpr std::array<std::uint64_t, 8> kValues = {0, 1, 2, 0xFF, 0xFFFF, 0xFFFFFFFF, 0x8000000000000000,
                                                  0xFFFFFFFFFFFFFFFF};

// One damage: poke bytes, poke a telling value, cut or grow, or remove one file.
void damage(Input& in, const std::vector<std::string>& files) {
  Domain& d = domain();
  const std::uint8_t kind = in.byte();
  const std::string& rel = files[in.byte() % files.size()];
  const std::string path = d.path + "/" + rel;
  const std::size_t pristineSize = d.pristine[rel].size();
  // Wide enough for the channels file (155 648 bytes), fine-grained for the small ones.
  const std::size_t offset = pristineSize > 65535 ? std::size_t{in.u16()} * 4 : in.u16();
  d.dirty.insert(rel);
  switch (kind % 5) {
    case 0: {  // bytes
      const std::size_t len = in.byte() % 16 + 1;
      std::uint8_t bytes[16];
      for (std::size_t i = 0; i < len; ++i) bytes[i] = in.byte();
      const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        (void)!pwrite(fd, bytes, len, static_cast<off_t>(offset % (pristineSize + 1)));
        close(fd);
      }
      break;
    }
    case 1: {  // a value at a field-aligned place
      const std::uint64_t v = kValues[in.byte() % kValues.size()];
      const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        (void)!pwrite(fd, &v, 4 + (kind & 4), static_cast<off_t>((offset & ~std::size_t{3}) % (pristineSize + 1)));
        close(fd);
      }
      break;
    }
    case 2:  // cut or grow
      (void)!truncate(path.c_str(), static_cast<off_t>(offset % (2 * pristineSize + 1)));
      break;
    case 3:
      fs::remove_all(path);
      break;
    case 4:  // a FIFO in its place
      fs::remove_all(path);
      mkfifo(path.c_str(), 0666);
      break;
  }
}

void copyOut(const void* p, std::size_t n) {
  if (p == nullptr || n == 0) return;
  static std::vector<std::uint8_t> sink;
  sink.resize(n);
  (void)lumetta::base::CopyMapped(sink.data(), p, n);
}

void readFlow(mxlFlowReader r, bool video, Input& in) {
  mxlFlowInfo info;
  if (mxlFlowReaderGetInfo(r, &info) != MXL_STATUS_OK) return;
  const std::uint64_t head = info.runtime.headIndex;
  if (video) {
    for (std::uint64_t index : {kVideoHead, head, head - (in.byte() % 12)}) {
      mxlGrainInfo g;
      const std::uint8_t* payload = nullptr;
      if (mxlFlowReaderGetGrainSlice(r, index, in.byte(), 0, &g, &payload) == MXL_STATUS_OK) {
        copyOut(payload, g.grainSize);
      }
    }
  } else {
    std::size_t max = 0;
    mxlFlowReaderGetMaxReadLengthSamples(r, &max);
    for (std::uint64_t index : {kAudioHead, head, head - in.u16()}) {
      mxlWrappedMultiBufferSlice s;
      const std::size_t count = in.u16() % (max + 2);
      if (mxlFlowReaderGetSamples(r, index, count, 0, &s) != MXL_STATUS_OK) continue;
      for (std::size_t c = 0; c < s.count; ++c) {
        for (const auto& f : s.base.fragments) {
          if (f.pointer != nullptr) copyOut(static_cast<const std::uint8_t*>(f.pointer) + c * s.stride, f.size);
        }
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Domain& d = domain();
  Input in{data, size};
  const std::uint8_t mode = in.byte();
  const bool video = (mode & 1) == 0;
  const bool afterOpen = (mode & 2) != 0;
  const auto& files = video ? d.videoFiles : d.audioFiles;
  const int damages = 1 + (in.byte() % 4);

  if (!afterOpen) {
    for (int i = 0; i < damages && !in.empty(); ++i) damage(in, files);
  }
  mxlInstance inst = mxlCreateInstance(d.path.c_str(), nullptr);
  mxlFlowReader r = nullptr;
  const char* id = video ? kVideoId : kAudioId;
  if (mxlCreateFlowReader(inst, id, nullptr, &r) == MXL_STATUS_OK) {
    if (afterOpen) {
      for (int i = 0; i < damages && !in.empty(); ++i) damage(in, files);
    }
    readFlow(r, video, in);
    mxlReleaseFlowReader(inst, r);
  }
  std::size_t defSize = 0;
  mxlGetFlowDef(inst, id, nullptr, &defSize);
  bool active = false;
  mxlIsFlowActive(inst, id, &active);
  if (mode & 4) (void)ListFlows(d.path);
  mxlDestroyInstance(inst);
  d.restore();
  return 0;
}
