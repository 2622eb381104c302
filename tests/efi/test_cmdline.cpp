// Command line from the load options and the options the stub obeys.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_firmware.h"

#include "efi/cmdline.h"
#include "efi/graphics.h"
#include "efi/stub_state.h"

using fakefw::FakeFirmware;

namespace {

// Checks how load options become a UTF-8 command line and how that line is split, matched and
// turned into stub settings. Cases build a new FakeFirmware wherever pool, console or settings
// matter, because its constructor resets the stub state and so keeps one case's options out of the
// next. The conversion tests share this helper, which also checks the pool block behind the
// returned line and copies the text out while the firmware still lives.
std::string convert(FakeFirmware &fw, const std::u16string &opts, uint32_t bytes)
{
	EFI_LOADED_IMAGE_PROTOCOL li{};
	li.LoadOptions = const_cast<char16_t *>(opts.data());
	li.LoadOptionsSize = bytes;
	char *line = load_options_to_utf8(&li);
	EXPECT_NE(line, nullptr);
	// The helper returns a string, so ASSERT_NE, which needs a void function, cannot be used; a
	// marker text makes the caller's comparison fail instead.
	if (line == nullptr)
		return "<null>";
	auto it = fw.pool.find(reinterpret_cast<uintptr_t>(line));
	EXPECT_NE(it, fw.pool.end());
	if (it != fw.pool.end()) {
		// A buffer of exactly the length + 1, loader data.
		EXPECT_EQ(it->second.size, std::strlen(line) + 1);
		EXPECT_EQ(it->second.type, EfiLoaderData);
	}
	return line;
}

struct ConvertCase {
	const char *name;
	std::u16string opts;
	int bytes; // -1: all units
	std::string line;
};

TEST(LoadOptions, ConvertsToUtf8)
{
	// The row with an embedded NUL passes its length, as the plain literal constructor would stop
	// at "abc". A surrogate without its partner becomes U+FFFD, the bytes ef bf bd, except a high
	// one in the last unit, which is dropped. Those literals are split before "b" and "c" because
	// a hex escape would take these letters as further digits.
	const ConvertCase cases[] = {
	    {"plain", u"root=/dev/vda quiet", -1, "root=/dev/vda quiet"},
	    {"NUL ends it", std::u16string(u"abc\0def", 7), -1, "abc"},
	    {"line feed ends it", u"abc\ndef", -1, "abc"},
	    {"empty", u"", 0, ""},
	    {"odd last byte ignored", u"abc", 5, "ab"},
	    {"two and three bytes", u"\u00e9\u20ac", -1, "\xc3\xa9\xe2\x82\xac"},
	    {"outside the BMP", u"x\U0001F600", -1, "x\xf0\x9f\x98\x80"},
	    {"lone low surrogate", std::u16string{u'a', u'\xdc00', u'b'}, -1,
	     "a\xef\xbf\xbd"
	     "b"},
	    {"high surrogate then text", std::u16string{u'\xd800', u'c'}, -1,
	     "\xef\xbf\xbd"
	     "c"},
	    {"high surrogate last unit dropped", std::u16string{u'a', u'b', u'\xd800'}, -1, "ab"},
	};
	for (const ConvertCase &c : cases) {
		FakeFirmware fw;
		// The firmware counts LoadOptionsSize in bytes: "abc" gives 6, while the explicit 5 leaves
		// half a unit that must be ignored.
		uint32_t bytes = c.bytes < 0 ? static_cast<uint32_t>(c.opts.size() * 2) : c.bytes;
		EXPECT_EQ(convert(fw, c.opts, bytes), c.line) << c.name;
		// Replaced and dropped surrogates are not reported on the console.
		EXPECT_EQ(fw.console(), u"") << c.name;
	}
}

TEST(LoadOptions, NullOptionsGiveEmptyLine)
{
	FakeFirmware fw;
	EFI_LOADED_IMAGE_PROTOCOL li{};
	li.LoadOptions = nullptr;
	// A size without a pointer must not lead to a read; the result is still a pool block, holding
	// just the NUL.
	li.LoadOptionsSize = 40;
	char *line = load_options_to_utf8(&li);
	ASSERT_NE(line, nullptr);
	EXPECT_STREQ(line, "");
	EXPECT_EQ(fw.pool.at(reinterpret_cast<uintptr_t>(line)).size, 1u);
}

struct LongCase {
	const char *name;
	std::u16string opts;
	// Bytes left after the cut, which is also the index of the blank where the line was cut; the
	// blank itself goes.
	size_t kept;
};

TEST(LoadOptions, OverLongLineIsCutAtBlankOutsideQuotes)
{
	const std::u16string a1000(1000, u'a');
	// In the second row the blank has index 1000 + 1 + 1046 = 2047, so 2047 bytes stay and the NUL
	// makes 2048. With no blank outside quotes the whole line is dropped instead of leaving half
	// an argument. The last row needs 11 + 600 * 4 = 2411 bytes, and its only blank is at index
	// 10.
	const LongCase cases[] = {
	    {"last blank at 1000", a1000 + u" " + std::u16string(1200, u'b'), 1000},
	    {"blank at 2047 is the last within 2048 bytes",
	     a1000 + u" " + std::u16string(1046, u'b') + u" " + std::u16string(100, u'c'), 2047},
	    {"blanks only inside quotes", u"\"" + a1000 + u" " + std::u16string(1100, u'b') + u"\"", 0},
	    {"no blank at all", std::u16string(3000, u'x'), 0},
	    {"characters outside the BMP are never split",
	     u"xxxxxxxxxx " +
	         [] {
		         std::u16string s;
		         for (int i = 0; i < 600; i++)
			         s += u"\U0001F600";
		         return s;
	         }(),
	     10},
	};
	for (const LongCase &c : cases) {
		FakeFirmware fw;
		std::string line = convert(fw, c.opts, static_cast<uint32_t>(c.opts.size() * 2));
		EXPECT_EQ(line.size(), c.kept) << c.name;
		std::string want;
		// The kept part is plain ASCII in each row, so one unit equals one byte.
		for (size_t i = 0; i < c.kept; i++)
			want += static_cast<char>(c.opts[i]);
		EXPECT_EQ(line, want) << c.name;
		EXPECT_EQ(fw.console_ascii(), "EFI stub: ERROR: Command line is too long: truncated to " +
		                                  std::to_string(c.kept) + " bytes\r\n")
		    << c.name;
	}
}

TEST(LoadOptions, ExactlyMaximumLengthIsKept)
{
	FakeFirmware fw;
	// 1000 + 1 + 1046 = 2047 bytes, the longest line that stays whole and prints no error.
	std::u16string opts = std::u16string(1000, u'a') + u" " + std::u16string(1046, u'b');
	ASSERT_EQ(opts.size(), 2047u);
	EXPECT_EQ(convert(fw, opts, static_cast<uint32_t>(opts.size() * 2)).size(), 2047u);
	EXPECT_EQ(fw.console(), u"");
}

TEST(LoadOptions, NoPoolGivesNull)
{
	FakeFirmware fw;
	// The very first allocation fails; the caller learns of it from the null alone, as nothing is
	// printed.
	fw.fail_pool_after(0);
	std::u16string opts = u"quiet";
	EFI_LOADED_IMAGE_PROTOCOL li{};
	li.LoadOptions = opts.data();
	li.LoadOptionsSize = 10;
	EXPECT_EQ(load_options_to_utf8(&li), nullptr);
	EXPECT_EQ(fw.console(), u"");
}

// The defaults are the settings expected when a line holds no option the stub obeys.
struct Flags {
	bool kaslr_off = false, initrd_off = false, virtual_map_off = false, pci_dma_off = false;
	int32_t log_threshold = 7;
	uint32_t video = request_none;
};

struct OptionCase {
	std::string line;
	Flags want;
};

// Keeps the table rows short; the video kind is named only in rows that expect a request.
Flags F(bool k, bool i, bool v, bool p, int32_t t, uint32_t video = request_none)
{
	return Flags{k, i, v, p, t, video};
}

TEST(ParseBootOptions, Table)
{
	// A later "efi=" with a value part decides novamap anew, even when empty, while a bare "efi"
	// leaves it alone. The PCI DMA setting stays until its "no_" form clears it, and the last of
	// "quiet" and "efi=debug" sets the threshold. A bare "--" ends the options, but "--=x" does
	// not. After 2040 letters and a blank, "nokaslr" fills bytes 2041 to 2047, so the 2047-byte
	// limit cuts its last letter; after 2030 it fits.
	const OptionCase cases[] = {
	    {"", F(0, 0, 0, 0, 7)},
	    {"root=/dev/vda console=ttyAMA0", F(0, 0, 0, 0, 7)},
	    {"nokaslr", F(1, 0, 0, 0, 7)},
	    {"nokaslr=0", F(1, 0, 0, 0, 7)},
	    {"Nokaslr NOINITRD", F(0, 0, 0, 0, 7)},
	    {"quiet", F(0, 0, 0, 0, 4)},
	    {"quiet=no", F(0, 0, 0, 0, 4)},
	    {"noinitrd", F(0, 1, 0, 0, 7)},
	    {"efi=novamap efi", F(0, 0, 1, 0, 7)},
	    {"efi=novamap efi=", F(0, 0, 0, 0, 7)},
	    {"efi=novamap,debug", F(0, 0, 1, 0, 10)},
	    {"efi=novamap,debug efi=debug", F(0, 0, 0, 0, 10)},
	    {"efi=,,novamap,", F(0, 0, 1, 0, 7)},
	    {"efi=novamapx efi=xnovamap", F(0, 0, 0, 0, 7)},
	    {"efi=disable_early_pci_dma", F(0, 0, 0, 1, 7)},
	    {"efi=no_disable_early_pci_dma,disable_early_pci_dma", F(0, 0, 0, 0, 7)},
	    {"efi=disable_early_pci_dma efi=novamap", F(0, 0, 1, 1, 7)},
	    {"efi=disable_early_pci_dma efi=no_disable_early_pci_dma", F(0, 0, 0, 0, 7)},
	    {"quiet efi=debug", F(0, 0, 0, 0, 10)},
	    {"efi=debug quiet", F(0, 0, 0, 0, 4)},
	    {"-- nokaslr", F(0, 0, 0, 0, 7)},
	    {"root=/dev/vda -- quiet", F(0, 0, 0, 0, 7)},
	    {"--=x nokaslr", F(1, 0, 0, 0, 7)},
	    {"\"nokaslr\"", F(1, 0, 0, 0, 7)},
	    {"\t\n nokaslr\r\v\f", F(1, 0, 0, 0, 7)},
	    {"x\xc3\xa0nokaslr", F(1, 0, 0, 0, 7)}, // U+00E0 ends in 0xA0: a blank
	    {"\"x nokaslr\"", F(0, 0, 0, 0, 7)},
	    {"dtb=board.dtb", F(0, 0, 0, 0, 7)},
	    {"video=efifb:list", F(0, 0, 0, 0, 7, request_list)},
	    {"video=efifb:auto video=efifb:mode=2", F(0, 0, 0, 0, 7, request_mode)},
	    {"video=EFIFB:list", F(0, 0, 0, 0, 7)},
	    {"video=efifb", F(0, 0, 0, 0, 7)},
	    {"video", F(0, 0, 0, 0, 7)},
	    {"video=vesafb:list", F(0, 0, 0, 0, 7)},
	    // only the first 2047 bytes are examined
	    {std::string(2040, 'a') + " nokaslr", F(0, 0, 0, 0, 7)},
	    {std::string(2030, 'a') + " nokaslr", F(1, 0, 0, 0, 7)},
	};
	for (const OptionCase &c : cases) {
		FakeFirmware fw;
		std::string line = c.line;
		EXPECT_EQ(parse_boot_options(line.c_str()), EFI_SUCCESS);
		// Shortened because two rows are over 2000 bytes long.
		std::string where = "line: " + c.line.substr(0, 80);
		EXPECT_EQ(kaslr_off, c.want.kaslr_off) << where;
		EXPECT_EQ(initrd_off, c.want.initrd_off) << where;
		EXPECT_EQ(virtual_map_off, c.want.virtual_map_off) << where;
		EXPECT_EQ(pci_dma_off, c.want.pci_dma_off) << where;
		EXPECT_EQ(log_threshold, c.want.log_threshold) << where;
		EXPECT_EQ(graphics_request.request_kind, c.want.video) << where;
		EXPECT_EQ(line, c.line) << "caller's text changed: " << where;
		EXPECT_EQ(fw.live_pool_blocks(), 0u) << "working copy not freed: " << where;
		EXPECT_EQ(fw.console(), u"") << where;
	}
}

TEST(ParseBootOptions, NullLineAndPoolFailure)
{
	{
		FakeFirmware fw;
		EXPECT_EQ(parse_boot_options(nullptr), EFI_SUCCESS);
		// A null line counts as having no options and must not cost an allocation.
		EXPECT_EQ(fw.count("AllocatePool"), 0u);
	}
	{
		FakeFirmware fw;
		fw.fail_pool_after(0, EFI_OUT_OF_RESOURCES);
		// The pool's status is passed on, and no option takes effect without the working copy.
		EXPECT_EQ(parse_boot_options("nokaslr quiet"), EFI_OUT_OF_RESOURCES);
		EXPECT_FALSE(kaslr_off);
		EXPECT_EQ(log_threshold, 7);
	}
	{
		// The working copy is exactly strnlen + 1 bytes of loader data.
		FakeFirmware fw;
		// Checks the request, then hands it to the default so that parsing goes on; "nokaslr" is 7
		// bytes plus the NUL, hence 8.
		fw.hook_allocate_pool = [&](EFI_MEMORY_TYPE t, UINTN size, void **buf) {
			EXPECT_EQ(t, EfiLoaderData);
			EXPECT_EQ(size, 8u);
			return fw.default_allocate_pool(t, size, buf);
		};
		EXPECT_EQ(parse_boot_options("nokaslr"), EFI_SUCCESS);
	}
}

struct ArgCase {
	const char *in;
	const char *name;
	const char *value; // nullptr: none
	const char *rest;
};

TEST(NextCmdlineArg, SplitsInPlace)
{
	// Quotes around a whole argument or value are removed, those inside a word stay, and blanks
	// between quotes do not split. The first '=' after the first character separates the value, so
	// "=a=b" has the name "=a" and "a==b" the value "=b". "a=" gives an empty value, not a null
	// one. Byte 0xa0 counts as a blank even within a UTF-8 character.
	const ArgCase cases[] = {
	    {"a", "a", nullptr, ""},
	    {"a=b c", "a", "b", "c"},
	    {"a=b   \t c", "a", "b", "c"},
	    {"a= b", "a", "", "b"},
	    {"\"a b\"", "a b", nullptr, ""},
	    {"a=\"b c\"", "a", "b c", ""},
	    {"a=\"b c\" d", "a", "b c", "d"},
	    {"\"a=b c\" d", "a", "b c", "d"},
	    {"=a=b", "=a", "b", ""},
	    {"a==b", "a", "=b", ""},
	    {"x\xc3\xa0y", "x\xc3", nullptr, "y"},
	    {"a\"b c\"d e", "a\"b c\"d", nullptr, "e"},
	};
	for (const ArgCase &c : cases) {
		// A writable copy with its NUL, as the splitter ends the name and value inside the text
		// itself.
		std::vector<char> buf(c.in, c.in + std::strlen(c.in) + 1);
		char *name = nullptr;
		// Starts out non-null, so the null expected for an argument without a value must come from
		// the call.
		char *value = reinterpret_cast<char *>(1);
		char *rest = next_cmdline_arg(buf.data(), &name, &value);
		EXPECT_STREQ(name, c.name) << c.in;
		if (c.value == nullptr)
			EXPECT_EQ(value, nullptr) << c.in;
		else
			EXPECT_STREQ(value, c.value) << c.in;
		EXPECT_STREQ(rest, c.rest) << c.in;
	}
}

TEST(OptionList, ItemsMatchWholeWords)
{
	// An item has to equal the word in full and in case. Empty items between commas are skipped,
	// and the "no_" form must not match the option it ends with.
	struct {
		const char *list, *word;
		bool has;
	} cases[] = {
	    {"novamap", "novamap", true},
	    {"debug,novamap", "novamap", true},
	    {"novamap,debug", "novamap", true},
	    {"novamapx", "novamap", false},
	    {"xnovamap", "novamap", false},
	    {"nova", "novamap", false},
	    {",,novamap,,", "novamap", true},
	    {"", "novamap", false},
	    {"NOVAMAP", "novamap", false},
	    {"no_disable_early_pci_dma", "disable_early_pci_dma", false},
	};
	for (auto &c : cases)
		EXPECT_EQ(option_list_has(c.list, c.word), c.has) << c.list << " / " << c.word;
}

TEST(SkipBlanks, BlankClass)
{
	const char *s = " \t\n\v\f\r\xa0x";
	// Seven blanks come before the 'x'; on an empty string the pointer must stay at the NUL.
	EXPECT_EQ(skip_blanks(s), s + 7);
	EXPECT_EQ(*skip_blanks(""), '\0');
	// Starts at 1 because NUL ends the text. Where char is signed, 0xa0 arrives as a negative
	// value and must still count as a blank.
	for (int c = 1; c < 256; c++) {
		bool blank = (c >= 9 && c <= 13) || c == 0x20 || c == 0xa0;
		EXPECT_EQ(cmdline_is_blank(static_cast<char>(c)), blank) << c;
	}
}

} // namespace
