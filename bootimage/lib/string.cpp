// Plain byte-wise string and memory routines. They are small on purpose: the
// image moves little data through them (the kernel is decompressed straight
// into place), and byte accesses are always aligned, which matters while the
// raw path may run with the MMU off on device memory.
#include "lib/string.h"

#include <stdint.h>

extern "C" {

void *QB_STR(memcpy)(void *dst, const void *src, size_t n)
{
	unsigned char *d = static_cast<unsigned char *>(dst);
	const unsigned char *s = static_cast<const unsigned char *>(src);
	for (size_t i = 0; i < n; i++)
		d[i] = s[i];
	return dst;
}

void *QB_STR(memmove)(void *dst, const void *src, size_t n)
{
	unsigned char *d = static_cast<unsigned char *>(dst);
	const unsigned char *s = static_cast<const unsigned char *>(src);
	if (reinterpret_cast<uintptr_t>(d) - reinterpret_cast<uintptr_t>(s) >= n) {
		// Destination not inside [src, src+n): a forward copy is safe.
		for (size_t i = 0; i < n; i++)
			d[i] = s[i];
	} else {
		for (size_t i = n; i > 0; i--)
			d[i - 1] = s[i - 1];
	}
	return dst;
}

void *QB_STR(memset)(void *dst, int c, size_t n)
{
	unsigned char *d = static_cast<unsigned char *>(dst);
	for (size_t i = 0; i < n; i++)
		d[i] = static_cast<unsigned char>(c);
	return dst;
}

int QB_STR(memcmp)(const void *a, const void *b, size_t n)
{
	const unsigned char *x = static_cast<const unsigned char *>(a);
	const unsigned char *y = static_cast<const unsigned char *>(b);
	for (size_t i = 0; i < n; i++)
		if (x[i] != y[i])
			return x[i] < y[i] ? -1 : 1;
	return 0;
}

void *QB_STR(memchr)(const void *s, int c, size_t n)
{
	const unsigned char *p = static_cast<const unsigned char *>(s);
	for (size_t i = 0; i < n; i++)
		if (p[i] == static_cast<unsigned char>(c))
			return const_cast<unsigned char *>(p + i);
	return nullptr;
}

size_t QB_STR(strlen)(const char *s)
{
	size_t n = 0;
	while (s[n] != '\0')
		n++;
	return n;
}

size_t QB_STR(strnlen)(const char *s, size_t max)
{
	size_t n = 0;
	while (n < max && s[n] != '\0')
		n++;
	return n;
}

int QB_STR(strcmp)(const char *a, const char *b)
{
	for (;; a++, b++) {
		unsigned char x = static_cast<unsigned char>(*a);
		unsigned char y = static_cast<unsigned char>(*b);
		if (x != y)
			return x < y ? -1 : 1;
		if (x == '\0')
			return 0;
	}
}

int QB_STR(strncmp)(const char *a, const char *b, size_t n)
{
	for (size_t i = 0; i < n; i++) {
		unsigned char x = static_cast<unsigned char>(a[i]);
		unsigned char y = static_cast<unsigned char>(b[i]);
		if (x != y)
			return x < y ? -1 : 1;
		if (x == '\0')
			return 0;
	}
	return 0;
}

char *QB_STR(strchr)(const char *s, int c)
{
	const char ch = static_cast<char>(c);
	for (;; s++) {
		if (*s == ch)
			return const_cast<char *>(s);
		if (*s == '\0')
			return nullptr;
	}
}

char *QB_STR(strrchr)(const char *s, int c)
{
	const char ch = static_cast<char>(c);
	const char *last = nullptr;
	for (;; s++) {
		if (*s == ch)
			last = s;
		if (*s == '\0')
			return const_cast<char *>(last);
	}
}

char *QB_STR(strstr)(const char *haystack, const char *needle)
{
	if (*needle == '\0')
		return const_cast<char *>(haystack);
	for (; *haystack != '\0'; haystack++) {
		size_t i = 0;
		while (needle[i] != '\0' && haystack[i] == needle[i])
			i++;
		if (needle[i] == '\0')
			return const_cast<char *>(haystack);
	}
	return nullptr;
}

} // extern "C"

void explicit_wipe(void *p, size_t n)
{
	volatile unsigned char *d = static_cast<volatile unsigned char *>(p);
	for (size_t i = 0; i < n; i++)
		d[i] = 0;
	// The stores above are volatile; the barrier also stops the compiler
	// from treating the memory as dead across this call.
	__asm__ __volatile__("" : : "r"(p) : "memory");
}
