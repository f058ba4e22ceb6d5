// The super-resolution factory and its upscalers (the DLSS and DLAA variants
// a vendor runtime provides): the variants on offer, the input size a variant
// wants for an output size and optimisation, one upscaler instance per
// combination of sizes and formats, and its evaluation recorded into a
// device context.
//
// This platform has no such runtime: the factory made for a device offers no
// variant. Tests install a factory of their own.
#pragma once
#include "Diligent/Interfaces.h"

namespace Diligent {

enum SUPER_RESOLUTION_TYPE : Uint8 { SUPER_RESOLUTION_TYPE_SPATIAL = 0, SUPER_RESOLUTION_TYPE_TEMPORAL = 1 };

enum SUPER_RESOLUTION_CAP_FLAGS : Uint32 {
  SUPER_RESOLUTION_CAP_FLAG_NONE = 0,
  // The variant also runs at an input size equal to the output (antialiasing only).
  SUPER_RESOLUTION_CAP_FLAG_NATIVE = 1,
};

enum SUPER_RESOLUTION_FLAGS : Uint32 {
  SUPER_RESOLUTION_FLAG_NONE = 0,
  SUPER_RESOLUTION_FLAG_AUTO_EXPOSURE = 1,
};

struct SuperResolutionInfo {
  Char Name[128] = {};
  INTERFACE_ID VariantId;
  SUPER_RESOLUTION_TYPE Type = SUPER_RESOLUTION_TYPE_SPATIAL;
  Uint32 CapFlags = SUPER_RESOLUTION_CAP_FLAG_NONE;
};

struct SuperResolutionSourceSettingsAttribs {
  INTERFACE_ID VariantId;
  Uint32 OutputWidth = 0;
  Uint32 OutputHeight = 0;
  // The variant's optimisation code (for DLSS 1 quality to 4 ultra performance).
  Uint8 OptimizationType = 0;
};

struct SuperResolutionSourceSettings {
  // 0 when the variant has no input size for the request.
  Uint32 OptimalInputWidth = 0;
  Uint32 OptimalInputHeight = 0;
};

struct SuperResolutionDesc {
  const Char* Name = nullptr;
  INTERFACE_ID VariantId;
  Uint32 InputWidth = 0;
  Uint32 InputHeight = 0;
  Uint32 OutputWidth = 0;
  Uint32 OutputHeight = 0;
  TEXTURE_FORMAT OutputFormat = TEX_FORMAT_UNKNOWN;
  TEXTURE_FORMAT ColorFormat = TEX_FORMAT_UNKNOWN;
  TEXTURE_FORMAT DepthFormat = TEX_FORMAT_UNKNOWN;
  TEXTURE_FORMAT MotionFormat = TEX_FORMAT_UNKNOWN;
  TEXTURE_FORMAT ExposureFormat = TEX_FORMAT_UNKNOWN;
  TEXTURE_FORMAT ReactiveMaskFormat = TEX_FORMAT_UNKNOWN;
  Uint32 Flags = SUPER_RESOLUTION_FLAG_NONE;
  Uint8 OptimizationType = 0;
  // 0: the runtime's default for the optimisation; 1 to 26: a preset by letter.
  Uint8 RenderPreset = 0;
};

struct ExecuteSuperResolutionAttribs {
  IDeviceContext* pContext = nullptr;
  ITextureView* pColorTextureSRV = nullptr;
  ITextureView* pDepthTextureSRV = nullptr;
  ITextureView* pMotionVectorsSRV = nullptr;
  ITextureView* pOutputTextureView = nullptr;  // an unordered-access view
  ITextureView* pExposureTextureSRV = nullptr;
  ITextureView* pReactiveMaskTextureSRV = nullptr;
  ITextureView* pIgnoreHistoryMaskTextureSRV = nullptr;
  float JitterX = 0;
  float JitterY = 0;
  float MotionVectorScaleX = 1;
  float MotionVectorScaleY = 1;
  float ExposureScale = 1;
  float PreExposure = 1;
  // Near and far of the camera; near above far means depth 1 is near.
  float CameraNear = 0;
  float CameraFar = 1;
  bool ResetHistory = false;
};

class ISuperResolution : public IObject {
 public:
  virtual const SuperResolutionDesc& GetDesc() const = 0;
  // Records the evaluation into the context (Vulkan commands of its own:
  // the caller invalidates the context's cached state afterwards).
  virtual void Execute(const ExecuteSuperResolutionAttribs& Attribs) = 0;
};

class ISuperResolutionFactory : public IObject {
 public:
  // First call with Variants null to learn the count, then with room for it.
  virtual void EnumerateVariants(Uint32& NumVariants, SuperResolutionInfo* Variants) = 0;
  virtual void GetSourceSettings(const SuperResolutionSourceSettingsAttribs& Attribs,
                                 SuperResolutionSourceSettings& Settings) = 0;
  // Null when the variant cannot be made for the description.
  virtual void CreateSuperResolution(const SuperResolutionDesc& Desc, ISuperResolution** ppUpscaler) = 0;
};

// Creates the factory for a device; false (and null) when none can be made.
// With `EnableRuntimeLog` the vendor runtime's own log is passed on at its
// verbose level.
bool CreateSuperResolutionFactory(IRenderDevice* pDevice, ISuperResolutionFactory** ppFactory,
                                  bool EnableRuntimeLog = false);

// Makes CreateSuperResolutionFactory call `Make` instead (null restores the
// platform's factory). For tests.
using SuperResolutionFactoryMaker = bool (*)(IRenderDevice* pDevice, bool EnableRuntimeLog,
                                             ISuperResolutionFactory** ppFactory);
void SetSuperResolutionFactoryForTesting(SuperResolutionFactoryMaker Make);

}  // namespace Diligent
