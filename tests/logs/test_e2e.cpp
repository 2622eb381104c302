// The real viewer, run end to end in a private mount namespace over fixture
// log areas, dictionaries and devices.

#include <gtest/gtest.h>

#include <poll.h>

#include <regex>

#include "e2e_support.h"

using e2e::decoded_line;
using e2e::fixture;
using e2e::local_text;
using e2e::raw_line;
using fx::record;

namespace {

constexpr uint64_t T = fx::kTicks;

#define REQUIRE_ROOT()                                                                             \
	do {                                                                                           \
		if (geteuid() != 0)                                                                        \
			GTEST_SKIP() << "needs root for a private mount namespace";                            \
	} while (0)

const std::string kUsage1 =
    "Usage: logs [action] [index_file] [last_log_file] [curent_log_file] \n"
    "     [action] : show or read\n"
    "               show : Show synchronized log_info on the serial port\n"
    "               1.show \n"
    "               2.show [index_file]\n"
    "               read : Save log_info to files\n"
    "               1.read  \n"
    "               2.read [index_file] \n"
    "               3.read [index_file] [last_log_file] [curent_log_file] \n"
    "    [index_file] : optional param.  log_dictionary_path\n"
    "    [last_log_file] : optional param.  save last_log_path\n"
    "    [current_log_file] : optional param.  save current_log_path\n"
    "\n"
    "    tips1:\n"
    "     if [index_log_addr] param not exist\n"
    "    we will find [index.log] in current directory\n"
    "    tips2:\n"
    "     [last_log_file] and [current_log_file] only support for [read]\n"
    "    if above 2 params are not exist\n"
    "    we will save [last_log.txt] and [current_log.txt] in current directory\n";

// Usage text 2 differs in line 2 (nine leading blanks) and line 7 (one
// trailing blank).
std::string usage2()
{
	std::string u = kUsage1;
	u.replace(u.find("     [action]"), 5, "         ");
	u.replace(u.find("1.read  \n"), 9, "1.read \n");
	return u;
}

const std::regex
    kDiag(R"(Error at line [0-9]+, file logs/logs_test\.cpp  \(-?[0-9]+\) \[[^\]\n]*\]\n)");

// The dictionary of the main scenario. Every key's first reach by the key
// rule is its own entry (no earlier digit run reaches it), except key 12,
// which the rule finds inside "123".
const std::string kDict = "42 \"Boot step %d done\";\n"
                          "123 \"key twelve %u\";\n"
                          "300 \"hex %x\";\n"
                          "77 \"name %s end\";\n"
                          "88 \"line\none\\n two\r\n three\";\n"
                          "99 \"%d %d %d %d %d\";\n"
                          "111 \"\";\n"
                          "222 \"bad %n here\";\n"
                          "333 \"never closed %d";

const uint64_t kCounter = 5000;      // seconds on the 100 MHz counter at set time
const int64_t kSetTime = 1700000000; // wall clock at set time

record rec(int k, uint32_t index, uint32_t level, uint16_t kh, uint16_t kl, uint32_t v0 = 0,
           uint32_t v1 = 0, uint32_t v2 = 0, uint32_t v3 = 0)
{
	record r;
	r.ts = (kCounter + k) * T;
	r.index = index;
	r.level = level;
	r.key_high = kh;
	r.key_low = kl;
	r.val[0] = v0;
	r.val[1] = v1;
	r.val[2] = v2;
	r.val[3] = v3;
	return r;
}

std::string at(int k) { return local_text(kSetTime + k); }

struct scenario {
	fx::area a, b;
	std::string last_file, current_file, console;
};

// Area A holds the magic, so it is the last boot's area; its L0 version
// matches the running one by prefix and its L1 version does not. Area B's
// versions both match.
scenario main_scenario()
{
	scenario s;
	fx::header ha;
	ha.magic = fx::kMagic;
	uint8_t l0[4] = {1, 2, 3, 4}, l1a[4] = {5, 6, 7, 8}, l1b[4] = {9, 9, 9, 9};
	memcpy(ha.l0, l0, 4);
	memcpy(ha.l1, l1a, 4);
	ha.set_counter = kCounter * T;
	ha.set_time = static_cast<uint64_t>(kSetTime) * T;
	ha.bsbc[0] = 0x7;        // bits 0 and 1 named, bit 2 beyond the group's count
	ha.bsbc[3] = 1u << 4;    // GOLD line
	ha.bsbc[8] = 0xffffffff; // never examined
	s.a.set_header(ha);

	std::string &L = s.last_file;
	L = "l0fw_ver:[1.2.3.4]\nl1fw_ver:[5.6.7.8]\n";
	L += "BSBC       information: \n";
	L += "[0] [E] CER_INIT_ERR_ST_TIMEOUT.\n[1] [E] CER_INIT_ERR_EFUSE.\n[2] [E] [GOLD]\t  "
	     "NV_LOAD_ERR_NV_TYPE.\n";

	// Fatal ring, wrapped: 126, 127, 0, 1. Raw (L1 does not match).
	L += "\n\nFatal      information: ";
	const int fatal_pos[4] = {126, 127, 0, 1};
	for (int i = 0; i < 4; ++i) {
		record r = rec(i + 1, 10 + i, 1, 0x1a, 7, 1, 2, 3, 4 + i);
		s.a.set_record(1, fatal_pos[i], r);
		L += raw_line(10 + i, at(i + 1), 'E', r);
	}

	// L0 boot ring, decoded (L0 matches by prefix).
	L += "\n\nL0 boot    information: ";
	struct l0case {
		uint16_t kh, kl;
		uint32_t level, v0;
		const char *text; // nullptr: no line; "RAW": raw line
	};
	const l0case cases[] = {
	    {0, 42, 3, 7, "Boot step 7 done"},
	    {0, 9999, 2, 5, "RAW"},          // absent key
	    {0, 0, 0, 0, nullptr},           // empty slot
	    {0, 12, 0, 16, "key twelve 16"}, // found inside "123"
	    {0, 300, 4, 255, "hex ff"},
	    {0, 77, 3, 0x41414141, "name Invalid_String(null) end"},
	    {0, 88, 6, 0, "lineone two three"}, // level 6 has no letter of its own
	    {0, 99, 3, 1, "RAW"},               // five conversions: message, then raw
	    {0, 111, 3, 0, ""},                 // empty format: prefix alone
	    {0, 222, 3, 0, "RAW"},              // "%n" refused: message, then raw
	    {0, 333, 3, 0, nullptr},            // format never closed: empty text
	};
	const char letters[8] = {'F', 'E', 'W', 'I', 'D', '?', '?', '?'};
	uint32_t pos = 0;
	for (const l0case &c : cases) {
		record r = rec(10 + pos, 100 + pos, c.level, c.kh, c.kl, c.v0, 2, 3, 4);
		s.a.set_record(2, pos, r);
		if (c.text == nullptr) {
		} else if (std::string(c.text) == "RAW") {
			L += raw_line(100 + pos, at(10 + pos), letters[c.level], r);
		} else {
			L += decoded_line(100 + pos, at(10 + pos), letters[c.level], c.text);
		}
		++pos;
	}
	L += "\n\nL1 boot    information: "; // empty ring

	// L1 service: ties and invalid records. Order from 3 (first of the two
	// smallest) to 9 (last of the two largest).
	L += "\n\nL1 service information: ";
	struct svc {
		uint32_t pos;
		int k;
		uint32_t extra;
		uint16_t kl;
	};
	const svc svcs[] = {{3, 1, 0, 42}, {5, 2, 0, 42}, {6, 0, 1u << 31, 42}, {7, 1, 0, 42},
	                    {8, 3, 0, 42}, {9, 3, 0, 42}, {2, 9, 1u << 30, 42}, {1, 9, 0, 0}};
	for (const svc &v : svcs) {
		record r = rec(v.k, 200 + v.pos, 3, 0, v.kl, v.pos);
		r.extra_flags = v.extra;
		s.a.set_record(4, v.pos, r);
	}
	for (uint32_t p : {3u, 5u, 7u, 8u, 9u}) {
		const svc *v = nullptr;
		for (const svc &x : svcs)
			if (x.pos == p)
				v = &x;
		record r = rec(v->k, 200 + p, 3, 0, v->kl, p);
		L += raw_line(200 + p, at(v->k), 'I', r);
	}

	// Area B: the current boot. Its counter runs far ahead of the set time,
	// so records written before that show the "Set time" text when decoded.
	fx::header hb;
	hb.magic = fx::kMagic; // B's word plays no part
	memcpy(hb.l0, l0, 4);
	memcpy(hb.l1, l1b, 4);
	const uint64_t counter_b = 2000000000;
	hb.set_counter = counter_b * T;
	hb.set_time = static_cast<uint64_t>(kSetTime) * T;
	s.b.set_header(hb);
	std::string &C = s.current_file;
	C = "l0fw_ver:[1.2.3.4]\nl1fw_ver:[9.9.9.9]\n";
	C += "BSBC       information: \n";
	C += "\n\nFatal      information: ";
	C += "\n\nL0 boot    information: ";
	C += "\n\nL1 boot    information: ";
	{
		record r0;
		r0.ts = 100 * T;
		r0.index = 1;
		r0.level = 3;
		r0.key_low = 42;
		r0.val[0] = 9;
		s.b.set_record(3, 0, r0);
		record r1 = r0;
		r1.ts = 101 * T;
		r1.index = 2;
		r1.key_low = 5555;
		s.b.set_record(3, 1, r1);
		C += decoded_line(1, "Set time 1700000000 error", 'I', "Boot step 9 done");
		uint64_t raw_time = (hb.set_time + (r1.ts - hb.set_counter)) / T; // read unsigned
		C += raw_line(2, local_text(static_cast<int64_t>(raw_time)), 'I', r1);
	}
	C += "\n\nL1 service information: ";
	{
		auto rb = [&](int k, uint32_t idx, uint32_t lvl, uint16_t kl, uint32_t v0) {
			record r;
			r.ts = (counter_b + k) * T;
			r.index = idx;
			r.level = lvl;
			r.key_low = kl;
			r.val[0] = v0;
			return r;
		};
		s.b.set_record(4, 0, rb(1, 500, 4, 42, 1));
		s.b.set_record(4, 1, rb(2, 501, 5, 300, 255));
		s.b.set_record(4, 2, rb(3, 502, 0, 12, 5));
		C += decoded_line(500, at(1), 'D', "Boot step 1 done");
		C += decoded_line(501, at(2), '?', "hex ff");
		C += decoded_line(502, at(3), 'F', "key twelve 5");
	}

	s.console = "\nLast log message:\r\n"
	            "    BSBC       information: Total 3 pieces, fail 0 pieces.\n"
	            "    Fatal      information: Total 4 pieces, fail 4 pieces.\n"
	            "    L0 boot    information: [error] num of param is 5\n"
	            "sprintf param 5 error\n"
	            "sprintf param 1 error\n"
	            "Total 11 pieces, fail 3 pieces.\n"
	            "    L1 boot    information: Total 0 pieces, fail 0 pieces.\n"
	            "    L1 service information: Total 7 pieces, fail 5 pieces.\n"
	            "\nCurrent log message:\r\n"
	            "    BSBC       information: Total 0 pieces, fail 0 pieces.\n"
	            "    Fatal      information: Total 0 pieces, fail 0 pieces.\n"
	            "    L0 boot    information: Total 0 pieces, fail 0 pieces.\n"
	            "    L1 boot    information: Total 2 pieces, fail 1 pieces.\n"
	            "    L1 service information: Total 3 pieces, fail 0 pieces.\n"
	            "Save 2 log_files in /tmp folder.\n"
	            "Command execute success!\n";
	return s;
}

void install(const fixture &f, const scenario &s)
{
	f.set_areas(s.a, s.b);
	f.set_dboot(e2e::dboot_answer("1.2.3.45", "9.9.9.9"));
	f.set_index(kDict);
}

// "read" with the default paths, twice: both files get the whole text of
// their area, the second run appends, and new files have mode 600.
TEST(LogsRead, DefaultPathsWriteBothAreasAndAppend)
{
	REQUIRE_ROOT();
	fixture f("read_default");
	scenario s = main_scenario();
	install(f, s);
	e2e::result r = e2e::run(f, {"read"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.out, s.console);
	EXPECT_EQ(e2e::read_file(f.tmp("last_log.txt")), s.last_file);
	EXPECT_EQ(e2e::read_file(f.tmp("current_log.txt")), s.current_file);
	EXPECT_EQ(e2e::mode_bits(f.tmp("last_log.txt")), 0600u);
	EXPECT_EQ(e2e::mode_bits(f.tmp("current_log.txt")), 0600u);

	r = e2e::run(f, {"read"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(e2e::read_file(f.tmp("last_log.txt")), s.last_file + s.last_file);
	EXPECT_EQ(e2e::read_file(f.tmp("current_log.txt")), s.current_file + s.current_file);
}

// Given paths: the dictionary named on the command line and the two output
// files; the magic in area A alone decides the roles.
TEST(LogsRead, RolesFollowAreaAMagic)
{
	REQUIRE_ROOT();
	scenario s = main_scenario();
	for (bool a_has_magic : {true, false}) {
		SCOPED_TRACE(a_has_magic);
		fixture f("read_roles");
		fx::area a = s.a, b = s.b;
		if (!a_has_magic) {
			// Clear A's magic: A becomes the current area, B the last one.
			memset(a.bytes.data(), 0, 4);
		}
		f.set_areas(a, b);
		f.set_dboot(e2e::dboot_answer("1.2.3.45", "9.9.9.9"));
		e2e::write_file(f.path("dict.txt"), kDict);
		e2e::result r = e2e::run(
		    f, {"read", f.path("dict.txt"), f.path("last.txt"), f.path("cur.txt")});
		EXPECT_EQ(r.status, 0) << r.err;
		std::string last = e2e::read_file(f.path("last.txt"));
		std::string cur = e2e::read_file(f.path("cur.txt"));
		if (a_has_magic) {
			EXPECT_EQ(last, s.last_file);
			EXPECT_EQ(cur, s.current_file);
		} else {
			EXPECT_EQ(last, s.current_file);
			EXPECT_EQ(cur, s.last_file);
		}
		EXPECT_FALSE(e2e::exists(f.tmp("last_log.txt")));
	}
}

// A failed version query: the message, version lines all the same, and
// every record shown raw.
TEST(LogsRead, FailedVersionQueryShowsEverythingRaw)
{
	REQUIRE_ROOT();
	fixture f("read_noversion");
	fx::area a, b;
	fx::header h;
	h.magic = fx::kMagic;
	h.set_counter = kCounter * T;
	h.set_time = static_cast<uint64_t>(kSetTime) * T;
	uint8_t v[4] = {255, 0, 0, 7};
	memcpy(h.l0, v, 4);
	memcpy(h.l1, v, 4);
	a.set_header(h);
	b.set_header(h);
	record r = rec(1, 5, 3, 0x1a, 7, 1, 2, 3, 4);
	b.set_record(4, 0, r);
	f.set_areas(a, b);
	f.set_dboot(""); // the fake driver fails the request
	f.set_index("7 \"seven\";");
	e2e::result res = e2e::run(f, {"read", f.path("usrbin/index.log")});
	EXPECT_EQ(res.status, 0) << res.err;
	EXPECT_EQ(res.out.rfind("get fw ver error\n", 0), 0u) << res.out;
	std::string cur = e2e::read_file(f.tmp("current_log.txt"));
	std::string want =
	    "l0fw_ver:[255.0.0.7]\nl1fw_ver:[255.0.0.7]\nBSBC       information: \n"
	    "\n\nFatal      information: \n\nL0 boot    information: \n\nL1 boot    information: "
	    "\n\nL1 service information: " +
	    raw_line(5, at(1), 'I', r);
	EXPECT_EQ(cur, want);
}

// Firmware formats with length modifiers, on the real program (and so on
// both the host's and the board's calling conventions): each word printed
// widened or narrowed as the modifier says; a format still refused prints
// its message and its record comes out raw.
TEST(LogsRead, LengthModifiersAndRefusedFormats)
{
	REQUIRE_ROOT();
	fixture f("read_modifiers");
	fx::area a, b;
	fx::header h;
	h.magic = fx::kMagic; // B is the current area
	uint8_t v[4] = {1, 2, 3, 4};
	memcpy(h.l0, v, 4);
	memcpy(h.l1, v, 4);
	h.set_counter = kCounter * T;
	h.set_time = static_cast<uint64_t>(kSetTime) * T;
	a.set_header(h);
	b.set_header(h);
	const record recs[] = {
	    rec(1, 1, 3, 0, 101, 7, 0xffffffff),
	    rec(2, 2, 3, 0, 102, 0x80001000, 0xfffffff0),
	    rec(3, 3, 2, 0, 103, 0xfffffffb, 0x80000000),
	    rec(4, 4, 3, 0, 104, 0x1fffe, 0x1ff),
	    rec(5, 5, 1, 0, 105, 0x41, 0x42),
	};
	for (uint32_t i = 0; i < 5; ++i)
		b.set_record(4, i, recs[i]);
	f.set_areas(a, b);
	f.set_dboot(e2e::dboot_answer("1.2.3.4", "1.2.3.4"));
	f.set_index("101 \"id %lu of %lu\";\n"
	            "102 \"addr 0x%llx size %zu\";\n"
	            "103 \"delta %jd %td\";\n"
	            "104 \"short %hd byte %hhu\";\n"
	            "105 \"wide %ls\";\n");
	e2e::result r = e2e::run(f, {"read"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.err, "");
	EXPECT_NE(
	    r.out.find(
	        "    L1 service information: sprintf param 1 error\nTotal 5 pieces, fail 1 pieces.\n"
	        "Save 2 log_files in /tmp folder.\n"),
	    std::string::npos)
	    << r.out;
	std::string want =
	    "l0fw_ver:[1.2.3.4]\nl1fw_ver:[1.2.3.4]\nBSBC       information: \n"
	    "\n\nFatal      information: \n\nL0 boot    information: \n\nL1 boot    information: "
	    "\n\nL1 service information: "
	    "\n [1] [" +
	    at(1) +
	    "] [I] id 7 of 4294967295"
	    "\n [2] [" +
	    at(2) +
	    "] [I] addr 0x80001000 size 4294967280"
	    "\n [3] [" +
	    at(3) +
	    "] [W] delta -5 -2147483648"
	    "\n [4] [" +
	    at(4) +
	    "] [I] short -2 byte 255"
	    "\n [5] [" +
	    at(5) + "] [E] [0][105] 0x00000041 0x00000042 0x00000000 0x00000000";
	EXPECT_EQ(e2e::read_file(f.tmp("current_log.txt")), want);
}

// "@" in a path stands for the fixture root.
std::string sub(const std::string &s, const fixture &f)
{
	std::string r = s;
	for (size_t p; (p = r.find('@')) != std::string::npos;)
		r.replace(p, 1, f.root);
	return r;
}

// One file named for both areas, by the same path and by a second name of
// it: every byte of both areas' text lands in it, the last area's first,
// after what the file held before.
TEST(LogsRead, OneFileForBothAreas)
{
	REQUIRE_ROOT();
	scenario s = main_scenario();
	for (bool second_name : {false, true}) {
		SCOPED_TRACE(second_name ? "a second name" : "the same path");
		fixture f("read_one_file");
		install(f, s);
		std::string both = f.path("both.txt");
		e2e::write_file(both, "earlier run\n");
		std::string other = both;
		if (second_name) {
			other = f.path("other_name.txt");
			ASSERT_EQ(link(both.c_str(), other.c_str()), 0);
		}
		e2e::result r = e2e::run(f, {"read", f.path("usrbin/index.log"), both, other});
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(r.out, s.console);
		EXPECT_EQ(e2e::read_file(both), "earlier run\n" + s.last_file + s.current_file);
	}
}

// Both areas with a full service ring of records shown raw: each area's
// text is far larger than the small file systems below.
scenario large_areas()
{
	scenario s;
	fx::header h;
	h.magic = fx::kMagic;
	h.set_counter = kCounter * T;
	h.set_time = static_cast<uint64_t>(kSetTime) * T;
	s.a.set_header(h);
	s.b.set_header(h);
	for (uint32_t p = 0; p < fx::kRingCount[4]; ++p) {
		s.a.set_record(4, p, rec(static_cast<int>(p), p, 3, 0, 9999, p));
		s.b.set_record(4, p, rec(static_cast<int>(p), p, 3, 0, 9999, p));
	}
	return s;
}

// An output file that cannot take the text (a 64 KiB file system that
// fills up, where a write first comes up short and then fails, or a device
// that refuses every write): the fatal-failure report with the write's
// errno, never success, and both files hold what they held before.
TEST(LogsOutput, FailedWritesEndTheRun)
{
	REQUIRE_ROOT();
	struct out_case {
		const char *name;
		bool small_tmp;   // /tmp is a 64 KiB tmpfs
		std::string last; // output paths; "@" stands for the fixture root
		std::string current;
	};
	const out_case cases[] = {
	    {"both files on a full file system", true, "/tmp/last_log.txt", "/tmp/current_log.txt"},
	    // The last area's whole text is written first, then given back.
	    {"the current area's file on a full file system", true, "@/last.txt",
	     "/tmp/current_log.txt"},
	    {"the last area's file refuses writes", false, "/dev/full", "@/current.txt"},
	    {"the current area's file refuses writes", false, "@/last.txt", "/dev/full"},
	};
	scenario s = large_areas();
	for (const out_case &c : cases) {
		SCOPED_TRACE(c.name);
		fixture f("output_full");
		f.set_areas(s.a, s.b);
		f.set_dboot(e2e::dboot_answer("0.0.0.0", "0.0.0.0"));
		f.set_index("42 \"Boot step %d done\";\n");
		std::string last = sub(c.last, f), current = sub(c.current, f);
		// What each file holds before the run, and where the test finds it
		// afterwards: the small /tmp is copied out when the run has ended.
		struct out_file {
			std::string run_path, seed_path, after_path, before;
		};
		std::vector<out_file> files;
		// The case's own "/tmp/" paths lie on the small /tmp; "@" paths lie
		// in the fixture, which may itself be under /tmp (a checkout there).
		for (const std::string &given : {c.last, c.current}) {
			if (given == "/dev/full")
				continue;
			const std::string path = sub(given, f);
			out_file o;
			o.run_path = path;
			o.before = "earlier run of " + path + "\n";
			if (given.rfind("/tmp/", 0) == 0) {
				o.seed_path = f.tmp(path.substr(5));
				o.after_path = f.path("tmp_after/" + path.substr(5));
			} else {
				o.seed_path = o.after_path = path;
			}
			e2e::write_file(o.seed_path, o.before);
			files.push_back(o);
		}
		if (c.small_tmp)
			e2e::write_file(f.path("tmp_size"), "64k");
		e2e::result r = e2e::run(f, {"read", f.path("usrbin/index.log"), last, current}, 120);
		EXPECT_EQ(r.status, 1) << r.err;
		EXPECT_EQ(r.out.find("Command execute success!"), std::string::npos);
		ASSERT_GE(r.out.size(), 18u);
		EXPECT_EQ(r.out.substr(r.out.size() - 18), "output file error\n") << r.out;
		EXPECT_TRUE(std::regex_match(r.err, kDiag)) << r.err;
		EXPECT_NE(r.err.find("(28) [No space left on device]\n"), std::string::npos) << r.err;
		for (const out_file &o : files) {
			std::string after = e2e::read_file(o.after_path);
			EXPECT_TRUE(after == o.before) << o.run_path << " holds " << after.size() << " bytes, "
			                               << o.before.size() << " before the run";
		}
	}
}

struct cmdline_case {
	const char *name;
	std::vector<std::string> args; // "@" stands for the fixture root
	std::string out;               // expected standard output
	bool diag;                     // one diagnostic line on standard error
	int status;
	const char *errno_text; // when set, the diagnostic's "(errno) [text]"
};

// Every accepted and refused command line: standard output, the
// diagnostic line and the exit status. "Command execute failed!" ends with
// status 1 like every other failure, so that a calling script can tell.
TEST(LogsCommandLine, Table)
{
	REQUIRE_ROOT();
	const std::string wait = "[Waiting for message]:\nPress Ctrl+Z to Quit\n";
	const std::vector<cmdline_case> cases = {
	    {"bare", {}, kUsage1, false, 0, nullptr},
	    {"three",
	     {"read", "a", "b"},
	     "Number of parameters error 3\n" + usage2(),
	     true,
	     1,
	     nullptr},
	    {"five",
	     {"read", "a", "b", "c", "d"},
	     "Number of parameters error 5\n" + usage2(),
	     true,
	     1,
	     nullptr},
	    {"bad action", {"write"}, "Parameters name error write\n" + usage2(), true, 1, nullptr},
	    {"action case",
	     {"READ", "@/usrbin/index.log"},
	     "Parameters name error READ\n" + usage2(),
	     true,
	     1,
	     nullptr},
	    {"show four",
	     {"show", "@/usrbin/index.log", "@/l", "@/c"},
	     wait + "Number of parameters error\n" + usage2() + "Command execute failed!\n",
	     false,
	     1,
	     nullptr},
	    {"show four, no dictionary",
	     {"show", "@/missing", "@/l", "@/c"},
	     wait + "read_file is missing\n",
	     true,
	     1,
	     "(2) [No such file or directory]"},
	    {"read, no dictionary",
	     {"read", "@/missing"},
	     "read_file is missing\n",
	     true,
	     1,
	     "(2) [No such file or directory]"},
	    {"bad last path",
	     {"read", "@/usrbin/index.log", "@/nodir/l", "@/c"},
	     "output file error\n",
	     true,
	     1,
	     "(2) [No such file or directory]"},
	    {"bad current path",
	     {"read", "@/usrbin/index.log", "@/l", "@/nodir/c"},
	     "output file error\n",
	     true,
	     1,
	     "(2) [No such file or directory]"},
	    // The size seek or the read fails, depending on the file system.
	    {"dictionary is a directory",
	     {"read", "@/usrbin"},
	     "read file error!!!\n",
	     true,
	     1,
	     nullptr},
	    {"read, two", {"read", "@/usrbin/index.log"}, "", false, 0, nullptr},
	    {"read, four", {"read", "@/usrbin/index.log", "@/l", "@/c"}, "", false, 0, nullptr},
	};
	scenario s = main_scenario();
	for (const cmdline_case &c : cases) {
		SCOPED_TRACE(c.name);
		fixture f("cmdline");
		install(f, s);
		std::vector<std::string> args;
		for (const std::string &a : c.args)
			args.push_back(sub(a, f));
		e2e::result r = e2e::run(f, args);
		EXPECT_EQ(r.status, c.status) << r.err;
		if (c.out.empty())
			EXPECT_EQ(r.out, s.console); // the accepted "read" lines
		else
			EXPECT_EQ(r.out, c.out);
		if (c.diag) {
			EXPECT_TRUE(std::regex_match(r.err, kDiag)) << r.err;
			if (c.errno_text != nullptr)
				EXPECT_NE(r.err.find(std::string(c.errno_text) + "\n"), std::string::npos) << r.err;
		} else {
			EXPECT_EQ(r.err, "");
		}
		if (std::string(c.name) == "bad current path") {
			EXPECT_TRUE(e2e::exists(f.path("l")));
		}
		if (std::string(c.name) == "show four") {
			EXPECT_FALSE(e2e::exists(f.path("l")));
			EXPECT_FALSE(e2e::exists(f.tmp("last_log.txt")));
		}
		if (std::string(c.name) == "read, four") {
			EXPECT_EQ(e2e::read_file(f.path("l")), s.last_file);
			EXPECT_EQ(e2e::mode_bits(f.path("c")), 0600u);
		}
	}
}

// Devices missing or unusable: a clear message, the diagnostic line, status 1,
// and never a read through a mapping that was not made.
TEST(LogsDevices, MissingOrUnusable)
{
	REQUIRE_ROOT();
	scenario s = main_scenario();
	struct dev_case {
		const char *name;
		std::string out;
	};
	const dev_case cases[] = {
	    {"no dfx", "open '/dev/dfx' failed\n"},
	    {"dfx cannot be mapped", "mmap '/dev/dfx' failed\n"},
	    {"dfx shorter than the areas", "mmap '/dev/dfx' failed\n"},
	    {"no dboot", "open dboot dev fail\n"},
	};
	for (const dev_case &c : cases) {
		SCOPED_TRACE(c.name);
		fixture f("devices");
		install(f, s);
		std::string n = c.name;
		if (n == "no dfx")
			unlink(f.dev("dfx").c_str());
		if (n == "dfx cannot be mapped") {
			unlink(f.dev("dfx").c_str());
			ASSERT_EQ(mkfifo(f.dev("dfx").c_str(), 0600), 0);
		}
		if (n == "no dboot")
			unlink(f.dev("dboot").c_str());
		if (n == "dfx shorter than the areas")
			ASSERT_EQ(truncate(f.dev("dfx").c_str(), fx::kAreaB + 0x1000), 0);
		e2e::result r = e2e::run(f, {"read"}, 20);
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.out, c.out);
		EXPECT_TRUE(std::regex_match(r.err, kDiag)) << r.err;
	}
}

// A block device attached to a file, released when the test ends.
struct loop_device {
	std::string path;
	explicit loop_device(const std::string &backing)
	{
		std::string cmd = "losetup --find --show '" + backing + "' 2>/dev/null";
		FILE *p = popen(cmd.c_str(), "r");
		if (p == nullptr)
			return;
		char buf[256] = {};
		if (fgets(buf, sizeof buf, p) != nullptr)
			path = buf;
		if (pclose(p) != 0)
			path.clear();
		while (!path.empty() && (path.back() == '\n' || path.back() == ' '))
			path.pop_back();
	}
	~loop_device()
	{
		if (path.empty())
			return;
		std::string cmd = "losetup -d '" + path + "'";
		if (system(cmd.c_str()) != 0) {
		}
	}
};

// "/dev/dfx" a block device that ends inside area B. Reading past a block
// device's end through a mapping gives zeros in its last partial page and
// SIGBUS beyond it; a device that stops short of the areas by a whole page
// or more, or by as little as one sector, is reported as a failed mapping,
// and nothing is read or written. One of the areas' exact size is taken.
TEST(LogsDevices, BlockDeviceShorterThanTheAreas)
{
	REQUIRE_ROOT();
	struct block_case {
		const char *name;
		uint64_t size; // of the file behind the loop device
		bool accepted;
	};
	const uint64_t end = fx::kAreaB + fx::kAreaSize;
	const block_case cases[] = {
	    {"B's header page only", fx::kAreaB + 0x1000, false},
	    {"one page short", end - 4096, false},
	    {"one sector short", end - 512, false},
	    {"the areas' size", end, true},
	};
	scenario s = main_scenario();
	for (const block_case &c : cases) {
		SCOPED_TRACE(c.name);
		fixture f("devices_block");
		install(f, s);
		std::string backing = f.path("dfx_backing");
		ASSERT_EQ(rename(f.dev("dfx").c_str(), backing.c_str()), 0);
		ASSERT_EQ(truncate(backing.c_str(), static_cast<off_t>(c.size)), 0);
		loop_device loop(backing);
		if (loop.path.empty())
			GTEST_SKIP() << "no loop device to be had";
		struct stat st;
		ASSERT_EQ(stat(loop.path.c_str(), &st), 0);
		ASSERT_TRUE(S_ISBLK(st.st_mode));
		// The fixture's own node for that device, bound over "/dev/dfx".
		ASSERT_EQ(mknod(f.dev("dfx").c_str(), S_IFBLK | 0600, st.st_rdev), 0);
		e2e::result r = e2e::run(f, {"read"}, 60);
		if (c.accepted) {
			EXPECT_EQ(r.status, 0) << r.err;
			EXPECT_EQ(r.err, "");
			EXPECT_EQ(r.out, s.console);
			EXPECT_EQ(e2e::read_file(f.tmp("last_log.txt")), s.last_file);
			EXPECT_EQ(e2e::read_file(f.tmp("current_log.txt")), s.current_file);
			continue;
		}
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.out, "mmap '/dev/dfx' failed\n");
		EXPECT_TRUE(std::regex_match(r.err, kDiag)) << r.err;
		EXPECT_NE(r.err.find("(6) [No such device or address]\n"), std::string::npos) << r.err;
		EXPECT_EQ(e2e::read_file(f.tmp("last_log.txt")), ""); // nothing read, nothing written
	}
}

// Damaged input: a header full of ones, records with every flag bit, and a
// dictionary made of hostile formats, larger than the dictionary buffer and
// without a NUL. No crash and no sanitizer report; what can be decided from
// the rules is checked.
TEST(LogsBadInput, HostileAreasAndDictionary)
{
	REQUIRE_ROOT();
	fixture f("bad_input");
	fx::area a, b;
	memset(a.bytes.data(), 0xff, 0x400); // header all ones: no magic, A is current
	fx::header hb;
	hb.set_counter = 0;
	hb.set_time = 0;
	uint8_t v[4] = {1, 1, 1, 1};
	memcpy(hb.l1, v, 4);
	memcpy(hb.l0, v, 4);
	b.set_header(hb);
	// Records with random-looking bytes in every ring of both areas.
	uint32_t seed = 12345;
	auto next = [&]() { return seed = seed * 1103515245u + 12345u; };
	for (int area = 0; area < 2; ++area) {
		fx::area &ar = area == 0 ? a : b;
		for (int sec = 1; sec <= 4; ++sec) {
			uint32_t n = std::min<uint32_t>(fx::kRingCount[sec], 200);
			for (uint32_t p = 0; p < n; ++p) {
				uint8_t *rp = ar.bytes.data() + fx::area::record_offset(sec, p);
				for (int i = 0; i < 32; i += 4)
					fx::put32(rp + i, next());
				// Keys that hit the hostile entries below, most records valid.
				if (p % 3 != 0) {
					fx::put32(rp + 8, fx::area::record_offset(sec, p) & 0x3fffffff);
					fx::put16(rp + 12, 0);
					fx::put16(rp + 14, static_cast<uint16_t>(1 + next() % 9));
				}
			}
		}
	}
	f.set_areas(a, b);
	f.set_dboot(e2e::dboot_answer("1.1.1.1", "1.1.1.1"));
	std::string d = "1 \"%n%n%n\";\n"
	                "2 \"%s%s%s%s%s\";\n"
	                "3 \"%%s %%%s %ls %5$d %*d %.*s %lld %p %f %I\";\n"
	                "4 \"" +
	                std::string(300, 'x') +
	                "\";\n" // longer than the format buffer
	                "5 \"" +
	                std::string(180, '%') +
	                "s\";\n"
	                "6 \"%4096d %4096d\";\n" // longer than the output buffer
	                "7 \"unclosed %d ;\n";
	d += std::string(400000 - d.size(), '8'); // too large, digits to the end, no NUL
	f.set_index(d);
	e2e::result r = e2e::run(f, {"read"}, 120);
	EXPECT_EQ(r.status, 0) << r.err.substr(0, 4000);
	EXPECT_EQ(r.err, "");
	EXPECT_NE(r.out.find("index file too large"), std::string::npos);
	EXPECT_NE(r.out.find("Command execute success!\n"), std::string::npos);
	// Nothing formatted from a refused format reaches the files.
	std::string all = e2e::read_file(f.tmp("last_log.txt")) +
	                  e2e::read_file(f.tmp("current_log.txt"));
	EXPECT_EQ(all.find("(nil)"), std::string::npos);
	EXPECT_EQ(all.find(std::string(300, 'x')), std::string::npos);
}

// ---- what stands at the default output paths ------------------------------

// /tmp is open to every user. A link, or a file of another user, at one of
// the two default paths, made by the second user of the machine (nobody):
// in both modes the run ends with "output file error" and the diagnostic
// line, and nothing is written to what stands there or where a link points.
// The other default path is opened all the same (both are tried before
// either is tested), and nothing is written to it either.
TEST(LogsOutput, DefaultPathsRefuseWhatAnotherUserPutThere)
{
	REQUIRE_ROOT();
	struct plant_case {
		const char *name;
		const char *file;       // the default path's name in /tmp
		const char *command;    // run as nobody in the namespace; "@" stands for the fixture root
		const char *errno_text; // when set, the diagnostic's "(errno) [text]"
		bool as_root; // made by root: what another user can make where the kernel lets them
	};
	const plant_case cases[] = {
	    // The kernel refuses a link with ELOOP, or with EACCES when another
	    // user's link lies in a sticky folder: no errno of our own to check.
	    {"a link to a system file", "last_log.txt", "ln -s @/system.txt /tmp/last_log.txt", nullptr,
	     false},
	    {"a link to a missing file", "current_log.txt", "ln -s @/created.txt /tmp/current_log.txt",
	     nullptr, false},
	    {"another user's file", "current_log.txt",
	     "echo theirs > /tmp/current_log.txt && chmod 644 /tmp/current_log.txt",
	     "(1) [Operation not permitted]", false},
	    {"another user's FIFO", "last_log.txt", "mkfifo -m 666 /tmp/last_log.txt",
	     "(1) [Operation not permitted]", false},
	    // Linking a file one does not own is refused by this kernel's
	    // fs.protected_hardlinks; its default lets any user do it.
	    {"a second name of a system file", "last_log.txt", "ln @/system.txt /tmp/last_log.txt",
	     "(1) [Operation not permitted]", true},
	};
	scenario s = main_scenario();
	const std::string wait = "[Waiting for message]:\nPress Ctrl+Z to Quit\n";
	for (const plant_case &c : cases) {
		for (const char *mode : {"read", "show"}) {
			SCOPED_TRACE(std::string(c.name) + ", " + mode);
			fixture f("default_paths");
			install(f, s);
			ASSERT_EQ(chmod(f.tmp("").c_str(), 01777), 0);
			const std::string system_text = "root's own file\n";
			e2e::write_file(f.path("system.txt"), system_text);
			ASSERT_EQ(chmod(f.path("system.txt").c_str(), 0644), 0);
			std::string command = c.command;
			if (c.as_root) {
				// Outside the namespace: the fixture's tmp by its own path.
				command.replace(command.find("/tmp/"), 5, f.tmp(""));
				command = sub(command, f);
				ASSERT_EQ(system(command.c_str()), 0);
			} else {
				command = sub(command, f);
				ASSERT_EQ(e2e::as_other_user(f, command), 0)
				    << e2e::read_file(f.path("other_user_err.txt"));
			}
			struct stat planted;
			ASSERT_EQ(lstat(f.tmp(c.file).c_str(), &planted), 0);
			std::string theirs = S_ISREG(planted.st_mode) ? e2e::read_file(f.tmp(c.file)) : "";

			e2e::result r = e2e::run(f, {mode}, 60);
			EXPECT_EQ(r.status, 1) << r.err;
			EXPECT_EQ(r.out, std::string(mode) == "show" ? wait + "output file error\n"
			                                             : "output file error\n");
			EXPECT_TRUE(std::regex_match(r.err, kDiag)) << r.err;
			if (c.errno_text != nullptr)
				EXPECT_NE(r.err.find(std::string(c.errno_text) + "\n"), std::string::npos) << r.err;

			EXPECT_EQ(e2e::read_file(f.path("system.txt")), system_text);
			EXPECT_FALSE(e2e::exists(f.path("created.txt")));
			struct stat after;
			ASSERT_EQ(lstat(f.tmp(c.file).c_str(), &after), 0);
			EXPECT_EQ(after.st_ino, planted.st_ino);
			if (S_ISREG(after.st_mode))
				EXPECT_EQ(e2e::read_file(f.tmp(c.file)), theirs);
			const char *other = std::string(c.file) == "last_log.txt" ? "current_log.txt"
			                                                          : "last_log.txt";
			EXPECT_EQ(e2e::read_file(f.tmp(other)), "");
			EXPECT_EQ(e2e::mode_bits(f.tmp(other)), 0600u);
		}
	}
}

// The files of earlier runs at the default paths are the running user's own:
// they go on being appended to, whatever their permission bits; and a path
// named on the command line of "read" is opened as the user named it, a
// link included.
TEST(LogsOutput, OwnFilesAndNamedPathsStillTakeTheText)
{
	REQUIRE_ROOT();
	scenario s = main_scenario();
	fixture f("own_files");
	install(f, s);
	e2e::write_file(f.tmp("last_log.txt"), "earlier\n");
	e2e::write_file(f.tmp("current_log.txt"), "earlier too\n");
	ASSERT_EQ(chmod(f.tmp("last_log.txt").c_str(), 0644), 0);
	e2e::result r = e2e::run(f, {"read"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out, s.console);
	EXPECT_EQ(e2e::read_file(f.tmp("last_log.txt")), "earlier\n" + s.last_file);
	EXPECT_EQ(e2e::read_file(f.tmp("current_log.txt")), "earlier too\n" + s.current_file);

	ASSERT_EQ(symlink(f.path("target.txt").c_str(), f.path("named_link.txt").c_str()), 0);
	r = e2e::run(f,
	             {"read", f.path("usrbin/index.log"), f.path("named_link.txt"), f.path("cur.txt")});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(e2e::read_file(f.path("target.txt")), s.last_file);
	EXPECT_EQ(e2e::read_file(f.path("cur.txt")), s.current_file);
}

// ---- signals and descriptors of the run's own output -----------------------

// Both areas with a full service ring of records whose format takes more
// parameters than a record has: each record prints its failure on standard
// output and is saved raw, so "read" writes some hundred kilobytes to the
// console while it writes the files.
scenario chatty_areas()
{
	scenario s;
	fx::header h;
	h.magic = fx::kMagic;
	uint8_t v[4] = {1, 2, 3, 4};
	memcpy(h.l0, v, 4);
	memcpy(h.l1, v, 4);
	h.set_counter = kCounter * T;
	h.set_time = static_cast<uint64_t>(kSetTime) * T;
	s.a.set_header(h);
	s.b.set_header(h);
	std::string text = "l0fw_ver:[1.2.3.4]\nl1fw_ver:[1.2.3.4]\nBSBC       information: \n"
	                   "\n\nFatal      information: \n\nL0 boot    information: "
	                   "\n\nL1 boot    information: \n\nL1 service information: ";
	for (uint32_t p = 0; p < fx::kRingCount[4]; ++p) {
		record r = rec(static_cast<int>(p), p, 3, 0, 99, p);
		s.a.set_record(4, p, r);
		s.b.set_record(4, p, r);
		text += raw_line(p, at(static_cast<int>(p)), 'I', r);
	}
	s.last_file = s.current_file = text;
	return s;
}

void install_chatty(const fixture &f, const scenario &s)
{
	f.set_areas(s.a, s.b);
	f.set_dboot(e2e::dboot_answer("1.2.3.4", "1.2.3.4"));
	f.set_index("99 \"%d %d %d %d %d\";\n");
}

// A file-size limit below what "read" writes: the same failure as a full
// file system, not a signal that ends the run half-way. Both files hold
// what they held before, whichever of them meets the limit.
TEST(LogsSignals, FileSizeLimitIsAFailedWrite)
{
	REQUIRE_ROOT();
	scenario s = large_areas();
	struct limit_case {
		const char *name;
		const char *limit;
		std::string last_before, current_before;
	};
	const limit_case cases[] = {
	    {"the last area's file meets it", "--fsize=204800", "earlier\n\n", "earlier\n\n"},
	    // The last area's text fits below the limit; the current one's, after
	    // what its file holds already, does not.
	    {"the current area's file meets it", "--fsize=1048576", "earlier\n\n",
	     std::string(1048576 - 4096, 'x')},
	};
	for (const limit_case &c : cases) {
		SCOPED_TRACE(c.name);
		fixture f("fsize");
		f.set_areas(s.a, s.b);
		f.set_dboot(e2e::dboot_answer("0.0.0.0", "0.0.0.0"));
		f.set_index("42 \"Boot step %d done\";\n");
		e2e::write_file(f.tmp("last_log.txt"), c.last_before);
		e2e::write_file(f.tmp("current_log.txt"), c.current_before);
		e2e::start_options opt;
		opt.before = {"/usr/bin/prlimit", c.limit};
		e2e::result r = e2e::run_with(f, {"read"}, opt, 120);
		EXPECT_EQ(r.status, 1) << r.err;
		EXPECT_EQ(r.out.find("Command execute success!"), std::string::npos);
		ASSERT_GE(r.out.size(), 18u) << "status " << r.status;
		EXPECT_EQ(r.out.substr(r.out.size() - 18), "output file error\n");
		EXPECT_TRUE(std::regex_match(r.err, kDiag)) << r.err;
		EXPECT_NE(r.err.find("(27) [File too large]\n"), std::string::npos) << r.err;
		EXPECT_TRUE(e2e::read_file(f.tmp("last_log.txt")) == c.last_before)
		    << e2e::read_file(f.tmp("last_log.txt")).size() << " bytes";
		EXPECT_TRUE(e2e::read_file(f.tmp("current_log.txt")) == c.current_before)
		    << e2e::read_file(f.tmp("current_log.txt")).size() << " bytes";
	}
}

// Standard output a pipe whose reader goes away after one byte, as
// "| head -c1" does, while "read" still has most of its console text and
// both files to write: the run goes on to the end and both files are
// complete.
TEST(LogsSignals, VanishedConsoleReaderLeavesBothFilesWhole)
{
	REQUIRE_ROOT();
	scenario s = chatty_areas();
	fixture f("vanished_reader");
	install_chatty(f, s);
	int fds[2];
	ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0); // the program keeps no reader of its own
	e2e::start_options opt;
	opt.stdout_fd = fds[1];
	pid_t pid = e2e::spawn_with(e2e::viewer_command(f, {"read"}), f.path("stdout.txt"),
	                            f.path("stderr.txt"), opt);
	close(fds[1]);
	struct pollfd p = {fds[0], POLLIN, 0};
	ASSERT_EQ(poll(&p, 1, 60000), 1);
	char byte = 0;
	EXPECT_EQ(read(fds[0], &byte, 1), 1);
	close(fds[0]);
	int status = e2e::wait_status(pid, 120);
	EXPECT_EQ(status, 0) << e2e::read_file(f.path("stderr.txt"));
	EXPECT_EQ(e2e::read_file(f.path("stderr.txt")), "");
	std::string last = e2e::read_file(f.tmp("last_log.txt"));
	std::string current = e2e::read_file(f.tmp("current_log.txt"));
	EXPECT_TRUE(last == s.last_file) << last.size() << " bytes of " << s.last_file.size();
	EXPECT_TRUE(current == s.current_file)
	    << current.size() << " bytes of " << s.current_file.size();
}

// The viewer started with standard descriptors closed: its messages never
// reach a file it opened for something else. "/dev/dfx" is opened
// read-write; whatever the program prints through a descriptor that turned
// out to be the device's would land at its offset 0, which the fixture
// leaves zero.
TEST(LogsSignals, ClosedStandardDescriptorsNeverTakeTheDevice)
{
	REQUIRE_ROOT();
	struct closed_case {
		const char *name;
		const char *mode;
		bool closed[3];
		bool no_dboot; // a failure with a message and a diagnostic line
		int status;
	};
	// Unmended, the dictionary took the first closed descriptor and
	// "/dev/dfx" the next one.
	const closed_case cases[] = {
	    {"stdin and stdout, no dboot", "read", {true, true, false}, true, 1},
	    {"stdout and stderr, no dboot", "read", {false, true, true}, true, 1},
	    {"all three, a whole run", "read", {true, true, true}, false, 0},
	    {"show, stdin and stdout, no dboot", "show", {true, true, false}, true, 1},
	    {"show, stdout and stderr, no dboot", "show", {false, true, true}, true, 1},
	};
	scenario s = main_scenario();
	for (const closed_case &c : cases) {
		SCOPED_TRACE(c.name);
		fixture f("closed_fds");
		install(f, s);
		if (c.no_dboot)
			unlink(f.dev("dboot").c_str());
		e2e::start_options opt;
		for (int i = 0; i < 3; ++i)
			opt.closed[i] = c.closed[i];
		e2e::result r = e2e::run_with(f, {c.mode}, opt);
		EXPECT_EQ(r.status, c.status) << r.err;
		std::string head(4096, '\0');
		int fd = open(f.dev("dfx").c_str(), O_RDONLY);
		ASSERT_GE(fd, 0);
		EXPECT_EQ(pread(fd, &head[0], head.size(), 0), 4096);
		close(fd);
		EXPECT_EQ(head.find_first_not_of('\0'), std::string::npos)
		    << "the device begins: " << head.substr(0, 80);
		if (!c.closed[2] && c.no_dboot) {
			EXPECT_TRUE(std::regex_match(r.err, kDiag)) << r.err;
			EXPECT_NE(r.err.find("(2) [No such file or directory]\n"), std::string::npos);
		}
		if (!c.no_dboot) {
			EXPECT_EQ(e2e::read_file(f.tmp("last_log.txt")), s.last_file);
			EXPECT_EQ(e2e::read_file(f.tmp("current_log.txt")), s.current_file);
		}
	}
}

// ---- "show" with output files that cannot take their text ------------------

bool wait_until(const std::function<bool()> &cond, int tries, int ms)
{
	for (int i = 0; i < tries; ++i) {
		if (cond())
			return true;
		std::this_thread::sleep_for(std::chrono::milliseconds(ms));
	}
	return cond();
}

// "show" writes only titles and version lines into the files; its work is
// the console. With the files' writes failing (a full /tmp, a file-size
// limit) it says "output file error" once and goes on following: records
// written after that are shown as they come.
TEST(LogsShowOutput, FailedWritesAreToldOnceAndTheFollowerGoesOn)
{
	REQUIRE_ROOT();
	struct show_case {
		const char *name;
		bool full_tmp;     // /tmp a 64 KiB tmpfs filled to the brim
		const char *limit; // a file-size limit: what the files hold already
	};
	const show_case cases[] = {
	    {"a full /tmp", true, nullptr},
	    // The console is a file of the test's: the limit leaves it room.
	    {"a file-size limit", false, "--fsize=65536"},
	};
	const std::string wait = "[Waiting for message]:\nPress Ctrl+Z to Quit\n";
	for (const show_case &c : cases) {
		SCOPED_TRACE(c.name);
		fixture f("show_output");
		fx::area a, b;
		fx::header h;
		h.magic = fx::kMagic;
		h.set_counter = kCounter * T;
		h.set_time = static_cast<uint64_t>(kSetTime) * T;
		a.set_header(h);
		b.set_header(h);
		b.set_record(4, 0, rec(1, 1, 3, 0, 9999, 1));
		f.set_areas(a, b);
		f.set_dboot(e2e::dboot_answer("0.0.0.0", "0.0.0.0"));
		f.set_index("42 \"Boot step %d done\";\n");
		e2e::start_options opt;
		if (c.full_tmp) {
			e2e::write_file(f.tmp("filler"), std::string(65536, 'f'));
			e2e::write_file(f.path("tmp_size"), "64k");
		}
		if (c.limit != nullptr) {
			e2e::write_file(f.tmp("last_log.txt"), std::string(65536, 'l'));
			e2e::write_file(f.tmp("current_log.txt"), std::string(65536, 'c'));
			opt.before = {"/usr/bin/prlimit", c.limit};
		}
		// The runner waits for the program when /tmp is small: the test ends
		// both through their process group.
		opt.own_group = true;
		std::string out_path = f.path("show_out.txt");
		pid_t pid = e2e::spawn_with(e2e::viewer_command(f, {"show"}), out_path,
		                            f.path("show_err.txt"), opt);
		const std::string told = wait + "output file error\n";
		EXPECT_TRUE(
		    wait_until([&] { return e2e::read_file(out_path).size() >= told.size(); }, 3000, 10));
		EXPECT_EQ(e2e::read_file(out_path), told);

		// Records 2, 3, ... one after the other until the follower shows one:
		// the first ones may still belong to the ring it found at the start.
		auto poke = [&](int n) {
			uint8_t bytes[32];
			fx::area::encode(bytes, rec(n, n, 3, 0, 9999, n));
			f.poke(1, fx::area::record_offset(4, n - 1), bytes, sizeof bytes);
		};
		auto line = [&](int n) { return raw_line(n, at(n), 'I', rec(n, n, 3, 0, 9999, n)) + "\n"; };
		int n = 1;
		bool shown = false;
		while (!shown && n < 60) {
			poke(++n);
			shown = wait_until(
			    [&] {
				    std::string o = e2e::read_file(out_path);
				    return o.size() >= line(n).size() &&
				           o.compare(o.size() - line(n).size(), line(n).size(), line(n)) == 0;
			    },
			    100, 10);
		}
		EXPECT_TRUE(shown);
		std::string before = e2e::read_file(out_path);
		// One more: the newest shown so far again, then the new one.
		poke(n + 1);
		std::string want = before + line(n) + line(n + 1);
		EXPECT_TRUE(
		    wait_until([&] { return e2e::read_file(out_path).size() >= want.size(); }, 3000, 10));
		std::this_thread::sleep_for(std::chrono::milliseconds(300));
		EXPECT_EQ(e2e::read_file(out_path), want);
		EXPECT_EQ(before.find("output file error", told.size()), std::string::npos) << before;
		EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "the follower ended";
		kill(-pid, SIGKILL);
		waitpid(pid, nullptr, 0);
		EXPECT_EQ(e2e::read_file(f.path("show_err.txt")), "");
		if (c.limit != nullptr) {
			EXPECT_TRUE(e2e::read_file(f.tmp("last_log.txt")) == std::string(65536, 'l'));
			EXPECT_TRUE(e2e::read_file(f.tmp("current_log.txt")) == std::string(65536, 'c'));
		}
	}
}

} // namespace
