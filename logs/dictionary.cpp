// Log dictionary: finding a record's entry by its key and formatting the
// record's parameters with the entry's format.

#include "logs.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "bcstr/bcstr.h"

char dict_text[DICT_SIZE] = {};
uint32_t dict_len = 0;
bool dict_use_literal_scan = false;

namespace {

constexpr char kStringMarker[] = "Invalid_String";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// What one argument of a dictionary format is passed as.
enum arg_kind : uint8_t { ARG_WORD, ARG_NULL_STRING };

// Checks a finished format before it reaches the bounded print, tells which
// argument each conversion takes, and writes into `vetted` (FORMAT_BUF_SIZE
// bytes) the format the print is given. Only conversions that print a 32-bit
// word (d i u o x X, optionally with a length modifier; c without one) and
// "%s" pass; "%s" is always given a null string, so no parameter word is ever
// read as an address, and no conversion may take more arguments than the
// record passes. Anything else ("%n", "%p", floating point, "*" widths,
// positional or wide arguments) makes the format refused.
//
// Firmware formats often say "%lu", "%llx" or "%zu": the conversion asks for
// its 32-bit word widened, sign-extended for d and i and zero-extended for
// the others. A word so widened prints the very digits the word prints with
// no modifier, so l, ll, j, z and t are left out of the vetted format and the
// word is passed as the 32-bit value it is. h and hh stay: the print narrows
// the word as C does.
bool vet_format(const char *f, uint32_t count, arg_kind *kinds, char *vetted)
{
	if (strnlen(f, FORMAT_BUF_SIZE) >= FORMAT_BUF_SIZE)
		return false;
	char *v = vetted; // the vetted format is never longer than f
	uint32_t n = 0;
	while (*f != '\0') {
		*v = *f++;
		if (*v++ != '%')
			continue;
		if (*f == '%') {
			*v++ = *f++;
			continue;
		}
		while (*f == '-' || *f == '+' || *f == ' ' || *f == '#' || *f == '0')
			*v++ = *f++;
		while (is_digit(*f))
			*v++ = *f++;
		if (*f == '.') {
			*v++ = *f++;
			while (is_digit(*f))
				*v++ = *f++;
		}
		bool has_length = true;
		if (*f == 'h') {
			*v++ = *f++;
			if (*f == 'h')
				*v++ = *f++;
		} else if (*f == 'l') {
			++f;
			if (*f == 'l')
				++f;
		} else if (*f == 'j' || *f == 'z' || *f == 't') {
			++f;
		} else {
			has_length = false;
		}
		char c = *f++;
		arg_kind kind;
		if (c == 'd' || c == 'i' || c == 'u' || c == 'o' || c == 'x' || c == 'X') {
			kind = ARG_WORD;
		} else if ((c == 'c' || c == 's') && !has_length) {
			kind = c == 's' ? ARG_NULL_STRING : ARG_WORD;
		} else {
			return false;
		}
		*v++ = c;
		if (n >= count || n >= 4)
			return false;
		kinds[n++] = kind;
	}
	*v = '\0';
	return true;
}

// Calls the bounded print with the record's words, each passed with the type
// its conversion reads.
template <typename... A>
int print_words(char *out, const char *fmt, uint32_t k, uint32_t count, const arg_kind *kinds,
                const uint32_t *params, A... args)
{
	if constexpr (sizeof...(A) < 4) {
		if (k < count) {
			if (kinds[k] == ARG_NULL_STRING)
				return print_words(out, fmt, k + 1, count, kinds, params, args...,
				                   static_cast<const char *>(nullptr));
			return print_words(out, fmt, k + 1, count, kinds, params, args..., params[k]);
		}
	}
	return sprintf_s(out, DECODE_BUF_SIZE, fmt, args...);
}

} // namespace

int read_dictionary(int fd)
{
	off_t size = lseek(fd, 0, SEEK_END);
	// Without a size nothing could be read: that is a failed read, not an
	// empty dictionary.
	if (size < 0 || lseek(fd, 0, SEEK_SET) < 0)
		return -1;
	off_t done = 0;
	// The text must keep a NUL behind it inside the buffer, so a larger file
	// is cut there rather than overrunning it.
	const off_t room = static_cast<off_t>(DICT_MAX_TEXT);
	while (done < size && done < room) {
		off_t want = size - done;
		if (want > room - done)
			want = room - done;
		ssize_t r = read(fd, dict_text + done, static_cast<size_t>(want));
		if (r < 0)
			return -1;
		if (r == 0)
			break;
		done += r;
	}
	if (size > room)
		printf("index file too large: only its first %u bytes are used\n", DICT_MAX_TEXT);
	return 0;
}

