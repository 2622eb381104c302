// "show": the real viewer follows the current area's service ring while a
// writer adds records to the fixture device behind it.

#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <algorithm>
#include <random>
#include <sstream>

#include "e2e_support.h"
#include "record_numbers.h"

using e2e::decoded_line;
using e2e::fixture;
using e2e::raw_line;
using fx::record;

namespace {

constexpr uint64_t T = fx::kTicks;
constexpr int64_t kSetTime = 1700000000;
constexpr uint64_t kCounter = 5000;

record svc(int k, uint32_t index, uint16_t key_low, uint32_t v0)
{
	record r;
	r.ts = (kCounter + k) * T;
	r.index = index;
	r.level = 3;
	r.key_low = key_low;
	r.val[0] = v0;
	return r;
}

std::string line_of(const record &r, int k)
{
	std::string t = e2e::local_text(kSetTime + k);
	if (r.key_low == 42)
		return decoded_line(r.index, t, 'I', e2e::fmt("Boot step %u done", r.val[0]));
	return raw_line(r.index, t, 'I', r);
}

bool wait_for(const std::function<bool()> &cond, int seconds)
{
	auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
	while (std::chrono::steady_clock::now() < until) {
		if (cond())
			return true;
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}
	return cond();
}

void poke_record(const fixture &f, int which, uint32_t pos, const record &r)
{
	uint8_t b[32];
	fx::area::encode(b, r);
	f.poke(which, fx::area::record_offset(4, pos), b, sizeof b);
}

// "logs show" writes this, then nothing until a new record arrives.
const std::string kShowHeader = "[Waiting for message]:\nPress Ctrl+Z to Quit\n";

// CPU time the process has used so far, in clock ticks; -1 once it is gone.
long cpu_ticks(pid_t pid)
{
	std::string stat = e2e::read_file("/proc/" + std::to_string(pid) + "/stat");
	size_t at = stat.rfind(')');
	if (at == std::string::npos)
		return -1;
	std::istringstream fields(stat.substr(at + 2));
	std::string skip;
	for (int i = 3; i < 14; ++i)
		fields >> skip; // state ... cmajflt
	long utime = -1, stime = -1;
	fields >> utime >> stime;
	return utime < 0 || stime < 0 ? -1 : utime + stime;
}

// True once "logs show" has found what the service ring held at its start:
// the ring's title is in the current area's file (written before its first
// search), and the follower has then had a second of CPU time, many looks'
// worth in either build. What the firmware writes from then on is new to
// it, however busy the machine is. Within 30 s for the title and 120 s for
// the CPU time.
bool first_look_done(const fixture &f, pid_t pid)
{
	const std::string cur_path = f.tmp("current_log.txt");
	if (!wait_for([&] { return e2e::read_file(cur_path).find("L1 service") != std::string::npos; },
	              30))
		return false;
	const long start = cpu_ticks(pid);
	const long second = sysconf(_SC_CLK_TCK);
	return start >= 0 && wait_for([&] { return cpu_ticks(pid) >= start + second; }, 120);
}

// Ends a follower the test started; it has written nothing on stderr.
void end_follower(pid_t pid, const fixture &f)
{
	kill(pid, SIGKILL);
	waitpid(pid, nullptr, 0);
	EXPECT_EQ(e2e::read_file(f.path("show_err.txt")), "");
}

// The current area's header with both versions matching the running ones.
void follow_headers(fx::area &a, fx::area &b)
{
	fx::header h;
	h.magic = fx::kMagic; // A last, B current
	uint8_t v[4] = {1, 2, 3, 4};
	memcpy(h.l0, v, 4);
	memcpy(h.l1, v, 4);
	h.set_counter = kCounter * T;
	h.set_time = static_cast<uint64_t>(kSetTime) * T;
	a.set_header(h);
	b.set_header(h);
}

// Nothing is printed before the first new record; then the previous newest
// and exactly the new records, in ring order; an overwrite past the last
// known record starts again from the new oldest. Records of the last area
// never reach the console, and the files get titles and version lines only.
TEST(LogsShow, FollowsNewRecordsAndOverwrites)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root for a private mount namespace";
	fixture f("show");
	fx::area a, b;
	follow_headers(a, b);
	a.set_record(4, 0, svc(1, 900, 42, 1)); // last area: never on the console
	record initial[5];
	for (int i = 0; i < 5; ++i) {
		initial[i] = svc(10 + i, 10 + i, i % 2 ? 42 : 9999, i);
		b.set_record(4, i, initial[i]);
	}
	f.set_areas(a, b);
	f.set_dboot(e2e::dboot_answer("1.2.3.4", "1.2.3.4"));
	f.set_index("42 \"Boot step %d done\";\n");

