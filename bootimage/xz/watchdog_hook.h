// The decoder's one call out of itself: the LZMA2 loop calls it on every
// step with the divisor 50, so that a long decode keeps the board's
// watchdog fed. The image links the board's watchdog (board/hwdog_common),
// which defines it; host programs that decode link a stand-in of their own.
#pragma once

#include <stdint.h>

void hwdog_feed_every(int32_t n);