void dict_prepare()
{
	dict_len = static_cast<uint32_t>(strnlen(dict_text, DICT_SIZE));
	if (dict_len == DICT_SIZE) {
		// Never leave the text without its closing NUL.
		dict_len = DICT_MAX_TEXT;
		dict_text[DICT_MAX_TEXT] = '\0';
	}
	key_index_build(dict_text, dict_len);
}

void match_key_digit(uint32_t p, uint32_t key, uint32_t *n)
{
	if (*n > key)
		*n = 0;
	if (*n == key)
		return;
	char c = dict_text[p];
	if (is_digit(c))
		*n = *n * 10u + static_cast<uint32_t>(c - '0');
	else
		*n = 0;
}

int32_t dict_find_entry_literal(uint32_t key)
{
	uint32_t n = 0;
	for (uint32_t p = 0; p < dict_len; ++p) {
		if (n == key)
			return static_cast<int32_t>(p);
		match_key_digit(p, key, &n);
	}
	return -1;
}

int32_t dict_find_entry(uint32_t key)
{
	if (dict_use_literal_scan || !key_index_ready())
		return dict_find_entry_literal(key);
	return key_index_find(key);
}

int scan_format_char(uint32_t *p, uint8_t in_quotes, uint32_t *count, char *fmt, uint32_t *fmt_len)
{
	char c = dict_text[*p];
	if (c == '\n' || c == '\r' || !in_quotes) {
		*p += 1;
		return 3;
	}
	if (c == '\\' && *p + 1 < dict_len && dict_text[*p + 1] == 'n') {
		*p += 2;
		return 3;
	}
	if (c != '%')
		return 0;
	++*count;
	if (*p + 1 >= dict_len || dict_text[*p + 1] != 's')
		return 0;
	if (strcat_s(fmt, FORMAT_BUF_SIZE, kStringMarker) != 0) {
		record_failure("strcat %s string error\n", kStringMarker);
		return 5;
	}
	*fmt_len = static_cast<uint32_t>(strlen(fmt));
	return 4;
}

int format_with_params(uint32_t count, char *out, const char *fmt, const uint32_t *params)
{
	int r;
	if (count > 4) {
		record_failure("[error] num of param is %d\n", count);
		r = -1;
	} else {
		arg_kind kinds[4] = {ARG_WORD, ARG_WORD, ARG_WORD, ARG_WORD};
		char vetted[FORMAT_BUF_SIZE];
		if (vet_format(fmt, count, kinds, vetted))
			r = print_words(out, vetted, 0, count, kinds, params);
		else
			r = -1;
	}
	if (r <= 0)
		record_failure("sprintf param %d error\n", count);
	return r;
}

int decode_record(int area, uint32_t key, uint32_t pos, uint32_t *params, uint32_t record_number,
                  uint64_t timestamp)
{
	(void)record_number; // the prefix reads the number from the record itself
	char fmt[FORMAT_BUF_SIZE] = {};
	char out[DECODE_BUF_SIZE] = {};
	uint32_t fmt_len = 0;
	uint32_t count = 0;
	uint8_t in_quotes = 0;

	format_record_prefix(timestamp, area, pos, fmt, &fmt_len);

	int32_t found = dict_find_entry(key);
	if (found < 0)
		return 1;

	uint32_t p = static_cast<uint32_t>(found);
	while (p < dict_len && dict_text[p] != ';') {
		char c = dict_text[p];
		if (c == '"') {
			in_quotes = !in_quotes;
			++p;
			if (in_quotes)
				continue;
			fmt[fmt_len] = '\0';
			if (format_with_params(count, out, fmt, params) > 0)
				break;
			// The message has been printed; the record is shown raw, as one
			// without an entry is, so that its words are not lost.
			return 1;
		}
		int s = scan_format_char(&p, in_quotes, &count, fmt, &fmt_len);
		if (s == 5)
			return 1;
		if (s == 3)
			continue;
		if (s == 4 && count >= 1 && count <= 4)
			params[count - 1] = 0;
		// Keep one byte for the NUL: a format that does not fit is refused the
		// way a marker that does not fit is, and the record is shown raw.
		if (fmt_len + 1 >= FORMAT_BUF_SIZE) {
			record_failure("format of key %u too long\n", key);
			return 1;
		}
		fmt[fmt_len++] = dict_text[p++];
	}
	emit_line(area, out, static_cast<uint32_t>(strlen(out)));
	return 0;
}
