// What the register-operation lists need from the machine: one 32-bit
// device read, one 32-bit device write and the busy wait before an access.
// The image links reg_io.cpp (the barriers the hardware needs, a real
// spin); host builds link reg_io_host.cpp (plain accesses to the memory a
// test maps in place of the registers, and waits that are only counted, so
// that a list with any delay runs at once off the board).
#pragma once

#include <stdint.h>

// Read of a device register, ordered before every later access.
uint32_t drol_reg_read(uint64_t mapped);
// One 32-bit store after every earlier store has reached the device.
void drol_reg_write(uint64_t mapped, uint32_t v);

// Busy wait: a volatile signed 32-bit counter counted up from 0 while it is
// below `steps`; none when `steps` is 0 or less. No timer: how long a step
// takes depends on the processor.
void drol_reg_wait(int32_t steps);
