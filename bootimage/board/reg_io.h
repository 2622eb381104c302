// What the register-operation lists need from the machine: one 32-bit
// device read and one 32-bit device write. The image links reg_io.cpp (the
// barriers the hardware needs); host builds link reg_io_host.cpp (plain
// accesses to the memory a test maps in place of the registers).
#pragma once

#include <stdint.h>

// Read of a device register, ordered before every later access.
uint32_t drol_reg_read(uint64_t mapped);
// One 32-bit store after every earlier store has reached the device.
void drol_reg_write(uint64_t mapped, uint32_t v);
