// The texture choices of the native renderer that the highway-picture mod
// calls: SetTextureReplacement binds a texture hash to a picture at a
// brightness (-1 automatic, 1 as it is, 0.1 up to 1 toward black; an empty
// path withdraws the choice) and PreloadTextureReplacement has a picture
// decoded ahead without binding it.
//
// Any thread may call them.
#pragma once
#include "texture_replacements/texture_choices.h"
