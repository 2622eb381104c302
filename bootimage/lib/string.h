// String and memory routines of the boot image.
//
// In the image (QB_FREESTANDING) these are the only implementations there
// are: the compiler's own calls for struct copies and clears and libfdt land
// here too, so they keep their standard names and C linkage. On the host the
// system's <string.h> serves everybody, and our implementations are built
// under a "qb_" prefix so that the unit tests can reach them without clashing
// with the C library.
#pragma once

#include <stddef.h>

#ifdef QB_FREESTANDING
#define QB_STR(name) name
#else
#include <string.h>
#define QB_STR(name) qb_##name
#endif

extern "C" {
void *QB_STR(memcpy)(void *dst, const void *src, size_t n);
void *QB_STR(memmove)(void *dst, const void *src, size_t n);
void *QB_STR(memset)(void *dst, int c, size_t n);
int QB_STR(memcmp)(const void *a, const void *b, size_t n);
void *QB_STR(memchr)(const void *s, int c, size_t n);
size_t QB_STR(strlen)(const char *s);
size_t QB_STR(strnlen)(const char *s, size_t max);
int QB_STR(strcmp)(const char *a, const char *b);
int QB_STR(strncmp)(const char *a, const char *b, size_t n);
char *QB_STR(strchr)(const char *s, int c);
char *QB_STR(strrchr)(const char *s, int c);
char *QB_STR(strstr)(const char *haystack, const char *needle);
}

// Clears memory in a way the optimiser may not remove even when the buffer
// is never read again (secrets such as random seeds are wiped before their
// memory goes back to the firmware).
void explicit_wipe(void *p, size_t n);
