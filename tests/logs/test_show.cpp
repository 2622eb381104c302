// "show": the real viewer follows the current area's service ring while a
// writer adds records to the fixture device behind it.

#include <gtest/gtest.h>

#include "e2e_support.h"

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
	fx::header h;
	h.magic = fx::kMagic; // A last, B current
	uint8_t v[4] = {1, 2, 3, 4};
	memcpy(h.l0, v, 4);
	memcpy(h.l1, v, 4);
	h.set_counter = kCounter * T;
	h.set_time = static_cast<uint64_t>(kSetTime) * T;
	a.set_header(h);
	b.set_header(h);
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
	const std::string header = "[Waiting for message]:\nPress Ctrl+Z to Quit\n";
	std::string cur_path = f.tmp("current_log.txt");
	// The service ring's title in the current file means its search has begun.
	ASSERT_TRUE(wait_for(
	    [&] { return e2e::read_file(cur_path).find("L1 service") != std::string::npos; }, 30));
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

	kill(pid, SIGKILL);
	waitpid(pid, nullptr, 0);
	EXPECT_EQ(e2e::read_file(f.path("show_err.txt")), "");
	std::string titles =
	    "\n\nFatal      information: \n\nL0 boot    information: \n\nL1 boot    information: "
	    "\n\nL1 service information: ";
	std::string per_area = "l0fw_ver:[1.2.3.4]\nl1fw_ver:[1.2.3.4]\nBSBC       information: \n" +
	                       titles;
	EXPECT_EQ(e2e::read_file(f.tmp("last_log.txt")), per_area);
	EXPECT_EQ(e2e::read_file(cur_path), per_area);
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
	std::string cur_path = f.tmp("current_log.txt");
	ASSERT_TRUE(wait_for(
	    [&] { return e2e::read_file(cur_path).find("L1 service") != std::string::npos; }, 30));
	std::this_thread::sleep_for(std::chrono::milliseconds(1500));
	record added[2] = {svc(3, 3, 42, 30), svc(4, 4, 9999, 40)};
	uint8_t pair[64];
	fx::area::encode(pair, added[0]);
	fx::area::encode(pair + 32, added[1]);
	f.poke(1, fx::area::record_offset(4, 0), pair, sizeof pair);
	std::string want = "[Waiting for message]:\nPress Ctrl+Z to Quit\n" + line_of(added[0], 3) +
	                   "\n" + line_of(added[1], 4) + "\n";
	EXPECT_TRUE(wait_for([&] { return e2e::read_file(out_path).size() >= want.size(); }, 30));
	std::this_thread::sleep_for(std::chrono::milliseconds(500));
	EXPECT_EQ(e2e::read_file(out_path), want);
	kill(pid, SIGKILL);
	waitpid(pid, nullptr, 0);
	EXPECT_EQ(e2e::read_file(f.path("show_err.txt")), "");
}

} // namespace
