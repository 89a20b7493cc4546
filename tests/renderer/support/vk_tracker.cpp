/*
 * Puts a bookkeeping layer between the code under test and the Vulkan driver. The constructor
 * copies the real dispatch table and replaces chosen entries with the free functions below, which
 * find the tracker through one global pointer. Each wrapper first calls enter, which counts the
 * call and may order a failure, and then normally forwards to the driver. Successful creations and
 * all wrapped destroys are also booked, so a test can afterwards ask what is alive, in which order
 * things went and which destroys were wrong.
 */
#include "support/vk_tracker.hpp"

#include <stdexcept>

namespace lumetta::renderer::testing {

namespace {

// Vulkan entry points carry no user data, so the wrappers can reach their tracker only through a
// global. This is why just one tracker may exist at a time.
VkTracker* g = nullptr;

// Vulkan defines these handles as pointers on 64-bit targets and as uint64_t elsewhere;
// reinterpret_cast accepts both. A null handle becomes 0, the value destroyed() tests for.
template <class H>
uint64_t handleValue(H h) {
  return reinterpret_cast<uint64_t>(h);
}

// The string made from "vk" and the function name is the key for FailCall and Calls. An ordered
// failure returns before the driver is reached and leaves *h unwritten. A handle is booked only on
// VK_SUCCESS, since after a failure its value means nothing.
#define TRACK_CREATE(Fn, Info, Handle, Kind)                                          \
  VkResult Fn(VkDevice d, const Info* i, const VkAllocationCallbacks* a, Handle* h) { \
    if (auto r = g->enter("vk" #Fn)) return *r;                                       \
    VkResult r = g->real().Fn(d, i, a, h);                                            \
    if (r == VK_SUCCESS) g->created(Kind, handleValue(*h));                           \
    return r;                                                                         \
  }
// A destroy returns nothing, so the result of enter is dropped: FailCall has no effect on these
// functions, though the calls are counted. The handle is booked out before the driver frees it,
// because the driver may then give the same value to a new object on another thread. A destroy
// noted as a problem is still forwarded.
#define TRACK_DESTROY(Fn, Handle, Kind)                           \
  void Fn(VkDevice d, Handle h, const VkAllocationCallbacks* a) { \
    g->enter("vk" #Fn);                                           \
    g->destroyed(Kind, handleValue(h));                           \
    g->real().Fn(d, h, a);                                        \
  }

// The kind string must be the same in both halves of a pair, because live objects are keyed by
// kind and handle together. Handle values alone need not be unique across object types.
TRACK_CREATE(CreateRenderPass, VkRenderPassCreateInfo, VkRenderPass, "RenderPass")
TRACK_DESTROY(DestroyRenderPass, VkRenderPass, "RenderPass")
TRACK_CREATE(CreateCommandPool, VkCommandPoolCreateInfo, VkCommandPool, "CommandPool")
TRACK_DESTROY(DestroyCommandPool, VkCommandPool, "CommandPool")
TRACK_CREATE(CreateBuffer, VkBufferCreateInfo, VkBuffer, "Buffer")
TRACK_DESTROY(DestroyBuffer, VkBuffer, "Buffer")
TRACK_CREATE(AllocateMemory, VkMemoryAllocateInfo, VkDeviceMemory, "Memory")
TRACK_DESTROY(FreeMemory, VkDeviceMemory, "Memory")
TRACK_CREATE(CreateShaderModule, VkShaderModuleCreateInfo, VkShaderModule, "ShaderModule")
TRACK_DESTROY(DestroyShaderModule, VkShaderModule, "ShaderModule")
TRACK_CREATE(CreateDescriptorSetLayout, VkDescriptorSetLayoutCreateInfo, VkDescriptorSetLayout,
             "DescriptorSetLayout")
TRACK_DESTROY(DestroyDescriptorSetLayout, VkDescriptorSetLayout, "DescriptorSetLayout")
TRACK_CREATE(CreatePipelineLayout, VkPipelineLayoutCreateInfo, VkPipelineLayout, "PipelineLayout")
TRACK_DESTROY(DestroyPipelineLayout, VkPipelineLayout, "PipelineLayout")
TRACK_DESTROY(DestroyPipeline, VkPipeline, "Pipeline")
TRACK_CREATE(CreateDescriptorPool, VkDescriptorPoolCreateInfo, VkDescriptorPool, "DescriptorPool")
TRACK_DESTROY(DestroyDescriptorPool, VkDescriptorPool, "DescriptorPool")
TRACK_CREATE(CreateSwapchainKHR, VkSwapchainCreateInfoKHR, VkSwapchainKHR, "Swapchain")
TRACK_DESTROY(DestroySwapchainKHR, VkSwapchainKHR, "Swapchain")
TRACK_CREATE(CreateImageView, VkImageViewCreateInfo, VkImageView, "ImageView")
TRACK_DESTROY(DestroyImageView, VkImageView, "ImageView")
TRACK_CREATE(CreateImage, VkImageCreateInfo, VkImage, "Image")
TRACK_DESTROY(DestroyImage, VkImage, "Image")
TRACK_CREATE(CreateFramebuffer, VkFramebufferCreateInfo, VkFramebuffer, "Framebuffer")
TRACK_DESTROY(DestroyFramebuffer, VkFramebuffer, "Framebuffer")
TRACK_CREATE(CreateSemaphore, VkSemaphoreCreateInfo, VkSemaphore, "Semaphore")
TRACK_DESTROY(DestroySemaphore, VkSemaphore, "Semaphore")
TRACK_CREATE(CreateFence, VkFenceCreateInfo, VkFence, "Fence")
TRACK_DESTROY(DestroyFence, VkFence, "Fence")

VkResult CreateGraphicsPipelines(VkDevice d, VkPipelineCache c, uint32_t n,
                                 const VkGraphicsPipelineCreateInfo* i, const VkAllocationCallbacks* a,
                                 VkPipeline* p) {
  if (auto r = g->enter("vkCreateGraphicsPipelines")) return *r;
  VkResult r = g->real().CreateGraphicsPipelines(d, c, n, i, a, p);
  if (r == VK_SUCCESS) {
    // One call counts once in enter however many pipelines it makes, but each pipeline gets its
    // own creation number. The array form is why this function does not fit TRACK_CREATE.
    for (uint32_t k = 0; k < n; ++k) g->created("Pipeline", handleValue(p[k]));
  }
  return r;
}

// Command buffers and descriptor sets are counted and can be made to fail, but are not booked as
// live objects: destroying their pool frees them, so a missing individual free is no leak.
VkResult AllocateCommandBuffers(VkDevice d, const VkCommandBufferAllocateInfo* i, VkCommandBuffer* b) {
  if (auto r = g->enter("vkAllocateCommandBuffers")) return *r;
  return g->real().AllocateCommandBuffers(d, i, b);
}
VkResult AllocateDescriptorSets(VkDevice d, const VkDescriptorSetAllocateInfo* i, VkDescriptorSet* s) {
  if (auto r = g->enter("vkAllocateDescriptorSets")) return *r;
  return g->real().AllocateDescriptorSets(d, i, s);
}
VkResult BindBufferMemory(VkDevice d, VkBuffer b, VkDeviceMemory m, VkDeviceSize o) {
  if (auto r = g->enter("vkBindBufferMemory")) return *r;
  return g->real().BindBufferMemory(d, b, m, o);
}
VkResult BindImageMemory(VkDevice d, VkImage i, VkDeviceMemory m, VkDeviceSize o) {
  if (auto r = g->enter("vkBindImageMemory")) return *r;
  return g->real().BindImageMemory(d, i, m, o);
}
VkResult MapMemory(VkDevice d, VkDeviceMemory m, VkDeviceSize o, VkDeviceSize s, VkMemoryMapFlags f,
                   void** p) {
  if (auto r = g->enter("vkMapMemory")) return *r;
  return g->real().MapMemory(d, m, o, s, f, p);
}
VkResult DeviceWaitIdle(VkDevice d) {
  if (auto r = g->enter("vkDeviceWaitIdle")) return *r;
  return g->real().DeviceWaitIdle(d);
}
// An ordered result comes back at once, without waiting, so a test can produce VK_TIMEOUT or a
// lost device without a slow or broken GPU.
VkResult WaitForFences(VkDevice d, uint32_t n, const VkFence* f, VkBool32 all, uint64_t t) {
  if (auto r = g->enter("vkWaitForFences")) return *r;
  return g->real().WaitForFences(d, n, f, all, t);
}
VkResult ResetFences(VkDevice d, uint32_t n, const VkFence* f) {
  if (auto r = g->enter("vkResetFences")) return *r;
  return g->real().ResetFences(d, n, f);
}
// When a failure is ordered nothing is submitted, so the fence is not signalled and the semaphores
// are neither waited on nor signalled.
VkResult QueueSubmit(VkQueue q, uint32_t n, const VkSubmitInfo* s, VkFence f) {
  if (auto r = g->enter("vkQueueSubmit")) return *r;
  return g->real().QueueSubmit(q, n, s, f);
}
// The images belong to the swapchain and are not booked; passing one to vkDestroyImage would be
// noted as an unknown destroy.
VkResult GetSwapchainImagesKHR(VkDevice d, VkSwapchainKHR s, uint32_t* n, VkImage* imgs) {
  if (auto r = g->enter("vkGetSwapchainImagesKHR")) return *r;
  return g->real().GetSwapchainImagesKHR(d, s, n, imgs);
}
VkResult GetCaps(VkPhysicalDevice pd, VkSurfaceKHR s, VkSurfaceCapabilitiesKHR* caps) {
  if (auto r = g->enter("vkGetPhysicalDeviceSurfaceCapabilitiesKHR")) return *r;
  VkResult r = g->real().GetPhysicalDeviceSurfaceCapabilitiesKHR(pd, s, caps);
  // The edit runs on the driver's real answer, so a test changes only the fields it cares about.
  if (r == VK_SUCCESS && g->EditCaps) g->EditCaps(*caps);
  return r;
}
// Follows Vulkan's two-call pattern: with a null array it reports the size, otherwise it copies
// what fits and writes back the number copied. With three entries and room for two it copies two,
// sets *n to 2 and returns VK_INCOMPLETE.
template <class T>
VkResult fakeList(const std::vector<T>& list, uint32_t* n, T* out) {
  if (!out) {
    *n = static_cast<uint32_t>(list.size());
    return VK_SUCCESS;
  }
  const uint32_t k = std::min<uint32_t>(*n, static_cast<uint32_t>(list.size()));
  for (uint32_t i = 0; i < k; ++i) out[i] = list[i];
  *n = k;
  return k < list.size() ? VK_INCOMPLETE : VK_SUCCESS;
}
VkResult GetFormats(VkPhysicalDevice pd, VkSurfaceKHR s, uint32_t* n, VkSurfaceFormatKHR* f) {
  if (auto r = g->enter("vkGetPhysicalDeviceSurfaceFormatsKHR")) return *r;
  // Setting the override, even to an empty list, replaces the driver's answer completely; an empty
  // list makes the surface report no formats.
  if (g->Formats) return fakeList(*g->Formats, n, f);
  return g->real().GetPhysicalDeviceSurfaceFormatsKHR(pd, s, n, f);
}
VkResult GetModes(VkPhysicalDevice pd, VkSurfaceKHR s, uint32_t* n, VkPresentModeKHR* m) {
  if (auto r = g->enter("vkGetPhysicalDeviceSurfacePresentModesKHR")) return *r;
  if (g->PresentModes) return fakeList(*g->PresentModes, n, m);
  return g->real().GetPhysicalDeviceSurfacePresentModesKHR(pd, s, n, m);
}
VkResult AcquireNextImageKHR(VkDevice d, VkSwapchainKHR s, uint64_t t, VkSemaphore sem, VkFence f,
                             uint32_t* i) {
  if (auto r = g->enter("vkAcquireNextImageKHR")) return *r;
  // Nothing is acquired here: the image index is not written and neither the semaphore nor the
  // fence is signalled. A failure ordered with FailCall comes first.
  if (g->AcquireFake) return *g->AcquireFake;
  VkResult r = g->real().AcquireNextImageKHR(d, s, t, sem, f, i);
  // The driver has already acted when the result is replaced. If it acquired an image, that image
  // stays acquired and its semaphore will be signalled, even when the caller is told otherwise.
  return g->AcquireResult ? g->AcquireResult(r) : r;
}
VkResult QueuePresentKHR(VkQueue q, const VkPresentInfoKHR* p) {
  if (auto r = g->enter("vkQueuePresentKHR")) return *r;
  VkResult r = g->real().QueuePresentKHR(q, p);
  // Unlike a failure from FailCall, which skips the driver, this replaces the result of a present
  // that was really queued, so its wait semaphores are used up.
  return g->PresentResult ? g->PresentResult(r) : r;
}

}  // namespace

// Both tables start as copies of the real one, so any entry not replaced below goes straight to
// the driver, uncounted. A new wrapper has no effect until it is assigned here.
VkTracker::VkTracker(const Dispatch& real) : real_(real), wrapped_(real) {
  // Throws before the global is touched, so the tracker already in place keeps working.
  if (g) throw std::logic_error("one VkTracker at a time");
  g = this;
  Dispatch& w = wrapped_;
  w.CreateRenderPass = CreateRenderPass;
  w.DestroyRenderPass = DestroyRenderPass;
  w.CreateCommandPool = CreateCommandPool;
  w.DestroyCommandPool = DestroyCommandPool;
  w.CreateBuffer = CreateBuffer;
  w.DestroyBuffer = DestroyBuffer;
  w.AllocateMemory = AllocateMemory;
  w.FreeMemory = FreeMemory;
  w.CreateShaderModule = CreateShaderModule;
  w.DestroyShaderModule = DestroyShaderModule;
  w.CreateDescriptorSetLayout = CreateDescriptorSetLayout;
  w.DestroyDescriptorSetLayout = DestroyDescriptorSetLayout;
  w.CreatePipelineLayout = CreatePipelineLayout;
  w.DestroyPipelineLayout = DestroyPipelineLayout;
  w.CreateGraphicsPipelines = CreateGraphicsPipelines;
  w.DestroyPipeline = DestroyPipeline;
  w.CreateDescriptorPool = CreateDescriptorPool;
  w.DestroyDescriptorPool = DestroyDescriptorPool;
  w.CreateSwapchainKHR = CreateSwapchainKHR;
  w.DestroySwapchainKHR = DestroySwapchainKHR;
  w.CreateImageView = CreateImageView;
  w.DestroyImageView = DestroyImageView;
  w.CreateImage = CreateImage;
  w.DestroyImage = DestroyImage;
  w.CreateFramebuffer = CreateFramebuffer;
  w.DestroyFramebuffer = DestroyFramebuffer;
  w.CreateSemaphore = CreateSemaphore;
  w.DestroySemaphore = DestroySemaphore;
  w.CreateFence = CreateFence;
  w.DestroyFence = DestroyFence;
  w.AllocateCommandBuffers = AllocateCommandBuffers;
  w.AllocateDescriptorSets = AllocateDescriptorSets;
  w.BindBufferMemory = BindBufferMemory;
  w.BindImageMemory = BindImageMemory;
  w.MapMemory = MapMemory;
  w.DeviceWaitIdle = DeviceWaitIdle;
  w.WaitForFences = WaitForFences;
  w.ResetFences = ResetFences;
  w.QueueSubmit = QueueSubmit;
  w.GetSwapchainImagesKHR = GetSwapchainImagesKHR;
  // This wrapper and the next two have short names, but they count under the full Vulkan names,
  // which are the ones to give FailCall and Calls.
  w.GetPhysicalDeviceSurfaceCapabilitiesKHR = GetCaps;
  w.GetPhysicalDeviceSurfaceFormatsKHR = GetFormats;
  w.GetPhysicalDeviceSurfacePresentModesKHR = GetModes;
  w.AcquireNextImageKHR = AcquireNextImageKHR;
  w.QueuePresentKHR = QueuePresentKHR;
}

VkTracker::~VkTracker() {
  // From here on the wrapped functions have no tracker to call, so everything that uses the
  // wrapped table must be finished before the tracker goes.
  g = nullptr;
}

void VkTracker::FailCall(const std::string& function, int nth, VkResult result) {
  std::lock_guard lock(mu_);
  // Stores an absolute call number: after three calls, nth 1 becomes call 4. Repeated orders add
  // up, so several calls can be made to fail. The name is not checked, and a misspelt one simply
  // never fires.
  failAt_[function].emplace_back(calls_[function] + nth, result);
}

int VkTracker::Calls(const std::string& function) const {
  std::lock_guard lock(mu_);
  auto it = calls_.find(function);
  return it == calls_.end() ? 0 : it->second;
}

// An empty result means go on to the driver. Counting comes first, so failed calls count too.
// Orders are never removed, but the count only rises, so each can match just once. If two name the
// same call, the earlier order wins.
std::optional<VkResult> VkTracker::enter(const char* function) {
  std::lock_guard lock(mu_);
  const int n = ++calls_[function];
  auto it = failAt_.find(function);
  if (it == failAt_.end()) return std::nullopt;
  for (const auto& [at, result] : it->second) {
    if (at == n) return result;
  }
  return std::nullopt;
}

void VkTracker::created(const char* kind, uint64_t handle) {
  std::lock_guard lock(mu_);
  // The number grows per kind and is not reused, so it still tells objects apart when the driver
  // hands out an old handle value again.
  const int n = ++createdCount_[kind];
  live_[{kind, handle}] = n;
}

void VkTracker::destroyed(const char* kind, uint64_t handle) {
  std::lock_guard lock(mu_);
  // Vulkan itself allows destroying a null handle; the tracker is stricter and notes it, which
  // shows cleanup code that runs for objects never created.
  if (handle == 0) {
    problems_.push_back(std::string("destroy of a null ") + kind);
    return;
  }
  auto it = live_.find({kind, handle});
  if (it == live_.end()) {
    problems_.push_back(std::string("destroy of an unknown or destroyed ") + kind);
    return;
  }
  // The second framebuffer created is logged as "Framebuffer#2". Erasing the entry afterwards is
  // what makes a second destroy of the same handle show up as a problem.
  destroys_.push_back(std::string(kind) + "#" + std::to_string(it->second));
  live_.erase(it);
}

size_t VkTracker::Live() const {
  std::lock_guard lock(mu_);
  return live_.size();
}

size_t VkTracker::Live(const std::string& kind) const {
  std::lock_guard lock(mu_);
  size_t n = 0;
  for (const auto& [key, _] : live_) n += key.first == kind;
  return n;
}

// Counts successful creations and does not fall when objects are destroyed; Calls also includes
// attempts that failed.
int VkTracker::Created(const std::string& kind) const {
  std::lock_guard lock(mu_);
  auto it = createdCount_.find(kind);
  return it == createdCount_.end() ? 0 : it->second;
}

}  // namespace lumetta::renderer::testing
