// The layer's Vulkan shaders and the resources their SPIR-V declares.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "device_vk.h"

namespace Diligent {

// A resource a shader declares, found by walking its SPIR-V.
struct ShaderResourceVk {
  std::string name;
  uint32_t set = 0;
  uint32_t binding = 0;
  VkDescriptorType type = VK_DESCRIPTOR_TYPE_MAX_ENUM;
  uint32_t array_size = 1;
  bool push_constants = false;
  uint32_t push_constant_size = 0;
};

class ShaderVkImpl final : public DeviceObjectVk<IShader, ShaderDesc> {
 public:
  DILIGENT_QUERY_INTERFACE(IID_DeviceObject, IID_Shader)
  ShaderVkImpl(RenderDeviceVkImpl* device, const ShaderCreateInfo& ci);
  ~ShaderVkImpl() override;
  bool Init(const ShaderCreateInfo& ci);
  Uint32 GetResourceCount() const override { return Uint32(resources_.size()); }
  void GetResourceDesc(Uint32 Index, ShaderResourceDesc& ResourceDesc) const override;
  VkShaderModule module() const { return module_; }
  const std::string& entry() const { return entry_; }
  const std::vector<ShaderResourceVk>& resources() const { return resources_; }
  const std::vector<uint32_t>& words() const { return words_; }

 private:
  VkShaderModule module_ = VK_NULL_HANDLE;
  std::vector<uint32_t> words_;
  std::string entry_;
  std::vector<ShaderResourceVk> resources_;
};

// Vulkan stage bits of shader types.
VkShaderStageFlags StageFlags(SHADER_TYPE t);

// Reflection of descriptor resources from SPIR-V words.
std::vector<ShaderResourceVk> ReflectSpirvResources(const uint32_t* words, size_t count);

}  // namespace Diligent
