#version 450
// Guest texture loading: reads guest blocks from the guest memory mirror,
// untiles them, swaps their bytes and writes host blocks (or decoded texels)
// into a staging buffer, row after row, from which buffer-to-texture copies
// fill the host texture. One variant per LOAD_KIND (the load shader's index);
// the bindings are the ones rex/graphics/texture_load.h documents.
//
// A thread loads 2^X_BLOCKS_LOG2 guest blocks along X of one block row; a
// group is 4 x 32 threads.

layout(local_size_x = 4, local_size_y = 32, local_size_z = 1) in;

layout(set = 0, binding = 0, std430) writeonly buffer XeTextureLoadDest { uint dest[]; };
layout(set = 1, binding = 0) uniform usamplerBuffer XeTextureLoadSource;
// No instance name: the block is found by its own name.
layout(push_constant) uniform XeTextureLoadConstants {
  uint flags;           // bit 0 tiled, bit 1 3D, bits 2-3 endianness
  uint guest_offset;    // bytes from the start of the source view
  uint guest_pitch;     // bytes per row (linear) or blocks per row (tiled)
  uint guest_z_stride;  // block rows between Z slices
  uint size_x;          // blocks
  uint size_y;
  uint size_z;
  uint host_offset;     // bytes into the staging buffer
  uint host_pitch;      // bytes per host row
  uint height_texels;   // rows of texels to write (decoding kinds)
};

// Per kind: guest bytes per block (GUEST_BPB), log2, blocks per thread, and
// how a block reaches the host: COPY (host block = guest block), PACKED16 /
// WORD (one 16- or 32-bit host texel per guest texel), PAIR (two texels per
// 32-bit guest block) or BLOCK4x4 (a 4x4 block decoded into texels of
// HOST_TEXEL_BYTES).
#if LOAD_KIND == 0
#define GUEST_BPB 1
#define X_BLOCKS_LOG2 4
#define MODE_COPY
#elif LOAD_KIND == 1
#define GUEST_BPB 2
#define X_BLOCKS_LOG2 4
#define MODE_COPY
#elif LOAD_KIND == 2
#define GUEST_BPB 4
#define X_BLOCKS_LOG2 3
#define MODE_COPY
#elif LOAD_KIND == 3
#define GUEST_BPB 8
#define X_BLOCKS_LOG2 2
#define MODE_COPY
#elif LOAD_KIND == 4
#define GUEST_BPB 16
#define X_BLOCKS_LOG2 1
#define MODE_COPY
#elif LOAD_KIND == 5 || LOAD_KIND == 8
#define GUEST_BPB 2
#define X_BLOCKS_LOG2 4
#define MODE_PACKED16
#elif LOAD_KIND == 7 || LOAD_KIND == 11
#define GUEST_BPB 2
#define X_BLOCKS_LOG2 4
#define MODE_WORD
#define HOST_TEXEL_BYTES 4
#elif LOAD_KIND == 13 || LOAD_KIND == 15
#define GUEST_BPB 4
#define X_BLOCKS_LOG2 3
#define MODE_PAIR
#elif LOAD_KIND == 16 || LOAD_KIND == 18
#define GUEST_BPB 4
#define X_BLOCKS_LOG2 3
#define MODE_WORD
#define HOST_TEXEL_BYTES 8
#elif LOAD_KIND == 35 || LOAD_KIND == 36
#define GUEST_BPB 4
#define X_BLOCKS_LOG2 3
#define MODE_WORD
#define HOST_TEXEL_BYTES 4
#elif LOAD_KIND == 26
#define GUEST_BPB 8
#define X_BLOCKS_LOG2 2
#define MODE_BLOCK4x4
#define HOST_TEXEL_BYTES 4
#elif LOAD_KIND == 27 || LOAD_KIND == 28
#define GUEST_BPB 16
#define X_BLOCKS_LOG2 1
#define MODE_BLOCK4x4
#define HOST_TEXEL_BYTES 4
#elif LOAD_KIND == 29
#define GUEST_BPB 16
#define X_BLOCKS_LOG2 1
#define MODE_BLOCK4x4
#define HOST_TEXEL_BYTES 2
#elif LOAD_KIND == 30 || LOAD_KIND == 33
#define GUEST_BPB 8
#define X_BLOCKS_LOG2 2
#define MODE_BLOCK4x4
#define HOST_TEXEL_BYTES 1
#elif LOAD_KIND == 34
#define GUEST_BPB 8
#define X_BLOCKS_LOG2 2
#define MODE_BLOCK4x4
#define HOST_TEXEL_BYTES 2
#else
#error unknown LOAD_KIND
#endif

