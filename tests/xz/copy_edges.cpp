/*
 * Tests the decoder at the edges of its output and counts the cases that go wrong. One sweep calls
 * lz_copy_match on a hand-made window and compares it with a plain byte loop; the other decodes a
 * whole stream afresh for each output bound it tries. Both lay fill bytes behind the output so
 * that a stray write shows, and both report through note, which keeps only the first failure's
 * text. The stream sweep resets the global decoder heap before each decode, so it cannot run
 * beside another decode.
 */
#include "copy_edges.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "xz/decompress_unxz.h"
#include "xz/lzma2.h"
#include "xz/xz_stream.h"

namespace {

enum : uint32_t {
	// The farthest distance code, 1099, means 1100 bytes back, which is exactly the first byte of
	// the buffer.
	kFilled = 1100,   // bytes before the match, all of them valid sources
	kSpan = 273 + 32, // a match and the most room past it
	kGuard = 64,
	kBuf = kFilled + kSpan + kGuard,
	kFill = 0xCC,
};

template <typename... A>
void note(uint32_t &fails, char *msg, size_t msg_len, const char *fmt, A... args)
{
	if (fails++ == 0)
		snprintf(msg, msg_len, fmt, args...);
}

alignas(16) uint8_t g_heap[64 * 1024];

} // namespace

uint32_t copy_edge_sweep(char *msg, size_t msg_len)
{
	static uint8_t work[kBuf];
	static uint8_t want[kBuf];
	uint32_t fails = 0;
	msg[0] = 0;
	uint32_t seed = 99;
	for (uint32_t i = 0; i < kFilled; i++) {
		seed = seed * 1103515245u + 12345u;
		work[i] = uint8_t(seed >> 16);
	}
	memset(work + kFilled, kFill, kBuf - kFilled);
	memcpy(want, work, kBuf);

	static const uint32_t kFar[] = {47, 63, 64, 100, 255, 1099};
	uint32_t dists[41 + 6];
	uint32_t nd = 0;
	for (uint32_t d = 0; d <= 40; d++)
		dists[nd++] = d;
	for (uint32_t d : kFar)
		dists[nd++] = d;

	for (uint32_t di = 0; di < nd; di++) {
		const uint32_t dist = dists[di];
		for (uint32_t len = 2; len <= 273; len++) {
			for (int32_t slack = -32; slack <= 32; slack++) {
				// The limit stays at least one byte ahead of the position: length 2 is tried only
				// from slack -1 upwards.
				if (int32_t(len) + slack < 1)
					continue;
				const uint64_t limit_ahead = uint64_t(int64_t(len) + slack);
				lz_window w{};
				w.base = work;
				w.pos = kFilled;
				w.filled = kFilled;
				w.limit = kFilled + limit_ahead;
				w.end = kBuf;
				w.size = 1u << 20;
				uint32_t left = len;
				const bool ok = lz_copy_match(&w, &left, dist);
				// Length 10 with slack -3 puts the limit 7 bytes ahead, so 7 bytes are copied,
				// left ends at 3 and pos at 1107.
				const uint32_t n = uint32_t(limit_ahead < len ? limit_ahead : len);
				// Going forward one byte at a time lets an overlapping match read what it has just
				// written: code 0 repeats the last byte.
				for (uint32_t i = 0; i < n; i++)
					want[kFilled + i] = want[kFilled + i - dist - 1];
				if (!ok || left != len - n || w.pos != kFilled + n || w.filled != kFilled + n) {
					note(fails, msg, msg_len,
					     "distance code %u, length %u, limit %+d: result %d, left %u, pos %llu",
					     dist, len, slack, int(ok), left, (unsigned long long)w.pos);
				} else if (memcmp(work, want, kFilled + n) != 0) {
					note(fails, msg, msg_len,
					     "distance code %u, length %u, limit %+d: copied bytes differ", dist, len,
					     slack);
				} else {
					// Bytes between the match's end and the limit may be overwritten: for length
					// 10 and slack 5 the check starts 15 bytes on, not 10.
					for (uint64_t i = kFilled + limit_ahead; i < kBuf; i++) {
						if (work[i] != kFill) {
							note(fails, msg, msg_len,
							     "distance code %u, length %u, limit %+d: byte %llu past the limit "
							     "written",
							     dist, len, slack, (unsigned long long)(i - kFilled - limit_ahead));
							break;
						}
					}
				}
				// Back to the start state for the next case.
				memset(work + kFilled, kFill, kSpan);
				memset(want + kFilled, kFill, kSpan);
			}
		}
	}
	return fails;
}

uint32_t cut_output_sweep(const uint8_t *stream, size_t stream_len, const uint8_t *orig,
                          size_t orig_len, char *msg, size_t msg_len)
{
	uint32_t fails = 0;
	msg[0] = 0;
	// The input in a buffer of its exact size, the output with a guard.
	uint8_t *src = static_cast<uint8_t *>(malloc(stream_len));
	uint8_t *dst = static_cast<uint8_t *>(malloc(orig_len + 40 + kGuard));
	memcpy(src, stream, stream_len);
	for (size_t bound = 0; bound <= orig_len + 40; bound++) {
		// With a 10000-byte original, 2001 is skipped, 2002 is tried as 13 times 154, and from
		// 9960 on each bound is tried.
		if (bound > 2000 && bound % 13 != 0 && bound + 40 < orig_len)
			continue;
		memset(dst, kFill, bound + kGuard);
		heap_start = reinterpret_cast<uint64_t>(g_heap);
		heap_end = heap_start + sizeof g_heap;
		heap_next = 0;
		heap_live = 0;
		crc32_build_table();
		xz_decoder *d = xz_decoder_create(XZM_SINGLE_CALL, 0);
		xz_io io{src, 0, stream_len, dst, 0, bound};
		const xz_status r = xz_stream_decode(d, &io);
		xz_decoder_free(d);
		const bool full = bound >= orig_len;
		const size_t have = full ? orig_len : bound;
		// A cut decode must put both positions back to 0, yet the bytes it wrote stay and are
		// compared below.
		if (full ? (r != XZS_STREAM_DONE || io.dst_pos != orig_len)
		         : (r != XZS_STALLED || io.dst_pos != 0 || io.src_pos != 0)) {
			note(fails, msg, msg_len, "output bound %zu: status %u, output position %llu", bound,
			     unsigned(r), (unsigned long long)io.dst_pos);
		} else if (memcmp(dst, orig, have) != 0) {
			note(fails, msg, msg_len, "output bound %zu: output differs from the original", bound);
		} else {
			// Past the decoded bytes nothing may be written when the stream
			// is done, and nothing past the bound in any case.
			for (size_t i = have; i < bound + kGuard; i++) {
				// For a 5000-byte original, bound 5010 checks bytes 5000 to 5073 and bound 4999
				// checks from byte 4999 on.
				if (dst[i] != kFill && (full || i >= bound)) {
					note(fails, msg, msg_len, "output bound %zu: byte %zu written", bound, i);
					break;
				}
			}
		}
		if (heap_live != 0)
			note(fails, msg, msg_len, "output bound %zu: heap not released", bound);
	}
	free(dst);
	free(src);
	return fails;
}
