// Compile-time check of the hand-written declarations against SDL3's own headers.
#include <SDL3/SDL_audio.h>
#include <SDL3/SDL_clipboard.h>
#include <SDL3/SDL_events.h>
#include <SDL3/SDL_init.h>
#include <SDL3/SDL_keycode.h>
#include <SDL3/SDL_video.h>

#include <cstddef>
#include <type_traits>

#include "sdl/sdl.hpp"

namespace s = lumetta::sdl;

// SDL_PollEvent fills a whole SDL_Event through the caller's pointer, so a smaller Event would let
// it write past the end.
static_assert(sizeof(SDL_Event) == sizeof(s::Event));
static_assert(offsetof(SDL_KeyboardEvent, key) == 28);
// The members of the event union start at offset 0, so an offset within the keyboard event is also
// the offset within the event's bytes.
static_assert(offsetof(SDL_Event, key) == 0 && offsetof(SDL_CommonEvent, type) == 0);
// The spec crosses by pointer, so its size and each member's offset have to agree, not just the
// member names.
static_assert(sizeof(SDL_AudioSpec) == sizeof(s::AudioSpec));
static_assert(offsetof(SDL_AudioSpec, format) == offsetof(s::AudioSpec, Format));
static_assert(offsetof(SDL_AudioSpec, channels) == offsetof(s::AudioSpec, Channels));
static_assert(offsetof(SDL_AudioSpec, freq) == offsetof(s::AudioSpec, Freq));
static_assert(sizeof(SDL_AudioFormat) == sizeof(uint32_t));
// Window flags are 64 bits wide and init flags 32; a parameter of another width would cut flags
// off or change how the call passes them.
static_assert(sizeof(SDL_WindowFlags) == 8 && sizeof(SDL_InitFlags) == 4);
static_assert(sizeof(SDL_AudioDeviceID) == sizeof(s::AudioDeviceID) && sizeof(SDL_Keycode) == 4);

// The binding repeats SDL's constants by hand. Comparing them here turns a mistyped value into a
// build failure instead of a wrong call at run time.
static_assert(SDL_INIT_AUDIO == s::kInitAudio && SDL_INIT_VIDEO == s::kInitVideo);
static_assert(SDL_WINDOW_VULKAN == s::kWindowVulkan && SDL_WINDOW_RESIZABLE == s::kWindowResizable);
static_assert(SDL_EVENT_QUIT == s::kEventQuit && SDL_EVENT_WINDOW_RESIZED == s::kEventWindowResized);
static_assert(SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED == s::kEventWindowPixelSizeChanged);
static_assert(SDL_EVENT_KEY_DOWN == s::kEventKeyDown);
static_assert(SDLK_ESCAPE == s::kKeyEscape && SDLK_Q == s::kKeyQ && SDLK_F == s::kKeyF);
static_assert(SDLK_F1 == s::kKeyF1 && SDLK_F2 == s::kKeyF2);
static_assert(SDLK_RETURN == s::kKeyReturn && SDLK_KP_ENTER == s::kKeyKeypadEnter);
// The binding names just the key for 0 and reaches digit n as kKey0 + n, which holds only while
// SDL numbers the digit keys consecutively.
static_assert(SDLK_0 == s::kKey0 && SDLK_1 == s::kKey0 + 1 && SDLK_9 == s::kKey0 + 9);
static_assert(SDL_EVENT_MOUSE_BUTTON_DOWN == s::kEventMouseButtonDown && SDL_BUTTON_LEFT == 1);
// These are the offsets at which the event tests place their bytes.
static_assert(offsetof(SDL_MouseButtonEvent, button) == 24 && offsetof(SDL_MouseButtonEvent, clicks) == 26);
static_assert(offsetof(SDL_MouseButtonEvent, x) == 28 && offsetof(SDL_MouseButtonEvent, y) == 32);
static_assert(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK == s::kAudioDeviceDefaultPlayback);

// Results: C bool where SDL returns bool, int where it returns int.
static_assert(std::is_same_v<decltype(SDL_Init(0)), decltype(s::EntryTable{}.SDL_Init(0))>);
// decltype does not evaluate the call, so the empty table's null entries are never called. The
// comparison covers the result type, not the declared parameter types.
static_assert(std::is_same_v<decltype(SDL_SetWindowTitle(nullptr, nullptr)),
                             decltype(s::EntryTable{}.SDL_SetWindowTitle(nullptr, nullptr))>);
static_assert(
    std::is_same_v<decltype(SDL_PollEvent(nullptr)), decltype(s::EntryTable{}.SDL_PollEvent(nullptr))>);
// A byte count: declared as bool, it would collapse to 0 or 1.
static_assert(std::is_same_v<decltype(SDL_GetAudioStreamQueued(nullptr)),
                             decltype(s::EntryTable{}.SDL_GetAudioStreamQueued(nullptr))>);
static_assert(std::is_same_v<decltype(SDL_SetAudioStreamFrequencyRatio(nullptr, 1.0f)),
                             decltype(s::EntryTable{}.SDL_SetAudioStreamFrequencyRatio(nullptr, 1.0f))>);
static_assert(std::is_same_v<decltype(SDL_GetAudioStreamDevice(nullptr)),
                             decltype(s::EntryTable{}.SDL_GetAudioStreamDevice(nullptr))>);
static_assert(std::is_same_v<decltype(SDL_GetAudioDeviceFormat(0, nullptr, nullptr)),
                             decltype(s::EntryTable{}.SDL_GetAudioDeviceFormat(0, nullptr, nullptr))>);
static_assert(std::is_same_v<decltype(SDL_StartTextInput(nullptr)),
                             decltype(s::EntryTable{}.SDL_StartTextInput(nullptr))>);
// A char* without const, since the caller takes over the buffer and passes it to SDL_free.
static_assert(
    std::is_same_v<decltype(SDL_GetClipboardText()), decltype(s::EntryTable{}.SDL_GetClipboardText())>);
