/*
 * Counts the feed calls, and apart those with another divisor than 50.
 */
#include "fake_hwdog.h"

#include "board/hwdog_common.h"

fake_hwdog g_fake_hwdog;

void hwdog_feed_every(int32_t n)
{
	g_fake_hwdog.calls++;
	if (n != 50)
		g_fake_hwdog.wrong_divisor++;
}
