// Machine side of the early console.
#include "head/console_io.h"

extern "C" void console_store8(uint64_t addr, uint8_t value)
{
	*reinterpret_cast<volatile uint8_t *>(addr) = value;
}

extern "C" void console_store32(uint64_t addr, uint32_t value)
{
	*reinterpret_cast<volatile uint32_t *>(addr) = value;
}

// A counted loop on a volatile counter, never a timer: nothing else is known
// to work this early. The last pass reads 0x100000, so 0x100001 passes.
extern "C" void console_wait()
{
	volatile int32_t counter = 0;
	for (;;) {
		int32_t seen = counter;
		counter = seen + 1;
		if (seen > 0xFFFFF) {
			break;
		}
	}
}

extern "C" [[noreturn]] void console_halt()
{
	for (;;) {
		__asm__ volatile("" ::: "memory");
	}
}
