// Messages on the firmware console: levels against the threshold, the
// "EFI stub: " prefix, truncation, and the UTF-8 to UTF-16 conversion with its
// flushing in pieces.
#include <gtest/gtest.h>

#include <string>

#include "fake_firmware.h"

#include "efi/console.h"
#include "efi/stub_state.h"

using fakefw::FakeFirmware;

namespace {

struct LevelCase {
	const char *fmt;
	int32_t threshold;
	const char16_t *expected; // all text reaching OutputString
};

TEST(StubLog, LevelsAgainstThreshold)
{
	const LevelCase cases[] = {
	    // default threshold 7: info, warning and error print with the prefix
	    {"\0016hello\n", 7, u"EFI stub: hello\r\n"},
	    {"\0014WARNING: w\n", 7, u"EFI stub: WARNING: w\r\n"},
	    {"\0013ERROR: e\n", 7, u"EFI stub: ERROR: e\r\n"},
	    {"\0017seven\n", 7, u""},
	    {"\0010zero\n", 7, u"EFI stub: zero\r\n"},
	    // "quiet": errors only, not even the prefix of the others
	    {"\0016info\n", 4, u""},
	    {"\0014WARNING: w\n", 4, u""},
	    {"\0013ERROR: e\n", 4, u"EFI stub: ERROR: e\r\n"},
	    // "debug": everything
	    {"\0017seven\n", 10, u"EFI stub: seven\r\n"},
	    // unlevelled: always, no prefix
	    {"Available graphics modes are 0-3\n", 4, u"Available graphics modes are 0-3\r\n"},
	    {"plain", 0, u"plain"},
	    // 0x01 'c': pair removed, no level
	    {"\001cno level", 0, u"no level"},
	    {"\001cno level", 10, u"no level"},
	    // 0x01 followed by anything else: printed unchanged
	    {"\0018x", 4, u"\u00018x"},
	    {"\001zx", 7, u"\u0001zx"},
	};
	for (const LevelCase &c : cases) {
		FakeFirmware fw;
		log_threshold = c.threshold;
		stub_log(c.fmt);
		EXPECT_EQ(fw.console(), std::u16string(c.expected))
		    << "format " << c.fmt + (c.fmt[0] == 1 ? 2 : 0) << " threshold " << c.threshold;
	}
}

TEST(StubLog, PrefixIsASeparateWrite)
{
	FakeFirmware fw;
	stub_log(STUB_INFO "Booting Linux Kernel...\n");
	ASSERT_EQ(fw.output_calls.size(), 2u);
	EXPECT_EQ(fw.output_calls[0], u"EFI stub: ");
	EXPECT_EQ(fw.output_calls[1], u"Booting Linux Kernel...\r\n");
}

TEST(StubLog, FormatsArguments)
{
	FakeFirmware fw;
	stub_log(STUB_ERR "Command line is too long: truncated to %d bytes\n", 2040);
	EXPECT_EQ(fw.console(),
	          u"EFI stub: ERROR: Command line is too long: truncated to 2040 bytes\r\n");
}

TEST(StubLog, TruncatesAt255Bytes)
{
	for (size_t len : {255u, 256u, 400u}) {
		FakeFirmware fw;
		std::string text(len, 'a');
		stub_log("%s", text.c_str());
		std::u16string expect(std::min<size_t>(len, 255), u'a');
		if (len >= 256)
			expect += u"[Message truncated]\r\n";
		EXPECT_EQ(fw.console(), expect) << len;
	}
}

struct Utf8Case {
	const char *name;
	std::string in;
	std::u16string out;
};

TEST(ConoutWrite, Utf8ToUtf16)
{
	const Utf8Case cases[] = {
	    {"line feed", "a\nb", u"a\r\nb"},
	    {"two byte", "\xc3\xa9", u"\u00e9"},
	    {"three byte", "\xe2\x82\xac", u"\u20ac"},
	    {"four byte to surrogate pair", "\xf0\x9f\x98\x80", u"\U0001F600"},
	    {"highest code point", "\xf4\x8f\xbf\xbf", u"\U0010FFFF"},
	    {"overlong pair", "\xc0\x80", u"\u00c0\u0080"},
	    {"overlong three byte", "\xe0\x80\xaf", u"\u00e0\u0080\u00af"},
	    {"lone 0xff", "\xff", u"\u00ff"},
	    {"lone continuation", "\x80z", u"\u0080z"},
	    {"five-byte lead", "\xf8\x88\x80\x80\x80", u"\u00f8\u0088\u0080\u0080\u0080"},
	    {"encoded surrogate", "\xed\xa0\x80", u"\u00ed\u00a0\u0080"},
	    {"above U+10FFFF", "\xf4\x90\x80\x80", u"\u00f4\u0090\u0080\u0080"},
	    {"cut sequence then ascii", "\xe2\x82z", u"\u00e2\u0082z"},
	    {"cut sequence at end", "a\xe2\x82", u"a\u00e2\u0082"},
	};
	for (const Utf8Case &c : cases) {
		FakeFirmware fw;
		conout_write(c.in.c_str());
		EXPECT_EQ(fw.console(), c.out) << c.name;
	}
}

TEST(ConoutWrite, EmptyTextWritesNothing)
{
	FakeFirmware fw;
	conout_write("");
	EXPECT_EQ(fw.count("OutputString"), 0u);
}

TEST(ConoutWrite, FlushesIn126UnitPieces)
{
	FakeFirmware fw;
	std::string text(300, 'x');
	conout_write(text.c_str());
	ASSERT_EQ(fw.output_calls.size(), 3u);
	EXPECT_EQ(fw.output_calls[0].size(), 126u);
	EXPECT_EQ(fw.output_calls[1].size(), 126u);
	EXPECT_EQ(fw.output_calls[2].size(), 48u);
}

TEST(ConoutWrite, PieceBoundaryKeepsPairsAndCrLfTogether)
{
	// 125 plain units, then a character taking two units: the piece ends
	// after both, at 127 units (the limit that still leaves room for NUL).
	for (const char *tail : {"\n", "\xf0\x9f\x98\x80"}) {
		FakeFirmware fw;
		std::string text(125, 'x');
		text += tail;
		text += "yz";
		conout_write(text.c_str());
		ASSERT_EQ(fw.output_calls.size(), 2u);
		EXPECT_EQ(fw.output_calls[0].size(), 127u);
		EXPECT_EQ(fw.output_calls[1], u"yz");
	}
}

} // namespace
