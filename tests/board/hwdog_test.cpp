// The watchdog's start and feeds against dtc-compiled trees: which lists are
// loaded, mapped, run and released, and when the feed list runs.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "board/hwdog_common.h"
#include "board/reg_io_host.h"
#include "fake_bus.h"
#include "fdt_damage.h"

namespace {

using fake_bus::bus;
using fake_bus::host;
using fake_bus::reg;
using fake_bus::set_reg;

// Registers of the trees' lists (see hwdog_*.dts).
constexpr uint64_t kLoad = 0x1c000000;   // init: write-only, set 0x1234
constexpr uint64_t kCtrl = 0x1c000004;   // init: clear 0xf0, set 0x1
constexpr uint64_t kInit2 = 0x1c001000;  // init, second page: xor 0x80000000
constexpr uint64_t kKick = 0x1c002000;   // feed: write-only, set 0xa5
constexpr uint64_t kStatus = 0x1c002004; // feed: read-only (the longer
                                         // lists go on at 0x1c002104)

void reset_watchdog()
{
	std::memset(hwdog_ops, 0, sizeof hwdog_ops);
	hwdog_op_count = 0;
	hwdog_feed_calls = 0;
	fake_bus::reset();
	set_reg(kLoad, 0xffffffff);
	set_reg(kCtrl, 0xff);
	set_reg(kInit2, 0x1);
	set_reg(kStatus, 0x77);
}

bool init_ran()
{
	bool ran = reg(kLoad) == 0x1234;
	EXPECT_EQ(ran, reg(kCtrl) == 0x0f);
	EXPECT_EQ(ran, reg(kInit2) == 0x80000001);
	return ran;
}

// Whether the feed list ran since the kick register was last cleared.
bool fed()
{
	bool ran = reg(kKick) == 0xa5;
	set_reg(kKick, 0);
	EXPECT_EQ(reg(kStatus), 0x77u); // read-only, never written
	return ran;
}

enum Callbacks { kBoth, kMapOnly };

struct StartCase {
	const char *what;
	const char *dtb;
	bool use_dt;
	int fail_call; // map call that fails, 0 for none
	Callbacks callbacks;
	int32_t count;                  // hwdog_op_count after the start
	std::vector<uint64_t> maps;     // map calls, in order
	std::vector<uint64_t> unmapped; // released during the start
	bool init, first_feed, later_feed;
};

const std::vector<uint64_t> kInitPages = {kLoad, kInit2};
const std::vector<uint64_t> kAllPages = {kLoad, kInit2, kKick};

const StartCase kStartCases[] = {
    {"both lists", "hwdog_both", true, 0, kBoth, 2, kAllPages, kInitPages, true, true, true},
    {"device tree not read", "hwdog_both", false, 0, kBoth, 0, {}, {}, false, false, false},
    {"feed list only", "hwdog_feed_only", true, 0, kBoth, 2, {kKick}, {}, false, true, true},
    {"init list only", "hwdog_init_only", true, 0, kBoth, 0, kInitPages, kInitPages, true, false,
     false},
    {"neither list", "hwdog_none", true, 0, kBoth, 0, {}, {}, false, false, false},
    {"init register above 4 GiB",
     "hwdog_init_high",
     true,
     0,
     kBoth,
     -5,
     {},
     {},
     false,
     false,
     false},
    {"feed register above 4 GiB", "hwdog_feed_high", true, 0, kBoth, -5, kInitPages, kInitPages,
     true, false, false},
    {"unaligned init register",
     "hwdog_init_unaligned",
     true,
     0,
     kBoth,
     -5,
     {},
     {},
     false,
     false,
     false},
    {"unaligned feed register", "hwdog_feed_unaligned", true, 0, kBoth, -5, kInitPages, kInitPages,
     true, false, false},
    {"feed list of 15", "hwdog_feed15", true, 0, kBoth, 15, kAllPages, kInitPages, true, true,
     true},
    {"feed list of 16 counts as none", "hwdog_feed16", true, 0, kBoth, 0, kInitPages, kInitPages,
     true, false, false},
    {"feed operation without reg", "hwdog_feed_noreg", true, 0, kBoth, 0, kInitPages, kInitPages,
     true, false, false},
    {"init list's second page refused",
     "hwdog_both",
     true,
     2,
     kBoth,
     -12,
     kInitPages,
     {kLoad},
     false,
     false,
     false},
    {"feed list's page refused", "hwdog_both", true, 3, kBoth, -12, kAllPages, kInitPages, true,
     false, false},
    {"map without unmap", "hwdog_both", true, 0, kMapOnly, -22, {}, {}, false, false, false},
};

// A board tree broken inside the init list (wrapped_length.dts): the start
// returns at once and touches no register; before, the operations ahead of
// the damage ran as a complete list without the enabling write.
TEST(Hwdog, DamagedInitListProgramsNothing)
{
	struct {
		const char *what;
		bool (*damage)(void *tree);
	} cases[] = {
	    {"length wrapping the structure offset", fdt_damage::wrap_init_list},
	    {"tree ending before the enabling operation",
	     [](void *t) { return fdt_damage::set_node_tag(t, "/watchdog-init/enable", FDT_END); }},
	    {"length past the structure before the enabling operation",
	     [](void *t) {
		     return fdt_damage::set_prop_len(t, "/watchdog-init/unlock", "set",
		                                     fdt_damage::past_the_structure(t));
	     }},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		std::memset(hwdog_ops, 0, sizeof hwdog_ops);
		hwdog_op_count = 0;
		fake_bus::reset();
		std::vector<uint8_t> dtb = fake_bus::load_dtb("wrapped_length");
		ASSERT_FALSE(dtb.empty());
		ASSERT_TRUE(c.damage(dtb.data()));
		fdt_damage::must_return(c.what);
		hwdog_start(dtb.data(), true, fake_bus::map, fake_bus::unmap);
		hwdog_feed();
		fdt_damage::finished();
		EXPECT_EQ(hwdog_op_count, 0);
		EXPECT_TRUE(bus().maps.empty());
		for (size_t i = 0; i < fake_bus::kSize; ++i)
			ASSERT_EQ(bus().window[i], 0) << "register byte " << i << " written";
	}
}

TEST(Hwdog, StartAndFeed)
{
	for (const StartCase &c : kStartCases) {
		SCOPED_TRACE(c.what);
		reset_watchdog();
		std::vector<uint8_t> dtb = fake_bus::load_dtb(c.dtb);
		ASSERT_FALSE(dtb.empty());
		bus().fail_call = c.fail_call;

		hwdog_start(dtb.data(), c.use_dt, fake_bus::map,
		            c.callbacks == kBoth ? fake_bus::unmap : nullptr);

		EXPECT_EQ(hwdog_op_count, c.count);
		EXPECT_EQ(bus().maps, c.maps);
		std::vector<void *> unmapped;
		for (uint64_t a : c.unmapped)
			unmapped.push_back(host(a));
		EXPECT_EQ(bus().unmaps, unmapped);
		EXPECT_EQ(init_ran(), c.init);
		EXPECT_EQ(fed(), c.first_feed);

		size_t maps = bus().maps.size();
		hwdog_feed();
		EXPECT_EQ(fed(), c.later_feed);
		hwdog_feed();
		EXPECT_EQ(fed(), c.later_feed);
		// Feeding never maps or releases anything; the init list ran once.
		EXPECT_EQ(bus().maps.size(), maps);
		EXPECT_EQ(bus().unmaps, unmapped);
		EXPECT_EQ(init_ran(), c.init);
		if (c.count == 15) {
			for (uint32_t i = 1; i < 15; ++i)
				EXPECT_EQ(reg(0x1c002100 + 4 * i), i);
		}
	}
}

// Delays from the tree (hwdog_delays.dts): each list waits its steps before
// its accesses on every run, counted here rather than spun.
TEST(Hwdog, DelaysOfBothLists)
{
	reset_watchdog();
	std::vector<uint8_t> dtb = fake_bus::load_dtb("hwdog_delays");
	ASSERT_FALSE(dtb.empty());
	constexpr uint64_t kFeedSteps = 2147483000ull + 1000;
	uint64_t before = drol_wait_steps;
	hwdog_start(dtb.data(), true, fake_bus::map, fake_bus::unmap);
	ASSERT_EQ(hwdog_op_count, 2);
	EXPECT_TRUE(init_ran());
	EXPECT_TRUE(fed());
	EXPECT_EQ(drol_wait_steps - before, 5000 + kFeedSteps); // init list, first feed

	before = drol_wait_steps;
	hwdog_feed();
	EXPECT_TRUE(fed());
	for (int i = 0; i < 50; ++i)
		hwdog_feed_every(50);
	EXPECT_TRUE(fed());
	EXPECT_EQ(drol_wait_steps - before, 2 * kFeedSteps);
}

TEST(Hwdog, FeedBeforeStartDoesNothing)
{
	reset_watchdog();
	hwdog_feed();
	hwdog_feed_every(1);
	EXPECT_FALSE(fed());
	EXPECT_EQ(hwdog_feed_calls, 1);
	EXPECT_TRUE(bus().maps.empty());
}

TEST(Hwdog, FeedEveryCountsSharedCalls)
{
	reset_watchdog();
	std::vector<uint8_t> dtb = fake_bus::load_dtb("hwdog_both");
	hwdog_start(dtb.data(), true, fake_bus::map, fake_bus::unmap);
	ASSERT_EQ(hwdog_op_count, 2);
	ASSERT_TRUE(fed());

	struct Step {
		int32_t n;
		int times;       // consecutive calls
		int32_t counter; // hwdog_feed_calls after them
		bool last_feeds; // the last of them feeds
		bool earlier;    // any earlier one feeds
	} steps[] = {
	    {50, 49, 49, false, false}, {0, 5, 49, false, false}, // not counted
	    {50, 1, 50, true, false},   {50, 49, 99, false, false}, {50, 1, 100, true, false},
	    {3, 1, 101, false, false},  {3, 1, 102, true, false},   {1, 3, 105, true, true},
	    {-1, 1, 106, true, false},  {-4, 1, 107, false, false}, {-4, 1, 108, true, false},
	    {10, 2, 110, true, false}, // shared count: 109 no, 110 yes
	};
	for (const Step &s : steps) {
		SCOPED_TRACE(testing::Message() << "n " << s.n << " to " << s.counter);
		for (int i = 0; i < s.times; ++i) {
			hwdog_feed_every(s.n);
			bool f = fed();
			if (i + 1 == s.times)
				EXPECT_EQ(f, s.last_feeds);
			else
				EXPECT_EQ(f, s.earlier) << "call " << i;
		}
		EXPECT_EQ(hwdog_feed_calls, s.counter);
	}

	// The counter wraps instead of overflowing, and a divisor of -1 at the
	// most negative count is no trap.
	hwdog_feed_calls = INT32_MAX;
	hwdog_feed_every(-1);
	EXPECT_EQ(hwdog_feed_calls, INT32_MIN);
	EXPECT_TRUE(fed());
	hwdog_feed_every(2);
	EXPECT_FALSE(fed());
	EXPECT_EQ(bus().maps.size(), 3u);
}

} // namespace
