// Test helper: a Vulkan device on lavapipe with the Khronos validation layer
// on, enough to run the texture-load compute shaders: host-visible buffers, a
// texel buffer view of the guest image, the shaders' two descriptor sets and
// push constants, one dispatch at a time. Every validation message of error
// severity is counted; the tests expect none.
#pragma once
#include <vulkan/vulkan.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace vulkan_compute {

// Owns the Vulkan objects it creates and hands out references, pointers or plain handles that stay
// usable until its destructor releases them together. Initialize must return an empty string
// before anything else is called. A caller then creates buffers, fills them through their mapped
// pointer, makes a texel view and a pipeline, passes these to Dispatch, and reads the result back
// through the destination's mapped pointer. Validation messages arrive through a callback that
// holds this object's address, so the object must stay at one address while its instance exists.
class Device {
 public:
  struct Buffer {
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    // Host address of the whole allocation, mapped once at creation and left mapped until the
    // memory is freed.
    void* mapped = nullptr;
    // The size the caller asked for. The allocation behind it can be larger, since the driver may
    // round it up.
    VkDeviceSize size = 0;
  };
  struct Pipeline {
    VkShaderModule module = VK_NULL_HANDLE;
    // The index is the set number in the shader: 0 for the storage buffer, 1 for the texel buffer.
    VkDescriptorSetLayout sets[2] = {};
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;
  };

