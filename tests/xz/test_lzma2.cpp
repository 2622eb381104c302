// The LZMA2 chunk layer, the LZMA decoder's edge cases, the board branch
// filter and the watchdog hook calls.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>

#include "copy_edges.h"
#include "decode_helpers.h"
#include "fake_hwdog.h"
#include "xz/branch_filter.h"
#include "xz/lzma2.h"

namespace {

// One LZMA2 decoder with its output buffer (exactly dst_len bytes).
struct chunk_run {
	xz_decoder *d;
	lzma2_state *s;
	std::unique_ptr<uint8_t[]> dst;
	xz_io io;
	bytes src;

	chunk_run(const bytes &data, size_t dst_len, uint8_t dict = 20) : src(data)
	{
		use_test_heap();
		crc32_build_table();
		d = xz_decoder_create(XZM_SINGLE_CALL, 0);
		s = d->lzma2;
		EXPECT_EQ(lzma2_begin_block(s, dict), XZS_CONTINUE);
		dst.reset(new uint8_t[dst_len ? dst_len : 1]);
		io = xz_io{src.data(), 0, src.size(), dst.get(), 0, dst_len};
	}
	~chunk_run() { xz_decoder_free(d); }
	xz_status run() { return lzma2_decode(s, &io); }
	bytes out() const { return bytes(dst.get(), dst.get() + io.dst_pos); }
};

// An LZMA chunk header: control byte, unpacked and packed sizes, optional
// properties byte.
bytes lzma_chunk_header(uint8_t control, uint32_t unpacked, uint32_t packed, int props = -1)
{
	const uint32_t u = unpacked - 1, p = packed - 1;
	bytes h = {uint8_t(control | (u >> 16)), uint8_t(u >> 8), uint8_t(u), uint8_t(p >> 8),
	           uint8_t(p)};
	if (props >= 0)
		h.push_back(uint8_t(props));
	return h;
}

TEST(Lzma2, DictionarySizes)
{
	use_test_heap();
	xz_decoder *d = xz_decoder_create(XZM_SINGLE_CALL, 0);
	struct row {
		uint8_t byte;
		uint32_t size;
	};
	const row rows[] = {{0, 4096},       {1, 6144},      {2, 8192},
	                    {26, 32u << 20}, {38, 2u << 30}, {39, 3u << 30}};
	for (const row &r : rows) {
		EXPECT_EQ(lzma2_begin_block(d->lzma2, r.byte), XZS_CONTINUE);
		EXPECT_EQ(d->lzma2->dict.size, r.size) << int(r.byte);
	}
	d->lzma2->dict.size = 77;
	EXPECT_EQ(lzma2_begin_block(d->lzma2, 40), XZS_UNSUPPORTED);
	EXPECT_EQ(d->lzma2->dict.size, 77u); // nothing changed
	xz_decoder_free(d);
}

TEST(Lzma2, ControlByteRules)
{
	bytes text;
	for (int i = 0; i < 40; i++)
		for (char ch : std::string("boot image "))
			text.push_back(uint8_t(ch));
	const bytes real = lzma2_encode(text); // starts with 0xE0 (dictionary reset, properties)
	ASSERT_GE(real[0], 0xE0);
	const bytes stored = lzma2_stored(text); // 0x01 ...

	auto replace_first = [](bytes b, uint8_t c) {
		b[0] = uint8_t((b[0] & 0x1F) | c);
		return b;
	};
	bytes stored_then = stored;
	stored_then.pop_back(); // drop the end marker
	struct row {
		const char *name;
		bytes data;
		xz_status want;
	};
	bytes after_reset_no_props = stored_then;
	append(after_reset_no_props, lzma_chunk_header(0x80, 10, 6));
	append(after_reset_no_props, bytes(6, 0));
	bytes after_reset_state_reset = stored_then;
	append(after_reset_state_reset, lzma_chunk_header(0xA0, 10, 6));
	append(after_reset_state_reset, bytes(6, 0));
	// With lc = lp = pb = 0 the chunk decodes the same behind any prefix.
	const bytes real0 = lzma2_encode(text, 0, 0, 0);
	bytes after_reset_props = stored_then;
	append(after_reset_props, real0);
	after_reset_props[stored_then.size()] = uint8_t((real0[0] & 0x1F) | 0xC0);
	const row rows[] = {
	    {"end marker only", {0x00}, XZS_STREAM_DONE},
	    {"first chunk 0x02", replace_first(stored, 0x02), XZS_CORRUPT},
	    {"first chunk 0x80", replace_first(real, 0x80), XZS_CORRUPT},
	    {"first chunk 0xA0", replace_first(real, 0xA0), XZS_CORRUPT},
	    {"first chunk 0xC0", replace_first(real, 0xC0), XZS_CORRUPT},
	    {"first chunk 0xE0", real, XZS_STREAM_DONE},
	    {"first chunk 0x01", stored, XZS_STREAM_DONE},
	    {"control 0x03", {0x03, 0x00, 0x00, 0x41, 0x00}, XZS_CORRUPT},
	    {"control 0x7F", {0x7F, 0x00, 0x00, 0x41, 0x00}, XZS_CORRUPT},
	    {"0x01 then 0x80", after_reset_no_props, XZS_CORRUPT},
	    {"0x01 then 0xA0", after_reset_state_reset, XZS_CORRUPT},
	    {"0x01 then 0xC0", after_reset_props, XZS_STREAM_DONE},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.name);
		chunk_run c(r.data, 4096);
		EXPECT_EQ(c.run(), r.want);
		if (r.want == XZS_STREAM_DONE)
			EXPECT_EQ(c.io.src_pos, r.data.size()); // just behind the end marker
	}
}

