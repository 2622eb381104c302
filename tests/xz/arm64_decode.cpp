// arm64 check of the image's decoder as the image builds it (the decoder's
// objects of the aarch64 role): decodes each given stream with
// do_decompress and compares the result with its original.
// usage: arm64_decode STREAM ORIGINAL [STREAM ORIGINAL ...]
//        arm64_decode --decode-only STREAM ORIGINAL
// A STREAM ending in ".payload" is a packer payload (size word behind it).
// With --decode-only only the original's size is taken and the output is
// not compared, so that a timing of the program is a timing of the decoder
// (the benchmark checks the output in a run of its own first).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "file_bytes.h"

#include "xz/decompress_unxz.h"

void hwdog_feed_every(int32_t) {}

namespace {

alignas(16) uint8_t heap[64 * 1024];
const char *last_message;
void record(const char *msg) { last_message = msg; }

int decode_only(const char *stream_path, const char *orig_path)
{
	const std::vector<uint8_t> stream = slurp(stream_path);
	const long size = file_size(orig_path);
	if (stream.empty() || size <= 0)
		return 1;
	uint8_t *out = static_cast<uint8_t *>(malloc(size_t(size)));
	heap_start = reinterpret_cast<uint64_t>(heap);
	heap_end = heap_start + sizeof heap;
	const int r = do_decompress(stream.data(), int32_t(stream.size()), out, record);
	free(out);
	return r == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
	if (argc == 4 && strcmp(argv[1], "--decode-only") == 0)
		return decode_only(argv[2], argv[3]);
	int failures = 0;
	for (int i = 1; i + 1 < argc; i += 2) {
		const std::vector<uint8_t> stream = slurp(argv[i]);
		const std::vector<uint8_t> orig = slurp(argv[i + 1]);
		if (stream.empty() || orig.empty()) {
			printf("FAIL %s: cannot read it or %s\n", argv[i], argv[i + 1]);
			failures++;
			continue;
		}
		// One spare byte after the expected output, checked untouched.
		std::vector<uint8_t> out(orig.size() + 1, 0xA5);
		heap_start = reinterpret_cast<uint64_t>(heap);
		heap_end = heap_start + sizeof heap;
		last_message = nullptr;
		const int r = do_decompress(stream.data(), int32_t(stream.size()), out.data(), record);
		if (r != 0 || memcmp(out.data(), orig.data(), orig.size()) != 0 || out.back() != 0xA5 ||
		    heap_live != 0) {
			printf("FAIL %s: result %d%s%s\n", argv[i], r, last_message ? ", " : "",
			       last_message ? last_message : "");
			failures++;
		} else {
			printf("ok   %s (%zu bytes)\n", argv[i], orig.size());
		}
	}
	return failures == 0 ? 0 : 1;
}
