#pragma once
// The run-time SDL3 binding. SDL3 is never linked: Load opens the shared library (SDL3_LIBRARY
// first when set, then the system's usual names), binds the 24 entry points the program uses into
// one process-wide table, and keeps them for the life of the process (the library is never closed).
//
// Entry points are called through Entries(): `sdl::Entries().SDL_PollEvent(&event)`. The wrappers
// below exist where texts or SDL allocations cross the boundary.
//
// Threads: Load runs once on the main thread before any other thread starts; the table is
// read-only afterwards. Window, event, Vulkan-surface, text-input and clipboard entries are for the
// main thread; the audio-stream entries may be called from the audio worker's thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

// Vulkan handle types as the Vulkan headers declare them on 64-bit systems, so the surface entry
// takes VkInstance / VkSurfaceKHR without this header depending on the Vulkan headers.
struct VkInstance_T;
struct VkSurfaceKHR_T;
struct VkAllocationCallbacks;

namespace lumetta::sdl {

static_assert(sizeof(void*) == 8, "the binding assumes a 64-bit system");

// Opaque SDL objects.
struct Window;
struct AudioStream;
using AudioDeviceID = uint32_t;

// SDL3's 128-byte event union. The type is the 32-bit value at offset 0; for key events the key
// code is the 32-bit value at offset 28. The same buffer goes on to the ImGui input layer.
union Event {
  uint32_t type;
  uint8_t padding[128];
};
static_assert(sizeof(Event) == 128);

uint32_t EventType(const Event& e);
uint32_t EventKey(const Event& e);  // meaningful for kEventKeyDown only

// SDL_MouseButtonEvent's fields: button at offset 24 (1: left), clicks at 26, x and y as floats
// at 28 and 32, in window coordinates. Meaningful for kEventMouseButtonDown only.
struct MouseButton {
  uint8_t Button = 0;
  uint8_t Clicks = 0;
  float X = 0, Y = 0;
};
MouseButton EventMouseButton(const Event& e);

// SDL3's SDL_AudioSpec, passed to SDL by address: the 16-bit format code in the first 4 bytes (upper 2
// bytes zero), then channels and sample rate.
struct AudioSpec {
  uint32_t Format = 0;
  int32_t Channels = 0;
  int32_t Freq = 0;
};
static_assert(sizeof(AudioSpec) == 12);
static_assert(offsetof(AudioSpec, Format) == 0);
static_assert(offsetof(AudioSpec, Channels) == 4);
static_assert(offsetof(AudioSpec, Freq) == 8);

struct AudioDevice {
  uint32_t ID = 0;
  std::string Name;  // empty when SDL has no name
  bool operator==(const AudioDevice&) const = default;
};

// Constants the application passes or compares (names as in SDL3's headers).
inline constexpr uint32_t kInitAudio = 0x10;                     // SDL_INIT_AUDIO
inline constexpr uint32_t kInitVideo = 0x20;                     // SDL_INIT_VIDEO
inline constexpr uint64_t kWindowVulkan = 0x10000000;            // SDL_WINDOW_VULKAN
inline constexpr uint64_t kWindowResizable = 0x20;               // SDL_WINDOW_RESIZABLE
inline constexpr uint32_t kEventQuit = 0x100;                    // SDL_EVENT_QUIT
inline constexpr uint32_t kEventWindowResized = 0x206;           // SDL_EVENT_WINDOW_RESIZED
inline constexpr uint32_t kEventWindowPixelSizeChanged = 0x207;  // SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED
inline constexpr uint32_t kEventKeyDown = 0x300;                 // SDL_EVENT_KEY_DOWN
inline constexpr uint32_t kEventMouseButtonDown = 0x401;         // SDL_EVENT_MOUSE_BUTTON_DOWN
inline constexpr uint32_t kKeyEscape = 0x1b;                     // SDLK_ESCAPE
inline constexpr uint32_t kKeyReturn = 0x0d;                     // SDLK_RETURN
inline constexpr uint32_t kKeyKeypadEnter = 0x40000058;          // SDLK_KP_ENTER
inline constexpr uint32_t kKey0 = 0x30;                          // SDLK_0; SDLK_1 .. SDLK_9 follow
inline constexpr uint32_t kKeyQ = 0x71;                          // SDLK_Q
inline constexpr uint32_t kKeyF = 0x66;                          // SDLK_F
inline constexpr uint32_t kKeyT = 0x74;                          // SDLK_T
inline constexpr uint32_t kKeyF1 = 0x4000003a;                   // SDLK_F1
inline constexpr uint32_t kKeyF2 = 0x4000003b;                   // SDLK_F2
inline constexpr uint32_t kKeyF3 = 0x4000003c;                   // SDLK_F3
inline constexpr AudioDeviceID kAudioDeviceDefaultPlayback = 0xffffffff;  // SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK

// The C signatures of the bound entries. SDL3 returns C bool (one byte); window flags are 64-bit.
using AudioStreamCallback = void (*)(void* userdata, AudioStream* stream, int additional, int total);

struct EntryTable {
  bool (*SDL_Init)(uint32_t flags) = nullptr;
  void (*SDL_Quit)() = nullptr;
  const char* (*SDL_GetError)() = nullptr;
  Window* (*SDL_CreateWindow)(const char* title, int w, int h, uint64_t flags) = nullptr;
  void (*SDL_DestroyWindow)(Window* window) = nullptr;
  bool (*SDL_Vulkan_LoadLibrary)(const char* path) = nullptr;
  void (*SDL_Vulkan_UnloadLibrary)() = nullptr;
  const char* const* (*SDL_Vulkan_GetInstanceExtensions)(uint32_t* count) = nullptr;
  bool (*SDL_Vulkan_CreateSurface)(Window* window, VkInstance_T* instance,
                                   const VkAllocationCallbacks* allocator,
                                   VkSurfaceKHR_T** surface) = nullptr;
  bool (*SDL_PollEvent)(Event* event) = nullptr;
  bool (*SDL_GetWindowSizeInPixels)(Window* window, int* w, int* h) = nullptr;
  bool (*SDL_SetWindowFullscreen)(Window* window, bool fullscreen) = nullptr;
  bool (*SDL_SetWindowTitle)(Window* window, const char* title) = nullptr;
  AudioStream* (*SDL_OpenAudioDeviceStream)(AudioDeviceID devid, const AudioSpec* audioSpec,
                                            AudioStreamCallback callback, void* userdata) = nullptr;
  bool (*SDL_ResumeAudioStreamDevice)(AudioStream* stream) = nullptr;
  bool (*SDL_PutAudioStreamData)(AudioStream* stream, const void* buf, int len) = nullptr;
  int (*SDL_GetAudioStreamQueued)(AudioStream* stream) = nullptr;
  void (*SDL_DestroyAudioStream)(AudioStream* stream) = nullptr;
  bool (*SDL_SetAudioStreamFrequencyRatio)(AudioStream* stream, float ratio) = nullptr;
  AudioDeviceID (*SDL_GetAudioStreamDevice)(AudioStream* stream) = nullptr;
  bool (*SDL_GetAudioDeviceFormat)(AudioDeviceID devid, AudioSpec* format, int* sampleFrames) = nullptr;
  AudioDeviceID* (*SDL_GetAudioPlaybackDevices)(int* count) = nullptr;
  const char* (*SDL_GetAudioDeviceName)(AudioDeviceID devid) = nullptr;
  bool (*SDL_StartTextInput)(Window* window) = nullptr;
  bool (*SDL_StopTextInput)(Window* window) = nullptr;
  char* (*SDL_GetClipboardText)() = nullptr;
  bool (*SDL_SetClipboardText)(const char* text) = nullptr;
  void (*SDL_free)(void* mem) = nullptr;
};

// The process-wide table; all entries are null until Load succeeds.
const EntryTable& Entries();
bool Loaded();

// The library candidates in the order they are tried: the SDL3_LIBRARY value when it is not null
// or empty, then the names for the operating system; on Linux the package's private copy in
// packagedDir (when not empty) comes after the system's libSDL3.so.0. An unsupported system is the
// error "SDL3: unsupported operating system %q".
base::Result<std::vector<std::string>> libraryCandidatesForOS(std::string_view os, const char* sdl3LibraryEnv,
                                                              std::string_view packagedDir = {});

// Opens SDL3 and binds every entry; does nothing once loaded. When no candidate opens:
// "SDL3: unable to load shared library: %w" with one line per candidate. A candidate that opens but
// lacks a symbol is closed, with a log line naming it and the symbol, and the next one is tried (a
// system's older SDL3 before the package's own copy). When none that opened had every symbol, that
// is fatal: the first such loader message is logged and the process exits with status 2.
[[nodiscard]] base::Error Load();

// Load's work without the loaded check: binds the table to the first candidate that opens and has
// every symbol.
// Exposed so the failure text can be checked against a chosen candidate list.
[[nodiscard]] base::Error loadFrom(const std::vector<std::string>& candidates);

// Wrappers (Load must have succeeded).
void Quit();
std::string GetError();  // empty when SDL returns null
// Null means failure; GetError has the reason.
Window* CreateWindow(std::string_view title, int32_t width, int32_t height, uint64_t flags);
void DestroyWindow(Window* window);
bool VulkanLoadLibrary(std::string_view path);
void VulkanUnloadLibrary();
// Copies of SDL's extension names; a null array gives an empty list, a null name empty text.
std::vector<std::string> VulkanGetInstanceExtensions();
// The playback devices in SDL's order; SDL's id array is released with SDL_free after copying.
std::vector<AudioDevice> GetAudioPlaybackDevices();
void StopTextInput(Window* window);
// A copy of the clipboard text; SDL's buffer is released. Null gives empty text.
std::string GetClipboardText();
void SetClipboardText(std::string_view text);

}  // namespace lumetta::sdl
