// Bounded string routines of libbcstr.so: every call is told the size of its
// destination and never writes past it.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Formats into dest (destMax bytes including the NUL). Returns the number of
// characters written, or -1 when the text does not fit, the format is
// malformed or asks for something refused ("%n", floating point, positional
// arguments). On failure dest holds an empty string. A null "%s" argument
// prints "(null)".
int sprintf_s(char *dest, size_t destMax, const char *format, ...)
    __attribute__((visibility("default")));

// Appends src to the NUL-terminated text in dest. Returns 0, or an errno-like
// value (22 bad argument, 34 no room); dest is unchanged on failure.
int strcat_s(char *dest, size_t destMax, const char *src) __attribute__((visibility("default")));

// Copies count bytes. Returns 0, or 22 for a bad argument or overlapping
// buffers, 34 when count exceeds destMax; dest is unchanged on failure.
int memcpy_s(void *dest, size_t destMax, const void *src, size_t count)
    __attribute__((visibility("default")));

#ifdef __cplusplus
}
#endif

// Largest destination size accepted; anything bigger is taken as a corrupt size.
#define BCSTR_MAX_SIZE 0x7fffffffUL
