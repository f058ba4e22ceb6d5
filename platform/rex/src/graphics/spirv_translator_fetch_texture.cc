// Texture fetches and the texture-information fetches.
//
// Coordinates: 1D and 2D textures are 2D arrays on the host and are sampled
// at layer 0 (a 1D fetch at v = 0.5); the layer is appended only for the
// sample itself, so sizes, gradients and the level query keep two
// components. Cube coordinates are
// the console's (s, t, face) with s and t in [1, 2] (as the cube operation and
// the usual mad by 1/(2 |major axis|) plus 1.5 leave them) and are turned
// back into a direction. Unnormalised coordinates and texel offsets are
// divided by the texture's size; a resolved texture drawn at the render scale
// (textures_resolution_scaled) is larger on the host by that scale.
//
// The result is the unsigned view's sample, rearranged by the draw's host
// swizzle (texture_swizzles); each swizzled component then takes its sign
// (texture_swizzled_signs): 0 unsigned, 1 the signed view's sample, 2
// unsigned biased (2x - 1), 3 the console's gamma turned to linear. The
// signed view is sampled only when a component needs it. Last, the fetch
// constant's exponent adjustment (dword 3, bits 13-18) scales the result.
//
// Level of detail: vertex shaders always sample at an explicit level (the
// register level when asked for, plus the bias). Pixel shaders use the
// register gradients, the register level, level 0 plus the bias when the
// computed level is off, or the computed level with the bias.
//
// Information fetches: getGradients gives (d/dx of x, d/dx of y, d/dy of x,
// d/dy of y) of the source; getCompLod gives the computed level in every
// component; getWeights gives the bilinear weights fract(coordinate x size -
// 0.5) in xyz and 0 in w; getBCF gives 0. In vertex shaders the
// derivative-based ones give 0.
#include "spirv_translator_internal.h"

