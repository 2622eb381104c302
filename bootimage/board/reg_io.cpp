// Machine side of the register-operation lists: device accesses with the
// ordering the hardware needs, and the counted spin before them.
#include "board/reg_io.h"

// DMB OSHLD and a false dependency on the value (never-taken branch on
// v ^ v), so that no later access overtakes the read.
uint32_t drol_reg_read(uint64_t mapped)
{
	uint32_t v, zero;
	asm volatile("ldr  %w0, [%2]\n\t"
	             "dmb  oshld\n\t"
	             "eor  %w1, %w0, %w0\n\t"
	             "cbnz %w1, 1f\n"
	             "1:"
	             : "=&r"(v), "=&r"(zero)
	             : "r"(mapped)
	             : "memory");
	return v;
}

// DMB OSHST, then the store.
void drol_reg_write(uint64_t mapped, uint32_t v)
{
	asm volatile("dmb  oshst\n\t"
	             "str  %w0, [%1]"
	             :
	             : "r"(v), "r"(mapped)
	             : "memory");
}

// Counted on a volatile counter so that the compiler keeps every step.
void drol_reg_wait(int32_t steps)
{
	volatile int32_t spin = 0;
	while (spin < steps)
		spin = spin + 1;
}