TEST(Lzma2, PropertiesByte)
{
	// One literal 0x00 decodes from start bytes and packed data of zeros
	// whatever lc, lp and pb are.
	struct row {
		int props;
		xz_status want;
	};
	const row rows[] = {
	    {0x5D, XZS_STREAM_DONE},                              // lc 3, lp 0, pb 2
	    {4, XZS_STREAM_DONE},                                 // lc 4, lp 0
	    {4 * 9, XZS_STREAM_DONE},                             // lc 0, lp 4
	    {4 * 9 + 1, XZS_CORRUPT},                             // lc 1, lp 4
	    {4 * 45 + 8, XZS_CORRUPT},                            // pb 4, lc 8: lc + lp > 4
	    {224, XZS_CORRUPT},                                   // lc 8, lp 4, pb 4
	    {225, XZS_CORRUPT},        {4 * 45, XZS_STREAM_DONE}, // pb 4
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.props);
		bytes data = lzma_chunk_header(0xE0, 1, 6, r.props);
		append(data, bytes(6, 0));
		data.push_back(0x00);
		chunk_run c(data, 16);
		EXPECT_EQ(c.run(), r.want);
		if (r.want == XZS_STREAM_DONE)
			EXPECT_EQ(c.out(), bytes{0x00});
	}
}

TEST(Lzma2, RangeDecoderStart)
{
	// Packed size 4: refused before any start byte is read.
	bytes four = lzma_chunk_header(0xE0, 1, 4, 0x5D);
	append(four, bytes(4, 0));
	four.push_back(0);
	chunk_run c4(four, 16);
	EXPECT_EQ(c4.run(), XZS_CORRUPT);
	EXPECT_EQ(c4.s->rc.init_left, 5u);

	// The first start byte may have any value.
	bytes any = lzma_chunk_header(0xE0, 1, 6, 0x5D);
	append(any, {0xA7, 0, 0, 0, 0, 0, 0x00});
	chunk_run ca(any, 16);
	EXPECT_EQ(ca.run(), XZS_STREAM_DONE);
	EXPECT_EQ(ca.out(), bytes{0x00});
}