	std::string out_path = f.path("show_out.txt");
	pid_t pid = e2e::spawn(e2e::viewer_command(f, {"show"}), out_path, f.path("show_err.txt"));
	const std::string &header = kShowHeader;
	ASSERT_TRUE(first_look_done(f, pid));
	std::this_thread::sleep_for(std::chrono::milliseconds(1500));
	EXPECT_EQ(e2e::read_file(out_path), header);

	// Two new records behind the newest (position 4).
	record added[2] = {svc(20, 20, 42, 77), svc(21, 21, 9999, 78)};
	uint8_t pair[64];
	fx::area::encode(pair, added[0]);
	fx::area::encode(pair + 32, added[1]);
	f.poke(1, fx::area::record_offset(4, 5), pair, sizeof pair);
	std::string want = header + line_of(initial[4], 14) + "\n" + line_of(added[0], 20) + "\n" +
	                   line_of(added[1], 21) + "\n";
	EXPECT_TRUE(wait_for([&] { return e2e::read_file(out_path).size() >= want.size(); }, 30));
	std::this_thread::sleep_for(std::chrono::milliseconds(500));
	EXPECT_EQ(e2e::read_file(out_path), want);

	// Overwrite: the old records are gone and three newer ones stand further
	// on, written in one go; the walk restarts at the new oldest (position 20).
	std::vector<uint8_t> ring(23 * 32, 0);
	record over[3] = {svc(30, 30, 42, 5), svc(31, 31, 42, 6), svc(32, 32, 9999, 7)};
	for (int i = 0; i < 3; ++i)
		fx::area::encode(ring.data() + (20 + i) * 32, over[i]);
	f.poke(1, fx::area::record_offset(4, 0), ring.data(), ring.size());
	want += line_of(over[0], 30) + "\n" + line_of(over[1], 31) + "\n" + line_of(over[2], 32) + "\n";
	EXPECT_TRUE(wait_for([&] { return e2e::read_file(out_path).size() >= want.size(); }, 30));
	std::this_thread::sleep_for(std::chrono::milliseconds(500));
	EXPECT_EQ(e2e::read_file(out_path), want);

	end_follower(pid, f);
	std::string titles =
	    "\n\nFatal      information: \n\nL0 boot    information: \n\nL1 boot    information: "
	    "\n\nL1 service information: ";
	std::string per_area = "l0fw_ver:[1.2.3.4]\nl1fw_ver:[1.2.3.4]\nBSBC       information: \n" +
	                       titles;
	EXPECT_EQ(e2e::read_file(f.tmp("last_log.txt")), per_area);
	EXPECT_EQ(e2e::read_file(f.tmp("current_log.txt")), per_area);
}

// The current service ring holds nothing at the start: the first records
// that appear are shown from the oldest, each once. The dictionary is named
// on the command line this time.
TEST(LogsShow, StartsOnAnEmptyRing)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root for a private mount namespace";
	fixture f("show_empty");
	fx::area a, b;
	fx::header h;
	h.magic = fx::kMagic;
	h.set_counter = kCounter * T;
	h.set_time = static_cast<uint64_t>(kSetTime) * T;
	a.set_header(h);
	b.set_header(h);
	f.set_areas(a, b);
	f.set_dboot(e2e::dboot_answer("0.0.0.0", "0.0.0.0"));
	f.set_index("42 \"Boot step %d done\";\n");
	std::string out_path = f.path("show_out.txt");
	pid_t pid = e2e::spawn(e2e::viewer_command(f, {"show", f.path("usrbin/index.log")}), out_path,
	                       f.path("show_err.txt"));
	ASSERT_TRUE(first_look_done(f, pid));
	std::this_thread::sleep_for(std::chrono::milliseconds(1500));
	record added[2] = {svc(3, 3, 42, 30), svc(4, 4, 9999, 40)};
	uint8_t pair[64];
	fx::area::encode(pair, added[0]);
	fx::area::encode(pair + 32, added[1]);
	f.poke(1, fx::area::record_offset(4, 0), pair, sizeof pair);
	std::string want = kShowHeader + line_of(added[0], 3) + "\n" + line_of(added[1], 4) + "\n";
	EXPECT_TRUE(wait_for([&] { return e2e::read_file(out_path).size() >= want.size(); }, 30));
	std::this_thread::sleep_for(std::chrono::milliseconds(500));
	EXPECT_EQ(e2e::read_file(out_path), want);
	end_follower(pid, f);
}

