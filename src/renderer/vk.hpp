#pragma once
// The Vulkan headers without prototypes: every call goes through a Dispatch table (dispatch.hpp).
#ifndef VK_NO_PROTOTYPES
#define VK_NO_PROTOTYPES
#endif
#include <vulkan/vulkan_core.h>
