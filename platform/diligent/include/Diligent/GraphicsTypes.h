// Enumerations and description structures of the GPU layer. Names and numeric
// values follow the engine's, since the renderer stores some of them (formats,
// blend and depth states) in pipeline keys and files.
#pragma once
#include <cstddef>

#include "Diligent/Object.h"

namespace Diligent {

// The enumerators count up from 0, so VT_NUM_TYPES is 10 and includes the undefined entry; one
// inserted in the middle renumbers those after it.
enum VALUE_TYPE : Uint8 {
  VT_UNDEFINED = 0, VT_INT8, VT_INT16, VT_INT32, VT_UINT8, VT_UINT16, VT_UINT32,
  VT_FLOAT16, VT_FLOAT32, VT_FLOAT64, VT_NUM_TYPES
};

// One bit per stage, so a set of stages fits in one value. No operator| is defined for this enum
// here, so combining two stages gives an integer that must be cast back.
enum SHADER_TYPE : Uint32 {
  SHADER_TYPE_UNKNOWN = 0x0,
  SHADER_TYPE_VERTEX = 0x1,
  SHADER_TYPE_PIXEL = 0x2,
  SHADER_TYPE_GEOMETRY = 0x4,
  SHADER_TYPE_HULL = 0x8,
  SHADER_TYPE_DOMAIN = 0x10,
  SHADER_TYPE_COMPUTE = 0x20,
  SHADER_TYPE_AMPLIFICATION = 0x40,
  SHADER_TYPE_MESH = 0x80,
  // The sum of the vertex, pixel, geometry, hull and domain bits (0x1 + 0x2 + 0x4 + 0x8 + 0x10).
  // Amplification and mesh are not in it, nor is compute.
  SHADER_TYPE_ALL_GRAPHICS = 0x1F,
};

enum BIND_FLAGS : Uint32 {
  BIND_NONE = 0x0,
  BIND_VERTEX_BUFFER = 0x1,
  BIND_INDEX_BUFFER = 0x2,
  BIND_UNIFORM_BUFFER = 0x4,
  BIND_SHADER_RESOURCE = 0x8,
  BIND_STREAM_OUTPUT = 0x10,
  BIND_RENDER_TARGET = 0x20,
  BIND_DEPTH_STENCIL = 0x40,
  BIND_UNORDERED_ACCESS = 0x80,
  BIND_INDIRECT_DRAW_ARGS = 0x100,
  BIND_INPUT_ATTACHMENT = 0x200,
};
// The built-in | on two such enumerators gives an integer, which C++ does not convert back to the
// enum; this overload keeps the result assignable to a BindFlags field. Shader resource with
// render target is 0x8 | 0x20 = 0x28.
inline BIND_FLAGS operator|(BIND_FLAGS a, BIND_FLAGS b) { return BIND_FLAGS(Uint32(a) | Uint32(b)); }

// Zero is the immutable usage, not an undefined one, so zero-filled memory reads as immutable,
// while the descriptions below start at USAGE_DEFAULT (1).
enum USAGE : Uint8 {
  USAGE_IMMUTABLE = 0, USAGE_DEFAULT, USAGE_DYNAMIC, USAGE_STAGING, USAGE_UNIFIED, USAGE_SPARSE
};

enum CPU_ACCESS_FLAGS : Uint8 { CPU_ACCESS_NONE = 0, CPU_ACCESS_READ = 1, CPU_ACCESS_WRITE = 2 };

// Read and write are bits 1 and 2, and 3 is both. Zero names no mode.
enum MAP_TYPE : Uint8 { MAP_READ = 1, MAP_WRITE = 2, MAP_READ_WRITE = 3 };
enum MAP_FLAGS : Uint8 {
  MAP_FLAG_NONE = 0, MAP_FLAG_DO_NOT_WAIT = 1, MAP_FLAG_DISCARD = 2, MAP_FLAG_NO_OVERWRITE = 4
};
inline MAP_FLAGS operator|(MAP_FLAGS a, MAP_FLAGS b) { return MAP_FLAGS(Uint8(a) | Uint8(b)); }

// These values are also the shift counts of RESOURCE_DIMENSION_SUPPORT below, so renumbering them
// moves the support bits as well.
enum RESOURCE_DIMENSION : Uint8 {
  RESOURCE_DIM_UNDEFINED = 0, RESOURCE_DIM_BUFFER, RESOURCE_DIM_TEX_1D, RESOURCE_DIM_TEX_1D_ARRAY,
  RESOURCE_DIM_TEX_2D, RESOURCE_DIM_TEX_2D_ARRAY, RESOURCE_DIM_TEX_3D, RESOURCE_DIM_TEX_CUBE,
  RESOURCE_DIM_TEX_CUBE_ARRAY
};

enum TEXTURE_VIEW_TYPE : Uint8 {
  TEXTURE_VIEW_UNDEFINED = 0, TEXTURE_VIEW_SHADER_RESOURCE, TEXTURE_VIEW_RENDER_TARGET,
  TEXTURE_VIEW_DEPTH_STENCIL, TEXTURE_VIEW_READ_ONLY_DEPTH_STENCIL, TEXTURE_VIEW_UNORDERED_ACCESS,
  TEXTURE_VIEW_SHADING_RATE, TEXTURE_VIEW_NUM_VIEWS
};

enum BUFFER_VIEW_TYPE : Uint8 {
  BUFFER_VIEW_UNDEFINED = 0, BUFFER_VIEW_SHADER_RESOURCE, BUFFER_VIEW_UNORDERED_ACCESS
};

enum BUFFER_MODE : Uint8 {
  BUFFER_MODE_UNDEFINED = 0, BUFFER_MODE_FORMATTED, BUFFER_MODE_STRUCTURED, BUFFER_MODE_RAW
};

// A format's value is its place in this list (TEX_FORMAT_RGBA8_UNORM is 28). One inserted before
// others shifts them, and numbers already stored would then name different formats. A TYPELESS
// entry fixes only the layout of the bits; a view picks how they are read.
enum TEXTURE_FORMAT : Uint16 {
  TEX_FORMAT_UNKNOWN = 0,
  TEX_FORMAT_RGBA32_TYPELESS, TEX_FORMAT_RGBA32_FLOAT, TEX_FORMAT_RGBA32_UINT, TEX_FORMAT_RGBA32_SINT,
  TEX_FORMAT_RGB32_TYPELESS, TEX_FORMAT_RGB32_FLOAT, TEX_FORMAT_RGB32_UINT, TEX_FORMAT_RGB32_SINT,
  TEX_FORMAT_RGBA16_TYPELESS, TEX_FORMAT_RGBA16_FLOAT, TEX_FORMAT_RGBA16_UNORM, TEX_FORMAT_RGBA16_UINT,
  TEX_FORMAT_RGBA16_SNORM, TEX_FORMAT_RGBA16_SINT,
  TEX_FORMAT_RG32_TYPELESS, TEX_FORMAT_RG32_FLOAT, TEX_FORMAT_RG32_UINT, TEX_FORMAT_RG32_SINT,
  TEX_FORMAT_R32G8X24_TYPELESS, TEX_FORMAT_D32_FLOAT_S8X24_UINT, TEX_FORMAT_R32_FLOAT_X8X24_TYPELESS,
  TEX_FORMAT_X32_TYPELESS_G8X24_UINT,
  TEX_FORMAT_RGB10A2_TYPELESS, TEX_FORMAT_RGB10A2_UNORM, TEX_FORMAT_RGB10A2_UINT, TEX_FORMAT_R11G11B10_FLOAT,
  TEX_FORMAT_RGBA8_TYPELESS, TEX_FORMAT_RGBA8_UNORM, TEX_FORMAT_RGBA8_UNORM_SRGB, TEX_FORMAT_RGBA8_UINT,
  TEX_FORMAT_RGBA8_SNORM, TEX_FORMAT_RGBA8_SINT,
  TEX_FORMAT_RG16_TYPELESS, TEX_FORMAT_RG16_FLOAT, TEX_FORMAT_RG16_UNORM, TEX_FORMAT_RG16_UINT,
  TEX_FORMAT_RG16_SNORM, TEX_FORMAT_RG16_SINT,
  TEX_FORMAT_R32_TYPELESS, TEX_FORMAT_D32_FLOAT, TEX_FORMAT_R32_FLOAT, TEX_FORMAT_R32_UINT, TEX_FORMAT_R32_SINT,
  TEX_FORMAT_R24G8_TYPELESS, TEX_FORMAT_D24_UNORM_S8_UINT, TEX_FORMAT_R24_UNORM_X8_TYPELESS,
  TEX_FORMAT_X24_TYPELESS_G8_UINT,
  TEX_FORMAT_RG8_TYPELESS, TEX_FORMAT_RG8_UNORM, TEX_FORMAT_RG8_UINT, TEX_FORMAT_RG8_SNORM, TEX_FORMAT_RG8_SINT,
  TEX_FORMAT_R16_TYPELESS, TEX_FORMAT_R16_FLOAT, TEX_FORMAT_D16_UNORM, TEX_FORMAT_R16_UNORM,
  TEX_FORMAT_R16_UINT, TEX_FORMAT_R16_SNORM, TEX_FORMAT_R16_SINT,
  TEX_FORMAT_R8_TYPELESS, TEX_FORMAT_R8_UNORM, TEX_FORMAT_R8_UINT, TEX_FORMAT_R8_SNORM, TEX_FORMAT_R8_SINT,
  TEX_FORMAT_A8_UNORM, TEX_FORMAT_R1_UNORM, TEX_FORMAT_RGB9E5_SHAREDEXP, TEX_FORMAT_RG8_B8G8_UNORM,
  TEX_FORMAT_G8R8_G8B8_UNORM,
  TEX_FORMAT_BC1_TYPELESS, TEX_FORMAT_BC1_UNORM, TEX_FORMAT_BC1_UNORM_SRGB,
  TEX_FORMAT_BC2_TYPELESS, TEX_FORMAT_BC2_UNORM, TEX_FORMAT_BC2_UNORM_SRGB,
  TEX_FORMAT_BC3_TYPELESS, TEX_FORMAT_BC3_UNORM, TEX_FORMAT_BC3_UNORM_SRGB,
  TEX_FORMAT_BC4_TYPELESS, TEX_FORMAT_BC4_UNORM, TEX_FORMAT_BC4_SNORM,
  TEX_FORMAT_BC5_TYPELESS, TEX_FORMAT_BC5_UNORM, TEX_FORMAT_BC5_SNORM,
  TEX_FORMAT_B5G6R5_UNORM, TEX_FORMAT_B5G5R5A1_UNORM, TEX_FORMAT_BGRA8_UNORM, TEX_FORMAT_BGRX8_UNORM,
  TEX_FORMAT_R10G10B10_XR_BIAS_A2_UNORM, TEX_FORMAT_BGRA8_TYPELESS, TEX_FORMAT_BGRA8_UNORM_SRGB,
  TEX_FORMAT_BGRX8_TYPELESS, TEX_FORMAT_BGRX8_UNORM_SRGB,
  TEX_FORMAT_BC6H_TYPELESS, TEX_FORMAT_BC6H_UF16, TEX_FORMAT_BC6H_SF16,
  TEX_FORMAT_BC7_TYPELESS, TEX_FORMAT_BC7_UNORM, TEX_FORMAT_BC7_UNORM_SRGB,
  // One past the last format, so it is the size of a table indexed by format and the first value
  // out of range.
  TEX_FORMAT_NUM_FORMATS
};

// Four groups in the same order of point, linear, anisotropic: a comparison filter is the plain
// one plus 3, a minimum filter plus 6, a maximum filter plus 9. Linear is 2, so comparison linear
// is 5.
enum FILTER_TYPE : Uint8 {
  FILTER_TYPE_UNKNOWN = 0, FILTER_TYPE_POINT, FILTER_TYPE_LINEAR, FILTER_TYPE_ANISOTROPIC,
  FILTER_TYPE_COMPARISON_POINT, FILTER_TYPE_COMPARISON_LINEAR, FILTER_TYPE_COMPARISON_ANISOTROPIC,
  FILTER_TYPE_MINIMUM_POINT, FILTER_TYPE_MINIMUM_LINEAR, FILTER_TYPE_MINIMUM_ANISOTROPIC,
  FILTER_TYPE_MAXIMUM_POINT, FILTER_TYPE_MAXIMUM_LINEAR, FILTER_TYPE_MAXIMUM_ANISOTROPIC
};

// Zero is kept for unknown, so each mode is one above its VkSamplerAddressMode: wrap is 1 here and
// repeat is 0 in Vulkan.
enum TEXTURE_ADDRESS_MODE : Uint8 {
  TEXTURE_ADDRESS_UNKNOWN = 0, TEXTURE_ADDRESS_WRAP, TEXTURE_ADDRESS_MIRROR, TEXTURE_ADDRESS_CLAMP,
  TEXTURE_ADDRESS_BORDER, TEXTURE_ADDRESS_MIRROR_ONCE
};

// Each function is one above its VkCompareOp. Less 1, the value is a mask of the outcomes that
// pass: 1 for less, 2 for equal, 4 for greater. COMPARISON_FUNC_LESS_EQUAL is 4, and 4 - 1 = 3 =
// less and equal.
enum COMPARISON_FUNCTION : Uint8 {
  COMPARISON_FUNC_UNKNOWN = 0, COMPARISON_FUNC_NEVER, COMPARISON_FUNC_LESS, COMPARISON_FUNC_EQUAL,
  COMPARISON_FUNC_LESS_EQUAL, COMPARISON_FUNC_GREATER, COMPARISON_FUNC_NOT_EQUAL,
  COMPARISON_FUNC_GREATER_EQUAL, COMPARISON_FUNC_ALWAYS
};

// The order differs from VkPrimitiveTopology (the triangle list is 1 here and 3 there), so a
// conversion needs a mapping and not a fixed offset.
enum PRIMITIVE_TOPOLOGY : Uint8 {
  PRIMITIVE_TOPOLOGY_UNDEFINED = 0, PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP,
  PRIMITIVE_TOPOLOGY_POINT_LIST, PRIMITIVE_TOPOLOGY_LINE_LIST, PRIMITIVE_TOPOLOGY_LINE_STRIP,
  PRIMITIVE_TOPOLOGY_TRIANGLE_LIST_ADJ, PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP_ADJ,
  PRIMITIVE_TOPOLOGY_LINE_LIST_ADJ, PRIMITIVE_TOPOLOGY_LINE_STRIP_ADJ
};

enum FILL_MODE : Uint8 { FILL_MODE_UNDEFINED = 0, FILL_MODE_WIREFRAME, FILL_MODE_SOLID };
// No culling is 1, not 0, so a zeroed field is undefined rather than "draw both faces". Front (2)
// and back (3) are plain numbers, not bits to combine.
enum CULL_MODE : Uint8 { CULL_MODE_UNDEFINED = 0, CULL_MODE_NONE, CULL_MODE_FRONT, CULL_MODE_BACK };

// BLEND_FACTOR_ZERO has the value 1, since 0 means undefined. The four SRC1 factors at the end (14
// to 17) read the pixel shader's second colour output, which is what the DualSourceBlend feature
// is about.
enum BLEND_FACTOR : Uint8 {
  BLEND_FACTOR_UNDEFINED = 0, BLEND_FACTOR_ZERO, BLEND_FACTOR_ONE, BLEND_FACTOR_SRC_COLOR,
  BLEND_FACTOR_INV_SRC_COLOR, BLEND_FACTOR_SRC_ALPHA, BLEND_FACTOR_INV_SRC_ALPHA, BLEND_FACTOR_DEST_ALPHA,
  BLEND_FACTOR_INV_DEST_ALPHA, BLEND_FACTOR_DEST_COLOR, BLEND_FACTOR_INV_DEST_COLOR,
  BLEND_FACTOR_SRC_ALPHA_SAT, BLEND_FACTOR_BLEND_FACTOR, BLEND_FACTOR_INV_BLEND_FACTOR,
  BLEND_FACTOR_SRC1_COLOR, BLEND_FACTOR_INV_SRC1_COLOR, BLEND_FACTOR_SRC1_ALPHA, BLEND_FACTOR_INV_SRC1_ALPHA
};
// Subtract is source minus destination and reverse subtract is destination minus source. Min and
// max compare the unweighted colours, so the blend factors have no effect on them.
enum BLEND_OPERATION : Uint8 {
  BLEND_OPERATION_UNDEFINED = 0, BLEND_OPERATION_ADD, BLEND_OPERATION_SUBTRACT,
  BLEND_OPERATION_REV_SUBTRACT, BLEND_OPERATION_MIN, BLEND_OPERATION_MAX
};
// One bit per channel: RGB is 1 + 2 + 4 = 7, and alpha's 8 makes it 15. Zero writes no colour at
// all.
enum COLOR_MASK : Uint8 {
  COLOR_MASK_NONE = 0, COLOR_MASK_RED = 1, COLOR_MASK_GREEN = 2, COLOR_MASK_BLUE = 4,
  COLOR_MASK_ALPHA = 8, COLOR_MASK_RGB = 7, COLOR_MASK_ALL = 15
};
// The SAT operations stop at the ends of the stencil range, the WRAP ones go round: with 8 bits,
// incrementing 255 gives 255 or 0. Each value is one above its VkStencilOp.
enum STENCIL_OP : Uint8 {
  STENCIL_OP_UNDEFINED = 0, STENCIL_OP_KEEP, STENCIL_OP_ZERO, STENCIL_OP_REPLACE, STENCIL_OP_INCR_SAT,
  STENCIL_OP_DECR_SAT, STENCIL_OP_INVERT, STENCIL_OP_INCR_WRAP, STENCIL_OP_DECR_WRAP
};

// Also the index into EngineVkCreateInfo::QueryPoolSizes, whose length is QUERY_TYPE_NUM_TYPES
// (6). Timestamp is 3 and so gets the entry 512; a type added or moved here needs that list
// changed in step.
enum QUERY_TYPE : Uint8 {
  QUERY_TYPE_UNDEFINED = 0, QUERY_TYPE_OCCLUSION, QUERY_TYPE_BINARY_OCCLUSION, QUERY_TYPE_TIMESTAMP,
  QUERY_TYPE_PIPELINE_STATISTICS, QUERY_TYPE_DURATION, QUERY_TYPE_NUM_TYPES
};

enum FENCE_TYPE : Uint8 { FENCE_TYPE_CPU_WAIT_ONLY = 0, FENCE_TYPE_GENERAL = 1 };

enum DEVICE_FEATURE_STATE : Uint8 {
  DEVICE_FEATURE_STATE_DISABLED = 0, DEVICE_FEATURE_STATE_ENABLED = 1, DEVICE_FEATURE_STATE_OPTIONAL = 2
};

// Plain numbers, not Vulkan's transform bits: identity and the 90 degree rotation happen to agree
// (1 and 2), but the 180 degree rotation is 3 here and 4 there, so a cast will not do as a
// conversion.
enum SURFACE_TRANSFORM : Uint32 {
  SURFACE_TRANSFORM_OPTIMAL = 0, SURFACE_TRANSFORM_IDENTITY, SURFACE_TRANSFORM_ROTATE_90,
  SURFACE_TRANSFORM_ROTATE_180, SURFACE_TRANSFORM_ROTATE_270, SURFACE_TRANSFORM_HORIZONTAL_MIRROR,
  SURFACE_TRANSFORM_HORIZONTAL_MIRROR_ROTATE_90, SURFACE_TRANSFORM_HORIZONTAL_MIRROR_ROTATE_180,
  SURFACE_TRANSFORM_HORIZONTAL_MIRROR_ROTATE_270
};

enum SWAP_CHAIN_USAGE_FLAGS : Uint32 {
  SWAP_CHAIN_USAGE_NONE = 0, SWAP_CHAIN_USAGE_RENDER_TARGET = 1, SWAP_CHAIN_USAGE_SHADER_RESOURCE = 2,
  SWAP_CHAIN_USAGE_INPUT_ATTACHMENT = 4, SWAP_CHAIN_USAGE_COPY_SOURCE = 8
};

// Who sees to a resource's state in a call: with NONE the caller must already have put it in the
// right state, TRANSITION lets the call change it, and VERIFY only checks it.
enum RESOURCE_STATE_TRANSITION_MODE : Uint8 {
  RESOURCE_STATE_TRANSITION_MODE_NONE = 0, RESOURCE_STATE_TRANSITION_MODE_TRANSITION,
  RESOURCE_STATE_TRANSITION_MODE_VERIFY
};

enum CLEAR_DEPTH_STENCIL_FLAGS : Uint32 {
  CLEAR_DEPTH_FLAG_NONE = 0, CLEAR_DEPTH_FLAG = 1, CLEAR_STENCIL_FLAG = 2
};
// Lets a clear of both parts be passed as one value, 1 | 2 = 3, without a cast at the call.
inline CLEAR_DEPTH_STENCIL_FLAGS operator|(CLEAR_DEPTH_STENCIL_FLAGS a, CLEAR_DEPTH_STENCIL_FLAGS b) {
  return CLEAR_DEPTH_STENCIL_FLAGS(Uint32(a) | Uint32(b));
}

enum DRAW_FLAGS : Uint8 { DRAW_FLAG_NONE = 0, DRAW_FLAG_VERIFY_STATES = 1 };

enum SET_VERTEX_BUFFERS_FLAGS : Uint8 { SET_VERTEX_BUFFERS_FLAG_NONE = 0, SET_VERTEX_BUFFERS_FLAG_RESET = 1 };

// How often a binding may change in Diligent's model: static ones are set on the pipeline, mutable
// ones once per resource binding object, dynamic ones between draws. Zero is static, so there is
// no undefined value to catch a field left unset.
enum SHADER_RESOURCE_VARIABLE_TYPE : Uint8 {
  SHADER_RESOURCE_VARIABLE_TYPE_STATIC = 0, SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE,
  SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC, SHADER_RESOURCE_VARIABLE_TYPE_NUM_TYPES
};

enum SHADER_RESOURCE_TYPE : Uint8 {
  SHADER_RESOURCE_TYPE_UNKNOWN = 0, SHADER_RESOURCE_TYPE_CONSTANT_BUFFER, SHADER_RESOURCE_TYPE_TEXTURE_SRV,
  SHADER_RESOURCE_TYPE_BUFFER_SRV, SHADER_RESOURCE_TYPE_TEXTURE_UAV, SHADER_RESOURCE_TYPE_BUFFER_UAV,
  SHADER_RESOURCE_TYPE_SAMPLER, SHADER_RESOURCE_TYPE_INPUT_ATTACHMENT, SHADER_RESOURCE_TYPE_ACCEL_STRUCT
};

enum PIPELINE_TYPE : Uint8 {
  PIPELINE_TYPE_GRAPHICS = 0, PIPELINE_TYPE_COMPUTE, PIPELINE_TYPE_MESH, PIPELINE_TYPE_RAY_TRACING,
  PIPELINE_TYPE_TILE
};

enum SHADER_SOURCE_LANGUAGE : Uint32 {
  SHADER_SOURCE_LANGUAGE_DEFAULT = 0, SHADER_SOURCE_LANGUAGE_HLSL, SHADER_SOURCE_LANGUAGE_GLSL,
  SHADER_SOURCE_LANGUAGE_GLSL_VERBATIM, SHADER_SOURCE_LANGUAGE_MSL, SHADER_SOURCE_LANGUAGE_MSL_VERBATIM,
  SHADER_SOURCE_LANGUAGE_MTLB, SHADER_SOURCE_LANGUAGE_WGSL, SHADER_SOURCE_LANGUAGE_BYTECODE
};

// The values rise with severity, so a callback can filter with one comparison, such as Severity >=
// DEBUG_MESSAGE_SEVERITY_ERROR.
enum DEBUG_MESSAGE_SEVERITY : Int32 {
  DEBUG_MESSAGE_SEVERITY_INFO = 0, DEBUG_MESSAGE_SEVERITY_WARNING, DEBUG_MESSAGE_SEVERITY_ERROR,
  DEBUG_MESSAGE_SEVERITY_FATAL_ERROR
};

enum ADAPTER_TYPE : Uint8 {
  ADAPTER_TYPE_UNKNOWN = 0, ADAPTER_TYPE_SOFTWARE, ADAPTER_TYPE_INTEGRATED, ADAPTER_TYPE_DISCRETE
};

enum RENDER_DEVICE_TYPE : Uint8 {
  RENDER_DEVICE_TYPE_UNDEFINED = 0, RENDER_DEVICE_TYPE_D3D11, RENDER_DEVICE_TYPE_D3D12,
  RENDER_DEVICE_TYPE_GL, RENDER_DEVICE_TYPE_GLES, RENDER_DEVICE_TYPE_VULKAN, RENDER_DEVICE_TYPE_METAL
};

// Bits, so several read states can be held at once. UNKNOWN (0) says nothing about the state,
// while UNDEFINED (0x1) is itself a state, one whose contents need not be kept.
enum RESOURCE_STATE : Uint32 {
  RESOURCE_STATE_UNKNOWN = 0, RESOURCE_STATE_UNDEFINED = 0x1, RESOURCE_STATE_VERTEX_BUFFER = 0x2,
  RESOURCE_STATE_CONSTANT_BUFFER = 0x4, RESOURCE_STATE_INDEX_BUFFER = 0x8,
  RESOURCE_STATE_RENDER_TARGET = 0x10, RESOURCE_STATE_UNORDERED_ACCESS = 0x20,
  RESOURCE_STATE_DEPTH_WRITE = 0x40, RESOURCE_STATE_DEPTH_READ = 0x80,
  RESOURCE_STATE_SHADER_RESOURCE = 0x100, RESOURCE_STATE_STREAM_OUT = 0x200,
  RESOURCE_STATE_INDIRECT_ARGUMENT = 0x400, RESOURCE_STATE_COPY_DEST = 0x800,
  RESOURCE_STATE_COPY_SOURCE = 0x1000, RESOURCE_STATE_RESOLVE_DEST = 0x2000,
  RESOURCE_STATE_RESOLVE_SOURCE = 0x4000, RESOURCE_STATE_INPUT_ATTACHMENT = 0x8000,
  RESOURCE_STATE_PRESENT = 0x10000
};
// It has to be constexpr because the constant below is built with it.
constexpr RESOURCE_STATE operator|(RESOURCE_STATE a, RESOURCE_STATE b) { return RESOURCE_STATE(Uint32(a) | Uint32(b)); }
// The read-only states in one mask: 0x2 + 0x4 + 0x8 + 0x100 + 0x400 + 0x1000 = 0x150E. Depth read,
// resolve source and input attachment are left out and must be added by name.
constexpr RESOURCE_STATE RESOURCE_STATE_GENERIC_READ = RESOURCE_STATE(
    RESOURCE_STATE_VERTEX_BUFFER | RESOURCE_STATE_CONSTANT_BUFFER | RESOURCE_STATE_INDEX_BUFFER |
    RESOURCE_STATE_SHADER_RESOURCE | RESOURCE_STATE_INDIRECT_ARGUMENT | RESOURCE_STATE_COPY_SOURCE);

// Kind of a texture format's components.
enum COMPONENT_TYPE : Uint8 {
  // DEPTH_STENCIL, COMPOUND and COMPRESSED change how TextureFormatAttribs::GetElementSize reads
  // ComponentSize, so a wrong kind in a table entry gives wrong byte counts.
  COMPONENT_TYPE_UNDEFINED = 0, COMPONENT_TYPE_FLOAT, COMPONENT_TYPE_SNORM, COMPONENT_TYPE_UNORM,
  COMPONENT_TYPE_UNORM_SRGB, COMPONENT_TYPE_SINT, COMPONENT_TYPE_UINT, COMPONENT_TYPE_DEPTH,
  COMPONENT_TYPE_DEPTH_STENCIL, COMPONENT_TYPE_COMPOUND, COMPONENT_TYPE_COMPRESSED
};

// Texture dimensions a format can be used with (bits).
enum RESOURCE_DIMENSION_SUPPORT : Uint32 {
  // Each bit is 1 shifted by the dimension's own value: a 2D texture is dimension 4, so its bit is
  // 16. A test for a dimension d is therefore Dimensions & (1 << d). Bit 0, for the undefined
  // dimension, is not used.
  RESOURCE_DIMENSION_SUPPORT_NONE = 0, RESOURCE_DIMENSION_SUPPORT_BUFFER = 1 << RESOURCE_DIM_BUFFER,
  RESOURCE_DIMENSION_SUPPORT_TEX_1D = 1 << RESOURCE_DIM_TEX_1D,
  RESOURCE_DIMENSION_SUPPORT_TEX_1D_ARRAY = 1 << RESOURCE_DIM_TEX_1D_ARRAY,
  RESOURCE_DIMENSION_SUPPORT_TEX_2D = 1 << RESOURCE_DIM_TEX_2D,
  RESOURCE_DIMENSION_SUPPORT_TEX_2D_ARRAY = 1 << RESOURCE_DIM_TEX_2D_ARRAY,
  RESOURCE_DIMENSION_SUPPORT_TEX_3D = 1 << RESOURCE_DIM_TEX_3D,
  RESOURCE_DIMENSION_SUPPORT_TEX_CUBE = 1 << RESOURCE_DIM_TEX_CUBE,
  RESOURCE_DIMENSION_SUPPORT_TEX_CUBE_ARRAY = 1 << RESOURCE_DIM_TEX_CUBE_ARRAY
};

// What a format is: its components, their kind and size, its block size.
struct TextureFormatAttribs {
  const Char* Name = "TEX_FORMAT_UNKNOWN";
  TEXTURE_FORMAT Format = TEX_FORMAT_UNKNOWN;
  // Bytes of one component; of one block for compressed formats; of the
  // whole texel for compound and depth-stencil formats of one component.
  Uint8 ComponentSize = 0;
  // Not always a factor of the texel size: GetElementSize ignores it for compressed and compound
  // formats.
  Uint8 NumComponents = 0;
  COMPONENT_TYPE ComponentType = COMPONENT_TYPE_UNDEFINED;
  bool IsTypeless = false;
  // A block of 1x1 for uncompressed formats lets the same rounding to whole blocks serve every
  // format: with a width of 1 it changes nothing.
  Uint8 BlockWidth = 1;
  Uint8 BlockHeight = 1;
  // Bytes of one texel (of one block for compressed formats).
  Uint32 GetElementSize() const {
    // Plain formats multiply: four components of 1 byte give 4. Compressed and compound ones
    // already hold the whole size: a compound texel of 4 bytes with three components is 4, not 12.
    // Depth-stencil takes the whole size only when it counts as one component.
    return ComponentType == COMPONENT_TYPE_COMPRESSED ? ComponentSize
           : (ComponentType == COMPONENT_TYPE_COMPOUND ||
              (ComponentType == COMPONENT_TYPE_DEPTH_STENCIL && NumComponents == 1))
               ? ComponentSize
               : Uint32(ComponentSize) * NumComponents;
  }
};

// A format's attributes and whether the device supports it at all.
struct TextureFormatInfo : TextureFormatAttribs {
  // False until filled in, so an entry nobody set reads as unsupported.
  bool Supported = false;
};

// What the device can do with a format: bind flags, texture dimensions,
// sample counts (bit n: 2^n samples) and linear filtering.
struct TextureFormatInfoExt : TextureFormatInfo {
  BIND_FLAGS BindFlags = BIND_NONE;
  // A plain integer holding RESOURCE_DIMENSION_SUPPORT bits, which can thus be combined without a
  // cast.
  Uint32 Dimensions = RESOURCE_DIMENSION_SUPPORT_NONE;
  // Since bit n stands for 2^n samples, the bit's value is the sample count itself: 1 and 4
  // samples give 0x5, and SampleCounts & 4 tests for four.
  Uint32 SampleCounts = 0;
  bool Filterable = false;
};

// Size of one mip level of a texture description: logical size in texels,
// storage size (rounded up to whole blocks), row, depth-slice and level bytes.
struct MipLevelProperties {
  Uint32 LogicalWidth = 0;
  Uint32 LogicalHeight = 0;
  // For a format with 4x4 blocks, a level 10 texels wide is stored as 12, which is three blocks;
  // with 8-byte blocks a row takes 24 bytes. The smallest levels still take a whole block, so a
  // logical width of 1 is stored as 4.
  Uint32 StorageWidth = 0;
  Uint32 StorageHeight = 0;
  Uint32 Depth = 1;
  // The byte sizes are 64-bit because one level can pass 4 GiB: 32768 x 32768 texels of 16 bytes
  // are 16 GiB.
  Uint64 RowSize = 0;
  Uint64 DepthSliceSize = 0;
  Uint64 MipSize = 0;
};

enum STATE_TRANSITION_TYPE : Uint8 {
  STATE_TRANSITION_TYPE_IMMEDIATE = 0, STATE_TRANSITION_TYPE_BEGIN, STATE_TRANSITION_TYPE_END
};

enum STATE_TRANSITION_FLAGS : Uint8 {
  STATE_TRANSITION_FLAG_NONE = 0,
  // The resource's recorded state becomes the new state.
  STATE_TRANSITION_FLAG_UPDATE_STATE = 1,
  // The old contents may be dropped (a texture goes through the undefined layout).
  STATE_TRANSITION_FLAG_DISCARD_CONTENT = 2,
  STATE_TRANSITION_FLAG_ALIASING = 4
};
// Used to ask for several effects in one transition; updating the recorded state while dropping
// the contents is 1 | 2 = 3.
inline STATE_TRANSITION_FLAGS operator|(STATE_TRANSITION_FLAGS a, STATE_TRANSITION_FLAGS b) {
  return STATE_TRANSITION_FLAGS(Uint8(a) | Uint8(b));
}

// Means "all from the first one on", and has the value of Vulkan's own constant. Turn it into a
// real count before any arithmetic: in 32 bits, 1 + 0xFFFFFFFF wraps to 0.
constexpr Uint32 REMAINING_MIP_LEVELS = 0xFFFFFFFFu;
constexpr Uint32 REMAINING_ARRAY_SLICES = 0xFFFFFFFFu;

// Only pointers to these classes are stored here, so declarations are enough and their headers
// need not be included.
class IDeviceObject;
class ITexture;
class IBuffer;

// One resource state transition for IDeviceContext::TransitionResourceStates.
// An OldState of RESOURCE_STATE_UNKNOWN means the resource's recorded state.
struct StateTransitionDesc {
  // In Diligent this goes with the aliasing flag: it names the resource that used the same memory
  // before pResource.
  IDeviceObject* pResourceBefore = nullptr;
  // A raw pointer that holds no reference, so the resource must stay alive until the transition
  // has been recorded.
  IDeviceObject* pResource = nullptr;
  Uint32 FirstMipLevel = 0;
  Uint32 MipLevelsCount = REMAINING_MIP_LEVELS;
  Uint32 FirstArraySlice = 0;
  Uint32 ArraySliceCount = REMAINING_ARRAY_SLICES;
  RESOURCE_STATE OldState = RESOURCE_STATE_UNKNOWN;
  RESOURCE_STATE NewState = RESOURCE_STATE_UNKNOWN;
  STATE_TRANSITION_TYPE TransitionType = STATE_TRANSITION_TYPE_IMMEDIATE;
  STATE_TRANSITION_FLAGS Flags = STATE_TRANSITION_FLAG_NONE;
  StateTransitionDesc() = default;
  // Leaves the mip and slice ranges at their defaults, so it covers the whole resource. The
  // default flags do not update the recorded state; pass STATE_TRANSITION_FLAG_UPDATE_STATE when
  // later transitions rely on it.
  StateTransitionDesc(IDeviceObject* resource, RESOURCE_STATE old_state, RESOURCE_STATE new_state,
                      STATE_TRANSITION_FLAGS flags = STATE_TRANSITION_FLAG_NONE)
      : pResource(resource), OldState(old_state), NewState(new_state), Flags(flags) {}
};

// Debug-message callback installed on the engine factory.
using DebugMessageCallbackType = void (*)(DEBUG_MESSAGE_SEVERITY Severity, const Char* Message,
                                          const Char* Function, const Char* File, int Line);

struct Version {
  Uint32 Major = 0;
  Uint32 Minor = 0;
  constexpr Version() = default;
  constexpr Version(Uint32 major, Uint32 minor) : Major(major), Minor(minor) {}
};

struct DeviceObjectAttribs {
  // Only the pointer is held here, so the characters must outlive each use of the description. It
  // may be null.
  const Char* Name = nullptr;
};

// Device features; a state per feature (disabled, enabled and required, optional).
struct DeviceFeatures {
  // Three features start enabled: this one, MultithreadedResourceCreation and ComputeShaders. The
  // others must be asked for by name. The same structure serves the request (EngineCreateInfo) and
  // the reports (GraphicsAdapterInfo, RenderDeviceInfo).
  DEVICE_FEATURE_STATE SeparablePrograms = DEVICE_FEATURE_STATE_ENABLED;
  DEVICE_FEATURE_STATE ShaderResourceQueries = DEVICE_FEATURE_STATE_DISABLED;
  DEVICE_FEATURE_STATE WireframeFill = DEVICE_FEATURE_STATE_DISABLED;
  DEVICE_FEATURE_STATE MultithreadedResourceCreation = DEVICE_FEATURE_STATE_ENABLED;
  DEVICE_FEATURE_STATE ComputeShaders = DEVICE_FEATURE_STATE_ENABLED;
  DEVICE_FEATURE_STATE GeometryShaders = DEVICE_FEATURE_STATE_DISABLED;
  DEVICE_FEATURE_STATE Tessellation = DEVICE_FEATURE_STATE_DISABLED;
  DEVICE_FEATURE_STATE BindlessResources = DEVICE_FEATURE_STATE_DISABLED;
  DEVICE_FEATURE_STATE OcclusionQueries = DEVICE_FEATURE_STATE_DISABLED;
  DEVICE_FEATURE_STATE BinaryOcclusionQueries = DEVICE_FEATURE_STATE_DISABLED;
  DEVICE_FEATURE_STATE TimestampQueries = DEVICE_FEATURE_STATE_DISABLED;
  DEVICE_FEATURE_STATE PipelineStatisticsQueries = DEVICE_FEATURE_STATE_DISABLED;
  DEVICE_FEATURE_STATE DurationQueries = DEVICE_FEATURE_STATE_DISABLED;
  DEVICE_FEATURE_STATE DepthBiasClamp = DEVICE_FEATURE_STATE_DISABLED;
  DEVICE_FEATURE_STATE DepthClamp = DEVICE_FEATURE_STATE_DISABLED;
  DEVICE_FEATURE_STATE IndependentBlend = DEVICE_FEATURE_STATE_DISABLED;
  DEVICE_FEATURE_STATE DualSourceBlend = DEVICE_FEATURE_STATE_DISABLED;
  DEVICE_FEATURE_STATE MultiViewport = DEVICE_FEATURE_STATE_DISABLED;
  DEVICE_FEATURE_STATE TextureCompressionBC = DEVICE_FEATURE_STATE_DISABLED;
  DEVICE_FEATURE_STATE VertexPipelineUAVWritesAndAtomics = DEVICE_FEATURE_STATE_DISABLED;
  DEVICE_FEATURE_STATE PixelUAVWritesAndAtomics = DEVICE_FEATURE_STATE_DISABLED;
  DEVICE_FEATURE_STATE TextureUAVExtendedFormats = DEVICE_FEATURE_STATE_DISABLED;
  DEVICE_FEATURE_STATE ShaderFloat16 = DEVICE_FEATURE_STATE_DISABLED;
  DEVICE_FEATURE_STATE SampleRateShading = DEVICE_FEATURE_STATE_DISABLED;
  DEVICE_FEATURE_STATE AsyncShaderCompilation = DEVICE_FEATURE_STATE_DISABLED;
};

struct AdapterMemoryInfo {
  Uint64 LocalMemory = 0;
  Uint64 HostVisibleMemory = 0;
  Uint64 UnifiedMemory = 0;
};

// What the device's samplers can do.
struct SamplerProperties {
  bool BorderSamplingModeSupported = true;
  // The highest anisotropy a sampler may ask for; 1 (or 0) when the device
  // does no anisotropic filtering.
  Uint32 MaxAnisotropy = 1;
  bool LODBiasSupported = true;
};

struct GraphicsAdapterInfo {
  // Stored inside the structure, so a copy carries its own text. With the terminating zero it
  // holds at most 127 characters.
  Char Description[128] = {};
  ADAPTER_TYPE Type = ADAPTER_TYPE_UNKNOWN;
  Uint32 VendorId = 0;
  Uint32 DeviceId = 0;
  Uint32 NumOutputs = 0;
  AdapterMemoryInfo Memory;
  SamplerProperties Sampler;
  DeviceFeatures Features;
};

struct RenderDeviceInfo {
  RENDER_DEVICE_TYPE Type = RENDER_DEVICE_TYPE_VULKAN;
  Version APIVersion;
  DeviceFeatures Features;
};

// Vulkan-specific feature switches of the device create info.
struct DeviceFeaturesVk {
  DEVICE_FEATURE_STATE DynamicRendering = DEVICE_FEATURE_STATE_DISABLED;
  DEVICE_FEATURE_STATE HostImageCopy = DEVICE_FEATURE_STATE_DISABLED;
};

// The adapter index meaning "the engine chooses".
constexpr Uint32 DEFAULT_ADAPTER_ID = 0xFFFFFFFFu;

struct EngineCreateInfo {
  Version GraphicsAPIVersion;
  Uint32 AdapterId = DEFAULT_ADAPTER_ID;
  Uint32 NumImmediateContexts = 0;
  Uint32 NumDeferredContexts = 0;
  DeviceFeatures Features;
  bool EnableValidation = false;
  Uint32 NumAsyncShaderCompilationThreads = 0xFFFFFFFFu;
};

struct EngineVkCreateInfo : EngineCreateInfo {
  // Each count belongs to the array of names after it, which must have at least that many entries.
  // The arrays are borrowed and must live until the device has been created.
  Uint32 InstanceLayerCount = 0;
  const Char* const* ppInstanceLayerNames = nullptr;
  Uint32 InstanceExtensionCount = 0;
  const Char* const* ppInstanceExtensionNames = nullptr;
  Uint32 DeviceExtensionCount = 0;
  const Char* const* ppDeviceExtensionNames = nullptr;
  // Chain of Vulkan feature structures added to the device's creation.
  void* pDeviceExtensionFeatures = nullptr;
  // Query pool size per QUERY_TYPE.
  Uint32 QueryPoolSizes[QUERY_TYPE_NUM_TYPES] = {0, 128, 128, 512, 128, 256};
  // Not used: a context's upload ring grows by chunks as its load asks.
  Uint32 DynamicHeapSize = 8u << 20;
  // A chunk of a context's upload ring, where dynamic buffers live (an upload
  // above half a chunk gets one of its own).
  Uint32 DynamicHeapPageSize = 256u << 10;
  Uint32 UploadHeapPageSize = 1u << 20;
  // Device memory is handed out in pages of these sizes, each shared by many
  // resources; a resource above half a page has memory of its own. 0: every
  // resource has memory of its own.
  Uint32 DeviceLocalMemoryPageSize = 16u << 20;
  // 16 MiB, so by the rule above a host-visible resource of more than 8 MiB gets memory of its
  // own.
  Uint32 HostVisibleMemoryPageSize = 16u << 20;
  DeviceFeaturesVk FeaturesVk;
};

struct SwapChainDesc {
  Uint32 Width = 0;
  Uint32 Height = 0;
  // With an sRGB format the GPU encodes colours as they are written, so shaders should output
  // linear values; ones already encoded would come out too bright.
  TEXTURE_FORMAT ColorBufferFormat = TEX_FORMAT_RGBA8_UNORM_SRGB;
  TEXTURE_FORMAT DepthBufferFormat = TEX_FORMAT_D32_FLOAT;
  SWAP_CHAIN_USAGE_FLAGS Usage = SWAP_CHAIN_USAGE_RENDER_TARGET;
  SURFACE_TRANSFORM PreTransform = SURFACE_TRANSFORM_OPTIMAL;
  Uint32 BufferCount = 2;
  // 1 is the far plane under the usual depth range; a reversed range would clear to 0.
  float DefaultDepthValue = 1.0f;
  Uint8 DefaultStencilValue = 0;
  bool IsPrimary = true;
};

// The window a swap chain draws to: an SDL2 window (X11 underneath).
struct NativeWindow {
  void* pSDLWindow = nullptr;
  NativeWindow() = default;
  // Explicit, so that an arbitrary pointer does not silently turn into a window.
  explicit NativeWindow(void* sdl_window) : pSDLWindow(sdl_window) {}
};

struct FenceDesc : DeviceObjectAttribs {
  FENCE_TYPE Type = FENCE_TYPE_CPU_WAIT_ONLY;
};

struct BufferDesc : DeviceObjectAttribs {
  Uint64 Size = 0;
  BIND_FLAGS BindFlags = BIND_NONE;
  USAGE Usage = USAGE_DEFAULT;
  CPU_ACCESS_FLAGS CPUAccessFlags = CPU_ACCESS_NONE;
  BUFFER_MODE Mode = BUFFER_MODE_UNDEFINED;
  Uint32 ElementByteStride = 0;
  // One bit per immediate context; 1 is bit 0, the first context alone.
  Uint64 ImmediateContextMask = 1;
};

struct BufferData {
  const void* pData = nullptr;
  Uint64 DataSize = 0;
  BufferData() = default;
  // Borrows the bytes: nothing is copied or freed here, so they must stay valid while the
  // structure is in use.
  BufferData(const void* data, Uint64 size) : pData(data), DataSize(size) {}
};

struct BufferFormat {
  VALUE_TYPE ValueType = VT_UNDEFINED;
  Uint8 NumComponents = 0;
  // Whether integers are read as fractions of their range: an unsigned byte of 255 becomes 1.0
  // when set and stays 255 when not.
  bool IsNormalized = false;
};

struct BufferViewDesc : DeviceObjectAttribs {
  BUFFER_VIEW_TYPE ViewType = BUFFER_VIEW_UNDEFINED;
  BufferFormat Format;
  Uint64 ByteOffset = 0;
  Uint64 ByteWidth = 0;
};

struct OptimizedClearValue {
  TEXTURE_FORMAT Format = TEX_FORMAT_UNKNOWN;
  float Color[4] = {};
  struct {
    float Depth = 1.0f;
    Uint8 Stencil = 0;
  } DepthStencil;
};

struct TextureDesc : DeviceObjectAttribs {
  RESOURCE_DIMENSION Type = RESOURCE_DIM_UNDEFINED;
  Uint32 Width = 0;
  Uint32 Height = 0;
  // Both names share one storage: a 3D texture uses Depth, the others ArraySize, so read the one
  // that Type calls for. Setting Depth to 8 also makes ArraySize 8.
  union {
    Uint32 ArraySize = 1;
    Uint32 Depth;
  };
  TEXTURE_FORMAT Format = TEX_FORMAT_UNKNOWN;
  Uint32 MipLevels = 1;
  Uint32 SampleCount = 1;
  BIND_FLAGS BindFlags = BIND_NONE;
  USAGE Usage = USAGE_DEFAULT;
  CPU_ACCESS_FLAGS CPUAccessFlags = CPU_ACCESS_NONE;
  Uint32 MiscFlags = 0;
  OptimizedClearValue ClearValue;
  Uint64 ImmediateContextMask = 1;
  // Having a constructor of its own, the structure is not an aggregate and must be filled field by
  // field, not with a braced list.
  TextureDesc() : ArraySize(1) {}
};

struct TextureSubResData {
  // The source is either memory the CPU can read (pData) or a buffer with an offset (pSrcBuffer,
  // SrcOffset).
  const void* pData = nullptr;
  void* pSrcBuffer = nullptr;
  Uint64 SrcOffset = 0;
  // Bytes from the start of one row to the next, counted in rows of blocks for compressed formats.
  // It may exceed the row's own bytes when rows are padded.
  Uint64 Stride = 0;
  Uint64 DepthStride = 0;
};

struct TextureData {
  // One entry per mip level of each slice, with the levels of a slice together: level m of slice s
  // is entry s * MipLevels + m.
  TextureSubResData* pSubResources = nullptr;
  Uint32 NumSubresources = 0;
};

struct TextureViewDesc : DeviceObjectAttribs {
  TEXTURE_VIEW_TYPE ViewType = TEXTURE_VIEW_UNDEFINED;
  RESOURCE_DIMENSION TextureDim = RESOURCE_DIM_UNDEFINED;
  TEXTURE_FORMAT Format = TEX_FORMAT_UNKNOWN;
  Uint32 MostDetailedMip = 0;
  Uint32 NumMipLevels = 0;
  // As in TextureDesc, two names for one storage: array slices or, for a 3D texture, depth slices.
  // The same holds for the count below.
  union {
    Uint32 FirstArraySlice = 0;
    Uint32 FirstDepthSlice;
  };
  union {
    Uint32 NumArraySlices = 0;
    Uint32 NumDepthSlices;
  };
  Uint32 AccessFlags = 0;
  Uint32 Flags = 0;
  TextureViewDesc() : FirstArraySlice(0), NumArraySlices(0) {}
};

struct SamplerDesc : DeviceObjectAttribs {
  FILTER_TYPE MinFilter = FILTER_TYPE_LINEAR;
  FILTER_TYPE MagFilter = FILTER_TYPE_LINEAR;
  FILTER_TYPE MipFilter = FILTER_TYPE_LINEAR;
  TEXTURE_ADDRESS_MODE AddressU = TEXTURE_ADDRESS_CLAMP;
  TEXTURE_ADDRESS_MODE AddressV = TEXTURE_ADDRESS_CLAMP;
  TEXTURE_ADDRESS_MODE AddressW = TEXTURE_ADDRESS_CLAMP;
  Uint32 Flags = 0;
  bool UnnormalizedCoords = false;
  float MipLODBias = 0;
  // Matters with the anisotropic filters only, and should not exceed the adapter's
  // SamplerProperties::MaxAnisotropy.
  Uint32 MaxAnisotropy = 0;
  COMPARISON_FUNCTION ComparisonFunc = COMPARISON_FUNC_NEVER;
  float BorderColor[4] = {};
  float MinLOD = 0;
  // The largest finite float, so by default the level of detail has no upper limit but the
  // texture's last level.
  float MaxLOD = 3.402823466e+38f;
};

struct ShaderDesc : DeviceObjectAttribs {
  SHADER_TYPE ShaderType = SHADER_TYPE_UNKNOWN;
};

struct ShaderCreateInfo {
  const Char* FilePath = nullptr;
  const Char* Source = nullptr;
  // SPIR-V words (a multiple of 4 bytes).
  const void* ByteCode = nullptr;
  // In bytes, not words: a module of 100 words is 400.
  size_t ByteCodeSize = 0;
  // Must match the entry point name inside the SPIR-V module.
  const Char* EntryPoint = "main";
  ShaderDesc Desc;
  SHADER_SOURCE_LANGUAGE SourceLanguage = SHADER_SOURCE_LANGUAGE_DEFAULT;
};

struct QueryDesc : DeviceObjectAttribs {
  QUERY_TYPE Type = QUERY_TYPE_UNDEFINED;
};

struct QueryDataOcclusion {
  // Each of these result structures begins with its type already set, so code handed an untyped
  // pointer can tell which one it has.
  QUERY_TYPE Type = QUERY_TYPE_OCCLUSION;
  Uint64 NumSamples = 0;
};
struct QueryDataBinaryOcclusion {
  QUERY_TYPE Type = QUERY_TYPE_BINARY_OCCLUSION;
  bool AnySamplePassed = false;
};
struct QueryDataTimestamp {
  QUERY_TYPE Type = QUERY_TYPE_TIMESTAMP;
  // In ticks; divide by Frequency (ticks per second) for seconds. Two timestamps 5,000,000 ticks
  // apart at 1,000,000,000 are 5 ms. Both start at 0, so check Frequency before dividing.
  Uint64 Counter = 0;
  Uint64 Frequency = 0;
};
struct QueryDataDuration {
  QUERY_TYPE Type = QUERY_TYPE_DURATION;
  Uint64 Duration = 0;
  Uint64 Frequency = 0;
};

struct Viewport {
  float TopLeftX = 0, TopLeftY = 0, Width = 0, Height = 0, MinDepth = 0, MaxDepth = 1;
  Viewport() = default;
  Viewport(float x, float y, float w, float h, float mind = 0, float maxd = 1)
      : TopLeftX(x), TopLeftY(y), Width(w), Height(h), MinDepth(mind), MaxDepth(maxd) {}
};

struct Rect {
  // Edges, not a position and a size: the width is right - left, and right and bottom lie just
  // outside. Left 10 and right 30 cover 20 pixels, 10 to 29.
  Int32 left = 0, top = 0, right = 0, bottom = 0;
  Rect() = default;
  Rect(Int32 l, Int32 t, Int32 r, Int32 b) : left(l), top(t), right(r), bottom(b) {}
};

struct DrawAttribs {
  Uint32 NumVertices = 0;
  DRAW_FLAGS Flags = DRAW_FLAG_NONE;
  Uint32 NumInstances = 1;
  Uint32 StartVertexLocation = 0;
  Uint32 FirstInstanceLocation = 0;
  DrawAttribs() = default;
  // Not explicit, so a bare vertex count converts to a draw of one instance. The two start
  // locations are not parameters and stay 0 unless set afterwards.
  DrawAttribs(Uint32 n, DRAW_FLAGS f = DRAW_FLAG_NONE, Uint32 inst = 1) : NumVertices(n), Flags(f), NumInstances(inst) {}
};

struct DrawIndexedAttribs {
  Uint32 NumIndices = 0;
  // Has no usable default: an indexed draw must name the type that matches its index buffer.
  VALUE_TYPE IndexType = VT_UNDEFINED;
  DRAW_FLAGS Flags = DRAW_FLAG_NONE;
  Uint32 NumInstances = 1;
  Uint32 FirstIndexLocation = 0;
  // Added to each index after it is read from the buffer: index 5 with a base of 100 fetches
  // vertex 105.
  Uint32 BaseVertex = 0;
  Uint32 FirstInstanceLocation = 0;
};

struct DispatchComputeAttribs {
  Uint32 ThreadGroupCountX = 1, ThreadGroupCountY = 1, ThreadGroupCountZ = 1;
};

struct Box {
  // The maxima are exclusive. Z defaults to the single slice 0 to 1, so a 2D region needs only X
  // and Y; left at their defaults, those describe an empty box.
  Uint32 MinX = 0, MaxX = 0, MinY = 0, MaxY = 0, MinZ = 0, MaxZ = 1;
};

struct CopyTextureAttribs {
  class ITexture* pSrcTexture = nullptr;
  Uint32 SrcMipLevel = 0;
  Uint32 SrcSlice = 0;
  const Box* pSrcBox = nullptr;
  // Both modes default to NONE, so the caller must have the source in the copy-source state and
  // the destination in the copy-dest state, or choose TRANSITION.
  RESOURCE_STATE_TRANSITION_MODE SrcTextureTransitionMode = RESOURCE_STATE_TRANSITION_MODE_NONE;
  class ITexture* pDstTexture = nullptr;
  Uint32 DstMipLevel = 0;
  Uint32 DstSlice = 0;
  // Only a corner is given for the destination; the size of the copied region comes from the
  // source.
  Uint32 DstX = 0, DstY = 0, DstZ = 0;
  RESOURCE_STATE_TRANSITION_MODE DstTextureTransitionMode = RESOURCE_STATE_TRANSITION_MODE_NONE;
};

struct MappedTextureSubresource {
  void* pData = nullptr;
  // Row y starts at pData + y * Stride, so with a stride of 256 row 3 is at byte 768. Use this and
  // not the width times the texel size, since rows may be padded.
  Uint64 Stride = 0;
  Uint64 DepthStride = 0;
};

}  // namespace Diligent
