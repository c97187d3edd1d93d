// The same host compiled as C++: the header's declarations must link under C++ rules too
// (extern "C", bool as the one-byte result).
#include "host.c"
