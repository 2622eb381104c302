// Counting stand-in for the board watchdog's feed hook in the unit tests.
#pragma once

#include <stdint.h>

struct fake_hwdog {
	int64_t calls;
	int64_t wrong_divisor; // calls whose divisor was not 50
};

extern fake_hwdog g_fake_hwdog;
