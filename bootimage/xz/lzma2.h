// LZMA2 chunk decoder and the state it shares with the LZMA decoder.
#pragma once

#include <stdint.h>

#include "xz/xz_types.h"

// Bytes the LZMA decoder may read past the point where it begins its last
// symbol; the chunk decoder keeps this many behind every stop position.
enum : uint32_t { LZMA_INPUT_MARGIN = 21 };
// Three margins: up to 42 packed bytes and at least 21 bytes behind them.
enum : uint32_t { LZMA2_TAIL_SIZE = 63 };

enum lzma2_step : uint32_t {
	CHUNK_CONTROL = 0,
	CHUNK_USIZE_MID = 1,
	CHUNK_USIZE_LOW = 2,
	CHUNK_PSIZE_HIGH = 3,
	CHUNK_PSIZE_LOW = 4,
	CHUNK_PROPS = 5,
	CHUNK_RC_START = 6,
	CHUNK_LZMA = 7,
	CHUNK_COPY = 8,
};

// Probability groups of the LZMA model, as offsets into lzma2_state::probs.
enum : uint32_t {
	LZMA_STATES = 12,
	LZMA_POS_STATES_MAX = 16,
	LZMA_PROB_MATCH_FLAG = 0,       // [12][16]
	LZMA_PROB_REP_FLAG = 192,       // [12]
	LZMA_PROB_REP0_FLAG = 204,      // [12]
	LZMA_PROB_REP1_FLAG = 216,      // [12]
	LZMA_PROB_REP2_FLAG = 228,      // [12]
	LZMA_PROB_LONG_REP0_FLAG = 240, // [12][16]
	LZMA_PROB_SLOT_TREE = 432,      // [4][64]
	LZMA_PROB_MID_DIST = 688,       // [114]
	LZMA_PROB_ALIGN_TREE = 802,     // [16]
	LZMA_PROB_MATCH_LEN = 818,      // length model
	LZMA_PROB_REP_LEN = 1332,       // length model
	LZMA_PROB_LITERAL = 1846,       // [16][768]
	LZMA_PROB_COUNT = 14134,
	// Inside a length model.
	LZMA_LEN_FIRST_CHOICE = 0,
	LZMA_LEN_SECOND_CHOICE = 1,
	LZMA_LEN_SHORT_TREE = 2,    // [16][8]
	LZMA_LEN_MIDDLE_TREE = 130, // [16][8]
	LZMA_LEN_LONG_TREE = 258,   // [256]
	LZMA_LEN_MODEL_SIZE = 514,
	LZMA_LITERAL_CODER_SIZE = 768,
	LZMA_PROB_INIT = 1024,
};

struct lzma_range_decoder {
	uint32_t range;
	uint32_t code;
	uint32_t init_left;      // start bytes still to read (5 after a reset)
	const uint8_t *in_bytes; // caller's input or the tail buffer
	uint64_t in_at;          // next byte of in_bytes
	uint64_t in_stop;        // a symbol is begun only while in_at <= in_stop
};

// The dictionary window; in single-call mode it is the output buffer itself.
struct lz_window {
	uint8_t *base;     // window position 0
	uint64_t flushed;  // position up to which bytes were added to dst_pos
	uint64_t pos;      // next position to write
	uint64_t filled;   // valid bytes (= pos in single-call mode)
	uint64_t limit;    // decoding stops when pos reaches it
	uint64_t end;      // capacity
	uint32_t size;     // dictionary size of the block header; bounds distances
	uint32_t size_cap; // multi-call only: dictionary limit at creation
	uint32_t reserved; // multi-call only: size of a heap window buffer
	uint32_t call_mode;
};

struct lzma2_state {
	lzma_range_decoder rc;
	lz_window dict;
	// Chunk fields.
	uint32_t step;
	uint32_t after_sizes;
	uint32_t unpacked_left;
	uint32_t packed_left;
	bool want_dict_reset;
	bool want_props;
	// LZMA fields.
	uint32_t rep0, rep1, rep2, rep3;
	uint32_t state;
	uint32_t pending_len;
	uint32_t lc;
	uint32_t lp_mask;
	uint32_t pb_mask;
	uint16_t probs[LZMA_PROB_COUNT];
	uint32_t tail_len;
	uint8_t tail[LZMA2_TAIL_SIZE];
};

// Prepares the decoder for a block whose LZMA2 filter has dictionary byte
// dict_byte: XZS_CONTINUE, or XZS_UNSUPPORTED above 39.
xz_status lzma2_begin_block(lzma2_state *s, uint8_t dict_byte);

// Decodes LZMA2 chunks from io's input into its output (the window):
// XZS_STREAM_DONE at the end marker, XZS_CONTINUE for want of input or
// output space, XZS_CORRUPT otherwise.
xz_status lzma2_decode(lzma2_state *s, xz_io *io);

// The LZMA decoder working on the chunk decoder's state.
bool lzma_decode_chunk(lzma2_state *s);
void lzma_decode_length(lzma2_state *s, uint16_t *model, uint32_t pos_state);
bool lz_copy_match(lz_window *w, uint32_t *len, uint32_t dist);
