/*
 * Opens SDL3 at run time and forwards calls to it through one table of function pointers. Load
 * builds the candidate list and hands it to loadFrom, which binds one library at a time into a
 * local table and publishes that table once no symbol is missing. The wrappers call through the
 * published g_entries, turning string views into C strings and copying SDL's texts and arrays into
 * values the caller owns. Load has to succeed first, because the pointers are null until then.
 */
#include "sdl/sdl.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include <fmt/format.h>

#include "base/log.hpp"
#include "sdl/library.hpp"

namespace lumetta::sdl {

namespace {

EntryTable g_entries;  // written once by Load, read-only afterwards
// Set right after g_entries is filled, so true means the whole table is bound. Nothing here resets
// it, Quit included.
bool g_loaded = false;

std::string copyText(const char* s) {
  return s ? std::string(s) : std::string();
}

// Binds one entry by its symbol name unless an earlier one was missing; a missing symbol leaves the
// loader's message in `missing`.
template <class Fn>
void bind(void* lib, Fn& slot, const char* name, std::string& missing) {
  if (!missing.empty()) return;
  // Clears an error left by an earlier call, so that the dlerror below speaks of this symbol.
  dlerror();
  void* sym = dlsym(lib, name);
  if (!sym) {
    const char* msg = dlerror();
    // Copied at once, because the loader owns the message and may overwrite it. The fallback keeps
    // missing non-empty, which is how bindAll and loadFrom learn of the failure.
    missing = msg ? msg : std::string(name) + ": symbol not found";
    return;
  }
  slot = reinterpret_cast<Fn>(sym);
}

// Binds the whole table in its order; the loader's message for the first symbol the library lacks,
// empty when every one is bound.
std::string bindAll(void* lib, EntryTable& t) {
  std::string missing;
  // After the first failure the remaining calls return at once, so missing keeps the first message
  // and the later slots stay null.
  bind(lib, t.SDL_Init, "SDL_Init", missing);
  bind(lib, t.SDL_Quit, "SDL_Quit", missing);
  bind(lib, t.SDL_GetError, "SDL_GetError", missing);
  bind(lib, t.SDL_CreateWindow, "SDL_CreateWindow", missing);
  bind(lib, t.SDL_DestroyWindow, "SDL_DestroyWindow", missing);
  bind(lib, t.SDL_Vulkan_LoadLibrary, "SDL_Vulkan_LoadLibrary", missing);
  bind(lib, t.SDL_Vulkan_UnloadLibrary, "SDL_Vulkan_UnloadLibrary", missing);
  bind(lib, t.SDL_Vulkan_GetInstanceExtensions, "SDL_Vulkan_GetInstanceExtensions", missing);
  bind(lib, t.SDL_Vulkan_CreateSurface, "SDL_Vulkan_CreateSurface", missing);
  bind(lib, t.SDL_PollEvent, "SDL_PollEvent", missing);
  bind(lib, t.SDL_GetWindowSizeInPixels, "SDL_GetWindowSizeInPixels", missing);
  bind(lib, t.SDL_SetWindowFullscreen, "SDL_SetWindowFullscreen", missing);
  bind(lib, t.SDL_SetWindowTitle, "SDL_SetWindowTitle", missing);
  bind(lib, t.SDL_OpenAudioDeviceStream, "SDL_OpenAudioDeviceStream", missing);
  bind(lib, t.SDL_ResumeAudioStreamDevice, "SDL_ResumeAudioStreamDevice", missing);
  bind(lib, t.SDL_PutAudioStreamData, "SDL_PutAudioStreamData", missing);
  bind(lib, t.SDL_GetAudioStreamQueued, "SDL_GetAudioStreamQueued", missing);
  bind(lib, t.SDL_DestroyAudioStream, "SDL_DestroyAudioStream", missing);
  bind(lib, t.SDL_SetAudioStreamFrequencyRatio, "SDL_SetAudioStreamFrequencyRatio", missing);
  bind(lib, t.SDL_GetAudioStreamDevice, "SDL_GetAudioStreamDevice", missing);
  bind(lib, t.SDL_GetAudioDeviceFormat, "SDL_GetAudioDeviceFormat", missing);
  bind(lib, t.SDL_GetAudioPlaybackDevices, "SDL_GetAudioPlaybackDevices", missing);
  bind(lib, t.SDL_GetAudioDeviceName, "SDL_GetAudioDeviceName", missing);
  bind(lib, t.SDL_StartTextInput, "SDL_StartTextInput", missing);
  bind(lib, t.SDL_StopTextInput, "SDL_StopTextInput", missing);
  bind(lib, t.SDL_GetClipboardText, "SDL_GetClipboardText", missing);
  bind(lib, t.SDL_SetClipboardText, "SDL_SetClipboardText", missing);
  bind(lib, t.SDL_free, "SDL_free", missing);
  return missing;
}

}  // namespace

uint32_t EventType(const Event& e) {
  uint32_t v;
  std::memcpy(&v, e.padding, sizeof v);
  return v;
}

uint32_t EventKey(const Event& e) {
  uint32_t v;
  // In SDL_KeyboardEvent the key follows type, reserved, timestamp, window id, keyboard id and
  // scancode: 4 + 4 + 8 + 4 + 4 + 4 = 28 bytes.
  std::memcpy(&v, e.padding + 28, sizeof v);
  return v;
}

MouseButton EventMouseButton(const Event& e) {
  MouseButton m;
  m.Button = e.padding[24];
  m.Clicks = e.padding[26];
  std::memcpy(&m.X, e.padding + 28, sizeof m.X);
  std::memcpy(&m.Y, e.padding + 32, sizeof m.Y);
  return m;
}

const EntryTable& Entries() {
  return g_entries;
}
bool Loaded() {
  return g_loaded;
}

base::Result<std::vector<std::string>> libraryCandidatesForOS(std::string_view os, const char* sdl3LibraryEnv,
                                                              std::string_view packagedDir) {
  std::vector<std::string> out;
  // A set variable goes ahead of the usual names without replacing them: if that library does not
  // open, they are still tried.
  if (sdl3LibraryEnv && *sdl3LibraryEnv) out.emplace_back(sdl3LibraryEnv);
  if (os == "darwin") {
    out.insert(out.end(), {"libSDL3.0.dylib", "libSDL3.dylib"});
  } else if (os == "linux") {
    // The system's SDL3 first (its distribution keeps it patched and builds every backend), then
    // the copy the package brings for systems that have none.
    out.emplace_back("libSDL3.so.0");
    // With packagedDir "/usr/lib/lumetta/sdl3" and no SDL3_LIBRARY, the list is libSDL3.so.0,
    // /usr/lib/lumetta/sdl3/libSDL3.so.0, libSDL3.so.
    if (!packagedDir.empty()) out.push_back(std::string(packagedDir) + "/libSDL3.so.0");
    out.emplace_back("libSDL3.so");
  } else if (os == "windows") {
    out.emplace_back("SDL3.dll");
  } else {
    return base::Fail(base::Errorf("SDL3: unsupported operating system {}", Quote(os)));
  }
  return out;
}

base::Error Load() {
  if (g_loaded) return {};
  auto candidates =
      libraryCandidatesForOS(CurrentOS(), std::getenv("SDL3_LIBRARY"), PackagedLibraryDir(ExecutablePath()));
  if (!candidates) return candidates.error();
  return loadFrom(*candidates);
}

base::Error loadFrom(const std::vector<std::string>& candidates) {
  std::vector<base::Error> failures;
  std::string lacking;  // the loader's message for the first library that opened without a symbol
  for (const std::string& name : candidates) {
    // One name per call keeps this loop in control: given the whole list, OpenLibrary would stop
    // at the first library that opens, even one that lacks symbols.
    auto lib = OpenLibrary(std::span(&name, 1));
    if (!lib) {
      failures.push_back(lib.error());
      continue;
    }
    // Bound into a local table first, so pointers into a library that is closed again never reach
    // g_entries.
    EntryTable t;
    std::string missing = bindAll(*lib, t);
    if (missing.empty()) {
      g_entries = t;
      g_loaded = true;
      return {};
    }
    // An SDL3 older than the functions called here (a system's own, say): a later candidate, such
    // as the copy the package brings, may have them all.
    base::LogLine(fmt::format("SDL3: {} is not used: {}", name, missing));
    dlclose(*lib);
    if (lacking.empty()) lacking = std::move(missing);
  }
  if (!lacking.empty()) {
    // One library that opened but lacked a symbol is enough to end here; the open errors of other
    // candidates are then not reported. _Exit runs no static destructors or atexit handlers.
    base::LogLine(lacking);
    std::_Exit(2);
  }
  // By now each candidate has returned, added to failures or set lacking, so with both empty the
  // list itself was empty.
  if (failures.empty()) return base::NewError("SDL3: unable to load shared library: no library candidates");
  return base::Wrap(base::Join(std::move(failures)), "SDL3: unable to load shared library");
}

// Shuts SDL down but leaves the library open and the table bound, so Entries and Loaded answer as
// before.
void Quit() {
  g_entries.SDL_Quit();
}

std::string GetError() {
  return copyText(g_entries.SDL_GetError());
}

Window* CreateWindow(std::string_view title, int32_t width, int32_t height, uint64_t flags) {
  // A string_view need not end in a zero byte, which SDL's C string must; the local copy adds it
  // and lives through the call.
  const std::string t(title);
  return g_entries.SDL_CreateWindow(t.c_str(), width, height, flags);
}

void DestroyWindow(Window* window) {
  g_entries.SDL_DestroyWindow(window);
}

bool VulkanLoadLibrary(std::string_view path) {
  const std::string p(path);
  return g_entries.SDL_Vulkan_LoadLibrary(p.c_str());
}

void VulkanUnloadLibrary() {
  g_entries.SDL_Vulkan_UnloadLibrary();
}

std::vector<std::string> VulkanGetInstanceExtensions() {
  uint32_t count = 0;
  const char* const* names = g_entries.SDL_Vulkan_GetInstanceExtensions(&count);
  std::vector<std::string> out;
  if (!names) return out;  // the array is SDL's and is never freed
  out.reserve(count);
  for (uint32_t i = 0; i < count; ++i) out.push_back(copyText(names[i]));
  return out;
}

std::vector<AudioDevice> GetAudioPlaybackDevices() {
  int count = 0;
  AudioDeviceID* ids = g_entries.SDL_GetAudioPlaybackDevices(&count);
  std::vector<AudioDevice> out;
  // Null is SDL's failure answer; the caller gets the same empty list as when there are no
  // devices.
  if (!ids) return out;
  for (int i = 0; i < count; ++i)
    out.push_back(AudioDevice{ids[i], copyText(g_entries.SDL_GetAudioDeviceName(ids[i]))});
  g_entries.SDL_free(ids);  // SDL's allocation, also when it holds no ids; the names stay SDL's
  return out;
}

void StopTextInput(Window* window) {
  g_entries.SDL_StopTextInput(window);
}

std::string GetClipboardText() {
  char* text = g_entries.SDL_GetClipboardText();
  if (!text) return {};
  std::string out(text);
  g_entries.SDL_free(text);
  return out;
}

void SetClipboardText(std::string_view text) {
  const std::string t(text);
  g_entries.SDL_SetClipboardText(t.c_str());
}

}  // namespace lumetta::sdl
