// Benchmark (not a test): "read" over two full areas, every position of every
// ring holding a valid record, with a dictionary of 327,679 bytes whose
// entries lie near its end; once with the literal key scan and once with the
// key index. Prints both times and their ratio and checks that the output
// files are identical.

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "area_fixture.h"
#include "logs.h"

namespace {

constexpr uint32_t kEntries = 2000;

std::string make_dictionary()
{
	// Filler without digits first, then the entries at the end.
	std::string entries;
	for (uint32_t i = 0; i < kEntries; ++i) {
		uint32_t key = 10000 * (1 + i % 7) + 1000 + i; // key_high 1..7, key_low 1000+i
		entries += std::to_string(key) + " \"step %u of module %x: value 0x%08x\";\n";
	}
	std::string text(DICT_MAX_TEXT - entries.size(), ' ');
	for (size_t i = 0; i < text.size(); ++i)
		text[i] = (i % 64 == 63) ? '\n' : "comment text "[i % 13];
	return text + entries;
}

void make_area(fx::area &a, uint32_t seed)
{
	fx::header h;
	h.magic = fx::kMagic;
	uint8_t v[4] = {1, 0, 0, 1};
	memcpy(h.l0, v, 4);
	memcpy(h.l1, v, 4);
	h.set_counter = 0;
	h.set_time = 1700000000ULL * fx::kTicks;
	a.set_header(h);
	uint32_t n = 0;
	for (int sec = 1; sec <= 4; ++sec) {
		for (uint32_t p = 0; p < fx::kRingCount[sec]; ++p, ++n) {
			fx::record r;
			r.ts = (static_cast<uint64_t>(p) + 1) * 1000;
			r.index = n;
			r.level = n % 5;
			uint32_t i = (n * 7 + seed) % (kEntries + 50); // a few keys are absent
			r.key_high = static_cast<uint16_t>(1 + i % 7);
			r.key_low = static_cast<uint16_t>(1000 + i);
			r.val[0] = n;
			r.val[1] = sec;
			r.val[2] = n * 2654435761u;
			a.set_record(sec, p, r);
		}
	}
}

double run_read(bool literal, const char *last_path, const char *cur_path)
{
	dict_use_literal_scan = literal;
	unlink(last_path);
	unlink(cur_path);
	out_fds[0] = open(last_path, O_RDWR | O_CREAT, 0600);
	out_fds[1] = open(cur_path, O_RDWR | O_CREAT, 0600);
	run_mode = RUN_READ;
	fflush(stdout);
	int saved = dup(1);
	int devnull = open("/dev/null", O_WRONLY);
	dup2(devnull, 1);
	// Each run prepares the dictionary afresh (index built, memo empty), and
	// that preparation is part of the time.
	auto t0 = std::chrono::steady_clock::now();
	dict_prepare();
	show_all_logs();
	fflush(stdout);
	auto t1 = std::chrono::steady_clock::now();
	dup2(saved, 1);
	close(saved);
	close(devnull);
	close(out_fds[0]);
	close(out_fds[1]);
	return std::chrono::duration<double>(t1 - t0).count();
}

std::string slurp(const char *p)
{
	std::string s;
	FILE *f = fopen(p, "rb");
	if (!f)
		return s;
	char buf[65536];
	size_t n;
	while ((n = fread(buf, 1, sizeof buf, f)) > 0)
		s.append(buf, n);
	fclose(f);
	return s;
}

} // namespace

int main()
{
	setenv("TZ", "UTC0", 1);
	static fx::area a, b;
	make_area(a, 0);
	make_area(b, 13);
	area_base[0] = area_hdr[0] = a.bytes.data();
	area_base[1] = area_hdr[1] = b.bytes.data();
	std::string d = make_dictionary();
	memset(dict_text, 0, sizeof dict_text);
	memcpy(dict_text, d.data(), d.size());
	strcpy(fw_ver_buffer, "1.0.0.1");
	strcpy(fw_ver_buffer + 128, "1.0.0.1");

	// The output files go into a new folder of this run's own: a fixed name
	// in a shared /tmp could be another user's file or link.
	const char *tmp = getenv("TMPDIR");
	std::string dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
	                  "/bench_logs.XXXXXX";
	if (mkdtemp(dir.data()) == nullptr) {
		perror(dir.c_str());
		return 1;
	}
	const std::string paths[4] = {dir + "/index_last.txt", dir + "/index_cur.txt",
	                              dir + "/literal_last.txt", dir + "/literal_cur.txt"};
	double fast = run_read(false, paths[0].c_str(), paths[1].c_str());
	double slow = run_read(true, paths[2].c_str(), paths[3].c_str());
	bool same = slurp(paths[0].c_str()) == slurp(paths[2].c_str()) &&
	            slurp(paths[1].c_str()) == slurp(paths[3].c_str());
	size_t bytes = slurp(paths[0].c_str()).size() + slurp(paths[1].c_str()).size();
	printf("read, 2 x 10208 records, dictionary %u bytes (entries at its end)\n", dict_len);
	printf("  literal key scan : %10.3f ms\n", slow * 1e3);
	printf("  key index        : %10.3f ms\n", fast * 1e3);
	printf("  speed-up         : %10.1f x (literal key scan time / key index time; "
	       "higher is better for the index)\n",
	       slow / fast);
	printf("  output files     : %s (%zu bytes)\n", same ? "identical" : "DIFFERENT", bytes);
	for (const std::string &p : paths)
		unlink(p.c_str());
	rmdir(dir.c_str());
	return same ? 0 : 1;
}
