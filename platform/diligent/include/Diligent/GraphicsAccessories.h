// Free functions about formats and texture sizes.
#pragma once
#include "Diligent/GraphicsTypes.h"

namespace Diligent {

// The attributes of a format (a table entry; TEX_FORMAT_UNKNOWN's for a
// value out of range).
const TextureFormatAttribs& GetTextureFormatAttribs(TEXTURE_FORMAT Format);

// The size of one mip level of a texture: width and height halve (at least
// 1), a 3D texture's depth too; block-compressed levels are stored in whole
// blocks. A level past the last gives zeros.
MipLevelProperties GetMipLevelProperties(const TextureDesc& Desc, Uint32 MipLevel);

}  // namespace Diligent
