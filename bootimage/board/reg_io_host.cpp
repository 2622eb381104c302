// Host side of the register-operation lists: the "registers" are memory a
// test maps through the map callbacks, read and written as they stand.
#include "board/reg_io.h"

uint32_t drol_reg_read(uint64_t mapped)
{
	return *reinterpret_cast<volatile uint32_t *>(uintptr_t(mapped));
}

void drol_reg_write(uint64_t mapped, uint32_t v)
{
	*reinterpret_cast<volatile uint32_t *>(uintptr_t(mapped)) = v;
}
