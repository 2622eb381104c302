// The range decoder's bit step for x86-64. The compiler turns the selects of
// a bit step into branches on the bit, which is close to random in literals,
// lengths and distances, and its mask arithmetic puts four operations after
// the multiply on the chain from one bit to the next; written out, one
// subtract sets the carry (for a 0 bit) that conditional moves act on, and
// the chain is shift, multiply, subtract, move.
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
// Registers: range, code in and out; prob and the constant 2017 in; bound,
// t and target scratch; adapted and the result out. Flags clobbered.
inline __attribute__((always_inline)) uint32_t rc_step(uint32_t &range, uint32_t &code,
                                                       uint32_t prob, uint32_t &adapted)
{
	uint32_t bound, t, target, zero;
	asm("mov    %[range], %[bound]\n\t"
	    "shr    $11, %[bound]\n\t"
	    "imul   %[prob], %[bound]\n\t"
	    "sub    %[bound], %[range]\n\t"
	    "xor    %[target], %[target]\n\t"
	    "mov    %[code], %[t]\n\t"
	    "sub    %[bound], %[t]\n\t"
	    "cmovb  %[bound], %[range]\n\t"
	    "cmovae %[t], %[code]\n\t"
	    "cmovb  %[k], %[target]\n\t"
	    "sbb    %[zero], %[zero]\n\t"
	    "mov    %[prob], %[t]\n\t"
	    "sub    %[target], %[t]\n\t"
	    "sar    $5, %[t]\n\t"
	    "mov    %[prob], %[adapted]\n\t"
	    "sub    %[t], %[adapted]"
	    : [range] "+r"(range), [code] "+r"(code), [bound] "=&r"(bound), [t] "=&r"(t),
	      [target] "=&r"(target), [adapted] "=&r"(adapted), [zero] "=&r"(zero)
	    : [prob] "r"(prob), [k] "r"(2017u)
	    : "cc");
	return zero;
}

// One node of a bit tree: decodes the bit of the node whose probability is
// prob, moves m to its child (2m + bit) and prob to that child's probability,
// taken from pair (child 0 in the low half, child 1 in the high half): both
// halves are split off before the bit is known, and a conditional move picks
// one, so that the next multiply waits only for the moves.
// Registers: range, code, m and prob in and out; pair and the constant 2017
// in; bound, t, target, lo and hi scratch; adapted out. Flags clobbered.
inline __attribute__((always_inline)) void rc_tree_step(uint32_t &range, uint32_t &code,
                                                        uint32_t &m, uint32_t &prob, uint32_t pair,
                                                        uint32_t &adapted)
{
	uint32_t bound, t, target, lo, hi;
	asm("mov    %[range], %[bound]\n\t"
	    "shr    $11, %[bound]\n\t"
	    "imul   %[prob], %[bound]\n\t"
	    "sub    %[bound], %[range]\n\t"
	    "xor    %[target], %[target]\n\t"
	    "lea    1(%q[m],%q[m]), %[m]\n\t"
	    "mov    %[pair], %[hi]\n\t"
	    "shr    $16, %[hi]\n\t"
	    "movzwl %w[pair], %[lo]\n\t"
	    "mov    %[code], %[t]\n\t"
	    "sub    %[bound], %[t]\n\t"
	    "cmovb  %[bound], %[range]\n\t"
	    "cmovae %[t], %[code]\n\t"
	    "cmovb  %[k], %[target]\n\t"
	    "cmovae %[hi], %[lo]\n\t"
	    "sbb    $0, %[m]\n\t"
	    "mov    %[prob], %[t]\n\t"
	    "sub    %[target], %[t]\n\t"
	    "sar    $5, %[t]\n\t"
	    "mov    %[prob], %[adapted]\n\t"
	    "sub    %[t], %[adapted]\n\t"
	    "mov    %[lo], %[prob]"
	    : [range] "+r"(range), [code] "+r"(code), [m] "+r"(m), [prob] "+r"(prob),
	      [bound] "=&r"(bound), [t] "=&r"(t), [target] "=&r"(target), [lo] "=&r"(lo),
	      [hi] "=&r"(hi), [adapted] "=&r"(adapted)
	    : [pair] "r"(pair), [k] "r"(2017u)
	    : "cc");
}

// One bit of a literal after a match: decodes the bit whose probability is
// prob, moves m to 2m + bit, and keeps off (0x100 or 0) only while the bit
// equals the match byte's, mbit (off or 0): a 1 bit leaves mbit, a 0 bit off
// without mbit.
// Registers: range, code, m and off in and out; prob, mbit and the constant
// 2017 in; bound, t and target scratch; adapted out. Flags clobbered.
inline __attribute__((always_inline)) void rc_matched_step(uint32_t &range, uint32_t &code,
                                                           uint32_t &m, uint32_t &off,
                                                           uint32_t mbit, uint32_t prob,
                                                           uint32_t &adapted)
{
	uint32_t bound, t, target;
	asm("mov    %[range], %[bound]\n\t"
	    "shr    $11, %[bound]\n\t"
	    "imul   %[prob], %[bound]\n\t"
	    "sub    %[bound], %[range]\n\t"
	    "xor    %[target], %[target]\n\t"
	    "lea    1(%q[m],%q[m]), %[m]\n\t"
	    "xor    %[mbit], %[off]\n\t"
	    "mov    %[code], %[t]\n\t"
	    "sub    %[bound], %[t]\n\t"
	    "cmovb  %[bound], %[range]\n\t"
	    "cmovae %[t], %[code]\n\t"
	    "cmovb  %[k], %[target]\n\t"
	    "cmovae %[mbit], %[off]\n\t"
	    "sbb    $0, %[m]\n\t"
	    "mov    %[prob], %[t]\n\t"
	    "sub    %[target], %[t]\n\t"
	    "sar    $5, %[t]\n\t"
	    "mov    %[prob], %[adapted]\n\t"
	    "sub    %[t], %[adapted]"
	    : [range] "+r"(range), [code] "+r"(code), [m] "+r"(m), [off] "+r"(off),
	      [bound] "=&r"(bound), [t] "=&r"(t), [target] "=&r"(target), [adapted] "=&r"(adapted)
	    : [prob] "r"(prob), [mbit] "r"(mbit), [k] "r"(2017u)
	    : "cc");
}
