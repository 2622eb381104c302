// Register-operation lists: short sequences of 32-bit register accesses that
// the board's device tree describes (one node found by its "compatible"
// string; each of its descendants is one read, write or read-modify-write).
//
// The component keeps no state: the caller owns the table, states its
// capacity and gets an entry count back. Results are a count or a negative
// errno value (-22 invalid argument, -19 node or "reg" missing, -12 table
// capacity reached or mapping failed).
#pragma once

#include <stdint.h>

struct drol_op {
	uint64_t addr;   // physical address of the register, from "reg"
	uint64_t mapped; // address used for the access (drol_map_op)
	uint32_t shared; // 1: inside an earlier entry's mapping, must not unmap
	uint32_t kind;   // bit 0 read first, bit 1 write: 1 ro, 2 wo, 3 rmw
	uint32_t clear;  // bits cleared from the value read
	uint32_t set;    // bits then set
	uint32_t xor_;   // bits then inverted ("xor" is a C++ keyword)
	uint32_t delay;  // wait before the access, in 1000 busy-loop iterations
};

// Map callback: physical register address -> an address that reaches the
// whole 4 KiB page holding it at the same offsets; null on failure.
typedef void *(*drol_map_fn)(uint64_t phys);
// Unmap callback: releases an address the map callback returned.
typedef void (*drol_unmap_fn)(void *mapped);

// Shared signature of drol_parse and drol_parse_none.
typedef int (*drol_parse_fn)(drol_op *ops, int32_t max, const char *compatible, const void *fdt);

enum : int {
	DROL_EINVAL = -22,
	DROL_ENODEV = -19,
	DROL_ENOMEM = -12,
};

// Reads the first cell of property `name` of `node` (big-endian) into *out:
// 0 when the property is absent. Returns 0, or -22 (and *out 0) when the
// property is shorter than one cell or libfdt reports a damaged tree there.
int dt_read_u32(uint32_t *out, const void *fdt, const char *name, int node);

// Fills ops from the first node whose "compatible" holds `compatible`.
// Returns the entry count or a negative error. A list succeeds only while it
// has fewer entries than max: the entry reaching max makes it fail with -12.
// A tree damaged inside the list, or a "#address-cells", "set", "clear",
// "xor" or "delay" shorter than a cell, fails with -22.
int drol_parse(drol_op *ops, int32_t max, const char *compatible, const void *fdt);

// The parser used when the device tree is not to be read: 0, touches nothing.
int drol_parse_none(drol_op *ops, int32_t max, const char *compatible, const void *fdt);

// Sets mapped/shared of the first n entries: one map call per distinct 4 KiB
// page; without callbacks the physical address itself. 0 or negative error;
// a failed map releases what it had mapped.
int drol_map_op(drol_op *ops, int32_t n, drol_map_fn map, drol_unmap_fn unmap);

// Releases the mappings owned (shared == 0) by the first n entries.
void drol_unmap_op(drol_op *ops, int32_t n, drol_unmap_fn unmap);

// Busy-loop iterations before an access with this delay: delay x 1000 formed
// in 32 bits and taken as signed, so a product that wraps to zero or below
// means no wait.
int32_t drol_delay_iterations(uint32_t delay);

// Executes the first n entries in order, each after its busy wait of
// drol_delay_iterations(delay) steps (drol_reg_wait: spun on the board,
// counted in the host builds).
void drol_exec_op(drol_op *ops, int32_t n);
