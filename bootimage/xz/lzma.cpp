// LZMA symbol decoder: range decoder, the 12-state model, literals, matches,
// repeated matches, lengths and distances, and the match copy inside the
// dictionary window.
//
// The chunk decoder sets the byte source and the window limit; here the hot
// state (range, code, input pointer, window position) lives in locals for the
// whole symbol loop and goes back into lzma2_state once at the end. Byte
// stores into the window would otherwise force the compiler to reload every
// field from memory after each one.
#include "xz/lzma2.h"

#include "lib/string.h"
#include "rc_step.h"

#define XZ_INLINE inline __attribute__((always_inline))

namespace {

enum : uint32_t {
	RC_TOP = 1u << 24,
	RC_BIT_MODEL_TOTAL_BITS = 11,
	RC_BIT_MODEL_TOTAL = 1u << RC_BIT_MODEL_TOTAL_BITS,
	RC_MOVE_BITS = 5,
};

struct rc_cursor {
	uint32_t range;
	uint32_t code;
	const uint8_t *at;
};

XZ_INLINE void rc_normalize(rc_cursor &c)
{
	// The top byte as a test against zero: no constant to keep in a register.
	if (rc_top_byte(c.range) == 0) {
		c.range <<= 8;
		c.code = (c.code << 8) + *c.at++;
	}
}

XZ_INLINE uint32_t rc_bit(rc_cursor &c, uint16_t *p)
{
	rc_normalize(c);
	const uint32_t prob = *p;
	const uint32_t bound = (c.range >> RC_BIT_MODEL_TOTAL_BITS) * prob;
	if (c.code < bound) {
		c.range = bound;
		*p = uint16_t(prob + ((RC_BIT_MODEL_TOTAL - prob) >> RC_MOVE_BITS));
		return 0;
	}
	c.range -= bound;
	c.code -= bound;
	*p = uint16_t(prob - (prob >> RC_MOVE_BITS));
	return 1;
}

// The core of a bit decoded without a branch on it, after normalisation:
// all ones for a 0 bit and 0 for a 1 bit, and the adapted probability in
// *adapted. The step itself is written per processor (rc_step.h).
XZ_INLINE uint32_t rc_core(rc_cursor &c, uint32_t prob, uint32_t *adapted)
{
	return rc_step(c.range, c.code, prob, *adapted);
}

// One bit (0 or 1), decoded without a branch on it.
XZ_INLINE uint32_t rc_bit_flat(rc_cursor &c, uint16_t *p)
{
	rc_normalize(c);
	uint32_t adapted;
	const uint32_t zero = rc_core(c, *p, &adapted);
	*p = uint16_t(adapted);
	return zero + 1;
}

// Bit trees whose bits a branch predictor cannot guess (literals, distance
// slots, lengths) are decoded without branches on the bits, and both
// children of each node (neighbours) are loaded in one load before the bit
// is known, which keeps the load off the chain from one bit to the next.
// Fully unrolled: no loop test per bit. Returns the tree's m (the value plus
// 2^n).
XZ_INLINE uint32_t rc_tree_flat(rc_cursor &c, uint16_t *g, uint32_t n)
{
	uint32_t m = 1;
	uint32_t prob = g[1];
#pragma GCC unroll 8
	for (uint32_t i = 0; i < n; i++) {
		rc_normalize(c);
		// The last level has no children: nothing is read past the tree.
		uint32_t pair = 0;
		if (i + 1 < n)
			__builtin_memcpy(&pair, &g[2 * m], 4);
		const uint32_t node = m;
		uint32_t adapted;
		if (i + 1 < n) {
			rc_tree_step(c.range, c.code, m, prob, pair, adapted);
		} else {
			m = 2 * m + 1 + rc_core(c, prob, &adapted);
		}
		g[node] = uint16_t(adapted);
	}
	return m;
}

// Literal after a match: each bit is decoded with the probabilities that
// follow the byte at distance rep0 + 1 while the decoded bits agree with it
// (offset 0x100 plus 0x100 for a 1 in the match byte), and with the plain
// tree from the first disagreement on. Always eight bits, without branches
// on them. Returns m (the byte plus 0x100).
XZ_INLINE uint32_t rc_tree_matched(rc_cursor &c, uint16_t *coder, uint32_t match_byte)
{
	uint32_t m = 1;
	uint32_t off = 0x100;
	uint32_t mb = match_byte;
#pragma GCC unroll 1
	for (uint32_t i = 0; i < 8; i++) {
		mb <<= 1;
		const uint32_t mbit = mb & off;
		const uint32_t idx = off + mbit + m;
		rc_normalize(c);
		// Once the bit differs from the match byte's, the offset is 0.
		uint32_t adapted;
		rc_matched_step(c.range, c.code, m, off, mbit, coder[idx], adapted);
		coder[idx] = uint16_t(adapted);
	}
	return m;
}

// The same tree as a loop, for the rarely used long-length tree: the symbol
// loop stays small enough to sit in few pages (an emulator chains its
// translated blocks directly only within a page). Returns m.
XZ_INLINE uint32_t rc_tree_loop(rc_cursor &c, uint16_t *g, uint32_t n)
{
	uint32_t m = 1;
#pragma GCC unroll 1
	for (uint32_t i = 0; i < n; i++)
		m = 2 * m + rc_bit_flat(c, &g[m]);
	return m;
}

// Reverse bit tree: the first decoded bit is the lowest of the value.
// The bits of distances are close to random: decoded without branches on them.
XZ_INLINE uint32_t rc_tree_reverse(rc_cursor &c, uint16_t *g, uint32_t n)
{
	uint32_t m = 1;
	uint32_t v = 0;
	for (uint32_t i = 0; i < n; i++) {
		const uint32_t b = rc_bit_flat(c, &g[m]);
		m = (m << 1) + b;
		v += b << i;
	}
	return v;
}

XZ_INLINE uint32_t rc_direct(rc_cursor &c, uint32_t value, uint32_t count)
{
	do {
		rc_normalize(c);
		c.range >>= 1;
		c.code -= c.range;
		const uint32_t t = 0u - (c.code >> 31); // all ones when the bit is 0
		c.code += c.range & t;
		value = (value << 1) + (t + 1);
	} while (--count != 0);
	return value;
}

// The short and middle lengths share one copy of their three-bit tree.
XZ_INLINE uint32_t decode_length(rc_cursor &c, uint16_t *l, uint32_t pos_state)
{
	uint32_t tree = LZMA_LEN_SHORT_TREE;
	uint32_t first = 2;
	if (rc_bit(c, &l[LZMA_LEN_FIRST_CHOICE]) != 0) {
		if (rc_bit(c, &l[LZMA_LEN_SECOND_CHOICE]) != 0)
			return 18 - 256 + rc_tree_loop(c, &l[LZMA_LEN_LONG_TREE], 8);
		tree = LZMA_LEN_MIDDLE_TREE;
		first = 10;
	}
	return first - 8 + rc_tree_flat(c, &l[tree + pos_state * 8], 3);
}

// The window as the symbol loop keeps it.
struct win_cursor {
	uint8_t *base;
	uint64_t pos;
	uint64_t filled;
	uint64_t limit;
	uint32_t size;
};

// Copies in steps of 16 bytes, then 8, for a source at least 16 bytes
// behind out: both halves of a step are loaded before either is stored, and
// the source of every step lies wholly before it, so each byte read is final
// when its step starts. The last step may run past n while the window has
// room (room >= n): those bytes lie at or after the new position, are never
// read before the decoder writes them, and stay inside the limit. The
// accesses are unaligned: the decoder runs on normal memory only (the image
// decodes with the MMU on).
XZ_INLINE void copy_step16(uint8_t *out, const uint8_t *from)
{
	uint64_t v0, v1;
	__builtin_memcpy(&v0, from, 8);
	__builtin_memcpy(&v1, from + 8, 8);
	__builtin_memcpy(out, &v0, 8);
	__builtin_memcpy(out + 8, &v1, 8);
}

XZ_INLINE void copy_far(uint8_t *out, const uint8_t *from, uint64_t n, uint64_t room)
{
	// Most matches are short: one or two whole steps when the window has
	// room for them.
	if (n <= 16 && room >= 16) {
		copy_step16(out, from);
		return;
	}
	if (n <= 32 && room >= 32) {
		copy_step16(out, from);
		copy_step16(out + 16, from + 16);
		return;
	}
	uint64_t steps = n / 16;
	if ((n & 15) == 0 || room - n >= 16 - (n & 15))
		steps = (n + 15) / 16;
	for (uint64_t g = 0; g < steps; g++)
		copy_step16(out + 16 * g, from + 16 * g);
	uint64_t done = steps * 16;
	if (done < n && (n - done < 8 || room - done < 8)) {
		while (done < n) {
			out[done] = from[done];
			done++;
		}
	} else if (done < n) {
		uint64_t v;
		__builtin_memcpy(&v, from + done, 8);
		__builtin_memcpy(out + done, &v, 8);
		for (done += 8; done < n; done++)
			out[done] = from[done];
	}
}

// A run of one byte value: whole words while the window has room for them,
// the rest byte by byte.
XZ_INLINE void fill_run(uint8_t *out, uint8_t value, uint64_t n, uint64_t room)
{
	const uint64_t v = uint64_t(value) * 0x0101010101010101ull;
	if (n <= 16 && room >= 16) {
		__builtin_memcpy(out, &v, 8);
		__builtin_memcpy(out + 8, &v, 8);
		return;
	}
	uint64_t done = 0;
	for (; done + 16 <= n; done += 16) {
		__builtin_memcpy(out + done, &v, 8);
		__builtin_memcpy(out + done + 8, &v, 8);
	}
	if (done < n && room - done >= 16) {
		__builtin_memcpy(out + done, &v, 8);
		__builtin_memcpy(out + done + 8, &v, 8);
		return;
	}
	for (; done < n; done++)
		out[done] = value;
}

// Copies n bytes from distance dist + 1 behind out; room (at least n) is
// how far the window may be written from out. Every byte comes out as if
// copied one at a time, each written before the next is read, so that a
// distance shorter than the length repeats the last dist + 1 bytes.
__attribute__((noinline)) void copy_bytes_general(uint8_t *out, uint64_t n, uint32_t dist,
                                                  uint64_t room)
{
	const uint8_t *from = out - uint64_t(dist) - 1;
	if (dist >= 15) {
		copy_far(out, from, n, room);
		return;
	}
	if (dist == 0) {
		fill_run(out, out[-1], n, room);
		return;
	}
	if (dist >= 7 && n <= 32 && room >= (n <= 16 ? 16u : 32u)) {
		// A short match with a period of 8 to 15 bytes: in two or four steps
		// of 8, each reading only bytes written before it starts.
		const uint32_t steps = n <= 16 ? 2 : 4;
		for (uint32_t g = 0; g < steps; g++) {
			uint64_t v;
			__builtin_memcpy(&v, from + 8 * g, 8);
			__builtin_memcpy(out + 8 * g, &v, 8);
		}
		return;
	}
	if (n >= 32) {
		// A short period p = dist + 1 repeats with every multiple of it:
		// once the first q - p bytes are written one at a time (q, a multiple
		// of p of at least 16), every later byte equals the one q back.
		const uint32_t p = dist + 1;
		const uint32_t q = p * ((16 + p - 1) / p);
		for (uint32_t i = 0; i < q - p; i++)
			out[i] = from[i];
		copy_far(out + (q - p), out + (q - p) - q, n - (q - p), room - (q - p));
		return;
	}
	while (n != 0) {
		*out++ = *from++;
		n--;
	}
}

// The symbol loop keeps only the commonest copies inline, matches of up to
// 16 bytes from 16 bytes or more behind and short runs, so that it stays
// small enough to sit in one page (an emulator chains its translated blocks
// directly only within a page); every other copy is a call.
XZ_INLINE void copy_bytes(uint8_t *out, uint64_t n, uint32_t dist, uint64_t room)
{
	if (__builtin_expect(n <= 16 && room >= 16 && dist >= 15, 1)) {
		copy_step16(out, out - uint64_t(dist) - 1);
		return;
	}
	copy_bytes_general(out, n, dist, room);
}

XZ_INLINE bool copy_match(win_cursor &w, uint32_t &len, uint32_t dist)
{
	if (dist >= w.filled || dist >= w.size)
		return false;
	uint64_t n = w.limit - w.pos;
	if (n > len)
		n = len;
	len -= uint32_t(n);
	copy_bytes(w.base + w.pos, n, dist, w.limit - w.pos);
	w.pos += n;
	if (w.filled < w.pos)
		w.filled = w.pos;
	return true;
}

XZ_INLINE uint32_t state_after_literal(uint32_t state)
{
	if (state < 4)
		return 0;
	if (state < 10)
		return state - 3;
	return state - 6;
}

} // namespace

