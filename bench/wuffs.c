/* Wuffs' GIF decoder, compiled here from its single-file release beside the project (see
 * bench/CMakeLists.txt); nothing of it is part of Vorlin. */
#define WUFFS_IMPLEMENTATION
#define WUFFS_CONFIG__MODULES
#define WUFFS_CONFIG__MODULE__BASE
#define WUFFS_CONFIG__MODULE__GIF
#define WUFFS_CONFIG__MODULE__LZW
#include "wuffs-v0.4.c"
