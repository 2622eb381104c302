// The oldest/newest search and the show-mode look for new records, on a
// ring buffer of exactly the ring's size so that any read outside it is a
// sanitizer report; and the following loop itself, pass after pass.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "area_fixture.h"
#include "logs.h"

namespace {

constexpr uint32_t kCount = 16;

struct ring {
	std::vector<uint8_t> bytes = std::vector<uint8_t>(kCount * 32, 0);
	ring() { ring_base[1] = bytes.data(); }
	~ring() { ring_base[1] = nullptr; }
	void put(uint32_t pos, uint64_t ts, uint32_t extra = 0, uint16_t key_low = 1)
	{
		fx::record r;
		r.ts = ts;
		r.key_low = key_low;
		r.extra_flags = extra;
		fx::area::encode(bytes.data() + pos * 32, r);
	}
	void clear() { std::fill(bytes.begin(), bytes.end(), 0); }
};

TEST(RingWalk, FindOldestNewest)
{
	struct rec {
		uint32_t pos;
		uint64_t ts;
		uint32_t extra;
		uint16_t key_low;
	};
	struct span_case {
		const char *name;
		std::vector<rec> recs;
		uint32_t oldest, newest;
		uint64_t oldest_ts, newest_ts;
	};
	const span_case cases[] = {
	    {"empty", {}, 0, kCount, NO_OLDEST_TS, 0},
	    {"in order", {{0, 5, 0, 1}, {1, 6, 0, 1}, {2, 7, 0, 1}}, 0, 2, 5, 7},
	    {"wrapped", {{14, 10, 0, 1}, {15, 11, 0, 1}, {0, 12, 0, 1}}, 14, 0, 10, 12},
	    {"equal smallest", {{3, 1, 0, 1}, {7, 1, 0, 1}, {9, 4, 0, 1}}, 3, 9, 1, 4},
	    {"equal largest", {{3, 9, 0, 1}, {7, 9, 0, 1}, {1, 2, 0, 1}}, 1, 7, 2, 9},
	    {"invalid skipped",
	     {{2, 1, 1u << 30, 1}, {4, 0, 1u << 31, 1}, {5, 3, 0, 0}, {6, 8, 0, 1}},
	     6,
	     6,
	     8,
	     8},
	    {"too large to be oldest", {{2, NO_OLDEST_TS, 0, 1}}, 0, 2, NO_OLDEST_TS, NO_OLDEST_TS},
	    {"timestamp zero", {{5, 0, 0, 1}}, 5, 5, 0, 0},
	};
	for (const span_case &c : cases) {
		SCOPED_TRACE(c.name);
		ring r;
		for (const rec &x : c.recs)
			r.put(x.pos, x.ts, x.extra, x.key_low);
		ring_span s{};
		find_oldest_newest(&s, 1, kCount);
		EXPECT_EQ(s.oldest, c.oldest);
		EXPECT_EQ(s.newest, c.newest);
		EXPECT_EQ(s.oldest_ts, c.oldest_ts);
		EXPECT_EQ(s.newest_ts, c.newest_ts);
	}
}

// The ring after the firmware wrote timestamps 5 to last, one a position
// from position 0 on: timestamp t at position (t - 5) modulo the ring's size.
std::vector<std::pair<uint32_t, uint64_t>> written(uint64_t last)
{
	std::vector<std::pair<uint32_t, uint64_t>> ring(kCount);
	for (uint64_t t = 5; t <= last; ++t)
		ring[(t - 5) % kCount] = {static_cast<uint32_t>((t - 5) % kCount), t};
	return ring;
}

TEST(RingWalk, PollNewRecords)
{
	struct poll_case {
		const char *name;
		std::vector<std::pair<uint32_t, uint64_t>> ring_now; // (position, timestamp) at the look
		uint32_t position_in, newest_in;
		uint64_t newest_ts_in; // timestamp of the newest record known
		int result;
		uint32_t position_out, newest_out;
		uint64_t newest_ts_out;
		uint32_t state;
	};
	const poll_case cases[] = {
	    // Nothing seen yet (newest one past the ring) and still nothing.
	    {"empty stays empty", {}, 0, kCount, 0, 1, 0, kCount, 0, 1},
	    // Nothing seen yet, then records: shown from the oldest; a record
	    // with timestamp 0 counts as new too.
	    {"first records", {{4, 0}, {5, 1}}, 0, kCount, 0, 2, 4, 5, 1, 2},
	    {"nothing new", {{0, 5}, {1, 6}}, 1, 1, 6, 1, 1, 1, 6, 1},
	    {"new behind", {{0, 5}, {1, 6}, {2, 7}, {3, 8}}, 1, 1, 6, 2, 1, 3, 8, 2},
	    {"wrapped new", {{14, 5}, {15, 6}, {0, 7}}, 15, 15, 6, 2, 15, 0, 7, 2},
	    // The last known newest (position 1) is gone and every valid record
	    // is newer than it was: start again from the oldest.
	    {"overwritten", {{8, 20}, {9, 21}}, 1, 1, 6, 2, 8, 9, 21, 2},
	    // More than a ring's worth written since the record of timestamp 6 at
	    // position 1: its slot now holds 22, and the oldest still in the
	    // ring is 9 at position 4. Shown from there, not from the reused slot.
	    {"overwritten, the known slot reused", written(24), 1, 1, 6, 2, 4, 3, 24, 2},
	    // Exactly a ring's worth written since: the known slot holds the new
	    // newest record, which must not pass for the one known.
	    {"overwritten, the known slot now the newest", written(22), 1, 1, 6, 2, 2, 1, 22, 2},
	};
	for (const poll_case &c : cases) {
		SCOPED_TRACE(c.name);
		ring r;
		for (auto [p, t] : c.ring_now)
			r.put(p, t);
		uint32_t position = c.position_in;
		uint32_t newest = c.newest_in;
		uint64_t newest_ts = c.newest_ts_in;
		show_state = 0;
		EXPECT_EQ(poll_new_records(1, kCount, &position, &newest, &newest_ts), c.result);
		EXPECT_EQ(position, c.position_out);
		EXPECT_EQ(newest, c.newest_out);
		if (c.result == 2) {
			EXPECT_EQ(newest_ts, c.newest_ts_out);
		}
		EXPECT_EQ(show_state, c.state);
	}
}

// "show" follows the current service ring for ever, and every look adds a
// ring's worth of positions to the counters. Driven look by look (the loop
// neither sleeps nor blocks), with the counters of a long follow already at
// the edge of 32 bits: the totals stay exact past it (and the sanitised
// build stops on any overflow).
TEST(RingWalk, FollowingCountsWithoutOverflow)
{
	constexpr uint32_t kRing = 9600; // the L1 service ring
	fx::area area;
	fx::header h;
	h.set_time = 1700000000ull * fx::kTicks;
	area.set_header(h);
	for (uint32_t p = 0; p < 3; ++p) {
		fx::record r;
		r.ts = 10 + p;
		r.key_low = 5;
		area.set_record(4, p, r);
	}
	area_base[1] = area_hdr[1] = area.bytes.data();
	out_fds[1] = open("/dev/null", O_WRONLY);
	ASSERT_GE(out_fds[1], 0);
	run_mode = RUN_SHOW;
	show_state = 0;
	l1_ver_match = 0; // every record is shown raw: each one is a fail

	section_walk w;
	begin_section(&w, 1, 4);
	EXPECT_EQ(w.count, kRing);
	EXPECT_EQ(w.position, 0u);
	EXPECT_EQ(w.newest, 2u);
	// First look: positions 0 to 2 walked, nothing new since.
	EXPECT_EQ(walk_to_look(&w), 1);
	EXPECT_EQ(w.pieces, 3u);
	EXPECT_EQ(w.fails, 3u);
	EXPECT_EQ(show_state, 1u);

	const uint64_t pieces0 = 0xffffffffull - kRing; // one pass short of 2^32
	const uint64_t fails0 = 0x7fffffffull - 1;      // one pass short of 2^31
	w.pieces = pieces0;
	w.fails = fails0;
	constexpr int kPasses = 2000;
	int other = 0;
	for (int i = 0; i < kPasses; ++i)
		if (walk_to_look(&w) != 1)
			++other;
	EXPECT_EQ(other, 0);
	// Each pass shows every position once and the three records raw.
	EXPECT_EQ(w.pieces, pieces0 + uint64_t{kPasses} * kRing);
	EXPECT_EQ(w.fails, fails0 + uint64_t{kPasses} * 3);

	// A new record behind the newest. The pass walks it unprinted (four
	// records raw), its look finds it and shows the previous newest again,
	// then the new one comes as the newest and the next look finds nothing.
	fx::record r;
	r.ts = 13;
	r.key_low = 5;
	area.set_record(4, 3, r);
	testing::internal::CaptureStdout();
	EXPECT_EQ(walk_to_look(&w), 2);
	EXPECT_EQ(walk_to_look(&w), 1);
	std::string printed = testing::internal::GetCapturedStdout();
	EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 4)
	    << printed; // two lines, each after a line feed
	EXPECT_EQ(w.pieces, pieces0 + uint64_t{kPasses} * kRing + kRing + 2);
	EXPECT_EQ(w.fails, fails0 + uint64_t{kPasses} * 3 + 4 + 2);
	EXPECT_EQ(w.position, 4u);
	EXPECT_EQ(w.newest, 3u);

	close(out_fds[1]);
	out_fds[1] = -1;
	area_base[1] = area_hdr[1] = ring_base[1] = nullptr;
	run_mode = 0;
	show_state = 0;
}

} // namespace