#if GUEST_BPB == 1
#define BPB_LOG2 0
#elif GUEST_BPB == 2
#define BPB_LOG2 1
#elif GUEST_BPB == 4
#define BPB_LOG2 2
#elif GUEST_BPB == 8
#define BPB_LOG2 3
#else
#define BPB_LOG2 4
#endif

uint SwapWord(uint v) {
  uint endian = (flags >> 2) & 3u;
  if (endian == 1u) return ((v & 0x00FF00FFu) << 8) | ((v >> 8) & 0x00FF00FFu);
  if (endian == 2u) return (v << 24) | ((v & 0xFF00u) << 8) | ((v >> 8) & 0xFF00u) | (v >> 24);
  if (endian == 3u) return (v << 16) | (v >> 16);
  return v;
}

uint Tiled2D(uint x, uint y, uint pitch, uint b) {
  uint pitch_tiles = (pitch + 31u) >> 5;
  uint macro_tile = ((y >> 5) * pitch_tiles + (x >> 5)) << (b + 7u);
  uint micro = ((x & 7u) + ((y & 6u) << 2)) << b;
  uint offset = macro_tile + ((micro & ~15u) << 1) + (micro & 15u) + ((y & 8u) << (3u + b)) + ((y & 1u) << 4);
  return ((offset & ~511u) << 3) + ((offset & 448u) << 2) + (offset & 63u) + ((y & 16u) << 7) +
         (((((y & 8u) >> 2) + (x >> 3)) & 3u) << 6);
}

uint Tiled3D(uint x, uint y, uint z, uint pitch, uint height, uint b) {
  uint pitch_tiles = (pitch + 31u) >> 5;
  uint height_tiles = (height + 31u) >> 5;
  uint tile = ((z >> 2) * height_tiles + (y >> 5)) * pitch_tiles + (x >> 5);
  uint inner = Tiled2D(x & 31u, y & 31u, 32u, 2u) >> 2;
  return (((tile << 2) + (z & 3u)) * 1024u + inner) << b;
}

uint GuestAddress(uint x, uint y, uint z) {
  uint offset;
  if ((flags & 1u) != 0u) {
    if ((flags & 2u) != 0u) {
      offset = Tiled3D(x, y, z, guest_pitch, guest_z_stride, BPB_LOG2);
    } else {
      offset = Tiled2D(x, y, guest_pitch, BPB_LOG2);
    }
  } else {
    offset = (z * guest_z_stride + y) * guest_pitch + x * GUEST_BPB;
  }
  return guest_offset + offset;
}

uint LoadWord(uint byte_address) { return SwapWord(texelFetch(XeTextureLoadSource, int(byte_address >> 2)).x); }

// The block's bytes as the GPU sees them, little-endian words.
void LoadBlock(uint x, uint y, uint z, out uvec4 block) {
  uint address = GuestAddress(x, y, z);
  block = uvec4(0u);
#if GUEST_BPB < 4
  uint word = LoadWord(address & ~3u);
  block.x = (word >> ((address & 3u) * 8u)) & ((1u << (GUEST_BPB * 8u)) - 1u);
#else
  block.x = LoadWord(address);
#if GUEST_BPB >= 8
  block.y = LoadWord(address + 4u);
#endif
#if GUEST_BPB >= 16
  block.z = LoadWord(address + 8u);
  block.w = LoadWord(address + 12u);
#endif
#endif
}

