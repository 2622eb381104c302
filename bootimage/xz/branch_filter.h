// Board branch filter: the inverse of the board's own transform of AArch64
// BL instructions, applied to each block's output after LZMA2 decoding.
#pragma once

#include <stdint.h>

#include "xz/xz_types.h"

enum : uint32_t { BRANCH_FILTER_ID = 0x0A };

struct branch_filter {
	uint32_t filter_id;   // always BRANCH_FILTER_ID once a block names it
	uint32_t last_status; // result of the last lzma2_decode of the wrapper
	bool single_call;
	uint32_t position; // block offset of the next word to filter
	// Multi-call look-ahead; unused (and always empty) in single-call mode.
	uint8_t *saved_dst;
	uint64_t saved_dst_pos;
	uint64_t saved_dst_len;
	uint64_t ready;
	uint64_t held;
	uint8_t lookahead[16];
};

struct xz_decoder;

// Prepares the filter for a new block.
void branch_filter_begin_block(branch_filter *f);

// Filters the whole 4-byte words of buf[*start, end) in place and advances
// *start and the filter's position by the bytes passed over.
void branch_filter_apply(branch_filter *f, uint8_t *buf, uint64_t *start, uint64_t end);

// The block-data step for a block whose header names the filter.
xz_status branch_filter_step(xz_decoder *d, xz_io *io);