// The console text against the expected one, told by its first difference
// (the texts below run to thousands of lines).
void expect_same_text(const std::string &got, const std::string &want)
{
	if (got == want)
		return;
	size_t i = 0;
	while (i < got.size() && i < want.size() && got[i] == want[i])
		++i;
	size_t from = i < 200 ? 0 : i - 200;
	ADD_FAILURE() << "the console differs at byte " << i << " of " << want.size() << " ("
	              << got.size() << " printed)\nwanted: ..." << want.substr(from, 400)
	              << "\nprinted: ..." << got.substr(from, 400);
}

// Record n of the service ring: written n seconds after the set time, at
// position n modulo the ring's size, decoded or raw by turns.
record numbered(uint32_t n) { return svc(static_cast<int>(n), n, n % 2 ? 42 : 9999, n); }

// The console as a FIFO that the test reads: it can be filled to the brim,
// so that the program blocks on its next write, as it does on a console
// slower than the firmware. The filling is '#', which the program never
// prints.
struct slow_console {
	std::string path;
	int reader = -1;
	int filler = -1;
	std::string text; // read so far, filling included

	explicit slow_console(const fixture &f) : path(f.path("console"))
	{
		if (mkfifo(path.c_str(), 0600) != 0)
			abort();
		reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
		// A description of its own: non-blocking here, the program's stays
		// blocking.
		filler = open(path.c_str(), O_WRONLY | O_NONBLOCK);
		if (reader < 0 || filler < 0)
			abort();
	}
	~slow_console()
	{
		close(reader);
		close(filler);
	}
	void drain()
	{
		char buf[65536];
		for (ssize_t r; (r = read(reader, buf, sizeof buf)) > 0;)
			text.append(buf, static_cast<size_t>(r));
	}
	void fill()
	{
		const std::string page(4096, '#');
		while (write(filler, page.data(), page.size()) > 0) {
		}
		while (write(filler, "#", 1) == 1) {
		}
	}
	// What the program printed.
	std::string printed()
	{
		drain();
		std::string p = text;
		p.erase(std::remove(p.begin(), p.end(), '#'), p.end());
		return p;
	}
};

// Whether the process is blocked writing to its standard output.
bool blocked_on_stdout(pid_t pid)
{
	std::string call = e2e::read_file("/proc/" + std::to_string(pid) + "/syscall");
	return call.rfind(std::to_string(SYS_write) + " 0x1 ", 0) == 0;
}

