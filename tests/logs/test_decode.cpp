// Decoding of one record through the dictionary, on an in-memory area: the
// entry rules, the "%s" marker, refused formats and the format-buffer bound.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "area_fixture.h"
#include "logs.h"

namespace {

// Shows one record at a time from position 0 of ring 4 in an in-memory area, and compares the
// return value, the written text and, in the tables, the console messages. The fixture points the
// viewer's globals at its own area and at a memory file that stands for the output file. Each test
// writes its dictionary into dict_text and calls dict_prepare before it shows a record, and
// written flushes the viewer's output before reading it back. As this state is global, the tests
// cannot run side by side in one process.
constexpr uint64_t T = fx::kTicks;

// text counts only when raw is false, and there nullptr and "" differ: nullptr expects nothing
// written at all, "" expects the prefix alone. raw also decides the expected return value, 1 for a
// raw line and 0 otherwise.
struct decode_case {
	const char *name;
	std::string dict;
	uint16_t key_high, key_low;
	uint32_t v0;
	const char *text;    // decoded text after the prefix; nullptr: no line
	bool raw;            // shown raw instead
	const char *console; // messages expected on standard output
};

class Decode : public ::testing::Test {
  protected:
	fx::area area;
	int fd = -1;
	void SetUp() override
	{
		setenv("TZ", "UTC0", 1);
		// The prefix shows local time, so the zone is fixed to UTC; tzset makes the C library take
		// up the new TZ value at once.
		tzset();
		fx::header h;
		h.set_counter = 0;
		h.set_time = 1700000000ULL * T; // 2023-11-14 22:13:20 UTC
		area.set_header(h);
		area_hdr[0] = area.bytes.data();
		ring_base[0] = area.bytes.data() + fx::kRingOffset[4];
		run_mode = RUN_READ;
		// Ring 4 holds L1 records, which are decoded only when the L1 version matches; otherwise
		// they would come out raw.
		l1_ver_match = 1;
		fd = memfd_create("decode", 0);
		out_fds[0] = fd;
	}
	void TearDown() override
	{
		close(fd);
		// These globals point into the fixture's area, which is destroyed after this, so they are
		// cleared first.
		ring_base[0] = area_hdr[0] = nullptr;
	}
	std::string written()
	{
		// Output may still sit in the viewer's buffer, so it is flushed before the file's size is
		// taken. The seek to the end leaves the file offset there.
		flush_out(0);
		std::string s(static_cast<size_t>(lseek(fd, 0, SEEK_END)), '\0');
		pread(fd, s.data(), s.size(), 0);
		return s;
	}
};

TEST_F(Decode, Table)
{
	// With a timestamp and set_counter of 0, the record's time is set_time itself; index 5 and
	// level 3 give "[5]" and "[I]".
	const std::string prefix = "\n [5] [2023-11-14 22:13:20] [I] ";
	const std::string raw_tail = "0x00000002 0x00000003 0x00000004";
	const std::string long_fmt(200, 'y');
	// A key is key_high * 10000 + key_low, so 12 and 345 look up 120345. The conversion count goes
	// by percent signs: "%d%%%d%d" has 1 + 2 + 1 + 1 = 5 and is refused like five real
	// conversions, though it would use only three words.
	const decode_case cases[] = {
	    {"basic", "42 \"Boot step %d done\";", 0, 42, 7, "Boot step 7 done", false, ""},
	    {"absent key", "42 \"x\";", 0, 43, 7, nullptr, true, ""},
	    {"hex", "9 \"v=%x\";", 0, 9, 255, "v=ff", false, ""},
	    {"key in longer run", "123 \"twelve %u\";", 0, 12, 3, "twelve 3", false, ""},
	    {"high and low key", "120345 \"big %u\";", 12, 345, 1, "big 1", false, ""},
	    {"string marker", "7 \"<%s>\";", 0, 7, 0x1000, "<Invalid_String(null)>", false, ""},
	    {"line breaks dropped", "7 \"a\\nb\nc\r\\td\";", 0, 7, 0, "abc\\td", false, ""},
	    {"only first string", "7 \"one\" \"two\";", 0, 7, 0, "one", false, ""},
	    {"empty format", "7 \"\";", 0, 7, 0, "", false, ""},
	    {"unclosed", "7 \"abc", 0, 7, 0, nullptr, false, ""},
	    {"unclosed to semicolon", "7 \"abc;\" 8 \"z\";", 0, 7, 0, nullptr, false, ""},
	    // A format that cannot be printed: its message, then the record raw.
	    {"five conversions", "7 \"%d%d%d%d%d\";", 0, 7, 0, nullptr, true,
	     "[error] num of param is 5\nsprintf param 5 error\n"},
	    {"double percent counts", "7 \"%d%%%d%d\";", 0, 7, 1, nullptr, true,
	     "[error] num of param is 5\nsprintf param 5 error\n"},
	    {"percent n refused", "7 \"%n\";", 0, 7, 0, nullptr, true, "sprintf param 1 error\n"},
	    {"pointer refused", "7 \"%p\";", 0, 7, 0, nullptr, true, "sprintf param 1 error\n"},
	    {"wide character refused", "7 \"%lc\";", 0, 7, 0x41, nullptr, true,
	     "sprintf param 1 error\n"},
	    {"wide string refused", "7 \"%ls\";", 0, 7, 0x41, nullptr, true, "sprintf param 1 error\n"},
	    {"long double refused", "7 \"%Lf\";", 0, 7, 0, nullptr, true, "sprintf param 1 error\n"},
	    {"count through a long refused", "7 \"%ln\";", 0, 7, 0, nullptr, true,
	     "sprintf param 1 error\n"},
	    {"string after double percent", "7 \"%%s\";", 0, 7, 9, nullptr, true,
	     "sprintf param 2 error\n"},
	    {"output too long", "7 \"%4000d%200d\";", 0, 7, 1, nullptr, true,
	     "sprintf param 2 error\n"},
	    {"format too long", "7 \"" + long_fmt + "\";", 0, 7, 0, nullptr, true,
	     "format of key 7 too long\n"},
	    {"marker does not fit", "7 \"" + std::string(160, 'y') + "%s\";", 0, 7, 0, nullptr, true,
	     "strcat Invalid_String string error\n"},
	};
	for (const decode_case &c : cases) {
		SCOPED_TRACE(c.name);
		ftruncate(fd, 0);
		// Truncating does not move the file offset; without this seek the next write would land at
		// the old offset, behind a gap of zero bytes.
		lseek(fd, 0, SEEK_SET);
		// Clearing the whole buffer removes the tail of a longer earlier dictionary and leaves a
		// NUL after the new text.
		memset(dict_text, 0, sizeof dict_text);
		memcpy(dict_text, c.dict.data(), c.dict.size());
		dict_prepare();
		fx::record r;
		r.ts = 0;
		r.index = 5;
		r.level = 3;
		r.key_high = c.key_high;
		r.key_low = c.key_low;
		r.val[0] = c.v0;
		r.val[1] = 2;
		r.val[2] = 3;
		r.val[3] = 4;
		area.set_record(4, 0, r);
		testing::internal::CaptureStdout();
		int res = show_record(4, 0, 0, static_cast<uint32_t>(c.key_high) * 10000u + c.key_low);
		// Messages still held by stdio must reach the captured stream before it is read.
		fflush(stdout);
		std::string console = testing::internal::GetCapturedStdout();
		EXPECT_EQ(console, c.console);
		if (c.raw) {
			EXPECT_EQ(res, 1);
			char head[64];
			snprintf(head, sizeof head, "\n [5] [2023-11-14 22:13:20] [I] [%x][%u] 0x%08x ",
			         c.key_high, c.key_low, c.v0);
			// The head carries the key halves and the first word; the other three words are the
			// same in every case and come from raw_tail.
			EXPECT_EQ(written(), head + raw_tail);
		} else {
			EXPECT_EQ(res, 0);
			EXPECT_EQ(written(), c.text ? prefix + c.text : "");
		}
	}
}

// Length modifiers: the 32-bit word widened (sign-extended for d and i,
// zero-extended for the others), or narrowed by h and hh as C does.
TEST_F(Decode, LengthModifiers)
{
	struct modifier_case {
		const char *format;
		uint32_t v[4];
		const char *text;
	};
	// The same word reads differently by conversion: 0xfffffffe is 4294967294 for %lu and -2 for
	// %ld. Narrowing keeps the low bits: %hu of 0x12345 prints 0x2345, which is 9029, and %hhd of
	// 0x180 prints 0x80 as -128. In the last row the word for %s is not followed as a pointer; the
	// fixed marker text appears instead.
	const modifier_case cases[] = {
	    {"l %lu %ld %lx %lo",
	     {0xfffffffe, 0xfffffffe, 0xfffffffe, 8},
	     "l 4294967294 -2 fffffffe 10"},
	    {"ll %llu %lld %llX %lli",
	     {0x80000000, 0x80000000, 0xabcdef01, 0xffffffff},
	     "ll 2147483648 -2147483648 ABCDEF01 -1"},
	    {"z %zu %zd %zx %zX",
	     {0xffffffff, 0xffffffff, 255, 0xdeadbeef},
	     "z 4294967295 -1 ff DEADBEEF"},
	    {"j %ju %jd %ji %jo",
	     {7, 0x80000001, 0xffffff85, 0xffffffff},
	     "j 7 -2147483647 -123 37777777777"},
	    {"t %tu %td %tx %ti",
	     {0xffffffff, 0xffffffff, 0x10, 0x7fffffff},
	     "t 4294967295 -1 10 2147483647"},
	    {"h %hu %hd %hx %hi", {0x12345, 0x18000, 0xabcdffff, 0xffff}, "h 9029 -32768 ffff -1"},
	    {"hh %hhu %hhd %hhx %hhi", {0x1ff, 0x180, 0xabc, 0x7f}, "hh 255 -128 bc 127"},
	    {"[%08lx] [%-5ld] [%+lli] [%5.3zu]",
	     {0xbeef, 0xfffffff6, 5, 7},
	     "[0000beef] [-10  ] [+5] [  007]"},
	    {"[%#llx] [%#lo] [% jd] [%-4hhx]", {0xff, 8, 0x7b, 0x1234}, "[0xff] [010] [ 123] [34  ]"},
	    {"%lu then %s", {3, 0x41414141, 0, 0}, "3 then Invalid_String(null)"},
	};
	for (const modifier_case &c : cases) {
		SCOPED_TRACE(c.format);
		ftruncate(fd, 0);
		lseek(fd, 0, SEEK_SET);
		memset(dict_text, 0, sizeof dict_text);
		std::string d = std::string("7 \"") + c.format + "\";";
		memcpy(dict_text, d.data(), d.size());
		dict_prepare();
		fx::record r;
		r.ts = 0;
		r.index = 5;
		r.level = 3;
		r.key_low = 7;
		for (int i = 0; i < 4; ++i)
			r.val[i] = c.v[i];
		area.set_record(4, 0, r);
		testing::internal::CaptureStdout();
		int res = show_record(4, 0, 0, 7);
		fflush(stdout);
		// An empty console shows that none of these formats was refused.
		EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
		EXPECT_EQ(res, 0);
		EXPECT_EQ(written(), std::string("\n [5] [2023-11-14 22:13:20] [I] ") + c.text);
	}
}

// Prefix details: the negative-time text and the level letters, including
// the letter chosen for levels 5 to 7.
TEST_F(Decode, PrefixTimeAndLevels)
{
	memset(dict_text, 0, sizeof dict_text);
	strcpy(dict_text, "7 \"x\";");
	// One preparation serves both parts of this test, as the dictionary does not change between
	// them.
	dict_prepare();
	const char letters[8] = {'F', 'E', 'W', 'I', 'D', '?', '?', '?'};
	for (uint32_t level = 0; level < 8; ++level) {
		ftruncate(fd, 0);
		lseek(fd, 0, SEEK_SET);
		fx::record r;
		r.ts = 0;
		r.index = 0x1ffffff; // widest record number
		r.level = level;
		r.key_low = 7;
		area.set_record(4, 0, r);
		EXPECT_EQ(show_record(4, 0, 0, 7), 0);
		EXPECT_EQ(written(),
		          std::string("\n [33554431] [2023-11-14 22:13:20] [") + letters[level] + "] x");
	}
	// set_time below set_counter - timestamp: the time reads negative.
	fx::header h;
	// The record's time works out as 1000 + 10 - 5000 = -3990 seconds, so the prefix shows the
	// error text with set_time in whole seconds instead of a date. The 99 extra ticks are less
	// than a second and must vanish in the division.
	h.set_counter = 5000 * T;
	h.set_time = 1000 * T + 99;
	// area_hdr already points into this area, so the new header applies to the next show_record
	// without further setup.
	area.set_header(h);
	ftruncate(fd, 0);
	lseek(fd, 0, SEEK_SET);
	fx::record r;
	r.ts = 10 * T;
	r.key_low = 7;
	r.level = 3;
	area.set_record(4, 0, r);
	EXPECT_EQ(show_record(4, 0, 0, 7), 0);
	EXPECT_EQ(written(), "\n [0] [Set time 1000 error] [I] x");
}

} // namespace