TEST(Lzma2, ChunkEndChecks)
{
	// The chunk must use exactly its packed bytes and end with code 0.
	const bytes text = pattern_bytes(2000, 9);
	const bytes real = lzma2_encode(text);
	ASSERT_GE(real[0], 0xE0);
	const uint32_t packed = (uint32_t(real[3]) << 8 | real[4]) + 1;
	ASSERT_EQ(real.size(), 6 + packed + 1u) << "expected one chunk";

	struct row {
		const char *name;
		int32_t packed_delta;
		int32_t unpacked_delta;
		xz_status want;
	};
	const row rows[] = {
	    {"as encoded", 0, 0, XZS_STREAM_DONE},
	    {"one packed byte more", 1, 0, XZS_CORRUPT},
	    {"one packed byte fewer", -1, 0, XZS_CORRUPT},
	    {"one unpacked byte fewer", 0, -1, XZS_CORRUPT},
	    {"one unpacked byte more", 0, 1, XZS_CORRUPT},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.name);
		const uint32_t unpacked = (uint32_t(real[0] & 0x1F) << 16 | uint32_t(real[1]) << 8 |
		                           real[2]) +
		                          1;
		bytes data = lzma_chunk_header(0xE0, unpacked + r.unpacked_delta, packed + r.packed_delta,
		                               real[5]);
		bytes body(real.begin() + 6, real.begin() + 6 + packed);
		if (r.packed_delta > 0)
			body.push_back(0);
		if (r.packed_delta < 0)
			body.pop_back();
		append(data, body);
		data.push_back(0);
		chunk_run c(data, text.size() + 16);
		EXPECT_EQ(c.run(), r.want);
		if (r.want == XZS_STREAM_DONE)
			EXPECT_EQ(c.out(), text);
	}
}

TEST(Lzma2, StoredChunkBetweenLzmaChunksKeepsState)
{
	// An LZMA chunk, then a stored chunk 0x02: the LZMA state, the
	// distances and the probabilities stay as they were, and the stored
	// bytes join the window, so later matches may copy from them.
	const bytes a = pattern_bytes(4000, 31);
	bytes data = lzma2_encode(a);
	data.pop_back(); // end marker
	const bytes stored = {0x02, 0x00, 0x02, 0x11, 0x22, 0x33};
	chunk_run c(data, 8000);
	ASSERT_EQ(c.run(), XZS_CONTINUE); // input ends at a chunk boundary
	ASSERT_EQ(c.out(), a);
	const bytes probs_before(reinterpret_cast<uint8_t *>(c.s->probs),
	                         reinterpret_cast<uint8_t *>(c.s->probs + LZMA_PROB_COUNT));
	const uint32_t state = c.s->state, rep0 = c.s->rep0, rep3 = c.s->rep3;

	c.src.insert(c.src.end(), stored.begin(), stored.end());
	c.src.push_back(0x00);
	c.io.src = c.src.data();
	c.io.src_len = c.src.size();
	ASSERT_EQ(c.run(), XZS_STREAM_DONE);
	EXPECT_EQ(c.io.dst_pos, a.size() + 3);
	EXPECT_EQ(bytes(reinterpret_cast<uint8_t *>(c.s->probs),
	                reinterpret_cast<uint8_t *>(c.s->probs + LZMA_PROB_COUNT)),
	          probs_before);
	EXPECT_EQ(c.s->state, state);
	EXPECT_EQ(c.s->rep0, rep0);
	EXPECT_EQ(c.s->rep3, rep3);
	EXPECT_EQ(c.s->dict.filled, a.size() + 3);
	// A match from the stored bytes is within the window.
	c.s->dict.limit = c.s->dict.pos + 3;
	uint32_t len = 3;
	ASSERT_TRUE(lz_copy_match(&c.s->dict, &len, 2));
	EXPECT_EQ(c.dst[a.size() + 3], 0x11);
	EXPECT_EQ(c.dst[a.size() + 5], 0x33);
}

