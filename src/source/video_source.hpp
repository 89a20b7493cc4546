#pragma once
// One open video flow of one MXL domain: its own instance on the domain directory, one flow reader,
// the facts of the flow's info and definition, and the index of the next grain. Each read hands
// back one grain viewed in place in the domain's shared memory.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/duration.hpp"
#include "base/error.hpp"
#include "base/token.hpp"
#include "mxl/records.hpp"
#include "source/flow_handles.hpp"
#include "source/flow_reading.hpp"
#include "source/mxl_library.hpp"
#include "source/rational.hpp"
#include "source/video_source_frame.hpp"

namespace lumetta::source {

// Used by one thread at a time: the worker that opened it reads and closes it.
class VideoSource {
 public:
  ~VideoSource();  // releases what Close has not
  VideoSource(const VideoSource&) = delete;
  VideoSource& operator=(const VideoSource&) = delete;

  // Reads the grain at idx, waiting at most timeout (negative counts as 0); a reader that fell behind
  // the writer by more than kCatchUpSlackGrains first moves idx up to the newest grain (catchUpIndex). A
  // token cancelled before or during the read gives its error; failures are SourceErrors "read video".
  base::Result<VideoSourceFrame> ReadOnceCtx(const base::Token& token, base::Duration timeout);
  // Releases the reader, then destroys the instance; gives the instance's status error only.
  base::Error Close();

  std::uint64_t nextIndex() const { return idx; }

 private:
  friend base::Result<std::unique_ptr<VideoSource>> OpenVideo(std::string_view domain,
                                                              std::string_view flowUUID,
                                                              presentIndexFunc present);
  VideoSource() = default;
  void catchUp();

  flowHandles lib;
  mxl::mxlFlowReader reader = nullptr;  // released by lib
  mxl::mxlFlowInfo info{};
  std::string def;
  Rational rate;
  std::uint32_t stride = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string label;
  std::uint64_t idx = 0;
  presentIndexFunc present;
};

// Opens a video flow; failures are SourceErrors and leave nothing open. Reading starts at the grain
// of the present moment, not at the newest one written.
base::Result<std::unique_ptr<VideoSource>> OpenVideo(std::string_view domain, std::string_view flowUUID,
                                                     presentIndexFunc present = mxlapi::GetCurrentIndex);

}  // namespace lumetta::source
