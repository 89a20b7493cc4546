#include "app/loop/window_startup.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "app/core/app_args.hpp"
#include "app/core/flow_list_refresher.hpp"
#include "app/core/normalize_feed_input.hpp"
#include "app/loop/cleanup_stack.hpp"
#include "app/loop/device_listings.hpp"
#include "app/loop/frame_loop.hpp"
#include "app/loop/headless_listings.hpp"
#include "app/loop/stoppable_thread.hpp"
#include "app/loop/verbose_report.hpp"
#include "app/loop/vulkan_setup.hpp"
#include "app/overlay/overlay_command_sender.hpp"
#include "app/overlay/overlay_feed_editor.hpp"
#include "app/overlay/overlay_panels.hpp"
#include "base/chan.hpp"
#include "base/duration.hpp"
#include "base/log.hpp"
#include "imgui/context.hpp"
#include "imgui/draw_fingerprint.hpp"
#include "imgui/overlay_font.hpp"
#include "imgui/vulkan_backend.hpp"
#include "renderer/dispatch.hpp"
#include "renderer/renderer.hpp"
#include "sdl/sdl.hpp"

namespace lumetta::app {

namespace {

constexpr int kWindowWidth = 1280;
constexpr int kWindowHeight = 720;

void writeStdout(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// The clean-ups registered so far, in reverse, then the error.
int abnormalEnd(CleanupStack& cleanups, const base::Error& err) {
  cleanups.RunAll();
  base::LogLine(err.Text());
  return 2;
}

// The window, the renderer and the overlay as the frame loop drives them. Main thread only.
class windowHost final : public frameLoopHost {
 public:
  windowHost(sdl::Window* window, renderer::Renderer& renderer, imgui::Context& overlay,
             FeedEditorState& feeds, SessionCommandSender& sender, const playerPlayback& playback,
             PlaylistPanelFn playlistPanel, FlowListRefresher& flowList)
      : window_(window),
        renderer_(renderer),
        overlay_(overlay),
        feeds_(feeds),
        sender_(sender),
        playback_(playback),
        playlistPanel_(std::move(playlistPanel)),
        flowList_(flowList) {}

  bool PollEvent(sdl::Event& event) override { return sdl::Entries().SDL_PollEvent(&event); }
  bool WantCaptureKeyboard() override { return overlay_.IO().WantCaptureKeyboard; }
  void ProcessEvent(const sdl::Event& event) override { overlay_.ProcessEvent(event); }
  void SetFullscreen(bool fullscreen) override {
    sdl::Entries().SDL_SetWindowFullscreen(window_, fullscreen);
  }

  base::Error RecreateSwapchain() override { return renderer_.RecreateSwapchain(); }
  base::Error StageFrame(std::span<const uint8_t> payload, uint32_t width, uint32_t height,
                         uint32_t stride) override {
    return renderer_.StageFrame(payload, width, height, stride);
  }
  base::Error DrawFrame(uint32_t width, uint32_t height, uint32_t stride, bool drawVideo) override {
    return renderer_.DrawFrame(width, height, stride, drawVideo);
  }

  uint64_t BuildOverlay(base::Duration sinceLastOverlay, OverlayWindowFlags& flags,
                        const FrameLoopFigures& figures,
                        const std::optional<playback::SessionSnapshot>& session,
                        const playback::PlaybackStatusSnapshot& statuses) override {
    const VkExtent2D extent = renderer_.Extent();
    overlay_.BeginFrame(sinceLastOverlay, static_cast<int32_t>(extent.width),
                        static_cast<int32_t>(extent.height));
    OverlaySnapshots snapshots{session, statuses, playback_.MediaStats->Snapshot()};
    flowList_.SetDomains(
        {normalizeFeedInput(feeds_.videoDomain, "").first, normalizeFeedInput(feeds_.audioDomain, "").first});
    snapshots.flows = flowList_.Snapshot();
    snapshots.levels = playback_.Levels->Snapshot();
    snapshots.alarms = playback_.Alarms->Snapshot();
    snapshots.latency = playback_.Latency->Snapshot();
    DrawOverlayPanels(flags, extent.width, extent.height, feeds_, snapshots, figures, sender_,
                      playlistPanel_);
    return imgui::DrawDataFingerprint(overlay_.EndFrame());
  }

  void WriteStatistics(std::string_view line) override { writeStdout(line); }
  void Sleep(base::Duration d) override { std::this_thread::sleep_for(d); }

 private:
  sdl::Window* window_;
  renderer::Renderer& renderer_;
  imgui::Context& overlay_;
  FeedEditorState& feeds_;
  SessionCommandSender& sender_;
  const playerPlayback& playback_;
  PlaylistPanelFn playlistPanel_;
  FlowListRefresher& flowList_;
};

// The playback threads and what stops them. Stopping is done once, by the normal shutdown or, on
// an abnormal end, by the clean-up registered when the first thread started. Quitting must not
// hang on a task stuck in a call that never returns: all of them together get kShutdownBound.
constexpr base::Duration kShutdownBound = std::chrono::milliseconds(800);

// What a thread sent as its result, when that is an error other than the cancellation.
void logFailure(std::string_view what, base::Chan<base::Error>& result) {
  if (std::optional<base::Error> err = result.TryRecv(); err && *err && !base::IsCancellation(*err))
    base::Logf("{}: {}", what, err->Text());
}

struct playbackThreads {
  base::CancelFunc cancelRoot;
  stoppableThread controller;
  base::Chan<base::Error> controllerResult{1};
  stoppableThread playlist;
  base::Chan<base::Error> playlistResult{1};
  stoppableThread flowList;  // the settings panel's flow listing; ends with the root token
  stoppableThread verbose;   // --verbose: the per-second worker lines; ends with the root token
  playerPlayback* playback = nullptr;
  bool stopped = false;

  // False when some thread did not stop in time: it was logged, and the caller must leave the
  // process without releasing what that thread may still use.
  bool Stop() {
    if (stopped) return true;
    stopped = true;
    if (cancelRoot) cancelRoot();
    const base::SteadyTime deadline = std::chrono::steady_clock::now() + kShutdownBound;
    std::vector<std::string> stuck;
    for (stoppableThread* t : {&flowList, &verbose, &controller, &playlist}) {
      if (t->joinable() && !t->JoinBefore(deadline)) stuck.push_back(t->name());
    }
    logFailure("playback controller", controllerResult);
    logFailure("playlist runtime", playlistResult);
    if (!stuck.empty()) {
      base::Logf("shutdown: {} did not stop within {}; leaving without waiting for {}",
                 fmt::join(stuck, ", "), base::FormatDuration(kShutdownBound),
                 stuck.size() == 1 ? "it" : "them");
      return false;
    }
    // Only now: the workers that fed the sink have all ended with the controller.
    if (playback) {
      if (base::Error err = playback->Close()) base::Logf("close playback: {}", err.Text());
    }
    return true;
  }
};

// After a thread that would not stop: nothing it may touch can be released, so the process ends here.
[[noreturn]] void leaveWithoutCleanUps(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

// Everything the start-up makes, declared before the clean-ups that release it.
struct startupObjects {
  renderer::Dispatch vk;
  sdl::Window* window = nullptr;
  std::unique_ptr<imgui::Context> overlay;
  VkInstance instance = VK_NULL_HANDLE;
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  VkPhysicalDevice pd = VK_NULL_HANDLE;
  uint32_t family = 0;
  VkDevice dev = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  std::unique_ptr<renderer::Renderer> renderer;
  imgui::VulkanBackend backend;
  base::Token root;
  std::optional<playerPlayback> playback;
  std::optional<PlaylistRuntime> playlist;
  playbackThreads threads;
};

}  // namespace

int runWindowedPlayer(StartupValues startup, const PlaylistRuntimeFactory& newPlaylistRuntime) {
  const appArgs& args = startup.Args;
  startupObjects o;
  CleanupStack cleanups;

  // main() calls this on the process's initial thread, which is bound to its operating-system
  // thread; every SDL, Vulkan and Dear ImGui call below stays on it.

  // The listings need no display: answered before SDL's video or any window. --list-playback wins
  // over --list-gpu.
  if (args.ListAudio) return runAudioDeviceListing();
  if (args.ListGPU) return runGpuListing();

  // SDL3 is found and bound at run time.
  if (base::Error err = sdl::Load()) return abnormalEnd(cleanups, err);
  const sdl::EntryTable& sdlf = sdl::Entries();

  // SDL with audio and video.
  if (!sdlf.SDL_Init(sdl::kInitAudio | sdl::kInitVideo)) base::Fatalf("SDL_Init: {}", sdl::GetError());
  cleanups.Push("SDL_Quit", [] { sdl::Quit(); });

  if (base::Error err = checkPlaybackDevice(args.PlaybackId, sdl::GetAudioPlaybackDevices())) {
    return abnormalEnd(cleanups, err);
  }

  // A Vulkan library of the user's choice, opened through SDL.
  if (const char* lib = std::getenv("VULKAN_LIBRARY"); lib != nullptr && *lib != '\0') {
    if (!sdl::VulkanLoadLibrary(lib)) base::Fatalf("SDL_Vulkan_LoadLibrary: {}", sdl::GetError());
    cleanups.Push("SDL_Vulkan_UnloadLibrary", [] { sdl::VulkanUnloadLibrary(); });
  }

  // Our own dispatch table from the Vulkan loader.
  if (base::Error err = renderer::OpenVulkanLoader(o.vk)) return abnormalEnd(cleanups, err);

  // The window: Vulkan-capable, resizable.
  o.window = sdl::CreateWindow(fmt::format("{} {}", kAppName, kAppVersion), kWindowWidth, kWindowHeight,
                               sdl::kWindowVulkan | sdl::kWindowResizable);
  if (o.window == nullptr) base::Fatalf("SDL_CreateWindow: {}", sdl::GetError());
  cleanups.Push("SDL_DestroyWindow", [&o] { sdl::DestroyWindow(o.window); });

  // The font bytes are static data of the program: fixed in memory for its whole life, and
  // never released, so the atlas can read them until the context is gone.

  // The overlay's Dear ImGui context.
  o.overlay = std::make_unique<imgui::Context>(imgui::Context::New());
  cleanups.Push("destroy ImGui context", [&o] { o.overlay->Destroy(); });

  // The embedded overlay font.
  if (imgui::AddOverlayFont(o.overlay->IO()) == nullptr) base::Fatalf("failed to load ImGui font");

  // Text input, for the overlay's text fields.
  sdlf.SDL_StartTextInput(o.window);
  cleanups.Push("SDL_StopTextInput", [&o] { sdl::StopTextInput(o.window); });

  // The instance extensions the window needs, plus debug utils.
  std::vector<std::string> extensions = sdl::VulkanGetInstanceExtensions();
  if (extensions.empty()) base::Fatalf("sdlVulkanGetInstanceExtensions is 0");
  extensions.emplace_back(kDebugUtilsExtension);

  // The Vulkan instance.
  auto instance = createVulkanInstance(o.vk, extensions);
  if (!instance) base::Fatalf("{}", instance.error().Text());
  o.instance = *instance;
  cleanups.Push("vkDestroyInstance", [&o] { o.vk.DestroyInstance(o.instance, nullptr); });

  // The window surface.
  if (!sdlf.SDL_Vulkan_CreateSurface(o.window, o.instance, nullptr, &o.surface)) {
    base::Fatalf("SDL_Vulkan_CreateSurface: {}", sdl::GetError());
  }
  cleanups.Push("vkDestroySurfaceKHR", [&o] {
    if (o.surface != VK_NULL_HANDLE) o.vk.DestroySurfaceKHR(o.instance, o.surface, nullptr);
  });

  // The physical devices.
  auto devices = enumeratePhysicalDevices(o.vk, o.instance);
  if (!devices || devices->empty()) return abnormalEnd(cleanups, base::NewError("No Vulkan devices"));

  const std::vector<GpuListingEntry> entries = describePhysicalDevices(o.vk, *devices);

  // The device --gpu-id names, by its --list-gpu index (0, the first, by default).
  auto chosen = chooseGpu(args.GpuId, entries);
  if (!chosen) return abnormalEnd(cleanups, chosen.error());
  o.pd = (*devices)[*chosen];
  const std::vector<VkQueueFamilyProperties> families = queueFamilies(o.vk, o.pd);
  const std::optional<uint32_t> family = firstGraphicsFamily(families);
  if (!family) return abnormalEnd(cleanups, base::NewError("vk: no graphics queue family"));
  o.family = *family;

  // Its graphics family must present to the window.
  VkBool32 canPresent = VK_FALSE;
  if (o.vk.GetPhysicalDeviceSurfaceSupportKHR(o.pd, o.family, o.surface, &canPresent) != VK_SUCCESS ||
      canPresent != VK_TRUE) {
    base::Fatalf("graphics queue cannot present");
  }

  // The logical device with one graphics queue.
  auto dev = createLogicalDevice(o.vk, o.pd, o.family);
  if (!dev) return abnormalEnd(cleanups, dev.error());
  o.dev = *dev;
  o.vk.GetDeviceQueue(o.dev, o.family, 0, &o.queue);
  cleanups.Push("vkDestroyDevice", [&o] { o.vk.DestroyDevice(o.dev, nullptr); });

  // The renderer. The first frame buffer holds one 16-byte v210 group: the decoder reads whole groups, so a
  // 1x1 frame needs a 16-byte stride.
  const StagedGeometry placeholder{};
  auto ren = renderer::New(o.vk, o.pd, o.dev, o.queue, o.surface, o.window, o.family, placeholder.Width,
                           placeholder.Height, placeholder.Stride);
  if (!ren) return abnormalEnd(cleanups, ren.error());
  o.renderer = std::move(*ren);
  cleanups.Push("destroy renderer", [&o] { o.renderer->Destroy(); });

  // The overlay's draw backend on the renderer's render pass.
  auto backend =
      imgui::NewVulkanBackend(o.vk, o.pd, o.dev, o.queue, o.renderer->CmdPool(), o.renderer->RenderPass());
  if (!backend) return abnormalEnd(cleanups, backend.error());
  o.backend = std::move(*backend);
  cleanups.Push("destroy ImGui Vulkan backend", [&o] { o.backend.Destroy(); });

  // The renderer records the last finished overlay frame after the video.
  o.renderer->ImGuiDraw = [&o](VkCommandBuffer cmd) { o.backend.RecordDraw(cmd, o.overlay->LastDrawData()); };

  // A placeholder frame. It only gives the renderer valid buffers: the show-video flag stays clear until a
  // frame of the planned feed arrives.
  std::vector<uint8_t> placeholderBytes(placeholder.Stride, 0);
  placeholderBytes[3] = 0xFF;
  if (base::Error err = o.renderer->StageFrame(placeholderBytes, placeholder.Width, placeholder.Height,
                                               placeholder.Stride)) {
    return abnormalEnd(cleanups, err);
  }

  // The device must be idle before anything on it is destroyed.
  cleanups.Push("vkDeviceWaitIdle", [&o] { o.vk.DeviceWaitIdle(o.dev); });

  // The feed editor starts from the command line.
  FeedEditorState feeds = NewFeedEditorState(args.VideoDomain, args.VideoFlowId, args.AudioDomain,
                                             args.AudioFlowId, args.SyncRequested);

  // The root cancellation token of every playback thread.
  std::tie(o.root, o.threads.cancelRoot) = base::WithCancel(base::Token());
  cleanups.Push("cancel root token", [cancel = o.threads.cancelRoot] { cancel(); });

  // The playback side. --playback-id 0 means SDL's default playback device.
  const uint32_t deviceID = args.PlaybackId == 0 ? sdl::kAudioDeviceDefaultPlayback : args.PlaybackId;
  auto playback = newPlayerPlayback(deviceID, startup.Retry);
  if (!playback) return abnormalEnd(cleanups, playback.error());
  o.playback = std::move(*playback);
  o.playback->Channels->Set(startup.ListenChannels);
  feeds.channels = o.playback->Channels;
  feeds.listenChannels = args.ListenChannels;
  o.threads.playback = &*o.playback;

  // The session controller thread. From here an abnormal end first stops the playback threads and closes the
  // audio sink.
  cleanups.Push("stop playback threads", [&o] {
    if (!o.threads.Stop()) leaveWithoutCleanUps(2);
  });
  o.threads.controller =
      stoppableThread("playback controller",
                      [controller = o.playback->Controller, commands = o.playback->Commands,
                       first = startup.FirstSession, token = o.root, result = o.threads.controllerResult] {
                        result.Send(controller->Run(token, commands, first));
                      });

  // The playlist thread, with a playlist.
  PlaylistPanelFn playlistPanel;
  if (startup.Playlist) {
    if (!newPlaylistRuntime) {
      return abnormalEnd(cleanups, base::NewError("playlists are not available in this build"));
    }
    auto playlist = newPlaylistRuntime(*startup.Playlist, startup.Retry, *o.playback);
    if (!playlist) return abnormalEnd(cleanups, playlist.error());
    o.playlist = std::move(*playlist);
    playlistPanel = o.playlist->Panel;
    o.threads.playlist = stoppableThread(
        "playlist runtime", [run = o.playlist->Run, token = o.root, result = o.threads.playlistResult] {
          result.Send(run ? run(token) : base::Error{});
        });
    // Select logs "playlist command queue is full" itself; the playlist then waits for the user.
    if (args.VideoFlowId.empty() && args.AudioFlowId.empty() && !startup.Playlist->Entries.empty() &&
        o.playlist->Select) {
      o.playlist->Select(0);
    }
  }

  // The "Flows" list is refreshed off the main thread.
  FlowListRefresher flowList(mxlFlowLister());
  o.threads.flowList =
      stoppableThread("flow listing", [&flowList, token = o.root] { flowList.Run(token, kFlowListPeriod); });

  // --verbose: each worker's figures once a second on standard error.
  if (args.IsVerbose) {
    VerboseSources sources{[status = o.playback->Status] { return status->SnapshotAll(); },
                           [media = o.playback->MediaStats] { return media->Snapshot(); },
                           [](const std::string& line) { base::LogLine(line); }};
    o.threads.verbose = stoppableThread("verbose report", [sources, token = o.root] {
      runVerboseReport(token, sources, std::chrono::seconds(1));
    });
  }

  // --fullscreen.
  if (args.IsFullscreen) sdlf.SDL_SetWindowFullscreen(o.window, true);

  // The frame loop.
  QueueSessionCommandSender sender(o.playback->Commands);
  windowHost host(o.window, *o.renderer, *o.overlay, feeds, sender, *o.playback, playlistPanel, flowList);
  FrameLoopConfig loop;
  loop.Bridge = o.playback->Video;
  loop.Session = [controller = o.playback->Controller] { return controller->Snapshot(); };
  loop.Statuses = [status = o.playback->Status] { return status->SnapshotAll(); };
  loop.Root = o.root;
  loop.Fullscreen = args.IsFullscreen;
  // Feeds given at start leave the picture clear; the hint says where the panels are.
  loop.Windows.settingsWindowOpen = args.VideoFlowId.empty() && args.AudioFlowId.empty() && !startup.Playlist;
  loop.Placeholder = placeholder;
  if (base::Error err = runFrameLoop(host, loop)) return abnormalEnd(cleanups, err);

  // Shutdown: cancel the root token, collect the threads' results, close the audio sink, then
  // release everything in reverse order.
  if (!o.threads.Stop()) leaveWithoutCleanUps(0);
  cleanups.RunAll();
  return 0;
}

}  // namespace lumetta::app
