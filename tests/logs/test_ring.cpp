// The oldest/newest search and the show-mode look for new records, on a
// ring buffer of exactly the ring's size so that any read outside it is a
// sanitizer report; the following loop itself, pass after pass; and the
// follower with the firmware writing the ring in the middle of a look.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <vector>

#include "area_fixture.h"
#include "logs.h"
#include "record_numbers.h"
#include "ring_read_between.h"

namespace {

constexpr uint32_t kCount = 16;

struct ring {
	std::vector<uint8_t> bytes = std::vector<uint8_t>(kCount * 32, 0);
	ring() { ring_base[1] = ring_live[1] = bytes.data(); }
	~ring() { ring_base[1] = ring_live[1] = nullptr; }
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

using ring_state = std::vector<std::pair<uint32_t, uint64_t>>; // (position, timestamp)

// The ring after the firmware wrote timestamps first to last, one a position
// from position 0 on: timestamp t at position (t - first) modulo the ring's
// size. Timestamps wrap past 2^64 as the counter does.
ring_state written_from(uint64_t first, uint64_t last)
{
	std::vector<bool> used(kCount, false);
	ring_state by_pos(kCount);
	for (uint64_t t = first; t - first <= last - first; ++t) {
		uint32_t pos = static_cast<uint32_t>((t - first) % kCount);
		by_pos[pos] = {pos, t};
		used[pos] = true;
	}
	ring_state ring;
	for (uint32_t p = 0; p < kCount; ++p)
		if (used[p])
			ring.push_back(by_pos[p]);
	return ring;
}
ring_state written(uint64_t last) { return written_from(5, last); }

// The same ring, and then new records written on from position `from`.
ring_state then(ring_state ring, uint32_t from, std::vector<uint64_t> ts)
{
	// Put in order, a later entry for a position stands over an earlier one.
	for (uint64_t t : ts) {
		ring.push_back({from % kCount, t});
		++from;
	}
	return ring;
}

// Timestamps first, first + 1, ... (n of them).
std::vector<uint64_t> stamps(uint64_t first, uint32_t n)
{
	std::vector<uint64_t> v;
	for (uint32_t i = 0; i < n; ++i)
		v.push_back(first + i);
	return v;
}

constexpr uint64_t kTop = ~0ull; // 2^64 - 1
constexpr uint64_t S = fx::kTicks;

TEST(RingWalk, PollNewRecords)
{
	struct poll_case {
		const char *name;
		ring_state ring_before; // at the last look
		ring_state ring_now;    // at this look
		uint32_t position_in, newest_in;
		int result;
		uint32_t position_out, newest_out;
		uint32_t state;
	};
	const poll_case cases[] = {
	    // Nothing seen yet (newest one past the ring) and still nothing.
	    {"empty stays empty", {}, {}, 0, kCount, 1, 0, kCount, 1},
	    // Nothing seen yet, then records: shown from the oldest; a record
	    // with timestamp 0 counts as new too.
	    {"first records", {}, {{4, 0}, {5, 1}}, 0, kCount, 2, 4, 5, 2},
	    {"nothing new", written(6), written(6), 1, 1, 1, 1, 1, 1},
	    {"new behind", written(6), written(8), 1, 1, 2, 1, 3, 2},
	    {"wrapped new", {{14, 5}, {15, 6}}, {{14, 5}, {15, 6}, {0, 7}}, 15, 15, 2, 15, 0, 2},
	    // The last known newest (position 1) is gone and every valid record
	    // is newer than it was: start again from the oldest.
	    {"overwritten", written(6), {{8, 20}, {9, 21}}, 1, 1, 2, 8, 9, 2},
	    // More than a ring's worth written since the record of timestamp 6 at
	    // position 1: its slot now holds 22, and the oldest still in the
	    // ring is 9 at position 4. Shown from there, not from the reused slot.
	    {"overwritten, the known slot reused", written(6), written(24), 1, 1, 2, 4, 3, 2},
	    // Exactly a ring's worth written since: the known slot holds the new
	    // newest record, which must not pass for the one known.
	    {"overwritten, the known slot now the newest", written(6), written(22), 1, 1, 2, 2, 1, 2},

	    // Timestamps that do not keep rising. A newest record with a
	    // timestamp far above the rest, its slot then rewritten with its
	    // proper record, then new records: shown from that slot on.
	    {"a timestamp far too high, rewritten, then new records", then(written(7), 3, {kTop - 15}),
	     then(written(7), 3, {8, 9, 10}), 3, 3, 2, 3, 5, 2},
	    {"a timestamp far too high, rewritten, nothing else", then(written(7), 3, {kTop - 15}),
	     then(written(7), 3, {8}), 3, 3, 1, 3, 3, 1},
	    // The same record left standing while the firmware writes on: its
	    // slot is written again after a ring, and the ring is then shown whole.
	    {"a timestamp far too high, the whole ring written since", then(written(7), 3, {kTop - 15}),
	     then(then(written(7), 3, {kTop - 15}), 4, stamps(9, 16)), 3, 3, 2, 4, 3, 2},
	    // The clock restarted lower (1,000 s after 5,000 s) and the firmware
	    // wrote a ring and more since: all of it is new.
	    {"clock restarted lower, a ring and more since", written_from(5000 * S, 5000 * S + 9),
	     then(written_from(5000 * S, 5000 * S + 9), 10, stamps(1000 * S, 17)), 9, 9, 2, 11, 10, 2},
	    // The counter wrapped past 2^64 after the newest known record and the
	    // firmware wrote a whole ring since.
	    {"counter wrapped past 2^64, a ring since", written_from(kTop - 9, kTop),
	     written_from(kTop - 9, 15), 9, 9, 2, 10, 9, 2},
	};
	for (const poll_case &c : cases) {
		SCOPED_TRACE(c.name);
		ring r;
		for (auto [p, t] : c.ring_before)
			r.put(p, t);
		// What the last look's copy held of the newest record and the one
		// before it.
		known_records known{};
		if (c.newest_in < kCount) {
			memcpy(known.newest, r.bytes.data() + c.newest_in * 32, 32);
			memcpy(known.before, r.bytes.data() + ((c.newest_in + kCount - 1) % kCount) * 32, 32);
		}
		r.clear();
		for (auto [p, t] : c.ring_now)
			r.put(p, t);
		uint32_t position = c.position_in;
		uint32_t newest = c.newest_in;
		show_state = 0;
		EXPECT_EQ(poll_new_records(1, kCount, &position, &newest, &known), c.result);
		EXPECT_EQ(position, c.position_out);
		EXPECT_EQ(newest, c.newest_out);
		EXPECT_EQ(show_state, c.state);
		if (newest < kCount) {
			EXPECT_EQ(memcmp(known.newest, r.bytes.data() + newest * 32, 32), 0);
		}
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

	// A new record behind the newest. The pass walks the copy of the last
	// look, which does not hold it yet (three records raw); its look finds
	// it and shows the previous newest again, then the new one comes as the
	// newest and the next look finds nothing.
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
	EXPECT_EQ(w.fails, fails0 + uint64_t{kPasses} * 3 + 3 + 2);
	EXPECT_EQ(w.position, 4u);
	EXPECT_EQ(w.newest, 3u);

	close(out_fds[1]);
	out_fds[1] = -1;
	area_base[1] = area_hdr[1] = ring_base[1] = nullptr;
	run_mode = 0;
	show_state = 0;
}

// The follower of the service ring, driven look by look in this process,
// with the firmware's writes made by the test: records numbered n (their
// index), written at position n modulo the ring's size with timestamp
// 10 + n, shown raw. Records 0 to 9599 fill the ring at the start.
struct follower {
	static constexpr uint32_t kRing = 9600;
	fx::area area;
	section_walk w;

	// In "show" mode (follow) the walk has begun and made its first look,
	// which found nothing new; in "read" mode nothing is walked yet.
	explicit follower(bool follow = true)
	{
		fx::header h;
		h.set_time = 1700000000ull * fx::kTicks;
		area.set_header(h);
		write(0, kRing - 1);
		area_base[1] = area_hdr[1] = area.bytes.data();
		out_fds[1] = open("/dev/null", O_WRONLY);
		run_mode = follow ? RUN_SHOW : RUN_READ;
		show_state = 0;
		l1_ver_match = 0;
		if (!follow)
			return;
		begin_section(&w, 1, 4);
		walk_to_look(&w);
	}
	~follower()
	{
		ring_reads::before_read = nullptr;
		close(out_fds[1]);
		out_fds[1] = -1;
		area_base[1] = area_hdr[1] = ring_base[1] = ring_live[1] = nullptr;
		run_mode = 0;
		show_state = 0;
	}
	// The firmware writes records first to last, in ring order.
	void write(uint32_t first, uint32_t last)
	{
		for (uint32_t n = first; n <= last; ++n) {
			fx::record r;
			r.ts = 10 + n;
			r.index = n;
			r.key_low = 5;
			area.set_record(4, n % kRing, r);
		}
	}
	// The numbers of the records printed during `looks` more looks.
	std::vector<uint32_t> follow(int looks)
	{
		testing::internal::CaptureStdout();
		for (int i = 0; i < looks; ++i)
			walk_to_look(&w);
		std::string out = testing::internal::GetCapturedStdout();
		std::vector<uint32_t> numbers;
		for (size_t at = out.find("\n ["); at != std::string::npos; at = out.find("\n [", at + 1))
			numbers.push_back(static_cast<uint32_t>(strtoul(out.c_str() + at + 3, nullptr, 10)));
		return numbers;
	}
};

// What the follower, which has shown up to record 9599, must print once the
// firmware has written `written` records more: the previous newest again
// and every record after it while it is still in the ring; after a whole
// ring or more, every record in the ring, oldest first.
std::vector<uint32_t> expected_after(uint32_t written)
{
	uint32_t last = follower::kRing - 1 + written;
	if (written < follower::kRing) {
		std::vector<uint32_t> v = {follower::kRing - 1};
		for (uint32_t n : records::numbers(follower::kRing, last))
			v.push_back(n);
		return v;
	}
	return records::numbers(last - (follower::kRing - 1), last);
}

// The firmware writes the ring while a look reads it: the program stopped
// (Ctrl+Z) or preempted at one slot of the look's copy, or of its reading
// again. Whatever was written, each record is printed once (but for the
// previous newest at the start of a burst), in the order written, and none
// that is in the ring once the follower goes on is left out.
TEST(RingWalk, FirmwareWritesInTheMiddleOfALook)
{
	struct mid_look_case {
		const char *name;
		uint32_t at;      // the slot about to be read when the firmware writes
		int read;         // 1: in the look's copy, 2: in its reading again
		uint32_t written; // records written meanwhile
	};
	const mid_look_case cases[] = {
	    {"copy at 3000, a ring and a half written", 3000, 1, 14400},
	    {"copy at 5000, a ring and a half written", 5000, 1, 14400},
	    {"copy at 3000, half a ring written", 3000, 1, 4800},
	    {"copy at 5000, exactly a ring written", 5000, 1, 9600},
	    {"copy at its last slot, three records written", 9599, 1, 3},
	    {"copy at 1, two rings and ten written", 1, 1, 19210},
	    // The ring then ends at slot 999: what changed behind the copy is a
	    // short run from slot 0, right after the copy's newest, but slots
	    // 1000 to 2999 hold records older than that one.
	    {"copy at 3000, a ring and a thousand written", 3000, 1, 10600},
	    {"reading again at 100, a ring and a half written", 100, 2, 14400},
	    {"reading again at 9000, a hundred written", 9000, 2, 100},
	};
	for (const mid_look_case &c : cases) {
		SCOPED_TRACE(c.name);
		follower f;
		int seen = 0;
		bool done = false;
		ring_reads::before_read = [&](uint64_t, uint32_t pos) {
			if (done || pos != c.at || ++seen != c.read)
				return;
			done = true;
			f.write(follower::kRing, follower::kRing - 1 + c.written);
		};
		std::vector<uint32_t> got = f.follow(4);
		EXPECT_TRUE(done);
		records::expect_same_numbers(got, expected_after(c.written));
	}
}

// The console blocks while the follower prints a burst, and meanwhile the
// firmware laps it: the burst is printed as its look found it, and the next
// look shows the ring from its oldest record, with nothing printed twice.
TEST(RingWalk, FirmwareLapsTheFollowerWhileItPrints)
{
	follower f;
	f.write(follower::kRing, follower::kRing + 9);
	testing::internal::CaptureStdout();
	EXPECT_EQ(walk_to_look(&f.w), 2); // found them, printed 9599 again
	testing::internal::GetCapturedStdout();
	// The burst 9600 to 9609 is still to be printed: a ring and a half
	// more is written before it is.
	const uint32_t last = follower::kRing + 9 + 14400;
	f.write(follower::kRing + 10, last);
	std::vector<uint32_t> want = records::numbers(follower::kRing, follower::kRing + 9);
	for (uint32_t n : records::numbers(last - (follower::kRing - 1), last))
		want.push_back(n);
	records::expect_same_numbers(f.follow(3), want);
}

// "read" walks each ring of the current area once while the running
// firmware may write it. The firmware writes a ring and a half while the
// walk's copy of the service ring stands at a slot: the file gets the ring
// as it stood at one moment, every record once and in order.
TEST(RingWalk, ReadWalksTheRingAsItStoodAtOneMoment)
{
	struct read_case {
		const char *name;
		uint32_t at; // the slot of the copy about to be read
		uint32_t written;
		bool before; // the moment is the one before the writes
	};
	const read_case cases[] = {
	    {"at 3000, a ring and a half", 3000, 14400, false},
	    {"at 5000, a ring and a half", 5000, 14400, false},
	    {"at 3000, half a ring", 3000, 4800, false},
	    // Every slot written lies behind the copy: it is the ring as it was.
	    {"at 5000, half a ring", 5000, 4800, true},
	};
	for (const read_case &c : cases) {
		SCOPED_TRACE(c.name);
		follower f(false);
		int fd = memfd_create("read_ring", 0);
		ASSERT_GE(fd, 0);
		close(out_fds[1]);
		out_fds[1] = fd;
		bool done = false;
		ring_reads::before_read = [&](uint64_t, uint32_t pos) {
			if (done || pos != c.at)
				return;
			done = true;
			f.write(follower::kRing, follower::kRing - 1 + c.written);
		};
		testing::internal::CaptureStdout(); // the title and totals
		begin_section(&f.w, 1, 4);
		while (walk_to_look(&f.w) != 0) {
		}
		testing::internal::GetCapturedStdout();
		flush_out(1);
		EXPECT_TRUE(done);
		std::string text(static_cast<size_t>(lseek(fd, 0, SEEK_END)), '\0');
		ASSERT_EQ(pread(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
		std::vector<uint32_t> got;
		for (size_t at = text.find("\n ["); at != std::string::npos; at = text.find("\n [", at + 1))
			got.push_back(static_cast<uint32_t>(strtoul(text.c_str() + at + 3, nullptr, 10)));
		uint32_t last = c.before ? follower::kRing - 1 : follower::kRing - 1 + c.written;
		records::expect_same_numbers(got, records::numbers(last - (follower::kRing - 1), last));
	}
}

} // namespace
