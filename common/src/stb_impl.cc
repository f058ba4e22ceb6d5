// The one place the stb libraries' implementations are compiled. stb_image
// decodes only BMP and TGA here: PNG and JPEG go through libpng and
// libjpeg-turbo (fsv/picture.h), and inflation through zlib, because the
// packaged stb_image has memory-safety faults in its other decoders.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_ONLY_TGA
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb_image.h>
#include <stb_image_resize.h>
#include <stb_image_write.h>
