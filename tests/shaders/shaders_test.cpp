#include <cstddef>
#include <cstdint>
#include <iterator>

#include <gtest/gtest.h>

#include "test_shaders.hpp"

namespace {

constexpr std::uint32_t kMagic = 0x07230203;
constexpr std::uint32_t kVersion10 = 0x00010000;
// SPIR-V opcodes used below: OpEntryPoint and the execution models it names.
constexpr std::uint32_t kOpEntryPoint = 15;
constexpr std::uint32_t kVertex = 0, kFragment = 4;

// The execution model of the module's first entry point, or -1 when the words hold none.
long firstEntryPointModel(const std::uint32_t* words, std::size_t n) {
  for (std::size_t i = 5; i < n;) {
    const std::uint32_t count = words[i] >> 16, op = words[i] & 0xFFFF;
    if (count == 0 || i + count > n) return -2;  // malformed instruction stream
    if (op == kOpEntryPoint) return static_cast<long>(words[i + 1]);
    i += count;
  }
  return -1;
}

TEST(Shaders, EmbeddedAsSpirv10Words) {
  struct Case {
    const std::uint32_t* words;
    std::size_t n;
    std::uint32_t model;
  };
  const Case cases[] = {
      {lumetta::test_shaders::trivial_vert_spv, std::size(lumetta::test_shaders::trivial_vert_spv), kVertex},
      {lumetta::test_shaders::trivial_frag_spv, std::size(lumetta::test_shaders::trivial_frag_spv), kFragment},
  };
  for (const auto& c : cases) {
    ASSERT_GT(c.n, 5u);
    EXPECT_EQ(c.words[0], kMagic);
    EXPECT_EQ(c.words[1], kVersion10);
    EXPECT_GT(c.words[3], 0u) << "id bound";
    EXPECT_EQ(c.words[4], 0u) << "reserved schema word";
    EXPECT_EQ(firstEntryPointModel(c.words, c.n), static_cast<long>(c.model));
  }
}

// Usable in constant expressions, as the renderer's pipeline tables need.
static_assert(lumetta::test_shaders::trivial_vert_spv[0] == kMagic);

}  // namespace
