#pragma once
// State of the fake SDL3 library: the test sets what SDL "returns" and reads what it was given.
// The test reaches it through the exported fake_sdl3_state(), looked up with dlsym on the same
// library file the binding opened.
#include <cstdint>

struct FakeSdl3State {
  // Returned by the entries.
  const char* error = nullptr;
  const char* const* extensions = nullptr;
  uint32_t extensionCount = 0;
  uint32_t* devices = nullptr;  // handed out by SDL_GetAudioPlaybackDevices; the test owns the memory
  int deviceCount = 0;
  const char* (*deviceName)(uint32_t id) = nullptr;
  char* clipboard = nullptr;  // handed out by SDL_GetClipboardText
  bool initResult = true;

  // Recorded from the calls.
  uint32_t initFlags = 0;
  int quitCalls = 0;
  char windowTitle[256] = {};
  int windowW = 0, windowH = 0;
  uint64_t windowFlags = 0;
  char vulkanPath[256] = {};
  char clipboardSet[256] = {};
  int setClipboardCalls = 0;
  void* freed[16] = {};
  int freeCalls = 0;
  void* stoppedWindow = nullptr;
};

extern "C" FakeSdl3State* fake_sdl3_state();
