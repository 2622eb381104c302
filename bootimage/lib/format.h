// Bounded formatted printing of the boot image.
//
// Conversions: %d %i %u %x %X %o %c %s %p %%, flags "-0 +#", width and
// precision (numbers or "*"), length modifiers hh h l ll z t j. "%s" takes
// UTF-8/ASCII text; "%ls" takes UTF-16 text (char16_t) and writes UTF-8, its
// precision counting output bytes and never splitting a character; a code
// unit of a broken surrogate pair becomes U+FFFD.
//
// The result is the length the whole text would have had; at most size - 1
// bytes are stored, always followed by a NUL when size > 0.
//
// In the image these are vsnprintf and snprintf. On the host the C
// library's stay in place and ours are qb_vsnprintf and qb_snprintf; host
// builds of image code (QB_IMAGE_CODE) reach ours under the plain names.
#pragma once

#include <stdarg.h>
#include <stddef.h>

#ifdef QB_FREESTANDING
#define QB_FMT(name) name
#else
#define QB_FMT(name) qb_##name
#endif

extern "C" {
int QB_FMT(vsnprintf)(char *buf, size_t size, const char *fmt, va_list ap);
int QB_FMT(snprintf)(char *buf, size_t size, const char *fmt, ...);
}

#if !defined(QB_FREESTANDING) && defined(QB_IMAGE_CODE)
#define vsnprintf qb_vsnprintf
#define snprintf qb_snprintf
#endif
