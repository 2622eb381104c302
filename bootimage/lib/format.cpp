// Bounded vsnprintf/snprintf for the boot image: integer conversions only
// (the image has no floating point), plus "%ls" for the firmware's UTF-16.
#include "lib/format.h"

#include <stdint.h>

namespace {

struct out_buf {
	char *buf;
	size_t size;
	size_t pos; // length of the whole text so far, stored or not
};

// Stores c only while a byte stays free for the NUL, but counts it regardless. With size 4,
// "hello" stores "hel" and leaves pos at 5. Size 0 is tested first because size - 1 would wrap.
void put(out_buf &o, char c)
{
	if (o.size != 0 && o.pos < o.size - 1)
		o.buf[o.pos] = c;
	o.pos++;
}

// A count of zero or less writes nothing, so callers pass their padding unchecked.
void put_n(out_buf &o, char c, int n)
{
	for (int i = 0; i < n; i++)
		put(o, c);
}

// The first five bits come from flag characters in the format; F_UPPER is set by the 'X'
// conversion alone.
enum : unsigned {
	F_LEFT = 1,
	F_ZERO = 2,
	F_PLUS = 4,
	F_SPACE = 8,
	F_ALT = 16,
	F_UPPER = 32,
};

// One UTF-16 character at s: its code point and how many units it takes.
// A unit of a broken surrogate pair stands for U+FFFD on its own.
uint32_t utf16_next(const char16_t *s, int *units)
{
	uint32_t c = s[0];
	*units = 1;
	if (c >= 0xd800 && c <= 0xdbff) {
		uint32_t lo = s[1];
		if (lo >= 0xdc00 && lo <= 0xdfff) {
			*units = 2;
			// Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
			return 0x10000 + ((c - 0xd800) << 10) + (lo - 0xdc00);
		}
		return 0xfffd;
	}
	if (c >= 0xdc00 && c <= 0xdfff)
		return 0xfffd;
	return c;
}

// The lengths must agree with the cases in put_utf16, which picks its byte pattern by this result.
int utf8_len(uint32_t c)
{
	if (c < 0x80)
		return 1;
	if (c < 0x800)
		return 2;
	if (c < 0x10000)
		return 3;
	return 4;
}

// Bytes of the UTF-8 form of s, stopping at its NUL or before the character
// that would take the text beyond max bytes (max < 0: no limit).
size_t utf16_out_len(const char16_t *s, long max)
{
	size_t n = 0;
	// Never looks at a unit once max bytes are reached: callers pass
	// unterminated text with an exact byte count.
	while ((max < 0 || n < static_cast<size_t>(max)) && *s != 0) {
		int units;
		uint32_t c = utf16_next(s, &units);
		int len = utf8_len(c);
		// A character is taken whole or not at all: with max 4, two three-byte characters give a
		// length of 3.
		if (max >= 0 && n + static_cast<size_t>(len) > static_cast<size_t>(max))
			break;
		n += static_cast<size_t>(len);
		s += units;
	}
	return n;
}

// bytes is the result of utf16_out_len for the same s, so the loop ends exactly on a character
// boundary. The text is walked twice because left padding needs the length before the first byte
// goes out.
void put_utf16(out_buf &o, const char16_t *s, size_t bytes)
{
	size_t n = 0;
	while (n < bytes && *s != 0) {
		int units;
		uint32_t c = utf16_next(s, &units);
		s += units;
		int len = utf8_len(c);
		n += static_cast<size_t>(len);
		switch (len) {
		case 1:
			put(o, static_cast<char>(c));
			break;
		case 2:
			put(o, static_cast<char>(0xc0 | (c >> 6)));
			put(o, static_cast<char>(0x80 | (c & 0x3f)));
			break;
		case 3:
			put(o, static_cast<char>(0xe0 | (c >> 12)));
			put(o, static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
			put(o, static_cast<char>(0x80 | (c & 0x3f)));
			break;
		default:
			put(o, static_cast<char>(0xf0 | (c >> 18)));
			put(o, static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
			put(o, static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
			put(o, static_cast<char>(0x80 | (c & 0x3f)));
			break;
		}
	}
}

// F_ZERO is not looked at here, so "%05s" pads with spaces.
void put_padded_text(out_buf &o, const char *s, size_t len, int width, unsigned flags)
{
	int pad = width > static_cast<int>(len) ? width - static_cast<int>(len) : 0;
	if (!(flags & F_LEFT))
		put_n(o, ' ', pad);
	for (size_t i = 0; i < len; i++)
		put(o, s[i]);
	if (flags & F_LEFT)
		put_n(o, ' ', pad);
}

void put_number(out_buf &o, uint64_t v, bool negative, unsigned base, int width, int prec,
                unsigned flags)
{
	// The longest case is a 64-bit value in octal, which takes 22 digits.
	char digits[24];
	int nd = 0;
	const char *set = (flags & F_UPPER) ? "0123456789ABCDEF" : "0123456789abcdef";
	// Digits are gathered lowest first and written out backwards at the end. A value of 0 gathers
	// none; the zero count below decides what it shows.
	while (v != 0) {
		digits[nd++] = set[v % base];
		v /= base;
	}
	// Precision: minimum digit count; "%.0u" of 0 prints no digit at all.
	int zeros = prec > nd ? prec - nd : 0;
	if (prec < 0 && nd == 0)
		zeros = 1;
	// "%#o" needs a leading 0 unless precision already supplies one: 8 gives "010", and "%#.0o" of
	// 0 still gives "0".
	if (base == 8 && (flags & F_ALT) && zeros == 0 && (nd == 0 || digits[nd - 1] != '0'))
		zeros = 1;

	char sign = 0;
	if (negative)
		sign = '-';
	else if (flags & F_PLUS)
		sign = '+';
	else if (flags & F_SPACE)
		sign = ' ';
	// Zero gets no prefix, so "%#x" of 0 prints "0".
	bool hex_prefix = base == 16 && (flags & F_ALT) && nd != 0;

	int len = nd + zeros + (sign ? 1 : 0) + (hex_prefix ? 2 : 0);
	// "%#06x" of 255 has two digits and a two-character prefix, so pad is 2 and the result is
	// "0x00ff".
	int pad = width > len ? width - len : 0;
	// The 0 flag pads with zeros after sign and prefix, unless a precision
	// was given or the field is left-justified.
	bool zero_pad = (flags & F_ZERO) && !(flags & F_LEFT) && prec < 0;
	if (!(flags & F_LEFT) && !zero_pad)
		put_n(o, ' ', pad);
	if (sign)
		put(o, sign);
	if (hex_prefix) {
		put(o, '0');
		put(o, (flags & F_UPPER) ? 'X' : 'x');
	}
	if (zero_pad)
		put_n(o, '0', pad);
	put_n(o, '0', zeros);
	while (nd > 0)
		put(o, digits[--nd]);
	if (flags & F_LEFT)
		put_n(o, ' ', pad);
}

enum length_mod { LEN_NONE, LEN_HH, LEN_H, LEN_L, LEN_LL, LEN_Z, LEN_T, LEN_J };

} // namespace

extern "C" int QB_FMT(vsnprintf)(char *buf, size_t size, const char *fmt, va_list ap)
{
	out_buf o = {buf, size, 0};
	va_list args;
	// Arguments are taken from a copy, which leaves the caller's ap where it was.
	va_copy(args, ap);

	while (*fmt != '\0') {
		if (*fmt != '%') {
			put(o, *fmt++);
			continue;
		}
		const char *spec_start = fmt;
		fmt++;

		unsigned flags = 0;
		// Flags may come in any order and repeat. A leading 0 is consumed here, so "%05d" means
		// zero padding and width 5.
		for (;; fmt++) {
			if (*fmt == '-')
				flags |= F_LEFT;
			else if (*fmt == '0')
				flags |= F_ZERO;
			else if (*fmt == '+')
				flags |= F_PLUS;
			else if (*fmt == ' ')
				flags |= F_SPACE;
			else if (*fmt == '#')
				flags |= F_ALT;
			else
				break;
		}

		int width = 0;
		if (*fmt == '*') {
			width = va_arg(args, int);
			if (width < 0) {
				flags |= F_LEFT;
				// INT32_MIN has no positive counterpart in an int, so it counts as no width.
				width = width == INT32_MIN ? 0 : -width;
			}
			fmt++;
		} else {
			while (*fmt >= '0' && *fmt <= '9') {
				// Growth stops before the multiplication could overflow, at 999999 at most;
				// further digits are still skipped so that parsing stays in step.
				if (width < 100000)
					width = width * 10 + (*fmt - '0');
				fmt++;
			}
		}

		int prec = -1;
		if (*fmt == '.') {
			fmt++;
			// A bare "." means precision 0, while -1 stands for none given; a negative "*"
			// argument also returns to -1.
			prec = 0;
			if (*fmt == '*') {
				prec = va_arg(args, int);
				if (prec < 0)
					prec = -1;
				fmt++;
			} else {
				while (*fmt >= '0' && *fmt <= '9') {
					if (prec < 100000000)
						prec = prec * 10 + (*fmt - '0');
					fmt++;
				}
			}
		}

		length_mod len = LEN_NONE;
		// The doubled letters are tested before the single ones, or the second letter would be
		// taken for the conversion.
		if (fmt[0] == 'h' && fmt[1] == 'h') {
			len = LEN_HH;
			fmt += 2;
		} else if (fmt[0] == 'h') {
			len = LEN_H;
			fmt++;
		} else if (fmt[0] == 'l' && fmt[1] == 'l') {
			len = LEN_LL;
			fmt += 2;
		} else if (fmt[0] == 'l') {
			len = LEN_L;
			fmt++;
		} else if (fmt[0] == 'z') {
			len = LEN_Z;
			fmt++;
		} else if (fmt[0] == 't') {
			len = LEN_T;
			fmt++;
		} else if (fmt[0] == 'j') {
			len = LEN_J;
			fmt++;
		}

		char conv = *fmt;
		if (conv == '\0') {
			// A lone '%' at the end: shown as written.
			for (const char *p = spec_start; p < fmt; p++)
				put(o, *p);
			break;
		}
		fmt++;

		switch (conv) {
		case '%':
			put(o, '%');
			break;
		case 'c': {
			char c = static_cast<char>(va_arg(args, int));
			put_padded_text(o, &c, 1, width, flags);
			break;
		}
		case 's':
			if (len == LEN_L) {
				const char16_t *s = va_arg(args, const char16_t *);
				if (s == nullptr)
					s = u"(null)";
				// Precision limits the UTF-8 bytes written, not the UTF-16 units read.
				size_t n = utf16_out_len(s, prec);
				int pad = width > static_cast<int>(n) ? width - static_cast<int>(n) : 0;
				if (!(flags & F_LEFT))
					put_n(o, ' ', pad);
				put_utf16(o, s, n);
				if (flags & F_LEFT)
					put_n(o, ' ', pad);
			} else {
				const char *s = va_arg(args, const char *);
				if (s == nullptr)
					s = "(null)";
				size_t n = 0;
				// The precision test precedes the read of s[n], so text without a NUL can be
				// printed when the precision covers its length.
				while ((prec < 0 || n < static_cast<size_t>(prec)) && s[n] != '\0')
					n++;
				put_padded_text(o, s, n, width, flags);
			}
			break;
		case 'd':
		case 'i': {
			int64_t v;
			switch (len) {
			case LEN_HH:
				// Small types arrive promoted to int and are cut back here: "%hhd" of 300 prints
				// 44.
				v = static_cast<signed char>(va_arg(args, int));
				break;
			case LEN_H:
				v = static_cast<short>(va_arg(args, int));
				break;
			case LEN_L:
			case LEN_LL:
			case LEN_Z:
			case LEN_T:
			case LEN_J:
				v = va_arg(args, long long);
				break;
			default:
				v = va_arg(args, int);
				break;
			}
			// The negation is done unsigned because the lowest int64_t has no positive
			// counterpart; it yields 2^63 correctly.
			uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
			put_number(o, mag, v < 0, 10, width, prec, flags & ~F_ALT);
			break;
		}
		case 'u':
		case 'x':
		case 'X':
		case 'o':
		case 'p': {
			uint64_t v;
			unsigned base = conv == 'u' ? 10 : conv == 'o' ? 8 : 16;
			if (conv == 'X')
				flags |= F_UPPER;
			if (conv == 'p') {
				v = reinterpret_cast<uintptr_t>(va_arg(args, void *));
				// A pointer prints as "%#x" would, so null shows as "0".
				flags |= F_ALT;
			} else {
				switch (len) {
				case LEN_HH:
					v = static_cast<unsigned char>(va_arg(args, unsigned));
					break;
				case LEN_H:
					v = static_cast<unsigned short>(va_arg(args, unsigned));
					break;
				case LEN_L:
				case LEN_LL:
				case LEN_Z:
				case LEN_T:
				case LEN_J:
					v = va_arg(args, unsigned long long);
					break;
				default:
					v = va_arg(args, unsigned);
					break;
				}
			}
			// Sign flags do not apply to unsigned conversions, and "#" has no meaning for decimal.
			put_number(o, v, false, base, width, prec,
			           flags & ~(F_PLUS | F_SPACE) & (conv == 'u' ? ~F_ALT : ~0u));
			break;
		}
		default:
			// Unknown conversion: shown as written, nothing consumed.
			for (const char *p = spec_start; p < fmt; p++)
				put(o, *p);
			break;
		}
	}
	va_end(args);

	// The NUL goes behind the text, or into the last byte when the text was cut: size 4 and pos 5
	// put it at buf[3].
	if (size != 0)
		buf[o.pos < size ? o.pos : size - 1] = '\0';
	// The result is the full length without the NUL, so a value of size or more tells the caller
	// that text was cut.
	return o.pos > INT32_MAX ? INT32_MAX : static_cast<int>(o.pos);
}

extern "C" int QB_FMT(snprintf)(char *buf, size_t size, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = QB_FMT(vsnprintf)(buf, size, fmt, ap);
	va_end(ap);
	return n;
}