namespace rex::graphics::spirv_translation {

using namespace spirv;
using ucode::FetchOpcode;
using ucode::TextureDimension;

Id ModuleWriter::TextureCoordinates(const ParsedTextureFetch& t, uint32_t* count) {
  const Id reg = LoadRegister(t.src_register, t.src_relative);
  auto component = [&](uint32_t i) { return Extract(float_, reg, t.src_components[i]); };
  switch (t.dimension) {
    case TextureDimension::k1D:
      *count = 2;
      return b_.Emit(OpCompositeConstruct, vec2_, {component(0), F(0.5f)});
    case TextureDimension::k2D:
      *count = 2;
      return b_.Emit(OpCompositeConstruct, vec2_, {component(0), component(1)});
    case TextureDimension::k3DOrStacked:
      *count = 3;
      return b_.Emit(OpCompositeConstruct, vec3_, {component(0), component(1), component(2)});
    case TextureDimension::kCube: {
      *count = 3;
      const Id s = Op(OpFMul, float_, {Op(OpFSub, float_, {component(0), F(1.5f)}), F(2.0f)});
      const Id tt = Op(OpFMul, float_, {Op(OpFSub, float_, {component(1), F(1.5f)}), F(2.0f)});
      const Id face = Glsl(float_, glsl::Floor, {Op(OpFAdd, float_, {component(2), F(0.5f)})});
      const Id ns = Op(OpFNegate, float_, {s}), nt = Op(OpFNegate, float_, {tt});
      // Per face: +X (1, -t, -s), -X (-1, -t, s), +Y (s, 1, t), -Y (s, -1, -t),
      // +Z (s, -t, 1), -Z (-s, -t, -1).
      const Id xs[6] = {F(1), F(-1), s, s, s, ns};
      const Id ys[6] = {nt, nt, F(1), F(-1), nt, nt};
      const Id zs[6] = {ns, s, tt, nt, F(1), F(-1)};
      Id x = xs[5], y = ys[5], z = zs[5];
      for (int f = 4; f >= 0; --f) {
        const Id is_face = Op(OpFOrdEqual, bool_, {face, F(float(f))});
        x = Select(float_, is_face, xs[f], x);
        y = Select(float_, is_face, ys[f], y);
        z = Select(float_, is_face, zs[f], z);
      }
      return b_.Emit(OpCompositeConstruct, vec3_, {x, y, z});
    }
  }
  return 0;
}

Id ModuleWriter::TextureSize(const ParsedTextureFetch& t, uint32_t binding, uint32_t count) {
  const Id image = Load(texture_image_types_[binding], texture_vars_[binding]);
  if (count == 2) {
    // A 2D array: (width, height, layers); the layers are not a coordinate.
    const Id size = Op(OpImageQuerySizeLod, ivec3_, {image, I(0)});
    return Op(OpConvertSToF, vec2_, {b_.Emit(OpVectorShuffle, ivec2_, {size, size, 0, 1})});
  }
  const Type int_type = t.dimension != TextureDimension::kCube ? ivec3_ : ivec2_;
  const Type float_type = int_type == ivec3_ ? vec3_ : vec2_;
  return Op(OpConvertSToF, float_type, {Op(OpImageQuerySizeLod, int_type, {image, I(0)})});
}

Id ModuleWriter::SampleTexture(const ParsedTextureFetch& t, uint32_t binding, Id coordinates,
                               uint32_t coordinate_count, Id lod_bias) {
  const Type image_type = texture_image_types_[binding];
  const Id image = Load(image_type, texture_vars_[binding]);
  const Id sampler = Load(b_.TypeSampler(), sampler_vars_[t.sampler_binding]);
  const Id sampled = Op(OpSampledImage, b_.TypeSampledImage(image_type), {image, sampler});
  if (coordinate_count == 2) coordinates = b_.Emit(OpCompositeConstruct, vec3_, {coordinates, F(0.0f)});
  auto explicit_lod = [&](Id lod) {
    return b_.Emit(OpImageSampleExplicitLod, vec4_, {sampled, coordinates, ImageOperandsLod, lod});
  };
  const bool vertex = is_vertex();
  if (!vertex && t.use_register_gradients && texture_gradient_h_) {
    auto gradient = [&](Id var) {
      const Id g = Load(vec4_, var);
      return coordinate_count == 3 ? b_.Emit(OpVectorShuffle, vec3_, {g, g, 0, 1, 2})
                                   : b_.Emit(OpVectorShuffle, vec2_, {g, g, 0, 1});
    };
    return b_.Emit(OpImageSampleExplicitLod, vec4_,
                   {sampled, coordinates, ImageOperandsGrad, gradient(texture_gradient_h_), gradient(texture_gradient_v_)});
  }
  if ((t.use_register_lod && texture_lod_) || vertex || !t.use_computed_lod) {
    Id lod = lod_bias;
    if (t.use_register_lod && texture_lod_) lod = Op(OpFAdd, float_, {Load(float_, texture_lod_), lod_bias});
    return explicit_lod(lod);
  }
  if (t.lod_bias != 0.0f)
    return b_.Emit(OpImageSampleImplicitLod, vec4_, {sampled, coordinates, ImageOperandsBias, lod_bias});
  return b_.Emit(OpImageSampleImplicitLod, vec4_, {sampled, coordinates});
}

Id ModuleWriter::ApplyTextureSwizzleAndSigns(const ParsedTextureFetch& t, Id unsigned_value,
                                              const std::function<Id()>& sample_signed) {
  const uint32_t fc = t.fetch_constant;
  const Id swizzle = Op(OpBitFieldUExtract, uint_,
                        {SystemConstantElement(kSysTextureSwizzles, (fc / 2) / 4, (fc / 2) % 4), U(12 * (fc % 2)), U(12)});
  const Id signs = Op(OpBitFieldUExtract, uint_,
                      {SystemConstantElement(kSysTextureSwizzledSigns, (fc / 4) / 4, (fc / 4) % 4), U(8 * (fc % 4)), U(8)});

  // The signed view is read only when some component's sign is 1.
  const Id signed_var = b_.FunctionVariable(ptr_function_vec4_, b_.ConstantNull(vec4_));
  if (t.signed_texture_binding != ~0u) {
    const Id wants_signed = Op(OpBitwiseAnd, uint_,
                               {Op(OpBitwiseAnd, uint_, {signs, Op(OpNot, uint_, {Op(OpShiftRightLogical, uint_, {signs, U(1)})})}),
                                U(0x55)});
    If(Op(OpINotEqual, bool_, {wants_signed, U(0)}), [&] { Store(signed_var, sample_signed()); });
  }
  const Id signed_value = Load(vec4_, signed_var);

  Id out[4];
  for (uint32_t c = 0; c < 4; ++c) {
    const Id code = Op(OpBitFieldUExtract, uint_, {swizzle, U(3 * c), U(3)});
    const Id in_range = Op(OpULessThan, bool_, {code, U(4)});
    const Id index = Select(uint_, in_range, code, U(0));
    const Id constant = Select(float_, Op(OpIEqual, bool_, {code, U(5)}), F(1), F(0));
    const Id u = Select(float_, in_range, Op(OpVectorExtractDynamic, float_, {unsigned_value, index}), constant);
    const Id s = Select(float_, in_range, Op(OpVectorExtractDynamic, float_, {signed_value, index}), constant);
    const Id sign = Op(OpBitFieldUExtract, uint_, {signs, U(2 * c), U(2)});
    const Id biased = Op(OpFSub, float_, {Op(OpFMul, float_, {u, F(2)}), F(1)});
    Id v = Select(float_, Op(OpIEqual, bool_, {sign, U(3)}), GammaToLinear(u), u);
    v = Select(float_, Op(OpIEqual, bool_, {sign, U(2)}), biased, v);
    out[c] = Select(float_, Op(OpIEqual, bool_, {sign, U(1)}), s, v);
  }
  return b_.Emit(OpCompositeConstruct, vec4_, {out[0], out[1], out[2], out[3]});
}

void ModuleWriter::EmitTextureFetch(const ParsedTextureFetch& t) {
  Predicated(t.is_predicated, t.predicate_condition, [&] {
    const uint8_t* dest = t.dest_swizzle;
    auto source = [&] { return LoadRegister(t.src_register, t.src_relative); };
    switch (t.opcode) {
      case FetchOpcode::kSetTextureLod:
        Store(texture_lod_, Extract(float_, source(), t.src_components[0]));
        return;
      case FetchOpcode::kSetTextureGradientsHorz:
      case FetchOpcode::kSetTextureGradientsVert: {
        const Id r = source();
        const Id g = b_.Emit(OpVectorShuffle, vec4_, {r, r, t.src_components[0], t.src_components[1], t.src_components[2], 3});
        Store(t.opcode == FetchOpcode::kSetTextureGradientsHorz ? texture_gradient_h_ : texture_gradient_v_, g);
        return;
      }
      case FetchOpcode::kGetTextureBorderColorFrac:
        StoreFetchResult(t.dest_register, t.dest_relative, dest, Vec4(0, 0, 0, 0));
        return;
      case FetchOpcode::kGetTextureGradients: {
        if (is_vertex()) {
          StoreFetchResult(t.dest_register, t.dest_relative, dest, Vec4(0, 0, 0, 0));
          return;
        }
        const Id r = source();
        const Id xy = b_.Emit(OpVectorShuffle, vec2_, {r, r, t.src_components[0], t.src_components[1]});
        const Id dx = Op(OpDPdx, vec2_, {xy}), dy = Op(OpDPdy, vec2_, {xy});
        StoreFetchResult(t.dest_register, t.dest_relative, dest, b_.Emit(OpVectorShuffle, vec4_, {dx, dy, 0, 1, 2, 3}));
        return;
      }
      default:
        break;
    }

    uint32_t count = 0;
    Id coordinates = TextureCoordinates(t, &count);
    const Type coordinate_type = count == 3 ? vec3_ : vec2_;
    const bool is_cube = t.dimension == TextureDimension::kCube;
    const bool has_offset = t.offset[0] != 0.0f || t.offset[1] != 0.0f || t.offset[2] != 0.0f;
    const bool needs_size = !is_cube && (t.unnormalized_coordinates || has_offset ||
                                         t.opcode == FetchOpcode::kGetTextureWeights);
    Id size = 0;       // the host texture's size
    Id guest_size = 0;  // divided by the render scale for resolved textures at that scale
    if (needs_size) {
      size = TextureSize(t, t.texture_binding, count);
      const Id scaled_bit =
          Op(OpBitwiseAnd, uint_, {SystemConstant(kSysTexturesResolutionScaled), U(1u << t.fetch_constant)});
      const Id is_scaled = Op(OpINotEqual, bool_, {scaled_bit, U(0)});
      Id scale_x, scale_y;
      if (scale_from_constants_) {
        const Id s = SystemConstant(kSysTextureResolutionScale);
        scale_x = Extract(float_, s, 0);
        scale_y = Extract(float_, s, 1);
      } else {
        scale_x = F(texture_scale_x_);
        scale_y = F(texture_scale_y_);
      }
      Id factor;
      if (count == 3)
        factor = b_.Emit(OpCompositeConstruct, vec3_, {Select(float_, is_scaled, scale_x, F(1)),
                                                       Select(float_, is_scaled, scale_y, F(1)), F(1)});
      else
        factor = b_.Emit(OpCompositeConstruct, vec2_, {Select(float_, is_scaled, scale_x, F(1)),
                                                       Select(float_, is_scaled, scale_y, F(1))});
      guest_size = Op(OpFDiv, coordinate_type, {size, factor});
      if (t.unnormalized_coordinates) {
        if (t.dimension == TextureDimension::k1D) {
          const Id u = Op(OpFDiv, float_, {Extract(float_, coordinates, 0), Extract(float_, guest_size, 0)});
          coordinates = b_.Emit(OpCompositeInsert, vec2_, {u, coordinates, 0});
        } else {
          coordinates = Op(OpFDiv, coordinate_type, {coordinates, guest_size});
        }
      }
      if (has_offset) {
        const Id offset = count == 3 ? b_.ConstantComposite(vec3_, {F(t.offset[0]), F(t.offset[1]), F(t.offset[2])})
                                     : b_.ConstantComposite(vec2_, {F(t.offset[0]),
                                                                    F(t.dimension == TextureDimension::k1D ? 0.0f : t.offset[1])});
        coordinates = Op(OpFAdd, coordinate_type, {coordinates, Op(OpFDiv, coordinate_type, {offset, guest_size})});
      }
    }

    if (t.opcode == FetchOpcode::kGetTextureWeights) {
      const Id texel = Op(OpFSub, coordinate_type, {Op(OpFMul, coordinate_type, {coordinates, guest_size}),
                                                   count == 3 ? b_.ConstantComposite(vec3_, {F(0.5f), F(0.5f), F(0.5f)})
                                                              : b_.ConstantComposite(vec2_, {F(0.5f), F(0.5f)})});
      const Id w = Glsl(coordinate_type, glsl::Fract, {texel});
      Id z = F(0);
      if (count == 3) z = Extract(float_, w, 2);
      const Id weights = b_.Emit(OpCompositeConstruct, vec4_,
                                 {Extract(float_, w, 0), t.dimension == TextureDimension::k1D ? F(0) : Extract(float_, w, 1), z, F(0)});
      StoreFetchResult(t.dest_register, t.dest_relative, dest, weights);
      return;
    }
    const Id lod_bias = F(t.lod_bias);
    if (t.opcode == FetchOpcode::kGetTextureComputedLod) {
      if (is_vertex()) {
        StoreFetchResult(t.dest_register, t.dest_relative, dest, Vec4(0, 0, 0, 0));
        return;
      }
      const Type image_type = texture_image_types_[t.texture_binding];
      const Id image = Load(image_type, texture_vars_[t.texture_binding]);
      const Id sampler = Load(b_.TypeSampler(), sampler_vars_[t.sampler_binding]);
      const Id sampled = Op(OpSampledImage, b_.TypeSampledImage(image_type), {image, sampler});
      const Id lod = Op(OpFAdd, float_, {Extract(float_, Op(OpImageQueryLod, vec2_, {sampled, coordinates}), 1), lod_bias});
      StoreFetchResult(t.dest_register, t.dest_relative, dest, Splat4(lod));
      return;
    }

    const Id sample = SampleTexture(t, t.texture_binding, coordinates, count, lod_bias);
    Id value = ApplyTextureSwizzleAndSigns(t, sample, [&] {
      // The same coordinates and level as the unsigned sample.
      return SampleTexture(t, t.signed_texture_binding, coordinates, count, lod_bias);
    });
    const Id exp_adjust = Op(OpBitFieldSExtract, int_,
                             {Op(OpBitcast, int_, {FetchConstantDword(t.fetch_constant * 6 + 3)}), U(13), U(6)});
    value = Glsl(vec4_, glsl::Ldexp, {value, b_.Emit(OpCompositeConstruct, b_.TypeVector(int_, 4),
                                                     {exp_adjust, exp_adjust, exp_adjust, exp_adjust})});
    StoreFetchResult(t.dest_register, t.dest_relative, dest, value);
  });
}

}  // namespace rex::graphics::spirv_translation
