// libbcstr.so: the bounded print, concatenation and copy.

#include <gtest/gtest.h>
#include <stdint.h>

#include <string>

#include "bcstr/bcstr.h"

namespace {

// Checks the bounded print, concatenation and copy by their return values and by what they leave
// in the destination. The print and concatenation tables fill a larger buffer with 'Z', pass a
// smaller limit, and then look for changed bytes beyond that limit. Since print calls differ in
// the number and type of their arguments, each row carries its own call as a function pointer,
// which the test loop invokes with the buffer and limit.
struct print_case {
	const char *name;
	size_t limit;
	int result;       // expected return value
	const char *text; // expected buffer contents
	std::string (*call)(char *, size_t, int *);
};

// The lambda captures nothing, which is what lets it convert to the plain function pointer in
// print_case; the arguments must therefore be constants, not local variables. It reads the buffer
// as a C string, so a refused print must leave a NUL there too.
#define CASE(name, limit, result, text, ...)                                                       \
	print_case                                                                                     \
	{                                                                                              \
		name, limit, result, text, [](char *b, size_t n, int *r) {                                 \
			*r = sprintf_s(b, n, __VA_ARGS__);                                                     \
			return std::string(b);                                                                 \
		}                                                                                          \
	}

TEST(Bcstr, SprintfTable)
{
	const print_case cases[] = {
	    CASE("plain", 16, 5, "hello", "hello"),
	    CASE("dotted version", 16, 15, "255.255.255.255", "%d.%d.%d.%d", 255, 255, 255, 255),
	    CASE("exactly full", 4, 3, "abc", "%s", "abc"),
	    CASE("one too many", 4, -1, "", "%s", "abcd"),
	    CASE("zero-padded hex", 32, 21, "0x000000ff 0x0000001a", "0x%08x 0x%08x", 255u, 0x1au),
	    CASE("hex key and decimal", 32, 8, "[1a][7] ", "[%x][%d] ", 0x1a, 7),
	    CASE("long long", 32, 18, "Set time -12 error", "Set time %lld error", -12LL),
	    CASE("unsigned", 32, 10, "4294967295", "%u", 0xffffffffu),
	    CASE("negative int", 32, 11, "-2147483648", "%d", INT32_MIN),
	    CASE("char", 8, 3, "[I]", "[%c]", 'I'),
	    CASE("percent", 8, 2, "5%", "%d%%", 5),
	    CASE("null string", 32, 20, "Invalid_String(null)", "Invalid_String%s",
	         static_cast<const char *>(nullptr)),
	    CASE("string precision", 8, 3, "abc", "%.3s", "abcdef"),
	    CASE("width and left", 16, 7, "ab   |7", "%-5s|%x", "ab", 7),
	    CASE("width right", 16, 5, "   42", "%5d", 42),
	    CASE("precision digits", 16, 5, "00042", "%.5d", 42),
	    CASE("plus and space", 16, 5, "+1 -1", "%+d %d", 1, -1),
	    CASE("alternate forms", 16, 8, "0xff 017", "%#x %#o", 255u, 15u),
	    CASE("short length", 16, 3, "255", "%hhu", 0x1ffu),
	    CASE("%n refused", 32, -1, "", "abc%n", static_cast<int *>(nullptr)),
	    CASE("%hn refused", 32, -1, "", "abc%hn", static_cast<short *>(nullptr)),
	    CASE("floating refused", 32, -1, "", "%f", 1.0),
	    CASE("positional refused", 32, -1, "", "%1$d", 1),
	    CASE("unknown refused", 32, -1, "", "%In", static_cast<int *>(nullptr)),
	    CASE("wide string refused", 32, -1, "", "%ls", static_cast<const wchar_t *>(nullptr)),
	    CASE("lone percent refused", 32, -1, "", "abc%"),
	    CASE("overflow by padding", 8, -1, "", "%10d", 1),
	};
	for (const print_case &c : cases) {
		SCOPED_TRACE(c.name);
		char buf[64];
		memset(buf, 'Z', sizeof buf);
		int r = 0;
		std::string got = c.call(buf, c.limit, &r);
		EXPECT_EQ(r, c.result);
		EXPECT_EQ(got, c.text);
		// Nothing beyond the limit is ever touched.
		for (size_t i = c.limit; i < sizeof buf; ++i)
			ASSERT_EQ(buf[i], 'Z') << i;
	}
}

TEST(Bcstr, SprintfBadArguments)
{
	char buf[8] = "keep";
	EXPECT_LT(sprintf_s(nullptr, 8, "x"), 0);
	EXPECT_LT(sprintf_s(buf, 0, "x"), 0);
	// This check must come before the next call, because a null format with a usable buffer is
	// expected to empty it.
	EXPECT_STREQ(buf, "keep"); // a zero limit writes nothing
	EXPECT_LT(sprintf_s(buf, sizeof buf, nullptr), 0);
	EXPECT_STREQ(buf, "");
}

TEST(Bcstr, StrcatAndMemcpy)
{
	struct cat_case {
		const char *start;
		size_t limit;
		const char *add;
		int result;
		const char *after;
	};
	// The limit covers the whole buffer, with the text already there: "ab" plus "cde" plus the NUL
	// needs 6, so 6 succeeds and 5 is refused.
	const cat_case cats[] = {
	    {"ab", 8, "cde", 0, "abcde"},
	    {"ab", 6, "cde", 0, "abcde"}, // exactly fills with its NUL
	    {"ab", 5, "cde", 34, "ab"},   // no room: unchanged
	    {"", 1, "", 0, ""},
	};
	for (const cat_case &c : cats) {
		SCOPED_TRACE(c.start + std::string("+") + c.add);
		char buf[16];
		memset(buf, 'Z', sizeof buf);
		strcpy(buf, c.start);
		EXPECT_EQ(strcat_s(buf, c.limit, c.add), c.result);
		EXPECT_STREQ(buf, c.after);
		for (size_t i = c.limit; i < sizeof buf; ++i)
			ASSERT_EQ(buf[i], 'Z');
	}
	// With no NUL inside the limit there is no end to append at, so the call must report an error.
	char unterminated[4] = {'a', 'b', 'c', 'd'};
	EXPECT_NE(strcat_s(unterminated, sizeof unterminated, "x"), 0);
	EXPECT_NE(strcat_s(nullptr, 4, "x"), 0);

	uint32_t src[4] = {1, 2, 3, 4}, dst[4] = {};
	EXPECT_EQ(memcpy_s(dst, sizeof dst, src, sizeof src), 0);
	EXPECT_EQ(dst[3], 4u);
	// 16 bytes are offered to an 8-byte destination; the copy is expected to be refused as a
	// whole, not cut to fit.
	uint32_t small[2] = {9, 9};
	EXPECT_NE(memcpy_s(small, sizeof small, src, sizeof src), 0);
	EXPECT_EQ(small[0], 9u); // unchanged
	EXPECT_NE(memcpy_s(dst, sizeof dst, nullptr, 4), 0);
	// The source starts 2 bytes into the destination, so the two 8-byte ranges share 6 bytes.
	EXPECT_NE(memcpy_s(dst, sizeof dst, reinterpret_cast<uint8_t *>(dst) + 2, 8), 0); // overlap
}

} // namespace
