// The copy and output-limit edge checks on the decoder objects as the image
// builds them, run under qemu-user, and the CRC-32 the image computes (with
// the processor's CRC instructions where it has them) and the table's
// against the bit-at-a-time rule.
// usage: arm64_xz_edges ORIGINAL STREAM [STREAM ...]
#include <stdio.h>

#include <vector>

#include "file_bytes.h"

#include "copy_edges.h"
#include "xz/xz_stream.h"

void hwdog_feed_every(int32_t) {}

namespace {

// The CRC-32 one bit at a time, as the polynomial defines it.
uint32_t crc_bitwise(const uint8_t *p, uint64_t n, uint32_t crc)
{
	uint32_t r = ~crc;
	for (uint64_t i = 0; i < n; i++) {
		r ^= p[i];
		for (int k = 0; k < 8; k++)
			r = (r >> 1) ^ (0xEDB88320u & (0u - (r & 1)));
	}
	return ~r;
}

// Every length from 0 to 300 at every start alignment 0 to 15, whole and as
// a continuation split at an odd point, by both of the decoder's CRCs.
uint32_t crc_sweep(char *msg, size_t cap)
{
	crc32_build_table();
	static uint8_t buf[16 + 300 + 16];
	uint32_t x = 0x12345678u;
	for (uint8_t &b : buf) {
		x = x * 1103515245u + 12345u;
		b = uint8_t(x >> 23);
	}
	uint32_t failures = 0;
	for (uint32_t align = 0; align < 16; align++) {
		for (uint32_t len = 0; len <= 300; len++) {
			const uint8_t *p = buf + align;
			const uint32_t want = crc_bitwise(p, len, 0);
			const uint32_t cut = len / 3 | 1;
			const uint32_t got[4] = {
			    crc32_update(p, len, 0),
			    crc32_update_table(p, len, 0),
			    len < cut ? want : crc32_update(p + cut, len - cut, crc32_update(p, cut, 0)),
			    len < cut ? want
			              : crc32_update_table(p + cut, len - cut, crc32_update_table(p, cut, 0)),
			};
			for (uint32_t k = 0; k < 4; k++) {
				if (got[k] != want) {
					if (failures == 0)
						snprintf(msg, cap, "variant %u, alignment %u, length %u: %08x, not %08x", k,
						         align, len, got[k], want);
					failures++;
				}
			}
		}
	}
	return failures;
}

} // namespace

int main(int argc, char **argv)
{
	char msg[256];
	int failures = 0;
	uint32_t n = copy_edge_sweep(msg, sizeof msg);
	printf("%s copy edges: %u failing cases%s%s\n", n ? "FAIL" : "ok  ", n, n ? ", first: " : "",
	       msg);
	failures += n != 0;
	n = crc_sweep(msg, sizeof msg);
	printf("%s crc-32: %u failing cases%s%s\n", n ? "FAIL" : "ok  ", n, n ? ", first: " : "", msg);
	failures += n != 0;
	const std::vector<uint8_t> orig = argc > 1 ? slurp(argv[1]) : std::vector<uint8_t>();
	if (orig.empty()) {
		printf("FAIL cannot read the original\n");
		return 1;
	}
	for (int i = 2; i < argc; i++) {
		const std::vector<uint8_t> stream = slurp(argv[i]);
		if (stream.empty()) {
			printf("FAIL cannot read %s\n", argv[i]);
			failures++;
			continue;
		}
		n = cut_output_sweep(stream.data(), stream.size(), orig.data(), orig.size(), msg,
		                     sizeof msg);
		printf("%s output bounds, %s: %u failing cases%s%s\n", n ? "FAIL" : "ok  ", argv[i], n,
		       n ? ", first: " : "", msg);
		failures += n != 0;
	}
	return failures == 0 ? 0 : 1;
}
