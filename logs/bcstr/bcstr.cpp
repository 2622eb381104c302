// libbcstr.so: bounded print, concatenation and copy.
//
// The print is our own formatter rather than a wrapper of vsnprintf: the
// viewer hands it format strings that come from a dictionary file, so it must
// be able to refuse conversions that write memory ("%n") or that it cannot
// check, and print a fixed text for a null string instead of reading it.

#include "bcstr.h"

#include <stdarg.h>
#include <stdint.h>
#include <string.h>

namespace {

// Writes bounded text and memory copies, refusing bad sizes before touching the destination. The
// print walks the format once: format_into parses each conversion into a small record, fetches the
// argument with the type its length modifier calls for, and passes it to put_integer or
// put_padded. All output ends in put_char, which alone stores characters and raises the overflow
// flag. sprintf_s turns both a refused format and an overflow into the same failure. The
// concatenation and the copy test everything before a single memcpy.
constexpr int kEinval = 22;
constexpr int kErange = 34;

// Output cursor over the caller's buffer; `room` excludes the NUL byte.
struct out_buf {
	char *dst;
	size_t len;
	size_t room;
	// Once set it stays set, and the loops below stop on it, so a width of two thousand million
	// costs no more than filling the buffer.
	bool overflow;
};

void put_char(out_buf &o, char c)
{
	if (o.len >= o.room) {
		o.overflow = true;
		return;
	}
	o.dst[o.len++] = c;
}

// A count of zero or less prints nothing, so callers need not test their padding.
void put_repeat(out_buf &o, char c, long n)
{
	for (long i = 0; i < n && !o.overflow; ++i)
		put_char(o, c);
}

void put_text(out_buf &o, const char *s, size_t n)
{
	for (size_t i = 0; i < n && !o.overflow; ++i)
		put_char(o, s[i]);
}

enum : uint32_t {
	F_MINUS = 1,
	F_PLUS = 2,
	F_SPACE = 4,
	F_HASH = 8,
	F_ZERO = 16,
};

enum length_mod { L_NONE, L_HH, L_H, L_L, L_LL, L_J, L_Z, L_T };

struct conversion {
	uint32_t flags;
	long width;     // -1: none
	long precision; // -1: none
	length_mod len;
	char conv;
};

// Prints one integer conversion with the usual flag, width and precision rules.
void put_integer(out_buf &o, const conversion &sp, uint64_t magnitude, bool negative)
{
	// Digits are produced lowest first and printed backwards. A 64-bit value needs at most 22
	// digits, in octal.
	char digits[32];
	int nd = 0;
	unsigned base = 10;
	const char *set = "0123456789abcdef";
	if (sp.conv == 'o')
		base = 8;
	if (sp.conv == 'x' || sp.conv == 'p')
		base = 16;
	if (sp.conv == 'X') {
		base = 16;
		set = "0123456789ABCDEF";
	}
	uint64_t v = magnitude;
	while (v != 0) {
		digits[nd++] = set[v % base];
		v /= base;
	}
	// Precision 0 with value 0 prints no digits; otherwise at least one.
	long min_digits = sp.precision >= 0 ? sp.precision : 1;
	// Precision 5 with value 42 has two digits and gets three zeros: 00042. Value 0 has no digits
	// from the loop, so its single 0 also comes from here.
	long zeros = min_digits > nd ? min_digits - nd : 0;
	// The alternate octal form needs one leading zero, unless the precision has already supplied
	// it.
	if (sp.conv == 'o' && (sp.flags & F_HASH) && zeros == 0 && (nd == 0 || digits[nd - 1] != '0'))
		zeros = 1;

	char prefix[3];
	int np = 0;
	if (sp.conv == 'd' || sp.conv == 'i') {
		if (negative)
			prefix[np++] = '-';
		else if (sp.flags & F_PLUS)
			prefix[np++] = '+';
		else if (sp.flags & F_SPACE)
			prefix[np++] = ' ';
	}
	if (((sp.conv == 'x' || sp.conv == 'X') && (sp.flags & F_HASH) && magnitude != 0) ||
	    sp.conv == 'p') {
		prefix[np++] = '0';
		prefix[np++] = sp.conv == 'X' ? 'X' : 'x';
	}

	long body = np + zeros + nd;
	long pad = sp.width > body ? sp.width - body : 0;
	// Left alignment or an explicit precision cancels zero padding. Those zeros go after the
	// prefix, not before it: "%#08x" with 0x2a has a body of 4 and prints 0x00002a.
	bool zero_pad = (sp.flags & F_ZERO) && !(sp.flags & F_MINUS) && sp.precision < 0;
	if (!(sp.flags & F_MINUS) && !zero_pad)
		put_repeat(o, ' ', pad);
	put_text(o, prefix, static_cast<size_t>(np));
	if (zero_pad)
		put_repeat(o, '0', pad);
	put_repeat(o, '0', zeros);
	while (nd > 0 && !o.overflow)
		put_char(o, digits[--nd]);
	if (sp.flags & F_MINUS)
		put_repeat(o, ' ', pad);
}

// The zero flag has no effect on text; padding is always spaces.
void put_padded(out_buf &o, const conversion &sp, const char *s, size_t n)
{
	long pad = sp.width > static_cast<long>(n) ? sp.width - static_cast<long>(n) : 0;
	if (!(sp.flags & F_MINUS))
		put_repeat(o, ' ', pad);
	put_text(o, s, n);
	if (sp.flags & F_MINUS)
		put_repeat(o, ' ', pad);
}

// Reads a decimal field; refuses numbers that would not fit in an int.
bool read_number(const char *&f, long &out)
{
	long v = 0;
	while (*f >= '0' && *f <= '9') {
		v = v * 10 + (*f - '0');
		if (v > 0x7fffffffL)
			return false;
		++f;
	}
	out = v;
	return true;
}

// Formats into o; false when the format is malformed or refused.
bool format_into(out_buf &o, const char *f, va_list ap)
{
	while (*f != '\0') {
		if (*f != '%') {
			put_char(o, *f++);
			if (o.overflow)
				return true;
			continue;
		}
		++f;
		if (*f == '%') {
			put_char(o, *f++);
			continue;
		}
		conversion sp{0, -1, -1, L_NONE, 0};
		// Flags may come in any order and repeat. A leading 0 is taken here, so a width can start
		// only with 1 to 9.
		for (;; ++f) {
			if (*f == '-')
				sp.flags |= F_MINUS;
			else if (*f == '+')
				sp.flags |= F_PLUS;
			else if (*f == ' ')
				sp.flags |= F_SPACE;
			else if (*f == '#')
				sp.flags |= F_HASH;
			else if (*f == '0')
				sp.flags |= F_ZERO;
			else
				break;
		}
		if (*f == '*') {
			int w = va_arg(ap, int);
			if (w < 0) {
				sp.flags |= F_MINUS;
				// A negative width means left alignment with its absolute value. The lowest int
				// has no positive counterpart in an int, so it becomes the largest width instead.
				sp.width = w == INT32_MIN ? 0x7fffffffL : -static_cast<long>(w);
			} else {
				sp.width = w;
			}
			++f;
		} else if (*f >= '1' && *f <= '9') {
			if (!read_number(f, sp.width))
				return false;
			if (*f == '$')
				return false; // positional arguments are not supported
		}
		if (*f == '.') {
			++f;
			if (*f == '*') {
				int p = va_arg(ap, int);
				// A negative precision argument counts as no precision at all.
				sp.precision = p < 0 ? -1 : p;
				++f;
			} else if (!read_number(f, sp.precision)) {
				return false;
			}
		}
		switch (*f) {
		case 'h':
			++f;
			sp.len = L_H;
			if (*f == 'h') {
				++f;
				sp.len = L_HH;
			}
			break;
		case 'l':
			++f;
			sp.len = L_L;
			if (*f == 'l') {
				++f;
				sp.len = L_LL;
			}
			break;
		case 'j':
			++f;
			sp.len = L_J;
			break;
		case 'z':
			++f;
			sp.len = L_Z;
			break;
		case 't':
			++f;
			sp.len = L_T;
			break;
		default:
			break;
		}
		sp.conv = *f;
		// Must come before the step forward, or a format ending in a lone "%" would be read past
		// its NUL.
		if (sp.conv == '\0')
			return false;
		++f;
		switch (sp.conv) {
		case 'd':
		case 'i': {
			int64_t v;
			switch (sp.len) {
			case L_HH:
				// Small types arrive promoted to int and are narrowed here: "%hhd" with 300 prints
				// 44. Fetching with a type other than the promoted one would be undefined.
				v = static_cast<signed char>(va_arg(ap, int));
				break;
			case L_H:
				v = static_cast<short>(va_arg(ap, int));
				break;
			case L_L:
				v = va_arg(ap, long);
				break;
			case L_LL:
				v = va_arg(ap, long long);
				break;
			case L_J:
				v = va_arg(ap, intmax_t);
				break;
			case L_Z:
				v = va_arg(ap, ptrdiff_t);
				break; // signed size_t
			case L_T:
				v = va_arg(ap, ptrdiff_t);
				break;
			default:
				v = va_arg(ap, int);
				break;
			}
			// Negated as unsigned, because the lowest int64_t cannot be negated as signed; its
			// magnitude becomes 2 to the power 63.
			uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
			put_integer(o, sp, mag, v < 0);
			break;
		}
		case 'u':
		case 'o':
		case 'x':
		case 'X': {
			uint64_t v;
			switch (sp.len) {
			case L_HH:
				v = static_cast<unsigned char>(va_arg(ap, unsigned));
				break;
			case L_H:
				v = static_cast<unsigned short>(va_arg(ap, unsigned));
				break;
			case L_L:
				v = va_arg(ap, unsigned long);
				break;
			case L_LL:
				v = va_arg(ap, unsigned long long);
				break;
			case L_J:
				v = va_arg(ap, uintmax_t);
				break;
			case L_Z:
				v = va_arg(ap, size_t);
				break;
			case L_T:
				v = static_cast<uint64_t>(va_arg(ap, ptrdiff_t));
				break;
			default:
				v = va_arg(ap, unsigned);
				break;
			}
			put_integer(o, sp, v, false);
			break;
		}
		case 'c': {
			if (sp.len != L_NONE)
				return false;
			char c = static_cast<char>(va_arg(ap, int));
			put_padded(o, sp, &c, 1);
			break;
		}
		case 's': {
			if (sp.len != L_NONE)
				return false;
			const char *s = va_arg(ap, const char *);
			if (s == nullptr)
				s = "(null)";
			// With a precision no byte beyond it is read, so the text need not be NUL-terminated.
			// The limit also cuts the null text: "%.3s" prints "(nu".
			size_t n = sp.precision >= 0 ? strnlen(s, static_cast<size_t>(sp.precision))
			                             : strlen(s);
			put_padded(o, sp, s, n);
			break;
		}
		case 'p': {
			if (sp.len != L_NONE)
				return false;
			const void *p = va_arg(ap, const void *);
			if (p == nullptr) {
				put_padded(o, sp, "(nil)", 5);
			} else {
				// Dropping the precision lets the zero flag work for pointers too.
				sp.precision = -1;
				put_integer(o, sp, reinterpret_cast<uintptr_t>(p), false);
			}
			break;
		}
		default:
			// "%n" (a write through an argument), floating point, wide
			// characters and anything unknown are refused.
			return false;
		}
		// Overflow is not a format error, so the result is true; the caller has to look at the
		// flag as well.
		if (o.overflow)
			return true;
	}
	return true;
}

// The ranges are half-open, so neighbours do not overlap: 10 bytes at 100 and 10 at 110 pass.
bool overlaps(const void *a, size_t an, const void *b, size_t bn)
{
	uintptr_t pa = reinterpret_cast<uintptr_t>(a);
	uintptr_t pb = reinterpret_cast<uintptr_t>(b);
	return pa < pb + bn && pb < pa + an;
}

} // namespace

