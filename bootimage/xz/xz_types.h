// Types shared by every stage of the XZ decompressor: the buffer record that
// is passed from the entry down to the LZMA decoder, the result codes and the
// decoder modes.
#pragma once

#include <stddef.h>
#include <stdint.h>

// An input and an output buffer; every operation advances the positions by
// what it consumed and produced.
struct xz_io {
	const uint8_t *src;
	uint64_t src_pos;
	uint64_t src_len;
	uint8_t *dst;
	uint64_t dst_pos;
	uint64_t dst_len;
};

enum xz_status : uint32_t {
	XZS_CONTINUE = 0,          // stopped for want of input or output space
	XZS_STREAM_DONE = 1,       // the stream (integer, check, LZMA2 data) is complete
	XZS_CHECK_UNSUPPORTED = 2, // defined, never produced
	XZS_NO_MEMORY = 3,         // a heap request failed
	XZS_DICT_TOO_BIG = 4,      // dictionary above the creation limit (multi-call only)
	XZS_NOT_XZ = 5,            // wrong stream header magic
	XZS_UNSUPPORTED = 6,       // settings outside what this decoder accepts
	XZS_CORRUPT = 7,           // a check, size, count, padding or encoding is wrong
	XZS_STALLED = 8,           // output space ran out before the end of the stream
};

// Fixed when the decoder is created. Only the single-call mode is built: the
// whole stream is given in one call and the output buffer is the dictionary.
enum xz_call_mode : uint32_t {
	XZM_SINGLE_CALL = 0,
	XZM_FIXED_DICT = 1,
	XZM_GROWING_DICT = 2,
};