uint Expand(uint v, uint bits) {
  // Bit replication to 8 bits.
  return bits == 8u ? v : ((v << (8u - bits)) | (v >> (2u * bits - 8u)));
}
uint Expand16(uint v, uint bits) { return (v << (16u - bits)) | (v >> (2u * bits - 16u)); }

// Colour endpoints of a BC1 block as 8-bit RGB.
uvec3 Rgb565(uint v) { return uvec3(Expand(v >> 11, 5u), Expand((v >> 5) & 63u, 6u), Expand(v & 31u, 5u)); }

// Texel i (0-15, row-major) of the BC1 colour part (two words).
uvec4 ColorTexel(uvec2 words, uint i, bool three_colour_allowed) {
  uint c0 = words.x & 0xFFFFu, c1 = words.x >> 16;
  uvec3 e0 = Rgb565(c0), e1 = Rgb565(c1);
  uint index = (words.y >> (2u * i)) & 3u;
  if (index == 0u) return uvec4(e0, 255u);
  if (index == 1u) return uvec4(e1, 255u);
  if (c0 > c1 || !three_colour_allowed) {
    if (index == 2u) return uvec4((2u * e0 + e1 + 1u) / 3u, 255u);
    return uvec4((e0 + 2u * e1 + 1u) / 3u, 255u);
  }
  if (index == 2u) return uvec4((e0 + e1) / 2u, 255u);
  return uvec4(0u);
}

// Texel i of an interpolated alpha block (BC3's alpha, BC4): two words.
uint AlphaTexel(uvec2 words, uint i) {
  uint a0 = words.x & 0xFFu, a1 = (words.x >> 8) & 0xFFu;
  uint bit = 16u + 3u * i;
  uint index;
  if (bit + 3u <= 32u) {
    index = (words.x >> bit) & 7u;
  } else if (bit >= 32u) {
    index = (words.y >> (bit - 32u)) & 7u;
  } else {
    index = ((words.x >> bit) | (words.y << (32u - bit))) & 7u;
  }
  if (index == 0u) return a0;
  if (index == 1u) return a1;
  if (a0 > a1) return ((8u - index) * a0 + (index - 1u) * a1 + 3u) / 7u;
  if (index == 6u) return 0u;
  if (index == 7u) return 255u;
  return ((6u - index) * a0 + (index - 1u) * a1 + 2u) / 5u;
}

// Texel i of an explicit 4-bit alpha block (BC2's alpha, DXT3A).
uint ExplicitAlphaTexel(uvec2 words, uint i) {
  uint w = i < 8u ? words.x : words.y;
  return ((w >> (4u * (i & 7u))) & 15u) * 17u;
}

// Texel i of a CTX1 block: two 8-bit (x, y) endpoints, 2-bit indices.
uvec2 Ctx1Texel(uvec2 words, uint i) {
  uvec2 e0 = uvec2(words.x & 0xFFu, (words.x >> 8) & 0xFFu);
  uvec2 e1 = uvec2((words.x >> 16) & 0xFFu, words.x >> 24);
  uint index = (words.y >> (2u * i)) & 3u;
  if (index == 0u) return e0;
  if (index == 1u) return e1;
  if (index == 2u) return (2u * e0 + e1 + 1u) / 3u;
  return (e0 + 2u * e1 + 1u) / 3u;
}

#ifdef MODE_BLOCK4x4
// The host value of texel i of a block, HOST_TEXEL_BYTES bytes in a word.
uint DecodeTexel(uvec4 block, uint i) {
#if LOAD_KIND == 26
  uvec4 t = ColorTexel(block.xy, i, true);
  return t.r | (t.g << 8) | (t.b << 16) | (t.a << 24);
#elif LOAD_KIND == 27
  uvec4 t = ColorTexel(block.zw, i, false);
  return t.r | (t.g << 8) | (t.b << 16) | (ExplicitAlphaTexel(block.xy, i) << 24);
#elif LOAD_KIND == 28
  uvec4 t = ColorTexel(block.zw, i, false);
  return t.r | (t.g << 8) | (t.b << 16) | (AlphaTexel(block.xy, i) << 24);
#elif LOAD_KIND == 29
  return AlphaTexel(block.xy, i) | (AlphaTexel(block.zw, i) << 8);
#elif LOAD_KIND == 30
  return ExplicitAlphaTexel(block.xy, i);
#elif LOAD_KIND == 33
  return AlphaTexel(block.xy, i);
#else
  uvec2 t = Ctx1Texel(block.xy, i);
  return t.x | (t.y << 8);
#endif
}
#endif

