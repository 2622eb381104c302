// The range decoder's bit step, written for any processor: plain arithmetic
// on masks, which compilers for the host keep free of branches.
//
// Both steps come after normalisation. For a 0 bit range becomes bound and
// prob moves up by (2048 - prob) >> 5; for a 1 bit range and code drop by
// bound and prob moves down by prob >> 5. Both adaptations are one
// arithmetic shift of prob - target, with a target of 0 for a 1 bit and 2017
// for a 0 bit (prob never exceeds 2017, and for 0 < d <= 2048 - 31 the floor
// of -(d - 31) / 32 is minus the floor of d / 32).
#pragma once

#include <stdint.h>

// The range's top byte, which normalisation tests against zero.
inline __attribute__((always_inline)) uint32_t rc_top_byte(uint32_t range) { return range >> 24; }

// Decodes one bit with probability prob: returns all ones for a 0 bit and 0
// for a 1 bit, and the adapted probability in adapted.
inline __attribute__((always_inline)) uint32_t rc_step(uint32_t &range, uint32_t &code,
                                                       uint32_t prob, uint32_t &adapted)
{
	const uint32_t bound = (range >> 11) * prob;
	const uint32_t zero = 0u - uint32_t(code < bound);
	const uint32_t rest = range - bound;
	const uint32_t keep = bound & zero;
	range = rest + ((bound - rest) & zero);
	code = code - bound + keep;
	adapted = prob - uint32_t(int32_t(prob - (zero & 2017u)) >> 5);
	return zero;
}

// One node of a bit tree: decodes the bit of the node whose probability is
// prob, moves m to its child (2m + bit) and prob to that child's probability,
// taken from pair (child 0 in the low half, child 1 in the high half).
inline __attribute__((always_inline)) void rc_tree_step(uint32_t &range, uint32_t &code,
                                                        uint32_t &m, uint32_t &prob, uint32_t pair,
                                                        uint32_t &adapted)
{
	const uint32_t zero = rc_step(range, code, prob, adapted);
	m = 2 * m + 1 + zero;
	prob = (pair >> (~zero & 16)) & 0xFFFF;
}

// One bit of a literal after a match: decodes the bit whose probability is
// prob, moves m to 2m + bit, and keeps off (0x100 or 0) only while the bit
// equals the match byte's, mbit (off or 0): a 1 bit leaves mbit, a 0 bit off
// without mbit.
inline __attribute__((always_inline)) void rc_matched_step(uint32_t &range, uint32_t &code,
                                                           uint32_t &m, uint32_t &off,
                                                           uint32_t mbit, uint32_t prob,
                                                           uint32_t &adapted)
{
	const uint32_t zero = rc_step(range, code, prob, adapted);
	m = 2 * m + 1 + zero;
	off &= mbit ^ zero;
}
