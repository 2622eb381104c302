// LZMA2 chunk layer: control bytes, chunk sizes, dictionary/state/property
// resets, uncompressed chunks, and the passes of the LZMA decoder over the
// packed bytes of LZMA chunks.
//
// Single-call only: the output buffer is the dictionary window. LZMA symbols
// are decoded straight from the caller's input as long as at least
// LZMA_INPUT_MARGIN bytes lie behind the stop position, so the symbol loop
// needs no bounds check per byte; the last few bytes of the input go through
// the small tail buffer, padded with zeros where the chunk ends inside it.
#include "xz/lzma2.h"

#include "xz/watchdog_hook.h"
#include "lib/string.h"

namespace {

enum : uint32_t {
	TAIL_FILL = 2 * LZMA_INPUT_MARGIN, // packed bytes the tail takes at most
	LZMA_PROPS_MAX = 224,
	LZMA2_DICT_BYTE_MAX = 39,
	WATCHDOG_DIVISOR = 50,
};

inline uint64_t min64(uint64_t a, uint64_t b) { return a < b ? a : b; }

void rc_reset(lzma2_state *s)
{
	s->rc.range = 0xFFFFFFFFu;
	s->rc.code = 0;
	s->rc.init_left = 5;
}

void lzma_state_reset(lzma2_state *s)
{
	s->rep0 = s->rep1 = s->rep2 = s->rep3 = 0;
	s->state = 0;
	for (uint32_t i = 0; i < LZMA_PROB_COUNT; i++)
		s->probs[i] = LZMA_PROB_INIT;
	rc_reset(s);
}

void dict_reset(lzma2_state *s, const xz_io *io)
{
	s->dict.base = io->dst + io->dst_pos;
	s->dict.end = io->dst_len - io->dst_pos;
	s->dict.flushed = 0;
	s->dict.pos = 0;
	s->dict.filled = 0;
	s->dict.limit = 0;
}

// The control byte of a chunk.
xz_status read_control(lzma2_state *s, xz_io *io)
{
	const uint32_t c = io->src[io->src_pos++];
	if (c == 0x00)
		return XZS_STREAM_DONE;
	if (c == 0x01 || c >= 0xE0) {
		s->want_props = true;
		s->want_dict_reset = false;
		dict_reset(s, io);
	} else if (s->want_dict_reset) {
		return XZS_CORRUPT;
	}
	if (c >= 0x80) {
		s->unpacked_left = (c & 0x1F) << 16;
		s->step = CHUNK_USIZE_MID;
		if (c >= 0xC0) {
			s->want_props = false;
			s->after_sizes = CHUNK_PROPS;
		} else if (s->want_props) {
			return XZS_CORRUPT;
		} else {
			s->after_sizes = CHUNK_RC_START;
			if (c >= 0xA0)
				lzma_state_reset(s);
		}
	} else {
		if (c > 0x02)
			return XZS_CORRUPT;
		s->step = CHUNK_PSIZE_HIGH;
		s->after_sizes = CHUNK_COPY;
	}
	return XZS_CONTINUE;
}

xz_status read_props(lzma2_state *s, uint32_t p)
{
	if (p > LZMA_PROPS_MAX)
		return XZS_CORRUPT;
	const uint32_t pb = p / 45;
	const uint32_t lp = (p % 45) / 9;
	const uint32_t lc = (p % 45) % 9;
	if (lc + lp > 4)
		return XZS_CORRUPT;
	s->lc = lc;
	s->lp_mask = (1u << lp) - 1;
	s->pb_mask = (1u << pb) - 1;
	lzma_state_reset(s);
	return XZS_CONTINUE;
}

// One pass of the LZMA decoder over the current chunk. Returns XZS_CONTINUE
// to go back to the loop test (another pass or the next chunk), or the
// result that ends the call.
xz_status lzma_pass(lzma2_state *s, xz_io *io, bool *leave)
{
	*leave = false;
	lz_window *w = &s->dict;

	const uint64_t out_max = min64(io->dst_len - io->dst_pos, s->unpacked_left);
	w->limit = (w->end - w->pos <= out_max) ? w->end : w->pos + out_max;

	bool decode_direct = true;
	if (s->tail_len > 0 || s->packed_left == 0) {
		// Tail phase.
		const uint32_t held = s->tail_len;
		const uint32_t n = uint32_t(
		    min64(min64(TAIL_FILL - held, s->packed_left - held), io->src_len - io->src_pos));
		memcpy(s->tail + held, io->src + io->src_pos, n);
		bool run = true;
		if (held + n == s->packed_left) {
			memset(s->tail + held + n, 0, LZMA2_TAIL_SIZE - (held + n));
			s->rc.in_stop = held + n;
		} else if (held + n <= LZMA_INPUT_MARGIN - 1) {
			s->tail_len = held + n;
			io->src_pos += n;
			run = false;
		} else {
			s->rc.in_stop = held + n - LZMA_INPUT_MARGIN;
		}
		decode_direct = false;
		if (run) {
			s->rc.in_bytes = s->tail;
			s->rc.in_at = 0;
			if (!lzma_decode_chunk(s))
				return XZS_CORRUPT;
			const uint64_t used = s->rc.in_at;
			if (used > held + n)
				return XZS_CORRUPT;
			s->packed_left -= uint32_t(used);
			if (used < held) {
				s->tail_len = held - uint32_t(used);
				memmove(s->tail, s->tail + used, s->tail_len);
			} else {
				io->src_pos += used - held;
				s->tail_len = 0;
				decode_direct = true;
			}
		}
	}

	if (decode_direct) {
		if (io->src_len - io->src_pos >= LZMA_INPUT_MARGIN) {
			// Direct phase.
			s->rc.in_bytes = io->src;
			s->rc.in_at = io->src_pos;
			s->rc.in_stop = (io->src_len - io->src_pos >=
			                 uint64_t(s->packed_left) + LZMA_INPUT_MARGIN)
			                    ? io->src_pos + s->packed_left
			                    : io->src_len - LZMA_INPUT_MARGIN;
			if (!lzma_decode_chunk(s))
				return XZS_CORRUPT;
			const uint64_t used = s->rc.in_at - io->src_pos;
			if (used > s->packed_left)
				return XZS_CORRUPT;
			s->packed_left -= uint32_t(used);
			io->src_pos = s->rc.in_at;
		}
		if (io->src_len - io->src_pos < LZMA_INPUT_MARGIN) {
			// Saving phase: keep the last few bytes for a later pass.
			const uint32_t n = uint32_t(min64(io->src_len - io->src_pos, s->packed_left));
			memcpy(s->tail, io->src + io->src_pos, n);
			s->tail_len = n;
			io->src_pos += n;
		}
	}

	// Flush: in single-call mode the bytes are already in place.
	const uint64_t k = w->pos - w->flushed;
	w->flushed = w->pos;
	io->dst_pos += k;
	s->unpacked_left -= uint32_t(k);

	if (s->unpacked_left == 0) {
		if (s->packed_left != 0 || s->pending_len != 0 || s->rc.code != 0)
			return XZS_CORRUPT;
		rc_reset(s);
		s->step = CHUNK_CONTROL;
		return XZS_CONTINUE;
	}
	if (io->dst_pos == io->dst_len ||
	    (io->src_pos == io->src_len && s->tail_len < s->packed_left)) {
		*leave = true;
		return XZS_CONTINUE;
	}
	return XZS_CONTINUE;
}

} // namespace