extern "C" int sprintf_s(char *dest, size_t destMax, const char *format, ...)
{
	if (dest == nullptr || destMax == 0 || destMax > BCSTR_MAX_SIZE)
		return -1;
	if (format == nullptr) {
		dest[0] = '\0';
		return -1;
	}
	// One byte is held back, so the final NUL has a place even when the text fills the room.
	out_buf o{dest, 0, destMax - 1, false};
	va_list ap;
	va_start(ap, format);
	bool ok = format_into(o, format, ap);
	va_end(ap);
	if (!ok || o.overflow) {
		// Discards the partial text already written.
		dest[0] = '\0';
		return -1;
	}
	dest[o.len] = '\0';
	return static_cast<int>(o.len);
}

extern "C" int strcat_s(char *dest, size_t destMax, const char *src)
{
	if (dest == nullptr || src == nullptr || destMax == 0 || destMax > BCSTR_MAX_SIZE)
		return kEinval;
	size_t have = strnlen(dest, destMax);
	if (have == destMax)
		return kEinval; // dest is not terminated inside its size
	size_t add = strlen(src);
	// Equality is refused too, since the NUL needs a byte: size 10 with 6 used takes 3 more
	// characters, not 4.
	if (add >= destMax - have)
		return kErange;
	// Tests the whole capacity of dest, so a source lying in its unused tail is refused as well.
	if (overlaps(dest, destMax, src, add + 1))
		return kEinval;
	memcpy(dest + have, src, add + 1);
	return 0;
}

extern "C" int memcpy_s(void *dest, size_t destMax, const void *src, size_t count)
{
	if (dest == nullptr || destMax == 0 || destMax > BCSTR_MAX_SIZE)
		return kEinval;
	// Comes before the null test, so copying nothing from a null source succeeds.
	if (count == 0)
		return 0;
	if (src == nullptr)
		return kEinval;
	if (count > destMax)
		return kErange;
	// Only the bytes written count here, not all of destMax. Copying a buffer onto itself is an
	// overlap and is refused.
	if (overlaps(dest, count, src, count))
		return kEinval;
	memcpy(dest, src, count);
	return 0;
}
