// What the host side of the register accesses lets a test see: the steps
// of every busy wait, counted in place of spinning, summed since the program
// started (it wraps rather than overflows).
#pragma once

#include <stdint.h>

extern uint64_t drol_wait_steps;
