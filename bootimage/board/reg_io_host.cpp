// Host side of the register-operation lists: the "registers" are memory a
// test maps through the map callbacks, read and written as they stand; a
// busy wait only adds its steps to a count.
#include "board/reg_io.h"
#include "board/reg_io_host.h"

uint64_t drol_wait_steps;

uint32_t drol_reg_read(uint64_t mapped)
{
	return *reinterpret_cast<volatile uint32_t *>(uintptr_t(mapped));
}

void drol_reg_write(uint64_t mapped, uint32_t v)
{
	*reinterpret_cast<volatile uint32_t *>(uintptr_t(mapped)) = v;
}

void drol_reg_wait(int32_t steps)
{
	if (steps > 0)
		drol_wait_steps += uint64_t(steps);
}
