# Joins glslangValidator's --vn outputs into one header inside a namespace.
file(WRITE ${OUT}.tmp "// Generated at build time from GLSL sources. Do not edit.\n#pragma once\n#include <cstdint>\nnamespace ${NAMESPACE} {\n")
foreach(part IN LISTS PARTS)
  file(READ ${part} body)
  # glslang writes "const uint32_t name[] = {...};": make it an inline constexpr for use in headers.
  string(REPLACE "const uint32_t" "inline constexpr uint32_t" body "${body}")
  file(APPEND ${OUT}.tmp "${body}\n")
endforeach()
file(APPEND ${OUT}.tmp "}  // namespace ${NAMESPACE}\n")
file(RENAME ${OUT}.tmp ${OUT})