#ifdef MODE_WORD
// One guest texel to one host texel (the low word; the high word for 8-byte
// host texels).
uvec2 ConvertTexel(uint v) {
#if LOAD_KIND == 7
  // r5g6b5: red in bits 0-4, green 5-10, blue 11-15; RGBA8.
  return uvec2(Expand(v & 31u, 5u) | (Expand((v >> 5) & 63u, 6u) << 8) | (Expand(v >> 11, 5u) << 16) | 0xFF000000u, 0u);
#elif LOAD_KIND == 11
  // r4g4b4a4: RGBA8.
  return uvec2(((v & 15u) * 17u) | (((v >> 4) & 15u) * 17u << 8) | (((v >> 8) & 15u) * 17u << 16) |
                   (((v >> 12) & 15u) * 17u << 24),
               0u);
#elif LOAD_KIND == 16
  // r10g11b11: RGBA16.
  uint r = Expand16(v & 1023u, 10u), g = Expand16((v >> 10) & 2047u, 11u), b = Expand16(v >> 21, 11u);
  return uvec2(r | (g << 16), b | 0xFFFF0000u);
#elif LOAD_KIND == 18
  // r11g11b10: RGBA16.
  uint r = Expand16(v & 2047u, 11u), g = Expand16((v >> 11) & 2047u, 11u), b = Expand16(v >> 22, 10u);
  return uvec2(r | (g << 16), b | 0xFFFF0000u);
#elif LOAD_KIND == 35
  // 24-bit unsigned normalized depth above 8 bits of stencil.
  return uvec2(floatBitsToUint(float(v >> 8) / 16777215.0), 0u);
#else
  // 24-bit float depth (4-bit exponent biased by 15, 20-bit mantissa).
  uint d = v >> 8, e = d >> 20, m = d & 0xFFFFFu;
  float f = e != 0u ? uintBitsToFloat(((e + 112u) << 23) | (m << 3)) : float(m) * exp2(-34.0);
  return uvec2(floatBitsToUint(f), 0u);
#endif
}
#endif

#ifdef MODE_PACKED16
uint ConvertTexel16(uint v) {
#if LOAD_KIND == 5
  // r5g5b5a1 to b5g5r5a1: red and blue trade places.
  return ((v & 31u) << 10) | (v & 0x83E0u) | ((v >> 10) & 31u);
#else
  // r5g5b6 to b5g6r5: host blue holds red, host green blue, host red green.
  return (v & 31u) | (((v >> 10) & 63u) << 5) | (((v >> 5) & 31u) << 11);
#endif
}
#endif