// A follower that falls more than a ring behind: its console full, it is
// held writing a record out and stopped there (Ctrl+Z) while the firmware
// writes on; resumed, it shows every record still in the ring, from the new
// oldest to the new newest, each once. Holding it at a write keeps it out
// of a search of the ring, which the firmware's writes would otherwise cut
// through at a place no test could choose.
TEST(LogsShow, FallingARingBehindLosesNothing)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root for a private mount namespace";
	constexpr uint32_t kRing = 9600;
	struct behind_case {
		const char *name;
		uint32_t last;  // records 101 to last are written while stopped
		uint32_t first; // the oldest of them still in the ring
	};
	const behind_case cases[] = {
	    // Positions 0 to 150 overwritten by 9600 to 9750: 151 is the oldest.
	    {"a ring and 151 records", 9750, 151},
	    // Positions 0 to 100 overwritten by 9600 to 9700, the last of them in
	    // the slot of record 100: every record from 101 on remains.
	    {"exactly a ring", 9700, 101},
	};
	for (const behind_case &c : cases) {
		SCOPED_TRACE(c.name);
		fixture f("show_behind");
		fx::area a, b;
		follow_headers(a, b);
		for (uint32_t n = 0; n < 100; ++n)
			b.set_record(4, n, numbered(n));
		f.set_areas(a, b);
		f.set_dboot(e2e::dboot_answer("1.2.3.4", "1.2.3.4"));
		f.set_index("42 \"Boot step %d done\";\n");
		slow_console console(f);
		pid_t pid = e2e::spawn(e2e::viewer_command(f, {"show"}), console.path,
		                       f.path("show_err.txt"));
		ASSERT_TRUE(first_look_done(f, pid));
		std::string want = kShowHeader;
		EXPECT_TRUE(wait_for([&] { return console.printed().size() >= want.size(); }, 30));

		// Record 100 arrives with the console full: the program finds it and
		// blocks writing the record before it (99, the newest it knew), which
		// it shows again first.
		console.fill();
		poke_record(f, 1, 100, numbered(100));
		ASSERT_TRUE(wait_for([&] { return blocked_on_stdout(pid); }, 60));
		ASSERT_EQ(kill(pid, SIGSTOP), 0);
		int st = 0;
		ASSERT_EQ(waitpid(pid, &st, WUNTRACED), pid);
		ASSERT_TRUE(WIFSTOPPED(st));
		// Meanwhile the firmware writes records 101 to last.
		std::vector<uint8_t> ring(kRing * 32);
		for (uint32_t n = c.last + 1 - kRing; n <= c.last; ++n)
			fx::area::encode(ring.data() + (n % kRing) * 32, numbered(n));
		f.poke(1, fx::area::record_offset(4, 0), ring.data(), ring.size());
		ASSERT_EQ(kill(pid, SIGCONT), 0);

		// Records 99 and 100 as the look that found 100 read them; then it
		// looks again, and shows the ring from its oldest record to its
		// newest.
		want += line_of(numbered(99), 99) + "\n" + line_of(numbered(100), 100) + "\n";
		for (uint32_t n = c.first; n <= c.last; ++n)
			want += line_of(numbered(n), static_cast<int>(n)) + "\n";
		EXPECT_TRUE(wait_for([&] { return console.printed().size() >= want.size(); }, 120));
		std::this_thread::sleep_for(std::chrono::milliseconds(1000));
		expect_same_text(console.printed(), want);
		end_follower(pid, f);
	}
}

// A record whose format the bounded print refuses, as the newest of the
// ring: while nothing new comes the follower passes it silently, however
// often; when it is printed again (before a new record) its failure is
// reported once, with the record shown raw.
TEST(LogsShow, AFailingRecordIsReportedWhenShown)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root for a private mount namespace";
	fixture f("show_failing");
	fx::area a, b;
	follow_headers(a, b);
	record good = svc(1, 1, 42, 5);
	record bad = svc(2, 2, 222, 6);
	b.set_record(4, 0, good);
	b.set_record(4, 1, bad);
	f.set_areas(a, b);
	f.set_dboot(e2e::dboot_answer("1.2.3.4", "1.2.3.4"));
	f.set_index("42 \"Boot step %d done\";\n222 \"bad %n here\";\n");
	std::string out_path = f.path("show_out.txt");
	pid_t pid = e2e::spawn(e2e::viewer_command(f, {"show"}), out_path, f.path("show_err.txt"));
	const std::string &header = kShowHeader;
	ASSERT_TRUE(first_look_done(f, pid));
	std::this_thread::sleep_for(std::chrono::milliseconds(3000));
	expect_same_text(e2e::read_file(out_path), header);

	record added = svc(3, 3, 42, 7);
	poke_record(f, 1, 2, added);
	std::string want = header + "sprintf param 1 error\n" +
	                   raw_line(2, e2e::local_text(kSetTime + 2), 'I', bad) + "\n" +
	                   line_of(added, 3) + "\n";
	EXPECT_TRUE(wait_for([&] { return e2e::read_file(out_path).size() >= want.size(); }, 60));
	std::this_thread::sleep_for(std::chrono::milliseconds(3000));
	expect_same_text(e2e::read_file(out_path), want);
	end_follower(pid, f);
}

// ---- the firmware writing while the follower looks, prints or is stopped ----

constexpr uint32_t kServiceRing = 9600;

// Record n with the timestamp given (its index is n, shown decoded or raw by
// turns as numbered() does).
record stamped(uint32_t n, uint64_t ts)
{
	record r = numbered(n);
	r.ts = ts;
	return r;
}

uint64_t usual_ts(uint32_t n) { return (kCounter + n) * T; }

