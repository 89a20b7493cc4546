/*
 * Folds the display rectangle and then each draw list's buffers and commands into one 64-bit seed,
 * so two frames can be compared by a single number. The order of the folds affects the result, and
 * different output can still collide in rare cases.
 */
#include "imgui/draw_fingerprint.hpp"

#include <cstdint>
#include <functional>
#include <string_view>

namespace lumetta::imgui {

namespace {

// Boost's hash_combine mix, widened to 64 bits.
void combine(uint64_t& seed, uint64_t value) {
  seed ^= value + 0x9e3779b97f4a7c15ull + (seed << 12) + (seed >> 4);
}

template <typename T>
uint64_t hashBytes(const T* data, int count) {
  // An empty buffer may have a null data pointer, so it yields 0 without being read.
  if (count <= 0) return 0;
  return std::hash<std::string_view>{}(
      std::string_view(reinterpret_cast<const char*>(data), sizeof(T) * static_cast<size_t>(count)));
}

}  // namespace

uint64_t DrawDataFingerprint(const ImDrawData* data) {
  if (data == nullptr || !data->Valid) return 0;
  uint64_t seed = 0x6c756d65747461ull;
  const float display[4] = {data->DisplayPos.x, data->DisplayPos.y, data->DisplaySize.x, data->DisplaySize.y};
  combine(seed, hashBytes(display, 4));
  combine(seed, static_cast<uint64_t>(data->CmdListsCount));
  for (const ImDrawList* list : data->CmdLists) {
    combine(seed, hashBytes(list->VtxBuffer.Data, list->VtxBuffer.Size));
    combine(seed, hashBytes(list->IdxBuffer.Data, list->IdxBuffer.Size));
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      const float clip[4] = {cmd.ClipRect.x, cmd.ClipRect.y, cmd.ClipRect.z, cmd.ClipRect.w};
      combine(seed, hashBytes(clip, 4));
      combine(seed,
              reinterpret_cast<uintptr_t>(cmd.TexRef._TexData) ^ static_cast<uint64_t>(cmd.TexRef._TexID));
      // The element count fills the upper 32 bits and the index offset the lower: 6 indices at
      // offset 3 give 0x600000003.
      combine(seed, (uint64_t{cmd.ElemCount} << 32) ^ cmd.IdxOffset);
      // The shift frees the lowest bit to tell whether a user callback is set; which callback it
      // is does not enter the fingerprint.
      combine(seed, (uint64_t{cmd.VtxOffset} << 1) ^ (cmd.UserCallback != nullptr ? 1u : 0u));
    }
  }
  return seed;
}

}  // namespace lumetta::imgui
