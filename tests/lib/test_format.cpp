// The image's bounded formatted print: the conversions the stub uses, the
// standard flags, the bound, and "%ls" from UTF-16 to UTF-8.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "lib/format.h"

namespace {

// Formats into a 512-byte buffer and also checks that the returned count equals the length of the
// stored text, so a caller's single comparison covers both. That check holds only for results of
// at most 511 bytes with no NUL inside, since a cut result returns more than it stores.
template <typename... A> std::string fmt(const char *f, A... args)
{
	char buf[512];
	int n = qb_snprintf(buf, sizeof(buf), f, args...);
	EXPECT_EQ(n, static_cast<int>(std::string(buf).size())) << f;
	return buf;
}

// The minimum values matter because their magnitude does not fit the signed type: a plain negation
// of INT_MIN overflows.
TEST(Format, IntegerConversions)
{
	EXPECT_EQ(fmt("%lx", 0xdeadbeefcafe0123ul), "deadbeefcafe0123");
	EXPECT_EQ(fmt("%lx", 0ul), "0");
	EXPECT_EQ(fmt("0x%lx", 0x8000000000000005ul), "0x8000000000000005");
	EXPECT_EQ(fmt("%d", -42), "-42");
	EXPECT_EQ(fmt("%d", INT_MIN), "-2147483648");
	EXPECT_EQ(fmt("%d", 0), "0");
	EXPECT_EQ(fmt("%ld", LONG_MIN), "-9223372036854775808");
	EXPECT_EQ(fmt("%u", 4294967295u), "4294967295");
	EXPECT_EQ(fmt("%lu", ULONG_MAX), "18446744073709551615");
	EXPECT_EQ(fmt("%3u", 5u), "  5");
	EXPECT_EQ(fmt("%3u", 1234u), "1234");
	EXPECT_EQ(fmt("%x %X", 0xabcu, 0xabcu), "abc ABC");
	EXPECT_EQ(fmt("%o", 8u), "10");
	EXPECT_EQ(fmt("%zu", static_cast<size_t>(77)), "77");
	// hh and h narrow the argument
	EXPECT_EQ(fmt("%hhu", 256u + 24u), "24");
	// The low byte of 255 is 0xff, which reads as -1 once narrowed to signed char.
	EXPECT_EQ(fmt("%hhd", 255), "-1");
	EXPECT_EQ(fmt("%hu", 65536u + 3u), "3");
	// precision 0 prints no digit for 0 (the depth of non-bit-mask modes)
	EXPECT_EQ(fmt("[%.0hhu]", 0u), "[]");
	EXPECT_EQ(fmt("[%.0hhu]", 24u), "[24]");
	EXPECT_EQ(fmt("[%.0hhu]", 32u), "[32]");
	EXPECT_EQ(fmt("%.3d", 7), "007");
	// Precision is a minimum digit count and the sign comes on top, so -7 takes four characters.
	EXPECT_EQ(fmt("%.3d", -7), "-007");
}

TEST(Format, FlagsWidthsAndText)
{
	// Width 5 includes the sign, and the zeros go between it and the digits.
	EXPECT_EQ(fmt("%05d", -42), "-0042");
	EXPECT_EQ(fmt("%-5d|", 42), "42   |");
	// The second space in the result is the space flag, standing where a plus would be.
	EXPECT_EQ(fmt("%+d % d", 3, 3), "+3  3");
	// The prefix depends on the value: 31 gets 0x, octal 8 gets one leading 0, and zero stays
	// bare.
	EXPECT_EQ(fmt("%#x %#o %#x", 31u, 8u, 0u), "0x1f 010 0");
	EXPECT_EQ(fmt("%08lx", 0x1234ul), "00001234");
	EXPECT_EQ(fmt("%5.3d", 7), "  007"); // precision given: 0 flag ignored
	// Each star takes its width from the argument before the value: 4 pads 1 on the left, 3 pads 2
	// on the right.
	EXPECT_EQ(fmt("%*d|%-*d|", 4, 1, 3, 2), "   1|2  |");
	// A negative star width means left-justify in its absolute value, here 3 columns.
	EXPECT_EQ(fmt("%*d", -3, 1), "1  ");
	EXPECT_EQ(fmt("%c%c%c", 'a', ' ', '-'), "a -");
	EXPECT_EQ(fmt("%s", "abc"), "abc");
	EXPECT_EQ(fmt("%5s|%-5s|", "ab", "cd"), "   ab|cd   |");
	EXPECT_EQ(fmt("%.2s", "abcdef"), "ab");
	EXPECT_EQ(fmt("%.*s", 3, "abcdef"), "abc");
	EXPECT_EQ(fmt("100%%"), "100%");
	// The C standard leaves a null string undefined, so this text is a promise of the routine
	// itself.
	EXPECT_EQ(fmt("%s", static_cast<const char *>(nullptr)), "(null)");
	// The last two conversions share one slot: a name with depth 0 prints just the name, an empty
	// name with depth 24 just the number.
	EXPECT_EQ(fmt("Mode %3u %c%c: Resolution %ux%u-%s%.0hhu", 2u, '*', ' ', 1024u, 768u, "bgr", 0u),
	          "Mode   2 * : Resolution 1024x768-bgr");
	EXPECT_EQ(fmt("Mode %3u %c%c: Resolution %ux%u-%s%.0hhu", 10u, ' ', ' ', 800u, 600u, "", 24u),
	          "Mode  10   : Resolution 800x600-24");
}

TEST(Format, BoundAndResult)
{
	char buf[8];
	std::memset(buf, 'Z', sizeof(buf));
	// A bound of 5 leaves room for four characters and the NUL, so buf[5] is the first byte
	// outside it.
	EXPECT_EQ(qb_snprintf(buf, 5, "%s", "abcdefgh"), 8); // length the text would have
	EXPECT_STREQ(buf, "abcd");
	EXPECT_EQ(buf[5], 'Z'); // nothing written beyond the bound

	std::memset(buf, 'Z', sizeof(buf));
	EXPECT_EQ(qb_snprintf(buf, 0, "%d", 12345), 5); // size 0: nothing stored
	EXPECT_EQ(buf[0], 'Z');

	// With size 1 the only byte available goes to the terminator.
	EXPECT_EQ(qb_snprintf(buf, 1, "xyz"), 3);
	EXPECT_STREQ(buf, "");

	// Eight digits need nine bytes, so the last one is dropped. The cut falls inside the second
	// conversion, which shows that the bound and the count run across conversions.
	EXPECT_EQ(qb_snprintf(buf, sizeof(buf), "%d%d", 1234, 5678), 8);
	EXPECT_STREQ(buf, "1234567");
}

struct Utf16Case {
	const char *name;
	std::u16string in;
	int precision; // -1: "%ls"
	std::string out;
};

// An unpaired surrogate becomes U+FFFD, the bytes ef bf bd, and costs one unit only: in d800 d83d
// de00 the first is replaced and the other two still form a pair.
TEST(Format, Utf16ToUtf8)
{
	const Utf16Case cases[] = {
	    {"ascii", u"root=/dev/vda", -1, "root=/dev/vda"},
	    {"two bytes", u"\u00e9", -1, "\xc3\xa9"},
	    {"three bytes", u"\u20ac", -1, "\xe2\x82\xac"},
	    {"surrogate pair", u"\U0001F600", -1, "\xf0\x9f\x98\x80"},
	    {"highest pair", u"\U0010FFFF", -1, "\xf4\x8f\xbf\xbf"},
	    {"lone low surrogate", std::u16string(1, u'\xdc00'), -1, "\xef\xbf\xbd"},
	    {"high then ascii", std::u16string{u'\xd800', u'a'}, -1,
	     "\xef\xbf\xbd"
	     "a"},
	    {"high then high then low", std::u16string{u'\xd800', u'\xd83d', u'\xde00'}, -1,
	     "\xef\xbf\xbd\xf0\x9f\x98\x80"},
	    {"high at the end", std::u16string{u'a', u'\xdbff'}, -1, "a\xef\xbf\xbd"},
	    // precision: output bytes, never a split character
	    {"precision cuts ascii", u"abcdef", 3, "abc"},
	    {"precision before two bytes", u"a\u00e9", 2, "a"},
	    {"precision covers two bytes", u"a\u00e9", 3, "a\xc3\xa9"},
	    {"precision inside three bytes", u"ab\u20ac", 4, "ab"},
	    {"precision inside a pair", u"a\U0001F600", 4, "a"},
	    {"precision exactly a pair", u"a\U0001F600", 5, "a\xf0\x9f\x98\x80"},
	    {"precision zero", u"abc", 0, ""},
	    {"precision beyond text", u"ab", 100, "ab"},
	};
	for (const Utf16Case &c : cases) {
		char buf[64];
		// Precision 0 is a real limit that yields empty text, so only a negative value selects the
		// format without one.
		int n = c.precision < 0 ? qb_snprintf(buf, sizeof(buf), "%ls", c.in.c_str())
		                        : qb_snprintf(buf, sizeof(buf), "%.*ls", c.precision, c.in.c_str());
		EXPECT_EQ(std::string(buf), c.out) << c.name;
		// The result counts UTF-8 bytes, not UTF-16 units: a surrogate pair is two units but adds
		// 4.
		EXPECT_EQ(n, static_cast<int>(c.out.size())) << c.name;
	}
}

TEST(Format, Utf16PrecisionNeverReadsPastIt)
{
	// Load options are not NUL-terminated: with the exact byte count as the
	// precision, not one unit after them may be read (ASan watches the
	// heap block's end).
	std::unique_ptr<char16_t[]> opts(new char16_t[4]{u'a', u'\u00e9', u'\xd83d', u'\xde00'});
	char buf[16];
	// The four units encode to 1 + 2 + 4 = 7 bytes, so the precision is used up exactly at the
	// array's end and the routine must stop before fetching a fifth unit.
	EXPECT_EQ(qb_snprintf(buf, sizeof(buf), "%.*ls", 7, opts.get()), 7);
	EXPECT_STREQ(buf, "a\xc3\xa9\xf0\x9f\x98\x80");
}

TEST(Format, Utf16WidthCountsBytes)
{
	// One character of two bytes in width 4 gets two spaces, not three.
	EXPECT_EQ(fmt("[%4ls]", u"\u00e9"), "[  \xc3\xa9]");
	EXPECT_EQ(fmt("[%-4ls]", u"ab"), "[ab  ]");
}

} // namespace