// The firmware writes records first to last (at position n modulo the ring's
// size), with the program stopped so that it finds them all at once: the
// ring is read, changed and written back whole.
void write_while_stopped(const fixture &f, uint32_t first, uint32_t last,
                         const std::function<uint64_t(uint32_t)> &ts)
{
	std::vector<uint8_t> ring(kServiceRing * 32);
	int fd = open(f.dev("dfx").c_str(), O_RDONLY);
	ASSERT_GE(fd, 0);
	off_t at = static_cast<off_t>(fx::kAreaB + fx::area::record_offset(4, 0));
	ASSERT_EQ(pread(fd, ring.data(), ring.size(), at), static_cast<ssize_t>(ring.size()));
	close(fd);
	uint32_t from = last - first + 1 > kServiceRing ? last + 1 - kServiceRing : first;
	for (uint32_t n = from; n <= last; ++n)
		fx::area::encode(ring.data() + (n % kServiceRing) * 32, stamped(n, ts(n)));
	f.poke(1, fx::area::record_offset(4, 0), ring.data(), ring.size());
}

// The firmware writes record n while the program runs, as a careful writer
// does: the slot is marked empty first, then filled, then marked valid, so
// no half-written record ever passes for a whole one.
void write_while_running(const fixture &f, uint32_t n)
{
	uint8_t b[32];
	fx::area::encode(b, numbered(n));
	uint32_t slot = fx::area::record_offset(4, n % kServiceRing);
	const uint8_t none[2] = {0, 0};
	f.poke(1, slot + 14, none, 2);
	f.poke(1, slot, b, 14);
	f.poke(1, slot + 16, b + 16, 16);
	f.poke(1, slot + 14, b + 14, 2);
}

void stop(pid_t pid)
{
	ASSERT_EQ(kill(pid, SIGSTOP), 0);
	int st = 0;
	ASSERT_EQ(waitpid(pid, &st, WUNTRACED), pid);
	ASSERT_TRUE(WIFSTOPPED(st));
}

void resume(pid_t pid) { ASSERT_EQ(kill(pid, SIGCONT), 0); }

// The numbers of the records on the console, in the order printed.
std::vector<uint32_t> printed_numbers(const std::string &console)
{
	std::vector<uint32_t> v;
	for (size_t at = console.find("\n ["); at != std::string::npos;
	     at = console.find("\n [", at + 1))
		v.push_back(static_cast<uint32_t>(strtoul(console.c_str() + at + 3, nullptr, 10)));
	return v;
}

// The number of the last record on the console, or -1.
int64_t last_printed(const std::string &console)
{
	size_t at = console.rfind("\n [");
	if (at == std::string::npos)
		return -1;
	return static_cast<int64_t>(strtoul(console.c_str() + at + 3, nullptr, 10));
}

// The records printed, each record shown again right after itself (the
// previous newest at the start of a burst) taken once.
std::vector<uint32_t> once_each(const std::vector<uint32_t> &v)
{
	std::vector<uint32_t> out;
	for (uint32_t n : v)
		if (out.empty() || out.back() != n)
			out.push_back(n);
	return out;
}