xz_status lzma2_begin_block(lzma2_state *s, uint8_t dict_byte)
{
	if (dict_byte > LZMA2_DICT_BYTE_MAX)
		return XZS_UNSUPPORTED;
	s->dict.size = (2u + (dict_byte & 1u)) << (dict_byte / 2 + 11);
	s->step = CHUNK_CONTROL;
	s->pending_len = 0;
	s->want_dict_reset = true;
	s->tail_len = 0;
	return XZS_CONTINUE;
}

xz_status lzma2_decode(lzma2_state *s, xz_io *io)
{
	while (io->src_pos < io->src_len || s->step == CHUNK_LZMA) {
		// Once per iteration, so the watchdog is fed while a large kernel
		// is being decoded.
		hwdog_feed_every(WATCHDOG_DIVISOR);

		switch (s->step) {
		case CHUNK_CONTROL: {
			const xz_status r = read_control(s, io);
			if (r != XZS_CONTINUE)
				return r;
			break;
		}
		case CHUNK_USIZE_MID:
			s->unpacked_left += uint32_t(io->src[io->src_pos++]) << 8;
			s->step = CHUNK_USIZE_LOW;
			break;
		case CHUNK_USIZE_LOW:
			s->unpacked_left += uint32_t(io->src[io->src_pos++]) + 1;
			s->step = CHUNK_PSIZE_HIGH;
			break;
		case CHUNK_PSIZE_HIGH:
			s->packed_left = uint32_t(io->src[io->src_pos++]) << 8;
			s->step = CHUNK_PSIZE_LOW;
			break;
		case CHUNK_PSIZE_LOW:
			s->packed_left += uint32_t(io->src[io->src_pos++]) + 1;
			s->step = s->after_sizes;
			break;
		case CHUNK_PROPS:
		case CHUNK_RC_START:
		case CHUNK_LZMA: {
			// The properties byte, the range-decoder start and the first
			// pass follow one another within one iteration.
			if (s->step == CHUNK_PROPS) {
				if (read_props(s, io->src[io->src_pos++]) != XZS_CONTINUE)
					return XZS_CORRUPT;
				s->step = CHUNK_RC_START;
			}
			if (s->step == CHUNK_RC_START) {
				if (s->packed_left < 5)
					return XZS_CORRUPT;
				while (s->rc.init_left > 0) {
					if (io->src_pos == io->src_len)
						return XZS_CONTINUE;
					s->rc.code = (s->rc.code << 8) + io->src[io->src_pos++];
					s->rc.init_left--;
				}
				s->packed_left -= 5;
				s->step = CHUNK_LZMA;
			}
			bool leave = false;
			const xz_status r = lzma_pass(s, io, &leave);
			if (r != XZS_CONTINUE || leave)
				return r;
			break;
		}
		case CHUNK_COPY:
			for (;;) {
				if (s->packed_left == 0) {
					s->step = CHUNK_CONTROL;
					break;
				}
				if (io->src_pos == io->src_len || io->dst_pos == io->dst_len)
					return XZS_CONTINUE;
				lz_window *w = &s->dict;
				const uint32_t n = uint32_t(
				    min64(min64(io->src_len - io->src_pos, io->dst_len - io->dst_pos),
				          min64(w->end - w->pos, s->packed_left)));
				if (n == 0)
					return XZS_CONTINUE; // window full; cannot happen with the output as window
				s->packed_left -= n;
				memmove(w->base + w->pos, io->src + io->src_pos, n);
				w->pos += n;
				if (w->filled < w->pos)
					w->filled = w->pos;
				w->flushed = w->pos;
				io->dst_pos += n;
				io->src_pos += n;
			}
			break;
		default:
			return XZS_CORRUPT;
		}
	}
	return XZS_CONTINUE;
}
