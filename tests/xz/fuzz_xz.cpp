// libFuzzer target: the stream decoder on arbitrary input with a bounded
// output. Input and output sit in buffers of exactly their size, so that
// AddressSanitizer reports any read past src_len or write past dst_len.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "xz/decompress_unxz.h"
#include "xz/xz_stream.h"

void hwdog_feed_every(int32_t) {}

namespace {
alignas(16) uint8_t g_heap[64 * 1024];
constexpr size_t kMaxOut = 256u << 10;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	heap_start = reinterpret_cast<uint64_t>(g_heap);
	heap_end = heap_start + sizeof g_heap;
	heap_next = 0;
	heap_live = 0;
	crc32_build_table();

	// The last input byte picks the output bound, so small outputs (cut
	// matches, full windows) are reached too.
	size_t dst_len = kMaxOut;
	if (size > 0 && (data[size - 1] & 0x80))
		dst_len = size_t(data[size - 1] & 0x7F) * 97;

	uint8_t *src = static_cast<uint8_t *>(malloc(size ? size : 1));
	memcpy(src, data, size);
	uint8_t *dst = static_cast<uint8_t *>(malloc(dst_len ? dst_len : 1));
	memset(dst, 0xA5, dst_len);

	xz_decoder *d = xz_decoder_create(XZM_SINGLE_CALL, 0);
	if (d == nullptr)
		abort();
	xz_io io{src, 0, size, dst, 0, dst_len};
	const xz_status r = xz_stream_decode(d, &io);
	xz_decoder_free(d);
	if (heap_live != 0 || io.src_pos > size || io.dst_pos > dst_len)
		abort();
	if (r != XZS_STREAM_DONE && (io.src_pos != 0 || io.dst_pos != 0))
		abort(); // positions are put back on every failure
	if (r == XZS_CONTINUE || r > XZS_STALLED || r == XZS_NO_MEMORY || r == XZS_CHECK_UNSUPPORTED ||
	    r == XZS_DICT_TOO_BIG)
		abort(); // results the single-call decoder never gives
	if (r == XZS_STREAM_DONE)
		for (size_t i = io.dst_pos; i < dst_len; i++)
			if (dst[i] != 0xA5)
				abort(); // nothing written behind the decoded output
	free(dst);
	free(src);
	return 0;
}
