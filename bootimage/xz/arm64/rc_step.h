// The range decoder's bit step for arm64. The compiler turns the selects of
// a bit step into branches on the bit, which is close to random in literals,
// lengths and distances; written out, the step is one compare whose carry
// (set for a 1 bit) drives conditional selects and the tree's add with
// carry, with nothing kept in memory.
//
// Both steps come after normalisation. For a 0 bit range becomes bound and
// prob moves up by (2048 - prob) >> 5; for a 1 bit range and code drop by
// bound and prob moves down by prob >> 5. Both adaptations are one
// arithmetic shift of prob - target, with a target of 0 for a 1 bit and 2017
// for a 0 bit (prob never exceeds 2017, and for 0 < d <= 2048 - 31 the floor
// of -(d - 31) / 32 is minus the floor of d / 32).
#pragma once

#include <stdint.h>

// The range's top byte, which normalisation tests against zero. Kept in a
// register (the empty statement hides where it came from), so the test is a
// compare-and-branch on zero rather than a compare: an emulator must compute
// and keep every flag a compare sets, and this one is made for every bit.
inline __attribute__((always_inline)) uint32_t rc_top_byte(uint32_t range)
{
	uint32_t top = range >> 24;
	asm("" : "+r"(top));
	return top;
}

// The bit core the three steps share (operands range, code, prob, k,
// bound, t, adapted): bound from range and prob, one compare whose carry is
// the bit (set for 1), range and code after the bit, and the adapted
// probability. The carry is left for the step's own selects.
#define RC_BIT_CORE                                                                                \
	"lsr   %w[bound], %w[range], #11\n\t"                                                          \
	"mul   %w[bound], %w[bound], %w[prob]\n\t"                                                     \
	"subs  %w[t], %w[code], %w[bound]\n\t"                                                         \
	"sub   %w[range], %w[range], %w[bound]\n\t"                                                    \
	"csel  %w[range], %w[range], %w[bound], hs\n\t"                                                \
	"csel  %w[code], %w[t], %w[code], hs\n\t"                                                      \
	"csel  %w[t], wzr, %w[k], hs\n\t"                                                              \
	"sub   %w[t], %w[prob], %w[t]\n\t"                                                             \
	"sub   %w[adapted], %w[prob], %w[t], asr #5\n\t"

// Decodes one bit with probability prob: returns all ones for a 0 bit and 0
// for a 1 bit, and the adapted probability in adapted.
// Registers: range, code in and out; prob and the constant 2017 in; bound
// and t scratch; adapted and the result out. Flags clobbered.
inline __attribute__((always_inline)) uint32_t rc_step(uint32_t &range, uint32_t &code,
                                                       uint32_t prob, uint32_t &adapted)
{
	uint32_t bound, t, zero;
	asm(RC_BIT_CORE "csetm %w[zero], lo"
	    : [range] "+r"(range), [code] "+r"(code), [bound] "=&r"(bound), [t] "=&r"(t),
	      [adapted] "=&r"(adapted), [zero] "=&r"(zero)
	    : [prob] "r"(prob), [k] "r"(2017u)
	    : "cc");
	return zero;
}

// One node of a bit tree: decodes the bit of the node whose probability is
// prob, moves m to its child (2m + bit) and prob to that child's probability,
// taken from pair (child 0 in the low half, child 1 in the high half).
// Registers: range, code, m and prob in and out; pair and the constant 2017
// in; bound and t scratch; adapted out. Flags clobbered.
inline __attribute__((always_inline)) void rc_tree_step(uint32_t &range, uint32_t &code,
                                                        uint32_t &m, uint32_t &prob, uint32_t pair,
                                                        uint32_t &adapted)
{
	uint32_t bound, t;
	asm(RC_BIT_CORE "adc   %w[m], %w[m], %w[m]\n\t"
	                "and   %w[t], %w[pair], #0xffff\n\t"
	                "lsr   %w[prob], %w[pair], #16\n\t"
	                "csel  %w[prob], %w[prob], %w[t], hs"
	    : [range] "+r"(range), [code] "+r"(code), [m] "+r"(m), [prob] "+r"(prob),
	      [bound] "=&r"(bound), [t] "=&r"(t), [adapted] "=&r"(adapted)
	    : [pair] "r"(pair), [k] "r"(2017u)
	    : "cc");
}

// One bit of a literal after a match: decodes the bit whose probability is
// prob, moves m to 2m + bit, and keeps off (0x100 or 0) only while the bit
// equals the match byte's, mbit (off or 0): a 1 bit leaves mbit, a 0 bit off
// without mbit.
// Registers: range, code, m and off in and out; prob, mbit and the constant
// 2017 in; bound and t scratch; adapted out. Flags clobbered.
inline __attribute__((always_inline)) void rc_matched_step(uint32_t &range, uint32_t &code,
                                                           uint32_t &m, uint32_t &off,
                                                           uint32_t mbit, uint32_t prob,
                                                           uint32_t &adapted)
{
	uint32_t bound, t;
	asm(RC_BIT_CORE "adc   %w[m], %w[m], %w[m]\n\t"
	                "eor   %w[t], %w[off], %w[mbit]\n\t"
	                "csel  %w[off], %w[mbit], %w[t], hs"
	    : [range] "+r"(range), [code] "+r"(code), [m] "+r"(m), [off] "+r"(off),
	      [bound] "=&r"(bound), [t] "=&r"(t), [adapted] "=&r"(adapted)
	    : [prob] "r"(prob), [mbit] "r"(mbit), [k] "r"(2017u)
	    : "cc");
}
