// Levelled messages on the firmware console. Nothing here allocates: both
// buffers live on the caller's stack, so messages work on every path,
// allocation failures included.
#include "efi/console.h"

#include <stdarg.h>

#include "efi/stub_state.h"
#include "lib/format.h"

void conout_write_utf16(const CHAR16 *text)
{
	EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *out = stub_system_table->ConOut;
	out->OutputString(out, const_cast<CHAR16 *>(text));
}

namespace {

// Decodes one well-formed UTF-8 sequence of 2 to 4 bytes at s; returns its
// length, or 0 when the bytes do not form one (then the caller shows the
// lead byte on its own).
int utf8_sequence(const unsigned char *s, uint32_t *value)
{
	unsigned char b = s[0];
	int k = 0;
	while (k < 8 && (b & (0x80u >> k)))
		k++;
	if (k < 2 || k > 4)
		return 0;
	uint32_t v = b & (0x7fu >> k);
	for (int i = 1; i < k; i++) {
		if ((s[i] & 0xc0) != 0x80) // a NUL never passes
			return 0;
		v = (v << 6) | (s[i] & 0x3f);
	}
	if (v > 0x10ffff || (v >= 0xd800 && v <= 0xdfff))
		return 0;
	int exceeded = (v > 0x7f) + (v > 0x7ff) + (v > 0xffff);
	if (k - 1 != exceeded) // overlong forms are not accepted
		return 0;
	*value = v;
	return k;
}

} // namespace

void conout_write(const char *utf8)
{
	CHAR16 units[CONOUT_BUFFER_UNITS];
	size_t n = 0;
	const unsigned char *s = reinterpret_cast<const unsigned char *>(utf8);

	while (*s != 0) {
		if (*s == '\n')
			units[n++] = u'\r';
		uint32_t v;
		int k = utf8_sequence(s, &v);
		if (k == 0) {
			units[n++] = *s;
			s++;
		} else if (v < 0x10000) {
			units[n++] = static_cast<CHAR16>(v);
			s += k;
		} else {
			v -= 0x10000;
			units[n++] = static_cast<CHAR16>(0xd800 + (v >> 10));
			units[n++] = static_cast<CHAR16>(0xdc00 + (v & 0x3ff));
			s += k;
		}
		// At n > 125 one more character (CR LF or a surrogate pair) and
		// the NUL could no longer be sure to fit.
		if (*s == 0 || n > 125) {
			units[n] = 0;
			conout_write_utf16(units);
			n = 0;
		}
	}
}

void stub_log(const char *fmt, ...)
{
	int level = -1;
	bool pair = false;
	if (fmt[0] == '\001') {
		if (fmt[1] >= '0' && fmt[1] <= '7') {
			level = fmt[1] - '0';
			pair = true;
		} else if (fmt[1] == 'c') {
			pair = true;
		}
	}
	if (level >= log_threshold)
		return;
	if (level >= 0)
		conout_write("EFI stub: ");
	if (pair)
		fmt += 2;

	char buf[STUB_LOG_BUFFER];
	va_list ap;
	va_start(ap, fmt);
	int n = vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	conout_write(buf);
	if (n >= static_cast<int>(sizeof(buf)))
		conout_write("[Message truncated]\n");
}
