// Hardware watchdog driven by two register-operation lists from the device
// tree: the init list ("quill-hwdog-init"), run once to start the watchdog,
// and the feed list ("quill-hwdog-feed"), run once at start and on every
// later feed. No knowledge of the watchdog hardware lives here.
#pragma once

#include <stdint.h>

#include "board/drol_common.h"

enum : int32_t { HWDOG_TABLE_SIZE = 16 };
enum : int { HWDOG_EIO = -5 };

// Loads one list into the watchdog's table, maps it and runs it once.
// Returns the entry count (0 when there is no usable list) or a negative
// error (-5 register above 4 GiB or not 4-byte aligned, or the mapping's
// -22/-12).
int hwdog_node_init(const char *compatible, const void *fdt, bool use_dt, drol_map_fn map,
                    drol_unmap_fn unmap);

// Starts the watchdog (init list) and keeps the feed list mapped for feeds.
void hwdog_start(const void *fdt, bool use_dt, drol_map_fn map, drol_unmap_fn unmap);

// Runs the kept feed list once; nothing before a successful start.
void hwdog_feed();

// Feed hook of the decompressor: counts the call (n != 0) and feeds on every
// call count divisible by n.
void hwdog_feed_every(int32_t n);

// Watchdog state, visible for the boot wrapper's diagnostics and the tests.
extern drol_op hwdog_ops[HWDOG_TABLE_SIZE];
extern int32_t hwdog_op_count;
extern int32_t hwdog_feed_calls;
