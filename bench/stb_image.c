/* stb_image's GIF reader, compiled here with the benchmark's own compiler flags. */
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_GIF
#define STBI_NO_STDIO
#include <stb/stb_image.h>