// Following a ring whose timestamps do not keep rising: a timestamp far
// above the later ones, a clock that restarts lower, the counter wrapping
// past 2^64. Records 0 to 99 are in the ring at the start; each step is the
// firmware writing some more, then the follower is given the time to show
// them. Whatever the timestamps do, the follower never stops for good.
TEST(LogsShow, TimestampsThatDoNotKeepRising)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root for a private mount namespace";
	constexpr uint64_t kTooHigh = ~0ull - 15; // 2^64 - 16
	const std::function<uint64_t(uint32_t)> usual = usual_ts;
	const std::function<uint64_t(uint32_t)> too_high = [](uint32_t) { return kTooHigh; };
	// 1,000 s after having been at 5,000 s, from record 100 on.
	const std::function<uint64_t(uint32_t)> restarted = [](uint32_t n) {
		return n < 100 ? usual_ts(n) : (1000 + (n - 100)) * T;
	};
	// 2^64 is reached at record 150.
	const std::function<uint64_t(uint32_t)> wrapping = [](uint32_t n) {
		return 0 - (150 - static_cast<uint64_t>(n)) * T;
	};
	struct step {
		uint32_t first, last;
		std::function<uint64_t(uint32_t)> ts;
	};
	struct jump_case {
		const char *name;
		std::function<uint64_t(uint32_t)> start_ts;
		std::vector<step> steps;
		std::vector<uint32_t> shown; // the records shown, each once
	};
	auto join = [](std::vector<std::vector<uint32_t>> parts) {
		std::vector<uint32_t> v;
		for (auto &p : parts)
			v.insert(v.end(), p.begin(), p.end());
		return v;
	};
	const jump_case cases[] = {
	    // The newest record with a timestamp far too high, its slot then
	    // rewritten with its proper record, then 10 records more.
	    {"far too high, rewritten, 10 more",
	     usual,
	     {{100, 100, too_high}, {100, 110, usual}},
	     join({{99, 100}, records::numbers(101, 110)})},
	    // The same with two whole rings more: the ring is then 9701 to 19300.
	    {"far too high, rewritten, two rings more",
	     usual,
	     {{100, 100, too_high}, {100, 19300, usual}},
	     join({{99, 100}, records::numbers(9701, 19300)})},
	    // The clock restarts lower for more than a ring (the ring then holds
	    // 151 to 9750, all of the restarted clock), then 10 more.
	    {"clock restarted lower for more than a ring, 10 more",
	     restarted,
	     {{100, 9750, restarted}, {9751, 9760, restarted}},
	     records::numbers(151, 9760)},
	    // The counter wraps past 2^64 at record 150, while the follower shows
	    // the records before it; a ring later, the ring holds 161 to 9760.
	    {"counter wrapping past 2^64",
	     wrapping,
	     {{100, 149, wrapping}, {150, 9760, wrapping}, {9761, 9770, wrapping}},
	     join({records::numbers(99, 149), records::numbers(161, 9770)})},
	};
	for (const jump_case &c : cases) {
		SCOPED_TRACE(c.name);
		fixture f("show_jumps");
		fx::area a, b;
		follow_headers(a, b);
		for (uint32_t n = 0; n < 100; ++n)
			b.set_record(4, n, stamped(n, c.start_ts(n)));
		f.set_areas(a, b);
		f.set_dboot(e2e::dboot_answer("1.2.3.4", "1.2.3.4"));
		f.set_index("42 \"Boot step %d done\";\n");
		std::string out_path = f.path("show_out.txt");
		pid_t pid = e2e::spawn(e2e::viewer_command(f, {"show"}), out_path, f.path("show_err.txt"));
		ASSERT_TRUE(first_look_done(f, pid));
		EXPECT_TRUE(
		    wait_for([&] { return e2e::read_file(out_path).size() >= kShowHeader.size(); }, 30));
		for (const step &s : c.steps) {
			stop(pid);
			write_while_stopped(f, s.first, s.last, s.ts);
			resume(pid);
			EXPECT_TRUE(wait_for(
			    [&] { return last_printed(e2e::read_file(out_path)) == int64_t{s.last}; }, 120))
			    << "record " << s.last << " not shown";
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(500));
		std::string console = e2e::read_file(out_path);
		EXPECT_EQ(console.rfind(kShowHeader, 0), 0u);
		records::expect_same_numbers(once_each(printed_numbers(console)), c.shown);
		end_follower(pid, f);
	}
}

