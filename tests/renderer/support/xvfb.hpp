#pragma once
// A private X server for tests: Xvfb on a free display (-displayfd), 1920x1080 at depth 24, no TCP,
// not reset when its last client leaves, with its own 0700 XDG_RUNTIME_DIR. Stopped (and its
// directory removed) by the destructor.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace lumetta::renderer::testing {

class Xvfb {
 public:
  static base::Result<std::unique_ptr<Xvfb>> Start();
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  const std::string& Display() const { return display_; }  // ":N"
  // Points DISPLAY and XDG_RUNTIME_DIR of this process at the server, and pins lavapipe.
  void Export() const;

  // A screenshot of the window with this title (xwd + ImageMagick), as RGB bytes.
  struct Image {
    uint32_t Width = 0, Height = 0;
    std::vector<uint8_t> Rgb;
    const uint8_t* At(uint32_t x, uint32_t y) const { return Rgb.data() + (size_t(y) * Width + x) * 3; }
  };
  base::Result<Image> CaptureWindow(const std::string& title) const;

 private:
  Xvfb() = default;
  pid_t pid_ = -1;
  std::string display_;
  std::string runtimeDir_;
};

}  // namespace lumetta::renderer::testing
