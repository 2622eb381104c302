// The .xz stream container: stream header, blocks, index and stream footer,
// every CRC-32, size, count and padding checked; and the table-driven
// CRC-32 of the whole decompressor.
//
// Accepted profile: one stream; check type None or CRC-32; filter chain
// LZMA2 alone or the board branch filter followed by LZMA2; dictionary byte
// at most 39; optional block sizes accepted and enforced.
#pragma once

#include <stdint.h>

#include "xz/xz_types.h"

struct lzma2_state;
struct branch_filter;

enum xz_stream_state : uint32_t {
	XZST_STREAM_HEADER = 0,
	XZST_BLOCK_START = 1,
	XZST_BLOCK_HEADER = 2,
	XZST_BLOCK_DATA = 3,
	XZST_BLOCK_PADDING = 4,
	XZST_BLOCK_CHECK = 5,
	XZST_INDEX = 6,
	XZST_INDEX_PADDING = 7,
	XZST_INDEX_CHECK = 8,
	XZST_STREAM_FOOTER = 9,
};

enum xz_index_state : uint32_t {
	XZIX_RECORD_COUNT = 0,
	XZIX_UNPADDED_SIZE = 1,
	XZIX_UNCOMPRESSED_SIZE = 2,
};

enum : uint32_t {
	XZ_HEADER_SIZE = 12,   // stream header and stream footer
	XZ_GATHER_SIZE = 1024, // the largest block header, (255 + 1) * 4
	XZ_CHECK_NONE = 0,
	XZ_CHECK_CRC32 = 1,
	XZ_FILTER_LZMA2 = 0x21,
};

// Sizes of the blocks (as decoded, or as the index lists them), compared
// byte for byte. Little-endian in memory, as it is hashed.
struct xz_size_digest {
	uint64_t unpadded_sum;
	uint64_t uncompressed_sum;
	uint32_t digest_crc;
	uint32_t zero;
};

struct xz_decoder {
	uint32_t stream_state;
	uint32_t varint_shift;
	uint64_t varint_value;
	uint64_t in_start;
	uint64_t out_start;
	uint32_t run_crc;
	uint32_t check_type;
	uint32_t mode;
	bool stalled_once;
	uint64_t hdr_compressed;
	uint64_t hdr_uncompressed;
	uint32_t hdr_size;
	uint64_t blk_compressed;
	uint64_t blk_uncompressed;
	uint64_t blk_count;
	xz_size_digest blocks_digest;
	uint32_t index_state;
	uint64_t index_size;
	uint64_t index_remaining;
	xz_size_digest index_digest;
	uint64_t gather_pos;
	uint64_t gather_len;
	uint8_t gather_buf[XZ_GATHER_SIZE];
	lzma2_state *lzma2;
	branch_filter *filter;
	bool filter_active;
};

extern "C" {
// The reflected CRC-32 table (polynomial 0xEDB88320); built by
// do_decompress, or by crc32_build_table for other users of the decoder.
extern uint32_t crc32_lut[256];
}

// Builds the table and decides, once, how crc32_update computes.
void crc32_build_table();
// CRC-32 of len bytes continued from crc (0 starts a new one).
uint32_t crc32_update(const uint8_t *data, uint64_t len, uint32_t crc);
// The same from the table alone, whatever the processor offers.
uint32_t crc32_update_table(const uint8_t *data, uint64_t len, uint32_t crc);
// Per side: picks what crc32_update computes with (called by
// crc32_build_table).
void crc32_choose();

void xz_decoder_reset(xz_decoder *d);
xz_status xz_stream_decode(xz_decoder *d, xz_io *io);

// Steps of the container, visible for the unit tests.
xz_status xz_read_varint(xz_decoder *d, const uint8_t *buf, uint64_t *pos, uint64_t limit);
