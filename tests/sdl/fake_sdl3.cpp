// A stand-in for libSDL3 with the entry points the binding uses. Built twice: complete, and with
// FAKE_SDL3_OMIT_WINDOW_SIZE, without SDL_GetWindowSizeInPixels (a symbol in the middle of the table).
#include <cstring>

#include "fake_sdl3_state.h"

namespace {
// Internal to each built library, so the complete and the incomplete build each have a state of
// their own even when one process opens both.
FakeSdl3State g_state;
int g_window;  // the address stands for the one window
// Its address serves as a stream handle that is not null; the value is not used.
int g_stream;

// Stores a copy, because the caller's string may be a temporary that is gone when the test looks.
// Null is stored as "". strncpy adds no terminator when it fills its limit, so the last byte is
// set by hand: a 256-byte buffer keeps at most 255 characters.
void copyInto(char* dst, unsigned cap, const char* src) {
  if (!src) {
    dst[0] = 0;
    return;
  }
  std::strncpy(dst, src, cap - 1);
  dst[cap - 1] = 0;
}
}  // namespace

// C linkage keeps the names unmangled so that dlsym finds them; default visibility exports them
// even if the library is compiled with hidden symbols.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

FAKE_EXPORT FakeSdl3State* fake_sdl3_state() {
  return &g_state;
}

FAKE_EXPORT bool SDL_Init(uint32_t flags) {
  g_state.initFlags = flags;
  return g_state.initResult;
}
FAKE_EXPORT void SDL_Quit() {
  ++g_state.quitCalls;
}
FAKE_EXPORT const char* SDL_GetError() {
  return g_state.error;
}
FAKE_EXPORT void* SDL_CreateWindow(const char* title, int w, int h, uint64_t flags) {
  copyInto(g_state.windowTitle, sizeof g_state.windowTitle, title);
  g_state.windowW = w;
  g_state.windowH = h;
  g_state.windowFlags = flags;
  return &g_window;
}
FAKE_EXPORT void SDL_DestroyWindow(void*) {}
FAKE_EXPORT bool SDL_Vulkan_LoadLibrary(const char* path) {
  copyInto(g_state.vulkanPath, sizeof g_state.vulkanPath, path);
  return path && *path;
}
FAKE_EXPORT void SDL_Vulkan_UnloadLibrary() {}
FAKE_EXPORT const char* const* SDL_Vulkan_GetInstanceExtensions(uint32_t* count) {
  *count = g_state.extensionCount;
  return g_state.extensions;
}
// Reports failure and leaves a null surface.
FAKE_EXPORT bool SDL_Vulkan_CreateSurface(void*, void*, const void*, void** surface) {
  *surface = nullptr;
  return false;
}
FAKE_EXPORT bool SDL_PollEvent(void*) {
  return false;
}
#ifndef FAKE_SDL3_OMIT_WINDOW_SIZE
// Answers with the size given to the last SDL_CreateWindow, or 0 by 0 if there was none since the
// reset.
FAKE_EXPORT bool SDL_GetWindowSizeInPixels(void*, int* w, int* h) {
  *w = g_state.windowW;
  *h = g_state.windowH;
  return true;
}
#endif
FAKE_EXPORT bool SDL_SetWindowFullscreen(void*, bool) {
  return true;
}
FAKE_EXPORT bool SDL_SetWindowTitle(void*, const char*) {
  return true;
}
FAKE_EXPORT void* SDL_OpenAudioDeviceStream(uint32_t, const void*, void*, void*) {
  return &g_stream;
}
FAKE_EXPORT bool SDL_ResumeAudioStreamDevice(void*) {
  return true;
}
FAKE_EXPORT bool SDL_PutAudioStreamData(void*, const void*, int) {
  return true;
}
FAKE_EXPORT int SDL_GetAudioStreamQueued(void*) {
  return 0;
}
FAKE_EXPORT void SDL_DestroyAudioStream(void*) {}
FAKE_EXPORT bool SDL_SetAudioStreamFrequencyRatio(void*, float) {
  return true;
}
FAKE_EXPORT uint32_t SDL_GetAudioStreamDevice(void*) {
  return 0;
}
FAKE_EXPORT bool SDL_GetAudioDeviceFormat(uint32_t, void*, int*) {
  return false;
}
// Hands out the test's own array. The caller gives it back through SDL_free, as it would with
// memory from SDL.
FAKE_EXPORT uint32_t* SDL_GetAudioPlaybackDevices(int* count) {
  *count = g_state.deviceCount;
  return g_state.devices;
}
FAKE_EXPORT const char* SDL_GetAudioDeviceName(uint32_t id) {
  // Without a callback set by the test, every device is nameless.
  return g_state.deviceName ? g_state.deviceName(id) : nullptr;
}
FAKE_EXPORT bool SDL_StartTextInput(void*) {
  return true;
}
FAKE_EXPORT bool SDL_StopTextInput(void* window) {
  g_state.stoppedWindow = window;
  return true;
}
FAKE_EXPORT char* SDL_GetClipboardText() {
  return g_state.clipboard;
}
FAKE_EXPORT bool SDL_SetClipboardText(const char* text) {
  ++g_state.setClipboardCalls;
  copyInto(g_state.clipboardSet, sizeof g_state.clipboardSet, text);
  return true;
}
// Records the pointer and frees nothing, since tests pass arrays from their stack. The first 16
// pointers are kept; the count goes on beyond that, so it stays exact without writing past the
// array.
FAKE_EXPORT void SDL_free(void* mem) {
  if (g_state.freeCalls < 16) g_state.freed[g_state.freeCalls] = mem;
  ++g_state.freeCalls;
}
