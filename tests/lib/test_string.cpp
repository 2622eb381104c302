// The image's string and memory routines against their standard contracts.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "lib/string.h"

namespace {

// The comparison routines promise only the sign of their result, so tests reduce it to -1, 0 or 1
// before comparing.
int sign(int v) { return (v > 0) - (v < 0); }

TEST(String, LengthsAndComparisons)
{
	EXPECT_EQ(qb_strlen(""), 0u);
	EXPECT_EQ(qb_strlen("abc"), 3u);
	EXPECT_EQ(qb_strnlen("abc", 2), 2u);
	EXPECT_EQ(qb_strnlen("abc", 10), 3u);
	EXPECT_EQ(qb_strnlen("abc", 0), 0u);
	// Not NUL-terminated within max: strnlen must not read past max.
	const char unterminated[3] = {'x', 'y', 'z'};
	EXPECT_EQ(qb_strnlen(unterminated, 3), 3u);

	// The bound n applies to ncmp alone. For "abc" and "ab" with n = 2, the full comparison
	// reaches 'c' against the NUL and gives 1, while the bounded one stops after two equal bytes
	// and gives 0.
	struct {
		const char *a, *b;
		size_t n;
		int cmp, ncmp;
	} cases[] = {
	    {"abc", "abc", 3, 0, 0},
	    {"abc", "abd", 3, -1, -1},
	    {"abd", "abc", 3, 1, 1},
	    {"ab", "abc", 3, -1, -1},
	    {"abc", "ab", 2, 1, 0},
	    {"", "", 5, 0, 0},
	    {"a", "b", 0, -1, 0},
	    // bytes compare as unsigned char
	    {"\x80", "\x7f", 1, 1, 1},
	    {"\xff", "a", 1, 1, 1},
	};
	for (auto &c : cases) {
		EXPECT_EQ(sign(qb_strcmp(c.a, c.b)), c.cmp) << c.a << " " << c.b;
		EXPECT_EQ(sign(qb_strncmp(c.a, c.b, c.n)), c.ncmp) << c.a << " " << c.b << " " << c.n;
	}
	// The second bytes decide: 0x80 is above 0x7f as unsigned, but would be below it as signed
	// char.
	EXPECT_EQ(sign(qb_memcmp("\x01\x80", "\x01\x7f", 2)), 1);
	EXPECT_EQ(qb_memcmp("ab\0x", "ab\0y", 3), 0); // NUL is no terminator
	EXPECT_EQ(sign(qb_memcmp("ab\0x", "ab\0y", 4)), -1);
	EXPECT_EQ(qb_memcmp("a", "b", 0), 0);
}

TEST(String, Searches)
{
	const char *s = "hello world";
	EXPECT_EQ(qb_strchr(s, 'o'), s + 4);
	EXPECT_EQ(qb_strrchr(s, 'o'), s + 7);
	EXPECT_EQ(qb_strchr(s, 'z'), nullptr);
	EXPECT_EQ(qb_strrchr(s, 'z'), nullptr);
	EXPECT_EQ(qb_strchr(s, '\0'), s + 11); // the terminator is part of the string
	EXPECT_EQ(qb_strrchr(s, '\0'), s + 11);
	const char *hi = "x\xa0y";
	EXPECT_EQ(qb_strchr(hi, 0xa0), hi + 1); // int converted to char

	const char bytes[] = {'a', 0, 'b', static_cast<char>(0xfe)};
	EXPECT_EQ(qb_memchr(bytes, 'b', 4), bytes + 2); // searches past NUL
	EXPECT_EQ(qb_memchr(bytes, 0xfe, 4), bytes + 3);
	EXPECT_EQ(qb_memchr(bytes, 0x1fe, 4), bytes + 3); // converted to unsigned char
	// The 'b' sits at index 2, just outside the two bytes searched.
	EXPECT_EQ(qb_memchr(bytes, 'b', 2), nullptr);

	// In "aaab" the needle "aab" fails at offset 0 after two matching bytes, so the search must
	// resume at offset 1 and not skip what it already matched. In "xdtb" the text ends in the
	// middle of the needle.
	struct {
		const char *hay, *needle;
		long at; // -1: not found
	} cases[] = {
	    {"dtb=x", "dtb=", 0}, {"root=/dev/sda dtb=1", "dtb=", 14},
	    {"abc", "", 0},       {"", "", 0},
	    {"", "a", -1},        {"aaab", "aab", 1},
	    {"abc", "abcd", -1},  {"xdtb", "dtb=", -1},
	};
	for (auto &c : cases) {
		char *r = qb_strstr(c.hay, c.needle);
		if (c.at < 0)
			EXPECT_EQ(r, nullptr) << c.hay << " / " << c.needle;
		else
			EXPECT_EQ(r, c.hay + c.at) << c.hay << " / " << c.needle;
	}
}

TEST(Memory, CopySetAndOverlappingMove)
{
	// The fixed seed gives the same sequence on every run, so a failing round can be repeated.
	std::mt19937 rng(7);
	for (int round = 0; round < 200; round++) {
		size_t size = 1 + rng() % 96;
		size_t src = rng() % size, dst = rng() % size;
		// The count is limited by the larger offset so that both ranges end inside the buffer:
		// size 10, src 2 and dst 7 allow n from 0 to 3. Both offsets are below size, so the
		// subtraction cannot wrap.
		size_t n = rng() % (size - std::max(src, dst) + 1);
		std::vector<uint8_t> buf(size), want;
		for (auto &b : buf)
			b = static_cast<uint8_t>(rng());
		// memmove's contract: as if through a temporary copy.
		want = buf;
		std::vector<uint8_t> tmp(want.begin() + src, want.begin() + src + n);
		std::copy(tmp.begin(), tmp.end(), want.begin() + dst);
		EXPECT_EQ(qb_memmove(buf.data() + dst, buf.data() + src, n), buf.data() + dst);
		// Comparing the whole buffer also catches writes outside the destination range.
		ASSERT_EQ(buf, want) << "size " << size << " src " << src << " dst " << dst << " n " << n;
	}

	uint8_t a[16], b[16];
	for (int i = 0; i < 16; i++)
		a[i] = static_cast<uint8_t>(i * 7);
	EXPECT_EQ(qb_memcpy(b, a, 16), b);
	EXPECT_EQ(std::vector<uint8_t>(a, a + 16), std::vector<uint8_t>(b, b + 16));
	// Of 0x1ab only the low byte 0xab is stored, in b[3] to b[7]; the source pattern peaks at 105
	// and so never equals it.
	EXPECT_EQ(qb_memset(b + 3, 0x1ab, 5), b + 3); // value converted to unsigned char
	for (int i = 0; i < 16; i++)
		EXPECT_EQ(b[i], i >= 3 && i < 8 ? 0xab : a[i]) << i;
	qb_memcpy(b, a, 0);
	qb_memset(b, 0, 0);
	EXPECT_EQ(b[0], a[0]);
}

TEST(Memory, ExplicitWipeClears)
{
	uint8_t secret[40];
	for (auto &b : secret)
		b = 0x77;
	// The wipe covers bytes 4 to 35, leaving four bytes of 0x77 on each side to show a write that
	// starts early or runs long.
	explicit_wipe(secret + 4, 32);
	for (int i = 0; i < 40; i++)
		EXPECT_EQ(secret[i], i >= 4 && i < 36 ? 0 : 0x77) << i;
}

} // namespace
