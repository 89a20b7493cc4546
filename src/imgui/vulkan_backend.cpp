/*
 * Uploads the Dear ImGui font atlas to a Vulkan image once and then turns each ImDrawData into
 * indexed draws in a caller's command buffer. NewVulkanBackend drives the setup: buildFontAtlas
 * converts the pixels, createFontTexture copies them to the GPU, and createObjects builds the
 * sampler, descriptor set and pipeline around the resulting view, so that order is fixed. After
 * that RecordDraw picks the buffers kept for the command buffer, grows them if needed, copies the
 * geometry in and records the draws. A non-null `dev` marks a live backend: destroyAll, the moves
 * and RecordDraw all rely on it.
 */
#include "imgui/vulkan_backend.hpp"

#include <cstring>
#include <utility>

#include <imgui_internal.h>

#include "base/log.hpp"
#include "imgui/draw_rules.hpp"
#include "overlay_shaders.hpp"
#include "renderer/pipeline_parts.hpp"
#include "renderer/vk_error.hpp"

namespace lumetta::imgui {

using renderer::VkError;

namespace {

// Host-coherent memory lets the plain memcpy calls below reach the GPU without
// vkFlushMappedMemoryRanges; a non-coherent type would need explicit flushes.
constexpr VkMemoryPropertyFlags kHostMemory =
    VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;

// Records a layout transition for a colour image with one mip level and one layer, which is the
// shape of the font image. Both queue families are IGNORED, so ownership is not transferred and
// the image has to stay on one queue family.
void imageBarrier(const renderer::Dispatch& vk, VkCommandBuffer cmd, VkImage image, VkImageLayout from,
                  VkImageLayout to, VkPipelineStageFlags srcStage, VkPipelineStageFlags dstStage,
                  VkAccessFlags srcAccess, VkAccessFlags dstAccess) {
  VkImageMemoryBarrier b{};
  b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  b.srcAccessMask = srcAccess;
  b.dstAccessMask = dstAccess;
  b.oldLayout = from;
  b.newLayout = to;
  b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = image;
  b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vk.CmdPipelineBarrier(cmd, srcStage, dstStage, 0, 0, nullptr, 0, nullptr, 1, &b);
}

}  // namespace

// Builds the atlas through Dear ImGui's internal entry point, then copies it row by row into a
// tightly packed RGBA array. The result is a snapshot: glyphs or fonts added to the atlas
// afterwards are not in it. An atlas without pixels, or with a format other than the two handled,
// is an error.
base::Result<AtlasPixels> buildFontAtlas(ImFontAtlas& atlas) {
  ImFontAtlasBuildMain(&atlas);
  ImTextureData* tex = atlas.TexData;
  if (tex == nullptr || tex->GetPixels() == nullptr || tex->Width <= 0 || tex->Height <= 0) {
    return base::Fail(base::NewError("font atlas has no texture data"));
  }
  AtlasPixels out;
  out.width = static_cast<uint32_t>(tex->Width);
  out.height = static_cast<uint32_t>(tex->Height);
  // The product is computed in size_t so that large atlases do not wrap in 32 bits. A 512 x 128
  // atlas needs 512 * 128 * 4 = 262144 bytes.
  out.rgba.resize(std::size_t{out.width} * out.height * 4);
  for (uint32_t y = 0; y < out.height; ++y) {
    const auto* row = static_cast<const unsigned char*>(tex->GetPixelsAt(0, static_cast<int>(y)));
    unsigned char* dst = out.rgba.data() + std::size_t{y} * out.width * 4;
    if (tex->Format == ImTextureFormat_RGBA32) {
      std::memcpy(dst, row, std::size_t{out.width} * 4);
    } else if (tex->Format == ImTextureFormat_Alpha8) {
      for (uint32_t x = 0; x < out.width; ++x) {
        // White with the coverage in alpha lets the same blending serve both formats: a coverage
        // byte of 128 becomes 255, 255, 255, 128, so the glyph's colour is left to the vertices.
        dst[4 * x] = dst[4 * x + 1] = dst[4 * x + 2] = 255;
        dst[4 * x + 3] = row[x];
      }
    } else {
      return base::Fail(
          base::Errorf("font atlas has an unknown texture format {}", static_cast<int>(tex->Format)));
    }
  }
  return out;
}

// The members start at their null defaults, so the destroyAll inside the assignment returns at
// once and the assignment only has to take over the other's handles.
VulkanBackend::VulkanBackend(VulkanBackend&& o) noexcept {
  *this = std::move(o);
}

// Releases what this object holds before taking the other's handles, since overwriting them first
// would leak them. The source ends with a null `dev`, which turns its destructor and RecordDraw
// into no-ops, so each Vulkan object keeps exactly one owner. Mapped pointers travel inside
// `draws` with their buffers. A new handle member has to be added here as well as in destroyAll.
VulkanBackend& VulkanBackend::operator=(VulkanBackend&& o) noexcept {
  if (this == &o) return *this;
  destroyAll();
  vk = o.vk;
  pd = std::exchange(o.pd, VK_NULL_HANDLE);
  dev = std::exchange(o.dev, VK_NULL_HANDLE);
  queue = std::exchange(o.queue, VK_NULL_HANDLE);
  cmdPool = std::exchange(o.cmdPool, VK_NULL_HANDLE);
  pipeline = std::exchange(o.pipeline, VK_NULL_HANDLE);
  pipelineLayout = std::exchange(o.pipelineLayout, VK_NULL_HANDLE);
  descSetLayout = std::exchange(o.descSetLayout, VK_NULL_HANDLE);
  descPool = std::exchange(o.descPool, VK_NULL_HANDLE);
  descSet = std::exchange(o.descSet, VK_NULL_HANDLE);
  vertMod = std::exchange(o.vertMod, VK_NULL_HANDLE);
  fragMod = std::exchange(o.fragMod, VK_NULL_HANDLE);
  fontImg = std::exchange(o.fontImg, {});
  fontView = std::exchange(o.fontView, VK_NULL_HANDLE);
  fontSampler = std::exchange(o.fontSampler, VK_NULL_HANDLE);
  draws = std::exchange(o.draws, {});
  current = std::exchange(o.current, 0);
  recordings = std::exchange(o.recordings, 0);
  growthFailureLogged = o.growthFailureLogged;
  return *this;
}

VulkanBackend::~VulkanBackend() {
  destroyAll();
}

void VulkanBackend::Destroy() {
  destroyAll();
}

// Also used on half-built backends, hence the null test on each handle. The queue and the command
// pool are borrowed and are not destroyed. Nothing here waits for the GPU, so submitted command
// buffers that use these objects must have completed before the call.
void VulkanBackend::destroyAll() {
  if (dev == VK_NULL_HANDLE) return;
  for (DrawBuffers& d : draws) {
    renderer::DestroyBuffer(vk, dev, d.Idx);
    renderer::DestroyBuffer(vk, dev, d.Vert);
    d = DrawBuffers{};
  }
  if (pipeline) vk.DestroyPipeline(dev, pipeline, nullptr);
  if (pipelineLayout) vk.DestroyPipelineLayout(dev, pipelineLayout, nullptr);
  if (descPool) vk.DestroyDescriptorPool(dev, descPool, nullptr);  // frees descSet
  if (descSetLayout) vk.DestroyDescriptorSetLayout(dev, descSetLayout, nullptr);
  if (fragMod) vk.DestroyShaderModule(dev, fragMod, nullptr);
  if (vertMod) vk.DestroyShaderModule(dev, vertMod, nullptr);
  if (fontSampler) vk.DestroySampler(dev, fontSampler, nullptr);
  if (fontView) vk.DestroyImageView(dev, fontView, nullptr);
  renderer::DestroyImage(vk, dev, fontImg);
  pipeline = VK_NULL_HANDLE;
  pipelineLayout = VK_NULL_HANDLE;
  descPool = VK_NULL_HANDLE;
  descSet = VK_NULL_HANDLE;
  descSetLayout = VK_NULL_HANDLE;
  fragMod = vertMod = VK_NULL_HANDLE;
  fontSampler = VK_NULL_HANDLE;
  fontView = VK_NULL_HANDLE;
  current = 0;
  dev = VK_NULL_HANDLE;  // nothing left to release
}

// Creates the font image, fills it through a temporary staging buffer and leaves it in
// SHADER_READ_ONLY_OPTIMAL with a view on it. The call blocks until the copy has finished. `rgba`
// must hold width * height * 4 bytes, rows packed.
base::Error VulkanBackend::createFontTexture(uint32_t width, uint32_t height, const unsigned char* rgba) {
  const uint64_t bytes = uint64_t{width} * height * 4;
  auto img = renderer::CreateImage(vk, pd, dev, VK_FORMAT_R8G8B8A8_UNORM, width, height,
                                   VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, 1);
  if (!img) return img.error();
  fontImg = *img;

  auto staging =
      renderer::CreateBuffer(vk, pd, dev, bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, kHostMemory, true);
  if (!staging) {
    renderer::DestroyImage(vk, dev, fontImg);
    return staging.error();
  }
  // The staging buffer goes on every exit; the image only on failure.
  struct Release {
    // References, so the destructor acts on the very allocations used below. `release` is declared
    // after `staging` and is therefore destroyed first, while the staging allocation still exists.
    VulkanBackend& b;
    renderer::BufferAllocation& staging;
    bool ok = false;
    ~Release() {
      renderer::DestroyBuffer(b.vk, b.dev, staging);
      if (!ok) renderer::DestroyImage(b.vk, b.dev, b.fontImg);
    }
  } release{*this, *staging};
  // CreateBuffer was asked for a mapped buffer, so the pixels can be written straight through the
  // pointer before the copy is submitted.
  std::memcpy(staging->Mapped, rgba, bytes);

  VkCommandBufferAllocateInfo alloc{};
  alloc.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  alloc.commandPool = cmdPool;
  alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  alloc.commandBufferCount = 1;
  VkCommandBuffer cmd = VK_NULL_HANDLE;
  // The command buffer is not freed: it goes with the renderer's pool.
  if (auto err = VkError("vkAllocateCommandBuffers", vk.AllocateCommandBuffers(dev, &alloc, &cmd)))
    return err;
  VkCommandBufferBeginInfo begin{};
  begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  if (auto err = VkError("vkBeginCommandBuffer", vk.BeginCommandBuffer(cmd, &begin))) return err;

  // UNDEFINED as the old layout discards the image's contents, which is fine because the copy
  // writes every texel. There is no earlier work to wait for, hence TOP_OF_PIPE and no source
  // access.
  imageBarrier(vk, cmd, fontImg.Image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
               VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0,
               VK_ACCESS_TRANSFER_WRITE_BIT);
  VkBufferImageCopy region{};
  region.bufferOffset = 0;
  region.bufferRowLength = 0;  // tightly packed
  region.bufferImageHeight = 0;
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageOffset = {0, 0, 0};
  region.imageExtent = {width, height, 1};
  vk.CmdCopyBufferToImage(cmd, staging->Buffer, fontImg.Image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                          &region);
  // Makes the copied texels visible to fragment shader reads and moves the image to the layout
  // that the descriptor in createObjects names; the two must agree.
  imageBarrier(vk, cmd, fontImg.Image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
               VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_PIPELINE_STAGE_TRANSFER_BIT,
               VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
               VK_ACCESS_SHADER_READ_BIT);
  if (auto err = VkError("vkEndCommandBuffer", vk.EndCommandBuffer(cmd))) return err;

  VkSubmitInfo submit{};
  submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &cmd;
  if (auto err = VkError("vkQueueSubmit", vk.QueueSubmit(queue, 1, &submit, VK_NULL_HANDLE))) return err;
  // No fence is used: waiting for the whole queue guarantees the copy is done before `release`
  // destroys the staging buffer.
  if (auto err = VkError("vkQueueWaitIdle", vk.QueueWaitIdle(queue))) return err;

  VkImageViewCreateInfo view{};
  view.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
  view.image = fontImg.Image;
  view.viewType = VK_IMAGE_VIEW_TYPE_2D;
  view.format = VK_FORMAT_R8G8B8A8_UNORM;
  view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  if (auto err = VkError("vkCreateImageView", vk.CreateImageView(dev, &view, nullptr, &fontView))) return err;
  // Set only once the view exists; every return above this point still gives the image back.
  release.ok = true;
  return {};
}

// Creates everything that drawing needs apart from the font image. It must run after
// createFontTexture, because the descriptor written here refers to `fontView`. On an error it
// returns at once and leaves the objects made so far in their members, for the caller to release
// with destroyAll.
base::Error VulkanBackend::createObjects(VkRenderPass renderPass) {
  VkSamplerCreateInfo sampler{};
  sampler.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
  sampler.magFilter = VK_FILTER_LINEAR;
  sampler.minFilter = VK_FILTER_LINEAR;
  sampler.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  // Clamping keeps linear filtering at the atlas border from blending in texels of the opposite
  // edge.
  sampler.addressModeU = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  sampler.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  sampler.addressModeW = VK_SAMPLER_ADDRESS_MODE_REPEAT;
  sampler.mipLodBias = 0.0f;
  sampler.anisotropyEnable = VK_FALSE;
  sampler.compareEnable = VK_FALSE;
  sampler.minLod = 0.0f;
  // The image has a single mip level, so the level of detail is pinned to 0.
  sampler.maxLod = 0.0f;
  sampler.borderColor = VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK;
  sampler.unnormalizedCoordinates = VK_FALSE;
  if (auto err = VkError("vkCreateSampler", vk.CreateSampler(dev, &sampler, nullptr, &fontSampler)))
    return err;

  auto vert = renderer::createShaderModule(vk, dev, overlay_vert_spv);
  if (!vert) return vert.error();
  vertMod = *vert;
  auto frag = renderer::createShaderModule(vk, dev, overlay_frag_spv);
  if (!frag) return frag.error();
  fragMod = *frag;

  auto dsl = renderer::createSingleBindingSetLayout(vk, dev, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,
                                                    VK_SHADER_STAGE_FRAGMENT_BIT);
  if (!dsl) return dsl.error();
  descSetLayout = *dsl;
  auto pool = renderer::createSingleSetPool(vk, dev, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER);
  if (!pool) return pool.error();
  descPool = *pool;
  auto set = renderer::allocateDescriptorSet(vk, dev, descPool, descSetLayout);
  if (!set) return set.error();
  descSet = *set;
  VkDescriptorImageInfo image{fontSampler, fontView, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  VkWriteDescriptorSet write{};
  write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
  write.dstSet = descSet;
  write.dstBinding = 0;
  write.descriptorCount = 1;
  write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  write.pImageInfo = &image;
  // The set is written once, before any command buffer binds it, and is shared by all recordings;
  // it must not be updated while a submitted command buffer still uses it.
  vk.UpdateDescriptorSets(dev, 1, &write, 0, nullptr);

  // The stages, offset and size of this range have to match the vkCmdPushConstants call in
  // bindState.
  auto layout = renderer::createPipelineLayout(
      vk, dev, descSetLayout,
      {VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof(OverlayPushConstants)});
  if (!layout) return layout.error();
  pipelineLayout = *layout;

  VkVertexInputBindingDescription vbinding{0, static_cast<uint32_t>(kVertexStride),
                                           VK_VERTEX_INPUT_RATE_VERTEX};
  // Locations 0, 1 and 2 are position, texture coordinate and colour. The colour is four bytes
  // that UNORM maps to 0..1, so 255 reaches the shader as 1.0.
  VkVertexInputAttributeDescription attrs[3] = {
      {0, 0, VK_FORMAT_R32G32_SFLOAT, static_cast<uint32_t>(offsetof(ImDrawVert, pos))},
      {1, 0, VK_FORMAT_R32G32_SFLOAT, static_cast<uint32_t>(offsetof(ImDrawVert, uv))},
      {2, 0, VK_FORMAT_R8G8B8A8_UNORM, static_cast<uint32_t>(offsetof(ImDrawVert, col))},
  };
  // Dear ImGui lets a build replace the layout of ImDrawVert; this stops the compilation if that
  // moves a field.
  static_assert(offsetof(ImDrawVert, pos) == 0 && offsetof(ImDrawVert, uv) == 8 &&
                offsetof(ImDrawVert, col) == 16);
  VkPipelineVertexInputStateCreateInfo vertexInput{};
  vertexInput.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
  vertexInput.vertexBindingDescriptionCount = 1;
  vertexInput.pVertexBindingDescriptions = &vbinding;
  vertexInput.vertexAttributeDescriptionCount = 3;
  vertexInput.pVertexAttributeDescriptions = attrs;

  renderer::GraphicsPipelineDesc desc;
  desc.Layout = pipelineLayout;
  desc.RenderPass = renderPass;
  desc.Vert = vertMod;
  desc.Frag = fragMod;
  desc.VertexInput = &vertexInput;
  // Ordinary "over" blending for colours not multiplied by alpha. White at alpha 0.25 over a 0.8
  // background gives 1.0 * 0.25 + 0.8 * 0.75 = 0.85. Alpha uses a source factor of ONE, so an
  // opaque target stays opaque: 0.25 + 1.0 * 0.75 = 1.0.
  desc.Blend.blendEnable = VK_TRUE;
  desc.Blend.srcColorBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
  desc.Blend.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  desc.Blend.colorBlendOp = VK_BLEND_OP_ADD;
  desc.Blend.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
  desc.Blend.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  desc.Blend.alphaBlendOp = VK_BLEND_OP_ADD;
  auto pipe = renderer::createGraphicsPipeline(vk, dev, desc);
  if (!pipe) return pipe.error();
  pipeline = *pipe;

  // The first pair is made now; the others on their first use.
  DrawBuffers& first = draws[0];
  auto vb = renderer::CreateBuffer(vk, pd, dev, kInitialVertexBufferSize, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT,
                                   kHostMemory, true);
  if (!vb) return vb.error();
  first.Vert = *vb;
  first.VertSize = first.Vert.Size;
  auto ib = renderer::CreateBuffer(vk, pd, dev, kInitialIndexBufferSize, VK_BUFFER_USAGE_INDEX_BUFFER_BIT,
                                   kHostMemory, true);
  if (!ib) return ib.error();
  first.Idx = *ib;
  return {};
}

// The atlas is built before any Vulkan object exists, so its failure needs no cleanup. From then
// on the handles sit in `b`, and a failing step releases the earlier ones through destroyAll. The
// device, queue and pool are only borrowed and must outlive the backend.
base::Result<VulkanBackend> NewVulkanBackend(const renderer::Dispatch& vk, VkPhysicalDevice pd, VkDevice dev,
                                             VkQueue queue, VkCommandPool cmdPool, VkRenderPass renderPass) {
  auto atlas = buildFontAtlas(*ImGui::GetIO().Fonts);
  if (!atlas) return base::Fail(base::Wrap(atlas.error(), "imgui font atlas"));

  VulkanBackend b;
  b.vk = vk;
  b.pd = pd;
  b.dev = dev;
  b.queue = queue;
  b.cmdPool = cmdPool;
  if (auto err = b.createFontTexture(atlas->width, atlas->height, atlas->rgba.data())) {
    b.destroyAll();
    return base::Fail(base::Wrap(err, "imgui font atlas"));
  }
  if (auto err = b.createObjects(renderPass)) {
    b.destroyAll();
    return base::Fail(err);
  }
  // Draw commands are not told apart by texture (there is only the atlas), but the atlas carries
  // an identifier once a renderer holds it, as Dear ImGui expects of a backend.
  ImFontAtlas* fonts = ImGui::GetIO().Fonts;
  // The descriptor set's handle serves as the identifier; RecordDraw does not read it back and
  // binds `descSet` directly.
  if (fonts->TexData != nullptr) fonts->TexData->SetTexID(reinterpret_cast<ImTextureID>(b.descSet));
  return b;
}

// Returns at once when the buffer is large enough. Otherwise it destroys the old buffer before
// creating the new one, so the contents are lost and the caller has to write all its data after
// this call. On failure there is no old buffer to fall back on, and the next call tries again.
bool VulkanBackend::ensureCapacity(renderer::BufferAllocation& buf, uint64_t need, VkBufferUsageFlags usage,
                                   const char* what) {
  if (buf.Buffer != VK_NULL_HANDLE && buf.Size >= need) return true;
  const uint64_t size = grownCapacity(buf.Buffer != VK_NULL_HANDLE ? buf.Size : 0, need);
  // The command buffer these belong to has completed (RecordDraw's contract): the GPU no longer
  // reads the old buffer.
  renderer::DestroyBuffer(vk, dev, buf);
  auto grown = renderer::CreateBuffer(vk, pd, dev, size, usage, kHostMemory, true);
  if (!grown) {
    if (!growthFailureLogged) {
      base::Logf("imgui: cannot grow the {} buffer to {} bytes, overlay not drawn: {}", what, size,
                 grown.error());
      growthFailureLogged = true;
    }
    return false;
  }
  buf = *grown;
  return true;
}

// Finds the pair already claimed by `cmd`, or claims one for it. With two pairs and recordings
// into A, B, A, the LastUse values are 3 and 2, so a new command buffer C takes B's pair. The
// caller must stamp LastUse afterwards, because claiming does not.
size_t VulkanBackend::drawBuffersFor(VkCommandBuffer cmd) {
  size_t pick = 0;
  for (size_t i = 0; i < draws.size(); ++i) {
    if (draws[i].Cmd == cmd) return i;
  }
  // An unclaimed pair first (the one made at creation is the first), else the least recently used.
  for (size_t i = 0; i < draws.size(); ++i) {
    if (draws[i].Cmd == VK_NULL_HANDLE) {
      pick = i;
      break;
    }
    if (draws[i].LastUse < draws[pick].LastUse) pick = i;
  }
  draws[pick].Cmd = cmd;
  return pick;
}

// Binds everything the draws share. It sets neither viewport nor scissor: the viewport is the
// caller's, and RecordDraw sets a scissor before each draw.
void VulkanBackend::bindState(VkCommandBuffer cmd, const ImDrawData& dd,
                              const renderer::BufferAllocation& vert, const renderer::BufferAllocation& idx) {
  const OverlayPushConstants pc = overlayPushConstants(dd.DisplayPos, dd.DisplaySize);
  vk.CmdPushConstants(cmd, pipelineLayout, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                      sizeof pc, &pc);
  vk.CmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
  vk.CmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipelineLayout, 0, 1, &descSet, 0, nullptr);
  const VkDeviceSize offset = 0;
  vk.CmdBindVertexBuffers(cmd, 0, 1, &vert.Buffer, &offset);
  // The index type must match ImDrawIdx, which is 16 bits wide in Dear ImGui's default
  // configuration.
  vk.CmdBindIndexBuffer(cmd, idx.Buffer, 0, VK_INDEX_TYPE_UINT16);
}

// Works in two passes over the draw lists: the first packs all vertices and indices end to end
// into one buffer each, the second records the commands with offsets into those buffers. Both
// passes must visit the lists in the same order.
void VulkanBackend::RecordDraw(VkCommandBuffer cmd, ImDrawData* drawData) {
  if (dev == VK_NULL_HANDLE || drawData == nullptr || !drawData->Valid || drawData->CmdListsCount == 0)
    return;
  const ImDrawData& dd = *drawData;
  // Written as a negated comparison so that NaN sizes are rejected along with zero and negative
  // ones.
  if (!(dd.DisplaySize.x > 0.0f) || !(dd.DisplaySize.y > 0.0f)) return;  // nothing is visible

  const uint64_t vertNeed = uint64_t(dd.TotalVtxCount) * kVertexStride;
  const uint64_t idxNeed = uint64_t(dd.TotalIdxCount) * kIndexSize;
  if (vertNeed == 0 || idxNeed == 0) return;
  // Reached only when there is geometry, so an empty frame neither claims a pair nor counts as a
  // use.
  current = drawBuffersFor(cmd);
  DrawBuffers& buf = draws[current];
  // Incremented before it is stored, so the first recording is number 1 and 0 means never used.
  buf.LastUse = ++recordings;
  if (buf.VertSize < vertNeed || buf.Vert.Buffer == VK_NULL_HANDLE) {
    // Both capacity checks come before the first recorded command, so a failure leaves `cmd` as it
    // was.
    if (!ensureCapacity(buf.Vert, vertNeed, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, "vertex")) {
      buf.VertSize = 0;
      return;
    }
    buf.VertSize = buf.Vert.Size;
  }
  if (!ensureCapacity(buf.Idx, idxNeed, VK_BUFFER_USAGE_INDEX_BUFFER_BIT, "index")) return;
  // Both buffers fit, so a later growth failure is a new event and gets logged again.
  growthFailureLogged = false;

  auto* vtxDst = static_cast<ImDrawVert*>(buf.Vert.Mapped);
  auto* idxDst = static_cast<ImDrawIdx*>(buf.Idx.Mapped);
  for (const ImDrawList* list : dd.CmdLists) {
    // The capacity was computed from TotalVtxCount and TotalIdxCount, so these copies stay in
    // bounds only while the lists' sizes add up to those totals.
    std::memcpy(vtxDst, list->VtxBuffer.Data, std::size_t(list->VtxBuffer.Size) * sizeof(ImDrawVert));
    std::memcpy(idxDst, list->IdxBuffer.Data, std::size_t(list->IdxBuffer.Size) * sizeof(ImDrawIdx));
    vtxDst += list->VtxBuffer.Size;
    idxDst += list->IdxBuffer.Size;
  }

  bindState(cmd, dd, buf.Vert, buf.Idx);

  uint32_t vtxBase = 0;
  uint32_t idxBase = 0;
  for (const ImDrawList* list : dd.CmdLists) {
    for (const ImDrawCmd& c : list->CmdBuffer) {
      if (c.UserCallback != nullptr) {
        // Dear ImGui's reset marker is a sentinel value, not a function.
        if (c.UserCallback == ImDrawCallback_ResetRenderState) {
          // Restores the shared state after a callback that may have bound its own. After an
          // ordinary callback nothing is restored unless the draw list also holds this marker.
          bindState(cmd, dd, buf.Vert, buf.Idx);
        } else {
          c.UserCallback(list, &c);
        }
        continue;
      }
      const auto sc = clipScissor(dd.DisplayPos, dd.DisplaySize, c.ClipRect);
      // No scissor rectangle means there is nothing to draw for this command, so it is skipped.
      if (!sc) continue;
      const VkRect2D rect{{sc->x, sc->y}, {sc->width, sc->height}};
      vk.CmdSetScissor(cmd, 0, 1, &rect);
      // Offsets in a command are relative to its own list, so the sizes of the earlier lists are
      // added. If the first list has 100 vertices and 150 indices, a command of the second with
      // IdxOffset 30 and VtxOffset 0 starts at index 180 and adds 100 to each index value.
      vk.CmdDrawIndexed(cmd, c.ElemCount, 1, c.IdxOffset + idxBase,
                        static_cast<int32_t>(c.VtxOffset + vtxBase), 0);
    }
    // Advanced after the list's last command and by the full buffer sizes, matching how the copy
    // loop moved its pointers.
    vtxBase += static_cast<uint32_t>(list->VtxBuffer.Size);
    idxBase += static_cast<uint32_t>(list->IdxBuffer.Size);
  }
}

}  // namespace lumetta::imgui
