// The binding against the real SDL3 that scripts/setup installs.
#include <gtest/gtest.h>

#include <cstdlib>

#include "sdl/sdl.hpp"

namespace lumetta::sdl {
namespace {

class RealSdlTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A missing override falls back to the standard name without an error.
    ASSERT_EQ(setenv("SDL3_LIBRARY", "/nonexistent/libSDL3.so.0", 1), 0);
    base::Error err = Load();
    ASSERT_FALSE(err) << err.Text();
  }
};

TEST_F(RealSdlTest, LoadsThroughTheStandardNameAndBindsEverything) {
  ASSERT_TRUE(Loaded());
  const EntryTable& t = Entries();
  const void* const* slot = reinterpret_cast<const void* const*>(&t);
  for (size_t i = 0; i < sizeof(EntryTable) / sizeof(void*); ++i)
    EXPECT_NE(slot[i], nullptr) << "entry " << i;
}

TEST_F(RealSdlTest, AudioDevicesOfTheDummyDriver) {
  ASSERT_EQ(setenv("SDL_AUDIO_DRIVER", "dummy", 1), 0);
  ASSERT_TRUE(Entries().SDL_Init(kInitAudio)) << GetError();
  auto devices = GetAudioPlaybackDevices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_NE(devices[0].ID, 0u);
  EXPECT_FALSE(devices[0].Name.empty());

  AudioSpec audioSpec{0x8120, 2, 48000};  // F32LE stereo 48 kHz
  AudioStream* s =
      Entries().SDL_OpenAudioDeviceStream(kAudioDeviceDefaultPlayback, &audioSpec, nullptr, nullptr);
  ASSERT_NE(s, nullptr) << GetError();
  const float samples[8] = {};
  EXPECT_TRUE(Entries().SDL_PutAudioStreamData(s, samples, sizeof samples));
  EXPECT_EQ(Entries().SDL_GetAudioStreamQueued(s), static_cast<int>(sizeof samples));
  Entries().SDL_DestroyAudioStream(s);
  Quit();
}

TEST_F(RealSdlTest, FailureTextComesFromSdl) {
  // No display reachable: video initialisation fails and SDL says why.
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  ASSERT_EQ(setenv("SDL_VIDEO_DRIVER", "x11", 1), 0);
  EXPECT_FALSE(Entries().SDL_Init(kInitVideo));
  EXPECT_FALSE(GetError().empty());
  Quit();
}

}  // namespace
}  // namespace lumetta::sdl
