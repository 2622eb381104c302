// Fuzz target: the dictionary loader and the decoding of
// records against whatever dictionary the input makes. The first bytes pick
// the record's fields; the rest is the dictionary text. The key index must
// agree with the literal key rule on every key tried.

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <vector>

#include "logs.h"

namespace {

struct harness {
	std::vector<uint8_t> area = std::vector<uint8_t>(LOG_AREA_SIZE, 0);
	harness()
	{
		area_hdr[0] = area.data();
		ring_base[0] = area.data() + 0x4000;
		out_fds[0] = open("/dev/null", O_WRONLY);
		run_mode = RUN_READ;
		l1_ver_match = 1;
		// The decoder's messages would only flood the fuzzer's log.
		if (freopen("/dev/null", "w", stdout) == nullptr)
			abort();
	}
};

uint32_t le32(const uint8_t *p)
{
	return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static harness h;
	constexpr size_t kHead = 32;
	if (size < kHead)
		return 0;
	// The loader reads the rest of the input as the dictionary file.
	memset(dict_text, 0, sizeof dict_text);
	int fd = memfd_create("index.log", 0);
	if (fd < 0)
		abort();
	size_t n = size - kHead;
	if (write(fd, data + kHead, n) != static_cast<ssize_t>(n))
		abort();
	if (read_dictionary(fd) != 0)
		abort();
	close(fd);
	dict_prepare();

	// One record at position 0 of the service ring, taken from the input.
	memcpy(h.area.data() + 0x4000, data, 32);
	uint8_t *rec = h.area.data() + 0x4000;
	rec[11] &= 0x3f; // keep it valid
	if (rec[14] == 0 && rec[15] == 0)
		rec[14] = 1;
	uint32_t key = rec_key(0, 0);
	show_record(4, 0, 0, key);

	// The index against the literal rule, on the record's key and on keys
	// made of the input's digits.
	uint32_t keys[4] = {key, le32(data + 16), le32(data + 20) % 1000, le32(data + 24) % 655415536};
	for (uint32_t k : keys) {
		if (key_index_find(k) != dict_find_entry_literal(k))
			abort();
	}
	return 0;
}