void lzma_decode_length(lzma2_state *s, uint16_t *model, uint32_t pos_state)
{
	rc_cursor c{s->rc.range, s->rc.code, s->rc.in_bytes + s->rc.in_at};
	s->pending_len = decode_length(c, model, pos_state);
	s->rc.range = c.range;
	s->rc.code = c.code;
	s->rc.in_at = uint64_t(c.at - s->rc.in_bytes);
}

bool lz_copy_match(lz_window *w, uint32_t *len, uint32_t dist)
{
	win_cursor wc{w->base, w->pos, w->filled, w->limit, w->size};
	if (!copy_match(wc, *len, dist))
		return false;
	w->pos = wc.pos;
	w->filled = wc.filled;
	return true;
}

// On a page of its own: the symbol loop then spans two pages, and an emulator
// (the board's boot is tested under one) chains its translated blocks
// directly only within a page.
__attribute__((aligned(4096))) bool lzma_decode_chunk(lzma2_state *s)
{
	rc_cursor c{s->rc.range, s->rc.code, s->rc.in_bytes + s->rc.in_at};
	const uint8_t *const stop = s->rc.in_bytes + s->rc.in_stop;
	win_cursor w{s->dict.base, s->dict.pos, s->dict.filled, s->dict.limit, s->dict.size};
	uint16_t *const probs = s->probs;
	uint32_t rep0 = s->rep0, rep1 = s->rep1, rep2 = s->rep2, rep3 = s->rep3;
	uint32_t state = s->state;
	uint32_t len = s->pending_len;
	const uint32_t lc = s->lc;
	const uint32_t lp_mask = s->lp_mask;
	const uint32_t pb_mask = s->pb_mask;
	bool ok = true;

	if (w.pos < w.limit) {
		// Finish the match that the previous limit cut short; its distance
		// was accepted when it was decoded.
		if (len > 0) {
			lz_window cut{};
			cut.base = w.base;
			cut.pos = w.pos;
			cut.filled = w.filled;
			cut.limit = w.limit;
			cut.size = w.size;
			lz_copy_match(&cut, &len, rep0);
			w.pos = cut.pos;
			w.filled = cut.filled;
		}

		while (w.pos < w.limit && c.at <= stop) {
			const uint32_t pos_state = uint32_t(w.pos) & pb_mask;
			if (rc_bit(c, &probs[LZMA_PROB_MATCH_FLAG + state * LZMA_POS_STATES_MAX + pos_state]) ==
			    0) {
				// Literal.
				const uint32_t prev = w.filled != 0 ? w.base[w.pos - 1] : 0;
				uint16_t *coder =
				    &probs[LZMA_PROB_LITERAL +
				           LZMA_LITERAL_CODER_SIZE *
				               (((uint32_t(w.pos) & lp_mask) << lc) + (prev >> (8 - lc)))];
				uint32_t m = 1;
				if (state < 7) {
					m = rc_tree_flat(c, coder, 8);
				} else {
					const uint32_t mb = rep0 < w.filled ? w.base[w.pos - rep0 - 1] : 0;
					m = rc_tree_matched(c, coder, mb);
				}
				w.base[w.pos++] = uint8_t(m);
				if (w.filled < w.pos)
					w.filled = w.pos;
				state = state_after_literal(state);
				continue;
			}

			// Every kind of match but the short repeat has a length, decoded
			// in one place for all of them with the model of its kind.
			uint16_t *len_model = &probs[LZMA_PROB_REP_LEN];
			const bool fresh = rc_bit(c, &probs[LZMA_PROB_REP_FLAG + state]) == 0;
			if (fresh) {
				// New match.
				state = state < 7 ? 7 : 10;
				rep3 = rep2;
				rep2 = rep1;
				rep1 = rep0;
				len_model = &probs[LZMA_PROB_MATCH_LEN];
			} else if (rc_bit(c, &probs[LZMA_PROB_REP0_FLAG + state]) == 0) {
				if (rc_bit(c, &probs[LZMA_PROB_LONG_REP0_FLAG + state * LZMA_POS_STATES_MAX +
				                     pos_state]) == 0) {
					// Short repeat: one byte from distance rep0 + 1.
					state = state < 7 ? 9 : 11;
					len_model = nullptr;
				} else {
					state = state < 7 ? 8 : 11;
				}
			} else {
				uint32_t dist;
				if (rc_bit(c, &probs[LZMA_PROB_REP1_FLAG + state]) == 0) {
					dist = rep1;
				} else {
					if (rc_bit(c, &probs[LZMA_PROB_REP2_FLAG + state]) == 0) {
						dist = rep2;
					} else {
						dist = rep3;
						rep3 = rep2;
					}
					rep2 = rep1;
				}
				rep1 = rep0;
				rep0 = dist;
				state = state < 7 ? 8 : 11;
			}
			len = len_model != nullptr ? decode_length(c, len_model, pos_state) : 1;

			if (fresh) {
				const uint32_t cls = (len < 5 ? len : 5) - 2;
				const uint32_t slot = rc_tree_flat(c, &probs[LZMA_PROB_SLOT_TREE + cls * 64], 6) -
				                      64;
				if (slot < 4) {
					rep0 = slot;
				} else {
					// Middle distances end in a reverse tree of their slot,
					// far ones in direct bits and the four align bits: one
					// copy of the reverse tree serves both.
					uint16_t *tree;
					uint32_t k;
					if (slot < 14) {
						k = (slot >> 1) - 1;
						rep0 = (2 + (slot & 1)) << k;
						tree = &probs[LZMA_PROB_MID_DIST + rep0 - slot - 1];
					} else {
						rep0 = rc_direct(c, 2 + (slot & 1), (slot >> 1) - 5) << 4;
						tree = &probs[LZMA_PROB_ALIGN_TREE];
						k = 4;
					}
					rep0 += rc_tree_reverse(c, tree, k);
				}
			}

			if (!copy_match(w, len, rep0)) {
				ok = false;
				break;
			}
		}
	}

	if (ok)
		rc_normalize(c);

	s->rc.range = c.range;
	s->rc.code = c.code;
	s->rc.in_at = uint64_t(c.at - s->rc.in_bytes);
	s->dict.pos = w.pos;
	s->dict.filled = w.filled;
	s->rep0 = rep0;
	s->rep1 = rep1;
	s->rep2 = rep2;
	s->rep3 = rep3;
	s->state = state;
	s->pending_len = len;
	return ok;
}