// The follower stopped (Ctrl+Z) at whatever it is doing, a search of the
// ring or printing, while the firmware writes: up to two rings, or nothing.
// Before each stop the firmware writes a burst while the follower runs.
// Over all the rounds no record is printed twice (but for the previous
// newest at the start of a burst) or out of order, and every record that is
// in the ring when the follower resumes is shown.
TEST(LogsShow, StoppedAndResumedWhileTheFirmwareWrites)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root for a private mount namespace";
	constexpr int kRounds = 20;
	// Records written while stopped, picked round by round.
	const uint32_t kWhileStopped[] = {0, 1, 50, 4800, 9599, 9600, 9601, 14400, 19300};
	fixture f("show_stops");
	fx::area a, b;
	follow_headers(a, b);
	for (uint32_t n = 0; n < 100; ++n)
		b.set_record(4, n, numbered(n));
	f.set_areas(a, b);
	f.set_dboot(e2e::dboot_answer("1.2.3.4", "1.2.3.4"));
	f.set_index("42 \"Boot step %d done\";\n");
	std::string out_path = f.path("show_out.txt");
	pid_t pid = e2e::spawn(e2e::viewer_command(f, {"show"}), out_path, f.path("show_err.txt"));
	ASSERT_TRUE(first_look_done(f, pid));
	ASSERT_TRUE(
	    wait_for([&] { return e2e::read_file(out_path).size() >= kShowHeader.size(); }, 30));

	std::mt19937 pick(23);
	uint32_t last = 99;
	std::vector<std::pair<uint32_t, uint32_t>> in_ring_at_resume;
	for (int round = 0; round < kRounds; ++round) {
		SCOPED_TRACE("round " + std::to_string(round));
		uint32_t burst = 1 + pick() % 200;
		for (uint32_t n = last + 1; n <= last + burst; ++n)
			write_while_running(f, n);
		last += burst;
		std::this_thread::sleep_for(std::chrono::microseconds(pick() % 20000));
		stop(pid);
		uint32_t more = kWhileStopped[pick() % (sizeof kWhileStopped / sizeof kWhileStopped[0])];
		if (more > 0)
			write_while_stopped(f, last + 1, last + more, usual_ts);
		last += more;
		resume(pid);
		in_ring_at_resume.push_back(
		    {std::max(100u, last + 1 - std::min(last + 1, kServiceRing)), last});
		ASSERT_TRUE(
		    wait_for([&] { return last_printed(e2e::read_file(out_path)) == int64_t{last}; }, 300))
		    << "record " << last << " not shown";
	}
	std::this_thread::sleep_for(std::chrono::milliseconds(500));
	std::vector<uint32_t> shown = once_each(printed_numbers(e2e::read_file(out_path)));
	size_t backwards = 0;
	std::string where;
	for (size_t i = 1; i < shown.size(); ++i)
		if (shown[i] <= shown[i - 1]) {
			++backwards;
			where += " " + std::to_string(shown[i - 1]) + " then " + std::to_string(shown[i]);
		}
	EXPECT_EQ(backwards, 0u) << "records printed twice or out of order:" << where;
	std::vector<bool> was_shown(last + 1, false);
	for (uint32_t n : shown)
		if (n <= last)
			was_shown[n] = true;
	size_t missing = 0;
	std::string which;
	for (size_t r = 0; r < in_ring_at_resume.size(); ++r) {
		auto [first, end] = in_ring_at_resume[r];
		size_t before = missing;
		for (uint32_t n = first; n <= end; ++n)
			if (!was_shown[n])
				++missing;
		if (missing > before)
			which += " round " + std::to_string(r) + " (" + std::to_string(first) + " to " +
			         std::to_string(end) + "): " + std::to_string(missing - before);
	}
	EXPECT_EQ(missing, 0u) << "records in the ring at a resume never shown:" << which;
	end_follower(pid, f);
}

// The console blocks in the middle of a burst, and while it is blocked the
// firmware laps the follower. The rest of the burst is printed as its look
// found it, then the ring from its oldest record; nothing twice.
TEST(LogsShow, TheFirmwareLapsAFollowerHeldAtItsConsole)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root for a private mount namespace";
	fixture f("show_held");
	fx::area a, b;
	follow_headers(a, b);
	for (uint32_t n = 0; n < 100; ++n)
		b.set_record(4, n, numbered(n));
	f.set_areas(a, b);
	f.set_dboot(e2e::dboot_answer("1.2.3.4", "1.2.3.4"));
	f.set_index("42 \"Boot step %d done\";\n");
	slow_console console(f);
	pid_t pid = e2e::spawn(e2e::viewer_command(f, {"show"}), console.path, f.path("show_err.txt"));
	ASSERT_TRUE(first_look_done(f, pid));
	ASSERT_TRUE(wait_for([&] { return console.printed().size() >= kShowHeader.size(); }, 30));

	// Records 100 to 149 arrive with the console full: the follower blocks
	// on the first line of the burst (99 again).
	console.fill();
	stop(pid);
	write_while_stopped(f, 100, 149, usual_ts);
	resume(pid);
	ASSERT_TRUE(wait_for([&] { return blocked_on_stdout(pid); }, 60));
	// Meanwhile the firmware writes a ring and a half: the ring then holds
	// 4950 to 14549.
	constexpr uint32_t kLast = 149 + 14400;
	write_while_stopped(f, 150, kLast, usual_ts);
	std::string want = kShowHeader;
	for (uint32_t n : records::numbers(99, 149))
		want += line_of(numbered(n), static_cast<int>(n)) + "\n";
	for (uint32_t n : records::numbers(kLast + 1 - kServiceRing, kLast))
		want += line_of(numbered(n), static_cast<int>(n)) + "\n";
	EXPECT_TRUE(wait_for([&] { return console.printed().size() >= want.size(); }, 120));
	std::this_thread::sleep_for(std::chrono::milliseconds(1000));
	expect_same_text(console.printed(), want);
	end_follower(pid, f);
}

} // namespace