  // Empty string on success, else why not.
  std::string Initialize() {
    // The last argument 0 keeps a value already in the environment, so another driver can be
    // chosen from outside. This runs before the first Vulkan call, so that the loader sees it when
    // it looks for drivers.
    setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 0);
    uint32_t count = 0;
    // The first call gets the count and the second fills the array, the usual Vulkan pattern,
    // repeated below for devices and queue families.
    vkEnumerateInstanceLayerProperties(&count, nullptr);
    std::vector<VkLayerProperties> layers(count);
    vkEnumerateInstanceLayerProperties(&count, layers.data());
    bool have_validation = false;
    for (const auto& l : layers) have_validation |= std::strcmp(l.layerName, "VK_LAYER_KHRONOS_validation") == 0;
    if (!have_validation) return "the Khronos validation layer is missing (Debian package vulkan-validationlayers)";
    VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    app.apiVersion = VK_API_VERSION_1_1;
    const char* layer = "VK_LAYER_KHRONOS_validation";
    const char* extension = VK_EXT_DEBUG_UTILS_EXTENSION_NAME;
    VkDebugUtilsMessengerCreateInfoEXT messenger{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
    // Warnings are subscribed to as well, but OnMessage drops them and stores errors.
    messenger.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT;
    messenger.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT;
    messenger.pfnUserCallback = &Device::OnMessage;
    messenger.pUserData = this;
    VkInstanceCreateInfo ici{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    // Chaining the messenger settings here covers vkCreateInstance and vkDestroyInstance
    // themselves, which the separate messenger cannot, as it is created after the one and
    // destroyed before the other.
    ici.pNext = &messenger;
    ici.pApplicationInfo = &app;
    ici.enabledLayerCount = 1;
    ici.ppEnabledLayerNames = &layer;
    ici.enabledExtensionCount = 1;
    ici.ppEnabledExtensionNames = &extension;
    if (vkCreateInstance(&ici, nullptr, &instance_) != VK_SUCCESS) return "vkCreateInstance failed";
    // An extension function has to be looked up through the instance, and the lookup gives null
    // when the extension is not available.
    auto create_messenger = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(instance_, "vkCreateDebugUtilsMessengerEXT"));
    if (!create_messenger || create_messenger(instance_, &messenger, nullptr, &messenger_) != VK_SUCCESS)
      return "no debug messenger";
    count = 0;
    vkEnumeratePhysicalDevices(instance_, &count, nullptr);
    if (!count) return "no Vulkan device (lavapipe: mesa-vulkan-drivers)";
    std::vector<VkPhysicalDevice> devices(count);
    vkEnumeratePhysicalDevices(instance_, &count, devices.data());
    physical_ = devices[0];
    vkGetPhysicalDeviceMemoryProperties(physical_, &memory_properties_);
    uint32_t families = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(physical_, &families, nullptr);
    std::vector<VkQueueFamilyProperties> props(families);
    vkGetPhysicalDeviceQueueFamilyProperties(physical_, &families, props.data());
    // The family count is one past the last valid index, so it serves as the "not found" value:
    // with 3 families, family_ still being 3 after the loop means none supports compute.
    family_ = families;
    for (uint32_t i = 0; i < families; ++i)
      if (props[i].queueFlags & VK_QUEUE_COMPUTE_BIT) {
        family_ = i;
        break;
      }
    if (family_ == families) return "no compute queue";
    const float priority = 1.0f;
    VkDeviceQueueCreateInfo qci{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
    qci.queueFamilyIndex = family_;
    qci.queueCount = 1;
    qci.pQueuePriorities = &priority;
    VkDeviceCreateInfo dci{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
    dci.queueCreateInfoCount = 1;
    dci.pQueueCreateInfos = &qci;
    if (vkCreateDevice(physical_, &dci, nullptr, &device_) != VK_SUCCESS) return "vkCreateDevice failed";
    vkGetDeviceQueue(device_, family_, 0, &queue_);
    VkCommandPoolCreateInfo pci{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    // Lets command buffers from this pool be reset individually.
    pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pci.queueFamilyIndex = family_;
    vkCreateCommandPool(device_, &pci, nullptr, &command_pool_);
    // Room for exactly the two sets of one dispatch, one descriptor of each type. Dispatch empties
    // the pool before it allocates, so the number of dispatches is not limited by this.
    VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1},
                                     {VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, 1}};
    VkDescriptorPoolCreateInfo dpci{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    dpci.maxSets = 2;
    dpci.poolSizeCount = 2;
    dpci.pPoolSizes = sizes;
    vkCreateDescriptorPool(device_, &dpci, nullptr, &descriptor_pool_);
    return {};
  }

  ~Device() {
    // Device objects exist only if vkCreateDevice succeeded, so an Initialize that stopped early
    // skips this block and still releases the messenger and instance below.
    if (device_) {
      vkDeviceWaitIdle(device_);
      // Views go before the buffers they refer to, and each buffer before the memory bound to it.
      for (VkBufferView v : views_) vkDestroyBufferView(device_, v, nullptr);
      for (Buffer& b : buffers_) {
        vkDestroyBuffer(device_, b.buffer, nullptr);
        vkFreeMemory(device_, b.memory, nullptr);
      }
      for (Pipeline& p : pipelines_) {
        vkDestroyPipeline(device_, p.pipeline, nullptr);
        vkDestroyPipelineLayout(device_, p.layout, nullptr);
        for (auto s : p.sets) vkDestroyDescriptorSetLayout(device_, s, nullptr);
        vkDestroyShaderModule(device_, p.module, nullptr);
      }
      // Destroying the pool also frees the descriptor sets allocated from it.
      vkDestroyDescriptorPool(device_, descriptor_pool_, nullptr);
      vkDestroyCommandPool(device_, command_pool_, nullptr);
      vkDestroyDevice(device_, nullptr);
    }
    // The messenger is a child of the instance and must go first.
    if (messenger_) {
      auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
          vkGetInstanceProcAddr(instance_, "vkDestroyDebugUtilsMessengerEXT"));
      if (destroy) destroy(instance_, messenger_, nullptr);
    }
    if (instance_) vkDestroyInstance(instance_, nullptr);
  }

  const std::vector<std::string>& validation_errors() const { return errors_; }

  // Returns a buffer with its own memory, bound and mapped. The usage must match its later role:
  // storage buffer for a dispatch destination, uniform texel buffer for the source of a view. The
  // reference stays valid when more buffers are created.
  Buffer& CreateBuffer(VkDeviceSize size, VkBufferUsageFlags usage) {
    Buffer b;
    b.size = size;
    VkBufferCreateInfo bci{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    bci.size = size;
    bci.usage = usage;
    vkCreateBuffer(device_, &bci, nullptr, &b.buffer);
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(device_, b.buffer, &req);
    VkMemoryAllocateInfo mai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    mai.allocationSize = req.size;
    // Visible memory can be mapped, and coherent memory needs no explicit flush or invalidate
    // around host access.
    const VkMemoryPropertyFlags want = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    // Takes the first type that the buffer allows and that has both properties. With
    // memoryTypeBits 0b110, type 0 is ruled out by the mask; if type 1 is only device-local it
    // fails the property test, and type 2 is taken if it is visible and coherent. Comparing with
    // want matters, as a non-zero test would accept one property alone.
    for (uint32_t i = 0; i < memory_properties_.memoryTypeCount; ++i)
      if ((req.memoryTypeBits & (1u << i)) && (memory_properties_.memoryTypes[i].propertyFlags & want) == want) {
        mai.memoryTypeIndex = i;
        break;
      }
    vkAllocateMemory(device_, &mai, nullptr, &b.memory);
    vkBindBufferMemory(device_, b.buffer, b.memory, 0);
    vkMapMemory(device_, b.memory, 0, VK_WHOLE_SIZE, 0, &b.mapped);
    buffers_.push_back(b);
    return buffers_.back();
  }

  // Offset and range are in bytes, while the shader indexes 32-bit texels counted from the offset:
  // a range of 64 gives 16 texels, and texel 1 is the four bytes at offset + 4. Vulkan requires
  // the range to be a multiple of 4 here and the offset to meet the device's texel buffer
  // alignment.
  VkBufferView CreateTexelView(const Buffer& buffer, VkDeviceSize offset, VkDeviceSize range) {
    VkBufferViewCreateInfo vci{VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO};
    vci.buffer = buffer.buffer;
    vci.format = VK_FORMAT_R32_UINT;
    vci.offset = offset;
    vci.range = range;
    VkBufferView view = VK_NULL_HANDLE;
    vkCreateBufferView(device_, &vci, nullptr, &view);
    views_.push_back(view);
    return view;
  }

  // Set 0 binding 0 storage buffer, set 1 binding 0 uniform texel buffer,
  // push constants of the given size.
  const Pipeline* CreatePipeline(const uint32_t* spirv, size_t words, uint32_t push_constant_bytes) {
    Pipeline p;
    VkShaderModuleCreateInfo smci{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    // Vulkan wants the code size in bytes, so 100 words become 400.
    smci.codeSize = words * 4;
    smci.pCode = spirv;
    if (vkCreateShaderModule(device_, &smci, nullptr, &p.module) != VK_SUCCESS) return nullptr;
    const VkDescriptorType types[2] = {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER};
    for (int s = 0; s < 2; ++s) {
      VkDescriptorSetLayoutBinding binding{0, types[s], 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr};
      VkDescriptorSetLayoutCreateInfo lci{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
      lci.bindingCount = 1;
      lci.pBindings = &binding;
      vkCreateDescriptorSetLayout(device_, &lci, nullptr, &p.sets[s]);
    }
    // One range from byte 0, which the constants pushed by Dispatch must fit into.
    VkPushConstantRange range{VK_SHADER_STAGE_COMPUTE_BIT, 0, push_constant_bytes};
    VkPipelineLayoutCreateInfo plci{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    plci.setLayoutCount = 2;
    plci.pSetLayouts = p.sets;
    plci.pushConstantRangeCount = 1;
    plci.pPushConstantRanges = &range;
    vkCreatePipelineLayout(device_, &plci, nullptr, &p.layout);
    VkComputePipelineCreateInfo cpci{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
    cpci.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
    cpci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    cpci.stage.module = p.module;
    // The entry point name the SPIR-V module has to export.
    cpci.stage.pName = "main";
    cpci.layout = p.layout;
    if (vkCreateComputePipelines(device_, VK_NULL_HANDLE, 1, &cpci, nullptr, &p.pipeline) != VK_SUCCESS) return nullptr;
    pipelines_.push_back(p);
    return &pipelines_.back();
  }

  // Records one dispatch, submits it and waits for it.
  bool Dispatch(const Pipeline& p, const Buffer& dest, VkBufferView source, const void* constants,
                uint32_t constant_bytes, uint32_t groups_x, uint32_t groups_y, uint32_t groups_z) {
    // Returns the previous dispatch's sets to the pool. This is allowed because that dispatch
    // waited for the queue to go idle, so the GPU no longer uses them.
    vkResetDescriptorPool(device_, descriptor_pool_, 0);
    VkDescriptorSet sets[2];
    VkDescriptorSetAllocateInfo dsai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    dsai.descriptorPool = descriptor_pool_;
    dsai.descriptorSetCount = 2;
    dsai.pSetLayouts = p.sets;
    if (vkAllocateDescriptorSets(device_, &dsai, sets) != VK_SUCCESS) return false;
    // Binds the requested size, not the possibly larger allocation.
    VkDescriptorBufferInfo dest_info{dest.buffer, 0, dest.size};
    VkWriteDescriptorSet writes[2] = {{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET}, {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET}};
    writes[0].dstSet = sets[0];
    writes[0].descriptorCount = 1;
    writes[0].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    writes[0].pBufferInfo = &dest_info;
    writes[1].dstSet = sets[1];
    writes[1].descriptorCount = 1;
    writes[1].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER;
    writes[1].pTexelBufferView = &source;
    vkUpdateDescriptorSets(device_, 2, writes, 0, nullptr);
    VkCommandBufferAllocateInfo cbai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    cbai.commandPool = command_pool_;
    cbai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    cbai.commandBufferCount = 1;
    VkCommandBuffer cb;
    vkAllocateCommandBuffers(device_, &cbai, &cb);
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(cb, &begin);
    vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, p.pipeline);
    vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, p.layout, 0, 2, sets, 0, nullptr);
    vkCmdPushConstants(cb, p.layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, constant_bytes, constants);
    vkCmdDispatch(cb, groups_x, groups_y, groups_z);
    // Waiting for the queue does not by itself make shader writes visible to the host. This
    // barrier does, so the caller can read dest.mapped after the return.
    VkMemoryBarrier barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
    barrier.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &barrier, 0,
                         nullptr, 0, nullptr);
    vkEndCommandBuffer(cb);
    VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    si.commandBufferCount = 1;
    si.pCommandBuffers = &cb;
    // The wait is skipped when the submit fails. On success the queue is idle, so the command
    // buffer can be freed at once.
    const bool ok = vkQueueSubmit(queue_, 1, &si, VK_NULL_HANDLE) == VK_SUCCESS && vkQueueWaitIdle(queue_) == VK_SUCCESS;
    vkFreeCommandBuffers(device_, command_pool_, 1, &cb);
    return ok;
  }

 private:
  // Static because Vulkan calls it through a C function pointer; the object comes back as the user
  // pointer set in Initialize.
  static VKAPI_ATTR VkBool32 VKAPI_CALL OnMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                   VkDebugUtilsMessageTypeFlagsEXT,
                                                   const VkDebugUtilsMessengerCallbackDataEXT* data, void* user) {
    // A message without text is stored as "?", so the number of errors stays right.
    if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT)
      static_cast<Device*>(user)->errors_.push_back(data && data->pMessage ? data->pMessage : "?");
    // False lets the Vulkan call that raised the message carry on.
    return VK_FALSE;
  }

  VkInstance instance_ = VK_NULL_HANDLE;
  VkDebugUtilsMessengerEXT messenger_ = VK_NULL_HANDLE;
  VkPhysicalDevice physical_ = VK_NULL_HANDLE;
  VkPhysicalDeviceMemoryProperties memory_properties_{};
  uint32_t family_ = 0;
  VkDevice device_ = VK_NULL_HANDLE;
  VkQueue queue_ = VK_NULL_HANDLE;
  VkCommandPool command_pool_ = VK_NULL_HANDLE;
  VkDescriptorPool descriptor_pool_ = VK_NULL_HANDLE;
  // A deque keeps its elements in place on push_back, which the references from CreateBuffer rely
  // on; a vector could move them. The same holds for pipelines_.
  std::deque<Buffer> buffers_;
  std::vector<VkBufferView> views_;
  std::deque<Pipeline> pipelines_;
  std::vector<std::string> errors_;
};

}  // namespace vulkan_compute