void main() {
  uvec3 id = gl_GlobalInvocationID;
  if (id.y >= size_y || id.z >= size_z) return;
  uint first_x = id.x << X_BLOCKS_LOG2;
  if (first_x >= size_x) return;
  uint count = 1u << X_BLOCKS_LOG2;
  uint y = id.y, z = id.z;
#if defined(MODE_COPY) || defined(MODE_PACKED16) || defined(MODE_WORD) || defined(MODE_PAIR)
  // One host row per block row.
  uint row = host_offset + (z * size_y + y) * host_pitch;
#endif
#if defined(MODE_COPY) && GUEST_BPB < 4
  // Several blocks to a word: each thread owns whole words.
  const uint per_word = 4u / GUEST_BPB;
  for (uint w = 0u; w < count / per_word; ++w) {
    uint packed = 0u;
    for (uint k = 0u; k < per_word; ++k) {
      uint x = first_x + w * per_word + k;
      if (x >= size_x) break;
      uvec4 block;
      LoadBlock(x, y, z, block);
      packed |= block.x << (k * GUEST_BPB * 8u);
    }
    dest[(row + (first_x * GUEST_BPB) + w * 4u) >> 2] = packed;
  }
#elif defined(MODE_COPY)
  for (uint i = 0u; i < count; ++i) {
    uint x = first_x + i;
    if (x >= size_x) break;
    uvec4 block;
    LoadBlock(x, y, z, block);
    uint at = (row + x * GUEST_BPB) >> 2;
    dest[at] = block.x;
#if GUEST_BPB >= 8
    dest[at + 1u] = block.y;
#endif
#if GUEST_BPB >= 16
    dest[at + 2u] = block.z;
    dest[at + 3u] = block.w;
#endif
  }
#elif defined(MODE_PACKED16)
  for (uint w = 0u; w < count / 2u; ++w) {
    uint packed = 0u;
    for (uint k = 0u; k < 2u; ++k) {
      uint x = first_x + w * 2u + k;
      if (x >= size_x) break;
      uvec4 block;
      LoadBlock(x, y, z, block);
      packed |= ConvertTexel16(block.x) << (k * 16u);
    }
    dest[(row + first_x * 2u + w * 4u) >> 2] = packed;
  }
#elif defined(MODE_WORD)
  for (uint i = 0u; i < count; ++i) {
    uint x = first_x + i;
    if (x >= size_x) break;
    uvec4 block;
    LoadBlock(x, y, z, block);
    uvec2 t = ConvertTexel(block.x);
    uint at = (row + x * HOST_TEXEL_BYTES) >> 2;
    dest[at] = t.x;
#if HOST_TEXEL_BYTES == 8
    dest[at + 1u] = t.y;
#endif
  }
#elif defined(MODE_PAIR)
  for (uint i = 0u; i < count; ++i) {
    uint x = first_x + i;
    if (x >= size_x) break;
    uvec4 block;
    LoadBlock(x, y, z, block);
    uint v = block.x;
#if LOAD_KIND == 13
    // Bytes from the lowest: green 0, blue, green 1, red.
    uint g0 = v & 0xFFu, b = (v >> 8) & 0xFFu, g1 = (v >> 16) & 0xFFu, r = v >> 24;
#else
    // Bytes from the lowest: blue, green 0, red, green 1.
    uint b = v & 0xFFu, g0 = (v >> 8) & 0xFFu, r = (v >> 16) & 0xFFu, g1 = v >> 24;
#endif
    uint at = (row + x * 8u) >> 2;
    dest[at] = r | (g0 << 8) | (b << 16) | 0xFF000000u;
    dest[at + 1u] = r | (g1 << 8) | (b << 16) | 0xFF000000u;
  }
#else
  // 4x4 blocks decoded: four host rows per block row, cut at the height.
  uint rows_per_slice = height_texels;
  for (uint i = 0u; i < count; ++i) {
    uint x = first_x + i;
    if (x >= size_x) break;
    uvec4 block;
    LoadBlock(x, y, z, block);
    for (uint r = 0u; r < 4u; ++r) {
      uint texel_y = y * 4u + r;
      if (texel_y >= height_texels) break;
      uint row_start = host_offset + (z * rows_per_slice + texel_y) * host_pitch + x * 4u * HOST_TEXEL_BYTES;
#if HOST_TEXEL_BYTES == 4
      for (uint k = 0u; k < 4u; ++k) dest[(row_start >> 2) + k] = DecodeTexel(block, r * 4u + k);
#elif HOST_TEXEL_BYTES == 2
      dest[row_start >> 2] = DecodeTexel(block, r * 4u) | (DecodeTexel(block, r * 4u + 1u) << 16);
      dest[(row_start >> 2) + 1u] = DecodeTexel(block, r * 4u + 2u) | (DecodeTexel(block, r * 4u + 3u) << 16);
#else
      dest[row_start >> 2] = DecodeTexel(block, r * 4u) | (DecodeTexel(block, r * 4u + 1u) << 8) |
                             (DecodeTexel(block, r * 4u + 2u) << 16) | (DecodeTexel(block, r * 4u + 3u) << 24);
#endif
    }
  }
#endif
}