TEST(Lzma2, MatchAfterDictionaryResetIsRefused)
{
	// First symbol after a reset: start bytes of 0xFF make every bit 1,
	// i.e. a repeated match (rep3, distance code 0) with nothing decoded.
	bytes ff = lzma_chunk_header(0xE0, 1, 10, 0x5D);
	append(ff, {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
	ff.push_back(0);
	chunk_run c(ff, 16);
	EXPECT_EQ(c.run(), XZS_CORRUPT);
	EXPECT_EQ(c.io.dst_pos, 0u);

	// After a second dictionary reset, a match into the earlier output is
	// refused too: stored 0x01, then 0xE0 chunk starting with a match.
	bytes two = lzma2_stored(pattern_bytes(100, 1));
	two.pop_back();
	append(two, lzma_chunk_header(0xE0, 1, 10, 0x5D));
	append(two, {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
	two.push_back(0);
	chunk_run c2(two, 200);
	EXPECT_EQ(c2.run(), XZS_CORRUPT);
	EXPECT_EQ(c2.io.dst_pos, 100u);
}

TEST(Lzma2, OutputFullInsideMatchAndStoredChunk)
{
	// A run of one byte compresses to a literal and long matches.
	const bytes run(5000, 0x5A);
	const bytes enc = lzma2_encode(run);
	for (size_t room : {size_t(1), size_t(2), size_t(100), size_t(4999)}) {
		SCOPED_TRACE(room);
		chunk_run c(enc, room);
		EXPECT_EQ(c.run(), XZS_CONTINUE);
		EXPECT_EQ(c.io.dst_pos, room);
		EXPECT_EQ(c.out(), bytes(room, 0x5A));
		if (room > 1)
			EXPECT_GT(c.s->pending_len, 0u); // the cut match waits
	}
	const bytes stored = lzma2_stored(pattern_bytes(1000, 5));
	chunk_run cs(stored, 600);
	EXPECT_EQ(cs.run(), XZS_CONTINUE);
	EXPECT_EQ(cs.io.dst_pos, 600u);
	EXPECT_EQ(cs.s->packed_left, 400u);
}

// Input cut at every position: XZS_CONTINUE with all of it consumed, and
// feeding the rest to the same decoder gives the one-call output.
TEST(Lzma2, ResumesAfterInputRunsOut)
{
	const bytes text = pattern_bytes(20000, 13);
	// LZMA chunks, then a stored chunk.
	bytes data = lzma2_encode(bytes(text.begin(), text.end() - 3000));
	data.pop_back();
	ASSERT_GE(data[0], 0xE0);
	bytes stored = lzma2_stored(bytes(text.end() - 3000, text.end()));
	stored[0] = 0x02;
	append(data, stored);

	chunk_run whole(data, text.size());
	ASSERT_EQ(whole.run(), XZS_STREAM_DONE);
	ASSERT_EQ(whole.out(), text);

	for (size_t cut = 0; cut < data.size(); cut += (cut < 40 || cut > data.size() - 40) ? 1 : 97) {
		SCOPED_TRACE(cut);
		chunk_run c(data, text.size());
		c.io.src_len = cut;
		ASSERT_EQ(c.run(), XZS_CONTINUE);
		ASSERT_EQ(c.io.src_pos, cut);
		EXPECT_LE(c.s->tail_len, 20u);
		c.io.src_len = data.size();
		ASSERT_EQ(c.run(), XZS_STREAM_DONE);
		ASSERT_EQ(c.out(), text);
	}
}

TEST(Lzma2, WatchdogHookCalls)
{
	// Expected count from the chunk headers: six per LZMA chunk, four per
	// stored chunk, one for the end marker.
	auto expected_calls = [](const bytes &l2) {
		int64_t n = 0;
		size_t at = 0;
		for (;;) {
			const uint8_t c = l2[at];
			n += c == 0 ? 1 : c >= 0x80 ? 6 : 4;
			if (c == 0)
				return n;
			if (c >= 0x80)
				at += 5 + (c >= 0xC0) + ((uint32_t(l2[at + 3]) << 8 | l2[at + 4]) + 1);
			else
				at += 3 + ((uint32_t(l2[at + 1]) << 8 | l2[at + 2]) + 1);
		}
	};
	const bytes big = pattern_bytes(3u << 20, 17); // several LZMA chunks
	const bytes noise = [] {
		bytes b(200000);
		uint32_t x = 1;
		for (auto &v : b) {
			x = x * 1664525u + 1013904223u;
			v = uint8_t(x >> 24);
		}
		return b;
	}(); // incompressible: stored chunks
	struct row {
		const char *name;
		bytes l2;
		size_t out;
	};
	const row rows[] = {
	    {"end marker", {0x00}, 0},
	    {"two stored chunks", lzma2_stored(pattern_bytes(70000, 2)), 70000},
	    {"LZMA chunks", lzma2_encode(big), big.size()},
	    {"stored chunks from the encoder", lzma2_encode(noise), noise.size()},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.name);
		// In a whole stream, as the boot wrapper decodes it: the block's
		// check, the index and the footer lie behind the LZMA2 data.
		bytes content(r.out);
		{
			chunk_run c(r.l2, r.out);
			ASSERT_EQ(c.run(), XZS_STREAM_DONE);
			content = c.out();
		}
		bytes s = stream_header(1);
		const block_record rec = add_block(s, block_header(lzma2_only()), r.l2, content, 1);
		const bytes idx = index_bytes({rec});
		append(s, idx);
		append(s, stream_footer(idx.size(), 1));
		g_fake_hwdog = {};
		ASSERT_EQ(decode_stream(s, r.out).status, XZS_STREAM_DONE);
		EXPECT_EQ(g_fake_hwdog.calls, expected_calls(r.l2));
		EXPECT_EQ(g_fake_hwdog.wrong_divisor, 0);
	}
	EXPECT_EQ(lzma2_stored(pattern_bytes(70000, 2)).size(), 70000u + 3 + 3 + 1);
}

TEST(LzMatch, DistanceAndLimitRules)
{
	uint8_t buf[600];
	for (int i = 0; i < 100; i++)
		buf[i] = uint8_t(i + 1);
	struct row {
		const char *name;
		uint64_t filled;
		uint32_t size;
		uint64_t limit_ahead;
		uint32_t len;
		uint32_t dist;
		bool ok;
		uint32_t left;
	};
	const row rows[] = {
	    {"distance code 0, length 273", 100, 4096, 400, 273, 0, true, 0},
	    {"distance code filled - 1", 100, 4096, 400, 10, 99, true, 0},
	    {"distance code filled", 100, 4096, 400, 10, 100, false, 10},
	    {"distance code size - 1", 100, 64, 400, 10, 63, true, 0},
	    {"distance code size", 100, 64, 400, 10, 64, false, 10},
	    {"distance code 0xFFFFFFFF", 100, 3u << 30, 400, 10, 0xFFFFFFFF, false, 10},
	    {"limit one byte ahead", 100, 4096, 1, 10, 3, true, 9},
	    {"overlapping, distance 3", 100, 4096, 400, 50, 2, true, 0},
	    {"overlapping, distance 9", 100, 4096, 400, 250, 8, true, 0},
	    {"apart, distance 80", 100, 4096, 400, 70, 79, true, 0},
	    // Copies in groups must still stop short of the limit.
	    {"distance 21, limit one past the match", 100, 4096, 26, 25, 20, true, 0},
	    {"distance 16, limit one past the match", 100, 4096, 18, 17, 15, true, 0},
	    {"distance 8, limit one past the match", 100, 4096, 31, 30, 7, true, 0},
	    {"distance 40, match ends at the limit", 100, 4096, 45, 45, 39, true, 0},
	    {"distance 5, limit one past the match", 100, 4096, 41, 40, 4, true, 0},
	    {"distance 2, match ends at the limit", 100, 4096, 273, 273, 1, true, 0},
	    {"distance 15, cut by the limit", 100, 4096, 33, 100, 14, true, 67},
	    // Short matches and runs in one or two whole steps: only where the
	    // steps fit before the limit.
	    {"distance 16, one step ends at the limit", 100, 4096, 16, 16, 15, true, 0},
	    {"distance 17, length 5, limit 16 ahead", 100, 4096, 16, 5, 16, true, 0},
	    {"distance 16, two steps end at the limit", 100, 4096, 32, 32, 15, true, 0},
	    {"distance 30, length 20, limit 31 ahead", 100, 4096, 31, 20, 29, true, 0},
	    {"distance 1, run of 16 ends at the limit", 100, 4096, 16, 16, 0, true, 0},
	    {"distance 1, run of 10, limit 15 ahead", 100, 4096, 15, 10, 0, true, 0},
	    {"distance 1, run cut by the limit", 100, 4096, 12, 40, 0, true, 28},
	    {"distance 8, length 16 ends at the limit", 100, 4096, 16, 16, 7, true, 0},
	    {"distance 15, length 20, limit 32 ahead", 100, 4096, 32, 20, 14, true, 0},
	    {"distance 12, length 10, limit 15 ahead", 100, 4096, 15, 10, 11, true, 0},
	    {"distance 9, length 20, limit 31 ahead", 100, 4096, 31, 20, 8, true, 0},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.name);
		uint8_t work[600];
		memcpy(work, buf, 100);
		memset(work + 100, 0xCC, 500);
		lz_window w{};
		w.base = work;
		w.pos = r.filled;
		w.filled = r.filled;
		w.limit = r.filled + r.limit_ahead;
		w.end = 600;
		w.size = r.size;
		uint32_t len = r.len;
		EXPECT_EQ(lz_copy_match(&w, &len, r.dist), r.ok);
		EXPECT_EQ(len, r.left);
		const uint32_t copied = r.ok ? r.len - r.left : 0;
		EXPECT_EQ(w.pos, r.filled + copied);
		EXPECT_EQ(w.filled, r.filled + copied);
		// Byte-by-byte reference: each byte written before the next is read.
		uint8_t want[600];
		memcpy(want, buf, 100);
		memset(want + 100, 0xCC, 500);
		for (uint32_t i = 0; i < copied; i++)
			want[r.filled + i] = want[r.filled + i - r.dist - 1];
		// The copied bytes are exact; nothing is written at or past the
		// limit (bytes between the new position and the limit are not yet
		// output and may be scratch).
		EXPECT_EQ(0, memcmp(work, want, r.filled + copied));
		const uint64_t limit = r.filled + r.limit_ahead;
		EXPECT_EQ(0, memcmp(work + limit, want + limit, 600 - limit));
	}
}

// Whole-word copies, runs and short periods against the byte-at-a-time rule
// at every distance code up to 40 (and some far ones), every length, and
// window limits from 32 bytes inside the match to 32 bytes past it.
TEST(LzMatch, CopyEdgesAgainstByteCopy)
{
	char msg[256];
	EXPECT_EQ(copy_edge_sweep(msg, sizeof msg), 0u) << msg;
}

// The same edges through the whole decoder: streams of the period data
// decoded with the output bounded short of, at and past their full size.
TEST(LzMatch, OutputBoundsOnPeriodStreams)
{
	const bytes orig = read_file(XZ_PERIODS);
	ASSERT_FALSE(orig.empty());
	for (const char *path : {XZ_PERIODS_9E, XZ_PERIODS_0}) {
		SCOPED_TRACE(path);
		const bytes stream = read_file(path);
		ASSERT_FALSE(stream.empty());
		char msg[256];
		EXPECT_EQ(cut_output_sweep(stream.data(), stream.size(), orig.data(), orig.size(), msg,
		                           sizeof msg),
		          0u)
		    << msg;
	}
}

TEST(LzmaChunk, PendingMatchFinishedFirst)
{
	use_test_heap();
	xz_decoder *d = xz_decoder_create(XZM_SINGLE_CALL, 0);
	lzma2_state *s = d->lzma2;
	uint8_t out[64] = {7, 8, 9};
	s->dict = lz_window{};
	s->dict.base = out;
	s->dict.pos = s->dict.filled = 3;
	s->dict.limit = 4;
	s->dict.end = 64;
	s->dict.size = 4096;
	s->rep0 = 2; // distance 3
	s->pending_len = 10;
	const uint8_t zeros[32] = {};
	s->rc.range = 0xFFFFFFFF;
	s->rc.code = 0;
	s->rc.in_bytes = zeros;
	s->rc.in_at = 0;
	s->rc.in_stop = 0;
	ASSERT_TRUE(lzma_decode_chunk(s));
	EXPECT_EQ(s->dict.pos, 4u);
	EXPECT_EQ(s->pending_len, 9u);
	EXPECT_EQ(out[3], 7);
	EXPECT_EQ(s->rc.in_at, 0u); // nothing decoded at the limit

	s->dict.limit = 13;
	ASSERT_TRUE(lzma_decode_chunk(s));
	EXPECT_EQ(s->pending_len, 0u);
	const uint8_t want[13] = {7, 8, 9, 7, 8, 9, 7, 8, 9, 7, 8, 9, 7};
	EXPECT_EQ(0, memcmp(out, want, 13));
	xz_decoder_free(d);
}

TEST(LzmaChunk, ShortRepeatAndStateAfterMatchedLiteral)
{
	// Drive lzma_decode_chunk on hand-set state: with code 0 every bit
	// decodes 0, so after a match state the next symbol is a literal; its
	// state falls back as the table says.
	struct row {
		uint32_t before, after;
	};
	const row rows[] = {{7, 4}, {8, 5}, {9, 6}, {10, 4}, {11, 5}, {0, 0}, {3, 0}, {4, 1}, {6, 3}};
	for (const row &r : rows) {
		SCOPED_TRACE(r.before);
		use_test_heap();
		xz_decoder *d = xz_decoder_create(XZM_SINGLE_CALL, 0);
		lzma2_state *s = d->lzma2;
		ASSERT_EQ(lzma2_begin_block(s, 20), XZS_CONTINUE);
		bytes init = lzma_chunk_header(0xE0, 1, 6, 0x5D);
		append(init, bytes(6, 0));
		init.push_back(0);
		uint8_t out[64] = {};
		xz_io io{init.data(), 0, init.size(), out, 0, 64};
		ASSERT_EQ(lzma2_decode(s, &io), XZS_STREAM_DONE); // one literal; state reset done
		const uint8_t zeros[32] = {};
		s->state = r.before;
		s->rep0 = 0;
		s->rc.range = 0xFFFFFFFF;
		s->rc.code = 0;
		s->rc.in_bytes = zeros;
		s->rc.in_at = 0;
		s->rc.in_stop = 0;
		s->dict.limit = s->dict.pos + 1;
		ASSERT_TRUE(lzma_decode_chunk(s));
		EXPECT_EQ(s->state, r.after);
		EXPECT_EQ(s->dict.pos, 2u);
		xz_decoder_free(d);
	}
}

TEST(BranchFilter, WorkedExamples)
{
	struct row {
		const char *name;
		uint32_t position;
		bytes in;
		bytes want;
	};
	const row rows[] = {
	    {"0x94 at offset 8, low bits 16", 8, {16, 0, 0, 0x94}, {14, 0, 0, 0x94}},
	    {"0x94 at offset 8, low bits 1", 8, {1, 0, 0, 0x94}, {0xFF, 0xFF, 0xFF, 0x94}},
	    {"0x97 at offset 8", 8, {0x10, 0x00, 0x00, 0x97}, {0x0E, 0x00, 0x00, 0x97}},
	    {"offset 0 unchanged", 0, {16, 0, 0, 0x94}, {16, 0, 0, 0x94}},
	    {"0x95 untouched", 8, {16, 0, 0, 0x95}, {16, 0, 0, 0x95}},
	    {"0x96 untouched", 8, {16, 0, 0, 0x96}, {16, 0, 0, 0x96}},
	    {"other word untouched", 8, {16, 0, 0, 0x14}, {16, 0, 0, 0x14}},
	    {"large position wraps", 0xFFFFFFFC, {0, 0, 0, 0x94}, {1, 0, 0, 0x94}},
	    {"tail of 3 bytes", 8, {16, 0, 0, 0x94, 16, 0, 0x94}, {14, 0, 0, 0x94, 16, 0, 0x94}},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.name);
		branch_filter f{};
		branch_filter_begin_block(&f);
		f.position = r.position;
		bytes b = r.in;
		uint64_t start = 0;
		branch_filter_apply(&f, b.data(), &start, b.size());
		EXPECT_EQ(b, r.want);
		EXPECT_EQ(start, b.size() / 4 * 4);
		EXPECT_EQ(f.position, uint32_t(r.position + b.size() / 4 * 4));
	}
	// The filter does nothing unless a block named it.
	branch_filter off{};
	bytes b = {16, 0, 0, 0x94};
	uint64_t start = 0;
	off.position = 8;
	branch_filter_apply(&off, b.data(), &start, 4);
	EXPECT_EQ(b, (bytes{16, 0, 0, 0x94}));
	EXPECT_EQ(start, 0u);
}

TEST(BranchFilter, BlocksAndOddOutputAlignment)
{
	// Two filtered blocks of odd length into an output buffer at an odd
	// address: each block's words count from its first output byte.
	bytes c1 = pattern_bytes(4099, 41), c2 = pattern_bytes(2050, 42);
	for (size_t i = 0; i + 4 <= c1.size(); i += 64)
		c1[i + 3] = 0x94;
	c1[4096 + 3 - 1] = 0x94; // in the last, partial word position
	bytes s = stream_header(1);
	std::vector<block_record> recs;
	for (const bytes *c : {&c1, &c2}) {
		bytes f = *c;
		ref_branch_encode(f);
		recs.push_back(add_block(s, block_header(with_branch()), lzma2_encode(f), *c, 1));
	}
	const bytes idx = index_bytes(recs);
	append(s, idx);
	append(s, stream_footer(idx.size(), 1));

	use_test_heap();
	crc32_build_table();
	std::unique_ptr<uint8_t[]> out(new uint8_t[c1.size() + c2.size() + 1]);
	xz_decoder *d = xz_decoder_create(XZM_SINGLE_CALL, 0);
	xz_io io{s.data(), 0, s.size(), out.get() + 1, 0, c1.size() + c2.size()};
	EXPECT_EQ(xz_stream_decode(d, &io), XZS_STREAM_DONE);
	xz_decoder_free(d);
	bytes want = c1;
	append(want, c2);
	EXPECT_EQ(bytes(out.get() + 1, out.get() + 1 + want.size()), want);

	// The same data decoded without the filter must fail its check.
	bytes plain = stream_header(1);
	bytes f1 = c1;
	ref_branch_encode(f1);
	bytes l1 = lzma2_encode(f1);
	const block_record r1 = add_block(plain, block_header(lzma2_only()), l1, c1, 1);
	const bytes i1 = index_bytes({r1});
	append(plain, i1);
	append(plain, stream_footer(i1.size(), 1));
	EXPECT_EQ(decode_stream(plain, c1.size()).status, XZS_CORRUPT);
}

} // namespace
