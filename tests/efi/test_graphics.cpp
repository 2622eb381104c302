// "video=efifb:" words, the choice of graphics output, applying the request,
// the mode list and its pause.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_firmware.h"

#include "efi/graphics.h"
#include "efi/stub_state.h"

using fakefw::FakeFirmware;
using fakefw::FakeGop;
using fakefw::gop_mode;

namespace {

// Follows a graphics request from its text to its effect on fake outputs. parse_video_option()
// writes the accepted words into the global graphics_request, and setup_graphics_output() then
// picks an output, chooses or lists modes and reports on the console. The tests compare SetMode
// and QueryMode calls, console text and pool blocks left over. Constructing a FakeFirmware resets
// the request, so the order is fake, outputs, request, then setup. The last tests exercise the key
// wait behind the mode list on its own.
constexpr uint32_t RGB = PixelRedGreenBlueReserved8BitPerColor;
constexpr uint32_t BGR = PixelBlueGreenRedReserved8BitPerColor;
constexpr uint32_t MASK = PixelBitMask;
constexpr uint32_t BLT = PixelBltOnly;
// The masks of m24 cover bits 0 to 23, those of m32 add the reserved byte up to bit 31, and m16
// splits 16 bits into 5, 6 and 5.
const EFI_PIXEL_BITMASK m24 = {0xff0000, 0xff00, 0xff, 0};
const EFI_PIXEL_BITMASK m32 = {0xff0000, 0xff00, 0xff, 0xff000000};
const EFI_PIXEL_BITMASK m16 = {0xf800, 0x7e0, 0x1f, 0};

// Formats other than the bit mask count as 32 deep whatever the masks hold, even an unknown one
// such as 9. For a bit mask the depth runs from the lowest to the highest bit set in any of the
// four masks: red 0xff0000 with blue 0xff spans bits 0 to 23 and gives 24, though only 16 bits are
// set. No bits at all give 0.
TEST(PixelDepth, Table)
{
	struct {
		uint32_t format;
		EFI_PIXEL_BITMASK masks;
		uint8_t depth;
	} cases[] = {
	    {RGB, {0, 0, 0, 0}, 32},
	    {BGR, m24, 32},
	    {BLT, m24, 32},
	    {9, m16, 32},
	    {MASK, m24, 24},
	    {MASK, m32, 32},
	    {MASK, m16, 16},
	    {MASK, {0x3ff00000, 0xffc00, 0x3ff, 0}, 30},
	    {MASK, {0xff0000, 0, 0xff, 0}, 24}, // span, not population
	    {MASK, {0, 0, 0, 0}, 0},
	    {MASK, {0, 0, 0, 0x80000000}, 1},
	};
	for (auto &c : cases)
		EXPECT_EQ(pixel_depth(c.format, c.masks), c.depth)
		    << c.format << " " << std::hex << c.masks.RedMask;
}

struct VideoCase {
	const char *text;
	graphics_request_t want;
};

// Each field holds a value the parser would not leave by default, so a field that was cleared or
// overwritten by mistake shows up. Rejected words must leave all of them as they are.
constexpr graphics_request_t preset = {request_mode, 7, 11, 13, 1, 99};

// A resolution word replaces the format and depth even when it names neither, writing -1 and 0 for
// "any". Only the mode number survives from before.
graphics_request_t res(uint32_t w, uint32_t h, int32_t format = -1, uint8_t depth = 0)
{
	return {request_resolution, preset.mode_number, w, h, format, depth};
}
// The preset is already of kind request_mode, so in these rows the number alone tells an accepted
// word from a rejected one.
graphics_request_t mode(uint32_t n)
{
	graphics_request_t r = preset;
	r.mode_number = n;
	return r;
}
// "auto" and "list" change the kind and keep the other fields.
graphics_request_t kind(uint32_t k)
{
	graphics_request_t r = preset;
	r.request_kind = k;
	return r;
}

// Words are taken from left to right and each accepted one overwrites what it covers, so
// "auto,mode=3" ends as a mode request. A rejected word changes nothing, and
// "mode=3,1024x768-rgbx" keeps mode 3. Numbers follow C prefixes: 0x1f is 31, 017 is 15, and 08 is
// refused because 8 is no octal digit. They are cut to the field: 4294967297 is 2^32 + 1 and
// becomes 1, and a depth of 288 is 256 + 32 and becomes 32.
TEST(ParseVideoOption, Words)
{
	const VideoCase cases[] = {
	    // list keeps the fields the resolution word wrote
	    {"1024x768,list", {request_list, preset.mode_number, 1024, 768, -1, 0}},
	    {"list,1024x768", res(1024, 768)},
	    {"mode=0x1f", mode(31)},
	    {"mode=0X1F", mode(31)},
	    {"mode=017", mode(15)},
	    {"mode=0", mode(0)},
	    {"mode=", mode(0)},
	    {"mode=12", mode(12)},
	    {"mode=4294967297", mode(1)},
	    {"mode=08", preset},
	    {"mode=5x", preset},
	    {"mode=0x", preset},
	    {"mode=0xg", preset},
	    {"Mode=1", preset},
	    {"1024x768-RGB", preset},
	    {"1024x768-rgbx", preset},
	    {"1024X768", preset},
	    {"1024x768-", preset},
	    {"1024x", preset},
	    {"1024xabc", preset},
	    {"x1024x768", preset},
	    {"800x600-rgb-32", preset},
	    {"800x600-rgb", res(800, 600, 0)},
	    {"800x600-bgr", res(800, 600, 1)},
	    {"800x600-32", res(800, 600, -1, 32)},
	    {"800x600-288", res(800, 600, -1, 32)}, // low 8 bits of the depth
	    {"800x600-0", res(800, 600, -1, 0)},
	    {"auto", kind(request_auto)},
	    {"autox", preset},
	    {"AUTO", preset},
	    {"list", kind(request_list)},
	    {",,list", kind(request_list)},
	    {"list,", kind(request_list)},
	    {"list,bogus,,", kind(request_list)},
	    {"", preset},
	    {"auto,mode=3", mode(3)},
	    {"mode=3,1024x768-rgbx", mode(3)},
	};
	for (const VideoCase &c : cases) {
		// Seeded anew for each row, as the parser only modifies the global and never starts it
		// afresh.
		graphics_request = preset;
		parse_video_option(c.text);
		const graphics_request_t &g = graphics_request;
		EXPECT_EQ(g.request_kind, c.want.request_kind) << c.text;
		EXPECT_EQ(g.mode_number, c.want.mode_number) << c.text;
		EXPECT_EQ(g.width, c.want.width) << c.text;
		EXPECT_EQ(g.height, c.want.height) << c.text;
		EXPECT_EQ(g.pixel_format, c.want.pixel_format) << c.text;
		EXPECT_EQ(g.depth, c.want.depth) << c.text;
	}
	// There is no FakeFirmware here to reset the request, so the test clears it itself and leaves
	// nothing for later tests.
	graphics_request = graphics_request_t{};
}

TEST(ParseVideoOption, LastAcceptedWordAcrossOptions)
{
	FakeFirmware fw; // resets the request
	parse_video_option("mode=3");
	parse_video_option("bogus");
	EXPECT_EQ(graphics_request.request_kind, request_mode);
	parse_video_option("auto");
	EXPECT_EQ(graphics_request.request_kind, request_auto);
	// The number from the earlier option is still there but no longer matters, since the kind
	// decides which fields are used.
	EXPECT_EQ(graphics_request.mode_number, 3u);
}

// The size in bytes of the handle list, not the number of handles: two outputs give 16 with 8-byte
// handles. Call it after the last add_gop().
UINTN gop_bytes(FakeFirmware &fw) { return fw.gops.size() * sizeof(EFI_HANDLE); }

// Starts from an empty request so that words from an earlier call cannot mix in. An empty string
// therefore means "no request".
void request(const char *words)
{
	graphics_request = graphics_request_t{};
	parse_video_option(words);
}

// A usable output that is also console output wins wherever it stands; otherwise the first usable
// one is taken. In "first unusable, later console" the search must go on past the usable output 1
// to reach output 2.
TEST(SetupGraphics, PrefersTheConsoleOutputDevice)
{
	struct {
		const char *name;
		std::vector<std::pair<bool, uint32_t>> gops; // console out, current format
		// Index of the output that should be switched, or -1 when none should be.
		int chosen;
	} cases[] = {
	    {"second is console out", {{false, BGR}, {true, BGR}}, 1},
	    {"none is console out: first usable", {{false, BGR}, {false, RGB}}, 0},
	    {"unusable console out is skipped", {{true, BLT}, {false, MASK}}, 1},
	    {"first unusable, later console", {{false, BLT}, {false, RGB}, {true, RGB}}, 2},
	    {"nothing usable", {{true, BLT}, {false, 4}}, -1},
	};
	for (auto &c : cases) {
		FakeFirmware fw;
		std::vector<FakeGop *> gops;
		for (auto &g : c.gops) {
			FakeGop *p = fw.add_gop(g.first);
			// The format under test belongs to mode 0, the current one, while mode 1 could always
			// be set. An output is thus judged by its current mode, not by the requested one.
			p->set_modes({gop_mode(1024, 768, g.second, m24), gop_mode(800, 600, BGR)}, 0);
			gops.push_back(p);
		}
		request("mode=1");
		setup_graphics_output(gop_bytes(fw));
		for (size_t i = 0; i < gops.size(); i++) {
			std::vector<uint32_t> want;
			// The chosen output must get exactly one SetMode call, for mode 1, and the others
			// none.
			if (static_cast<int>(i) == c.chosen)
				want = {1};
			EXPECT_EQ(gops[i]->set_mode_calls, want) << c.name << " gop " << i;
		}
		EXPECT_EQ(fw.live_pool_blocks(), 0u) << c.name;
		EXPECT_EQ(fw.console(), u"") << c.name;
	}
}

TEST(SetupGraphics, HandleBufferFailuresEndSilently)
{
	for (int variant = 0; variant < 2; variant++) {
		FakeFirmware fw;
		FakeGop *g = fw.add_gop(true);
		g->set_modes({gop_mode(1024, 768, BGR), gop_mode(800, 600, BGR)}, 0);
		request("mode=1");
		// Variant 0 refuses the buffer for the handles. Variant 1 lets locating the handles fail,
		// after which no pool block may remain.
		if (variant == 0)
			fw.fail_pool_after(0);
		else
			fw.locate_handle_status = EFI_DEVICE_ERROR;
		setup_graphics_output(gop_bytes(fw));
		EXPECT_TRUE(g->set_mode_calls.empty());
		EXPECT_EQ(fw.live_pool_blocks(), 0u);
		EXPECT_EQ(fw.console(), u"");
	}
}

struct ApplyCase {
	const char *name;
	const char *words;
	std::vector<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION> modes;
	uint32_t current;
	// Numbers of the modes whose QueryMode call fails.
	std::vector<uint32_t> query_fails;
	EFI_STATUS set_status;
	// SetMode attempts, including one the firmware refuses: "set mode fails" still expects {1}.
	std::vector<uint32_t> set_calls;
	std::string console;
	// When true, QueryMode must not be called at all: either nothing was requested or the current
	// mode's own record already settles the request.
	bool no_query = false;
};

TEST(SetupGraphics, AppliesTheRequest)
{
	const std::string E = "EFI stub: ERROR: ";
	const auto bgr1024 = gop_mode(1024, 768, BGR);
	// Resolution requests take the lowest matching mode and skip unusable or unreadable ones.
	// "auto" compares areas first: 1920x1080 has 2073600 pixels against 1310720 for 1280x1024, so
	// it wins. On equal area the greater depth wins, and on equal depth the earlier candidate
	// stays. The current mode is the first candidate, so current mode 2 is kept over an equal mode
	// 0 and SetMode is not called.
	const ApplyCase cases[] = {
	    {"no request", "", {bgr1024, gop_mode(800, 600, BGR)}, 0, {}, EFI_SUCCESS, {}, "", true},
	    {"mode already current",
	     "mode=1",
	     {bgr1024, gop_mode(800, 600, BGR)},
	     1,
	     {},
	     EFI_SUCCESS,
	     {},
	     "",
	     true},
	    {"mode by number",
	     "mode=1",
	     {bgr1024, gop_mode(800, 600, RGB)},
	     0,
	     {},
	     EFI_SUCCESS,
	     {1},
	     ""},
	    {"mode out of range",
	     "mode=2",
	     {bgr1024, gop_mode(800, 600, RGB)},
	     0,
	     {},
	     EFI_SUCCESS,
	     {},
	     E + "Requested mode is invalid\r\n"},
	    {"mode query fails",
	     "mode=1",
	     {bgr1024, gop_mode(800, 600, RGB)},
	     0,
	     {1},
	     EFI_SUCCESS,
	     {},
	     E + "Couldn't get mode information\r\n"},
	    {"mode blt only",
	     "mode=1",
	     {bgr1024, gop_mode(800, 600, BLT)},
	     0,
	     {},
	     EFI_SUCCESS,
	     {},
	     E + "Invalid PixelFormat\r\n"},
	    {"set mode fails",
	     "mode=1",
	     {bgr1024, gop_mode(800, 600, RGB)},
	     0,
	     {},
	     EFI_DEVICE_ERROR,
	     {1},
	     E + "Failed to set requested mode\r\n"},
	    {"resolution is current",
	     "1024x768",
	     {gop_mode(800, 600, RGB), bgr1024},
	     1,
	     {},
	     EFI_SUCCESS,
	     {},
	     "",
	     true},
	    {"resolution: first match ascending",
	     "800x600",
	     {bgr1024, gop_mode(800, 600, BLT), gop_mode(800, 600, RGB), gop_mode(800, 600, BGR)},
	     0,
	     {},
	     EFI_SUCCESS,
	     {2},
	     ""},
	    {"resolution: failing query skipped",
	     "800x600",
	     {bgr1024, gop_mode(800, 600, RGB), gop_mode(800, 600, BGR)},
	     0,
	     {1},
	     EFI_SUCCESS,
	     {2},
	     ""},
	    {"resolution with format",
	     "800x600-bgr",
	     {bgr1024, gop_mode(800, 600, RGB), gop_mode(800, 600, BGR)},
	     0,
	     {},
	     EFI_SUCCESS,
	     {2},
	     ""},
	    {"resolution with depth 32",
	     "800x600-32",
	     {bgr1024, gop_mode(800, 600, MASK, m24), gop_mode(800, 600, MASK, m32)},
	     0,
	     {},
	     EFI_SUCCESS,
	     {2},
	     ""},
	    {"depth 32 matches RGB",
	     "800x600-32",
	     {bgr1024, gop_mode(800, 600, RGB)},
	     0,
	     {},
	     EFI_SUCCESS,
	     {1},
	     ""},
	    {"depth 24 matches only bit masks",
	     "800x600-24",
	     {bgr1024, gop_mode(800, 600, RGB), gop_mode(800, 600, MASK, m24)},
	     0,
	     {},
	     EFI_SUCCESS,
	     {2},
	     ""},
	    {"resolution not found",
	     "640x480",
	     {bgr1024, gop_mode(800, 600, RGB)},
	     0,
	     {},
	     EFI_SUCCESS,
	     {},
	     E + "Couldn't find requested mode\r\n"},
	    {"auto: largest area",
	     "auto",
	     {gop_mode(800, 600, BGR), gop_mode(1920, 1080, BGR), gop_mode(1280, 1024, BGR)},
	     0,
	     {},
	     EFI_SUCCESS,
	     {1},
	     ""},
	    {"auto: unusable and failing modes skipped",
	     "auto",
	     {gop_mode(800, 600, BGR), gop_mode(1920, 1080, BLT), gop_mode(1600, 1200, BGR),
	      gop_mode(1280, 1024, BGR)},
	     0,
	     {2},
	     EFI_SUCCESS,
	     {3},
	     ""},
	    {"auto: equal area prefers larger depth",
	     "auto",
	     {gop_mode(800, 600, BGR), gop_mode(1024, 768, MASK, m24), gop_mode(1024, 768, MASK, m32)},
	     0,
	     {},
	     EFI_SUCCESS,
	     {2},
	     ""},
	    {"auto: equal area and depth keep the lower mode",
	     "auto",
	     {gop_mode(800, 600, BGR), gop_mode(1024, 768, RGB), gop_mode(1024, 768, BGR)},
	     0,
	     {},
	     EFI_SUCCESS,
	     {1},
	     ""},
	    {"auto: current wins ties",
	     "auto",
	     {gop_mode(1024, 768, RGB), gop_mode(800, 600, BGR), gop_mode(1024, 768, BGR)},
	     2,
	     {},
	     EFI_SUCCESS,
	     {},
	     ""},
	};
	for (const ApplyCase &c : cases) {
		FakeFirmware fw;
		FakeGop *g = fw.add_gop(true);
		g->set_modes(c.modes, c.current);
		g->query_fails = c.query_fails;
		// Set after the modes are in place and before the request is applied, so it affects only
		// the call under test.
		g->set_mode_status = c.set_status;
		request(c.words);
		setup_graphics_output(gop_bytes(fw));
		// An empty list is a result too: after an error message, or when the current mode already
		// fits, the display must stay untouched.
		EXPECT_EQ(g->set_mode_calls, c.set_calls) << c.name;
		EXPECT_EQ(fw.console_ascii(), c.console) << c.name;
		if (c.no_query)
			EXPECT_TRUE(g->query_calls.empty()) << c.name;
		// every mode record and the handle buffer went back
		EXPECT_EQ(fw.live_pool_blocks(), 0u) << c.name;
	}
}

TEST(SetupGraphics, ListsModesAndPauses)
{
	FakeFirmware fw;
	FakeGop *g = fw.add_gop(true);
	g->set_modes({gop_mode(1024, 768, BGR), gop_mode(800, 600, MASK, m24), gop_mode(640, 480, BLT),
	              gop_mode(320, 200, 7), gop_mode(1280, 720, RGB),
	              gop_mode(1, 1, MASK, {0, 0, 0, 0}), gop_mode(2, 2, MASK, m32)},
	             1);
	// Mode 4 cannot be queried, so its row is left out of the list while the numbering of the
	// others stays as it is.
	g->query_fails = {4};
	// Index 0 is the key event, so the wait ends with a key press and the key queued next is read.
	fw.wait_index = 0;
	fw.keys = {{0, u'x'}};
	request("list");
	setup_graphics_output(gop_bytes(fw));
	// The range ends at MaxMode - 1. Unusable modes are listed with a "-" mark, and mode 5 has
	// empty masks, so its depth is 0 and nothing follows the dash.
	EXPECT_EQ(fw.console_ascii(), "Available graphics modes are 0-6\r\n"
	                              "  * = current mode\r\n"
	                              "  - = unusable mode\r\n"
	                              "Mode   0   : Resolution 1024x768-bgr\r\n"
	                              "Mode   1 * : Resolution 800x600-24\r\n"
	                              "Mode   2  -: Resolution 640x480-blt\r\n"
	                              "Mode   3  -: Resolution 320x200-xxx\r\n"
	                              "Mode   5   : Resolution 1x1-\r\n"
	                              "Mode   6   : Resolution 2x2-32\r\n"
	                              "\r\n"
	                              "Press any key to continue (or wait 10 seconds)\r\n");
	// Listing is informational: the pause is followed by no mode change.
	EXPECT_TRUE(g->set_mode_calls.empty());
	EXPECT_EQ(fw.count("ReadKeyStroke"), 1u);
	EXPECT_TRUE(fw.stalls.empty());
	EXPECT_EQ(fw.live_pool_blocks(), 0u);
}

TEST(SetupGraphics, ListIgnoresThresholdAndPrefix)
{
	FakeFirmware fw;
	// At this threshold an informational message would be hidden, so the list can only appear if
	// it is printed without a level. That also explains the missing prefix.
	log_threshold = 4;
	FakeGop *g = fw.add_gop(true);
	// With no modes, MaxMode - 1 wraps in 32 bits and prints as 4294967295, and no mode rows
	// follow.
	g->set_modes({}, 0); // MaxMode 0
	request("list");
	setup_graphics_output(gop_bytes(fw));
	EXPECT_EQ(fw.console_ascii(), "Available graphics modes are 0-4294967295\r\n"
	                              "  * = current mode\r\n"
	                              "  - = unusable mode\r\n"
	                              "\r\n"
	                              "Press any key to continue (or wait 10 seconds)\r\n");
	EXPECT_EQ(fw.count("WaitForEvent"), 1u); // the timer ran out (index 1)
	EXPECT_TRUE(fw.stalls.empty());
}

TEST(SetupGraphics, PauseWithoutConsoleInputStalls)
{
	FakeFirmware fw;
	// Without console input there is nothing to wait on, so the pause falls back to a plain stall.
	fw.remove_conin();
	FakeGop *g = fw.add_gop(true);
	g->set_modes({gop_mode(1024, 768, BGR)}, 0);
	request("list");
	setup_graphics_output(gop_bytes(fw));
	std::string out = fw.console_ascii();
	const std::string tail = "Press any key to continue (or wait 10 seconds)\r\n"
	                         "EFI stub: ERROR: Unable to read key, continuing in 10 seconds\r\n";
	// Guards the subtraction below: with a shorter output it would wrap and substr() would throw
	// instead of reporting a failed check.
	ASSERT_GE(out.size(), tail.size());
	EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
	// Stall counts microseconds, so 10 seconds are 10000000.
	EXPECT_EQ(fw.stalls, (std::vector<UINTN>{10000000}));
	// The lack of console input is noticed before a timer event is made, so there is none to
	// close.
	EXPECT_EQ(fw.count("CreateEvent"), 0u);
}

// Mode records of the sizes the firmware reports: never read past, the
// fields beyond the reported size as 0, a record too short to hold its
// pixel format as a failed query.
TEST(SetupGraphics, ModeRecordSizes)
{
	// The resolution differs from that of mode 0, the current mode, so a match has to come from
	// the queried record.
	const auto bitmask = gop_mode(800, 600, MASK, m32);
	struct {
		const char *name;
		// Size the fake reports for a queried record. The format sits at byte 12 and the four
		// masks follow from byte 16, so 12 bytes lose the format, 20 keep only the red mask, and
		// 64 exceed the 36 bytes of the full structure.
		UINTN info_size;
		const char *words;
		std::vector<uint32_t> set_calls;
		std::string console;
	} cases[] = {
	    // 20 bytes end inside the masks: red only (bits 16-23), depth 8
	    {"short record: masks cut", 20, "800x600-8", {1}, ""},
	    {"short record: no 32-bit match",
	     20,
	     "800x600-32",
	     {},
	     "EFI stub: ERROR: Couldn't find requested mode\r\n"},
	    // 12 bytes stop before the pixel format
	    {"record without its format",
	     12,
	     "mode=1",
	     {},
	     "EFI stub: ERROR: Couldn't get mode information\r\n"},
	    {"record without its format: auto", 12, "auto", {}, ""},
	    {"longer record", 64, "800x600-32", {1}, ""},
	};
	for (auto &c : cases) {
		FakeFirmware fw;
		FakeGop *g = fw.add_gop(true);
		g->set_modes({gop_mode(640, 480, BGR), bitmask}, 0);
		// Truncation applies to the records as delivered; the mode definitions set above remain
		// complete.
		g->info_size = c.info_size;
		request(c.words);
		setup_graphics_output(gop_bytes(fw));
		EXPECT_EQ(g->set_mode_calls, c.set_calls) << c.name;
		EXPECT_EQ(fw.console_ascii(), c.console) << c.name;
		EXPECT_EQ(fw.live_pool_blocks(), 0u) << c.name;
	}
}

TEST(SetupGraphics, ListShowsWhatShortRecordsHold)
{
	FakeFirmware fw;
	FakeGop *g = fw.add_gop(true);
	g->set_modes({gop_mode(1024, 768, MASK, m32)}, 0);
	// Red covers bits 16 to 23 and green bits 8 to 15, so the span is 16 bits and the row ends in
	// "-16", although the full masks would give 32.
	g->info_size = 24; // red and green masks only
	fw.wait_index = 0;
	fw.keys = {{0, u'x'}};
	request("list");
	setup_graphics_output(gop_bytes(fw));
	EXPECT_EQ(fw.console_ascii(), "Available graphics modes are 0-0\r\n"
	                              "  * = current mode\r\n"
	                              "  - = unusable mode\r\n"
	                              "Mode   0 * : Resolution 1024x768-16\r\n"
	                              "\r\n"
	                              "Press any key to continue (or wait 10 seconds)\r\n");
	EXPECT_EQ(fw.live_pool_blocks(), 0u);
}

// The current mode's record as the protocol's mode record gives it: a
// missing record means no usable graphics on that output, a short one is
// read no further than its size.
TEST(SetupGraphics, CurrentModeRecord)
{
	struct {
		const char *name;
		int damage; // 0 none, 1 no mode record, 2 no Info, 3 Info too short, 4 Info of 20 bytes
		const char *words;
		// SetMode calls expected on the first and the second output. At most one of the two lists
		// is non-empty, as only one output is ever chosen.
		std::vector<uint32_t> first_set, second_set;
	} cases[] = {
	    {"intact", 0, "mode=1", {1}, {}},
	    {"no mode record: next output", 1, "mode=1", {}, {1}},
	    {"no current mode: next output", 2, "mode=1", {}, {1}},
	    {"record without its format: next output", 3, "mode=1", {}, {1}},
	    // the current 800x600 bit-mask mode cut after red: depth 8, so
	    // 800x600-32 is mode 1 of the list, not the current one
	    {"short current record", 4, "800x600-32", {1}, {}},
	};
	for (auto &c : cases) {
		FakeFirmware fw;
		// Both outputs are console output, so the first one is preferred unless its current record
		// rules it out.
		FakeGop *a = fw.add_gop(true);
		FakeGop *b = fw.add_gop(true);
		a->set_modes({gop_mode(800, 600, MASK, m32), gop_mode(800, 600, RGB)}, 0);
		b->set_modes({gop_mode(1024, 768, BGR), gop_mode(800, 600, BGR)}, 0);
		// Declared outside the switch because a->mode.Info points into it and
		// setup_graphics_output() reads it later.
		std::vector<uint8_t> short_info;
		switch (c.damage) {
		case 1:
			a->proto.Mode = nullptr;
			break;
		case 2:
			a->mode.Info = nullptr;
			break;
		case 3:
		case 4: {
			// exactly the bytes reported, so that reading past them shows
			size_t n = c.damage == 3 ? 12 : 20;
			short_info.assign(reinterpret_cast<uint8_t *>(&a->current_info),
			                  reinterpret_cast<uint8_t *>(&a->current_info) + n);
			a->mode.Info = reinterpret_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *>(
			    short_info.data());
			// The size has to shrink with the buffer, as it is what tells the stub where to stop
			// reading.
			a->mode.SizeOfInfo = n;
			break;
		}
		}
		request(c.words);
		setup_graphics_output(gop_bytes(fw));
		// In the last row the uncut record would be a 32-bit 800x600 mode and satisfy the request
		// without a call. Cut after red it counts as depth 8, so mode 1 gets set.
		EXPECT_EQ(a->set_mode_calls, c.first_set) << c.name;
		EXPECT_EQ(b->set_mode_calls, c.second_set) << c.name;
		EXPECT_EQ(fw.console_ascii(), "") << c.name;
		EXPECT_EQ(fw.live_pool_blocks(), 0u) << c.name;
	}
}

struct WaitCase {
	const char *name;
	EFI_STATUS create, set, wait;
	// Position of the event that ended the wait: 0 for the key, 1 for the timer.
	UINTN index;
	EFI_STATUS read;
	EFI_STATUS want;
	// Full sequence of firmware calls, which shows where a failure stops the work and that the
	// timer event is still closed.
	std::vector<std::string> calls;
};

// Follows the wait through each step that can fail. The first failing status is returned as it is,
// a timer expiry becomes EFI_TIMEOUT, and once CreateEvent has succeeded CloseEvent comes last on
// every path, even when the key read fails.
TEST(WaitForKey, EventsAndResults)
{
	const std::vector<std::string> all = {"CreateEvent", "SetTimer", "WaitForEvent",
	                                      "ReadKeyStroke", "CloseEvent"};
	const std::vector<std::string> timeout = {"CreateEvent", "SetTimer", "WaitForEvent",
	                                          "CloseEvent"};
	const WaitCase cases[] = {
	    {"key", EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS, 0, EFI_SUCCESS, EFI_SUCCESS, all},
	    {"key read fails", EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS, 0, EFI_DEVICE_ERROR,
	     EFI_DEVICE_ERROR, all},
	    {"timeout", EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS, 1, EFI_SUCCESS, EFI_TIMEOUT, timeout},
	    {"no event",
	     EFI_OUT_OF_RESOURCES,
	     EFI_SUCCESS,
	     EFI_SUCCESS,
	     0,
	     EFI_SUCCESS,
	     EFI_OUT_OF_RESOURCES,
	     {"CreateEvent"}},
	    {"timer fails",
	     EFI_SUCCESS,
	     EFI_INVALID_PARAMETER,
	     EFI_SUCCESS,
	     0,
	     EFI_SUCCESS,
	     EFI_INVALID_PARAMETER,
	     {"CreateEvent", "SetTimer", "CloseEvent"}},
	    {"wait fails", EFI_SUCCESS, EFI_SUCCESS, EFI_UNSUPPORTED, 0, EFI_SUCCESS, EFI_UNSUPPORTED,
	     timeout},
	};
	for (const WaitCase &c : cases) {
		FakeFirmware fw;
		fw.create_event_status = c.create;
		fw.set_timer_status = c.set;
		fw.wait_status = c.wait;
		fw.wait_index = c.index;
		fw.read_key_status = c.read;
		// A key is queued in every row, so a timeout row that wrongly read one would show an extra
		// ReadKeyStroke.
		fw.keys = {{0, u'k'}};
		EFI_INPUT_KEY key{};
		EXPECT_EQ(wait_for_key_or_timeout(1500, &key), c.want) << c.name;
		EXPECT_EQ(fw.calls, c.calls) << c.name;
		if (c.want == EFI_SUCCESS)
			EXPECT_EQ(key.UnicodeChar, u'k') << c.name;
		// Without an event there are no timer records to look at, and timers[0] would not exist.
		if (c.create == EFI_SUCCESS) {
			EXPECT_EQ(fw.created_event_types, (std::vector<uint32_t>{EVT_TIMER})) << c.name;
			ASSERT_EQ(fw.timers.size(), 1u) << c.name;
			EXPECT_EQ(fw.timers[0].first, TimerRelative) << c.name;
			// The argument is in microseconds and SetTimer counts 100 ns units, so 1500 becomes
			// 15000.
			EXPECT_EQ(fw.timers[0].second, 15000u) << c.name; // 100 ns units
			// Only the timer event is closed. The key event belongs to the console input protocol
			// and must outlive the wait.
			EXPECT_EQ(fw.closed_events, (std::vector<EFI_EVENT>{fw.timer_event()})) << c.name;
		}
		if (c.set == EFI_SUCCESS && c.create == EFI_SUCCESS) {
			ASSERT_EQ(fw.waits.size(), 1u) << c.name;
			// The order gives the returned index its meaning, so swapping the two events would
			// make a key press look like a timeout.
			EXPECT_EQ(fw.waits[0], (std::vector<EFI_EVENT>{fw.key_event(), fw.timer_event()}))
			    << c.name;
		}
	}
}

TEST(WaitForKey, NoConsoleInput)
{
	FakeFirmware fw;
	fw.remove_conin();
	EFI_INPUT_KEY key;
	// This status is distinct from EFI_TIMEOUT, so a caller can tell that no time has passed and
	// do the waiting another way.
	EXPECT_EQ(wait_for_key_or_timeout(10, &key), EFI_UNSUPPORTED);
	EXPECT_TRUE(fw.calls.empty());
}

} // namespace
