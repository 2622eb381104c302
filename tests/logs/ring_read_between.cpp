// The unit tests' reader of the live ring: see ring_read_between.h.

#include "ring_read_between.h"

#include <string.h>

#include "logs.h"

namespace ring_reads {

std::function<void(uint64_t, uint32_t)> before_read;
uint64_t reads = 0;

} // namespace ring_reads

void read_live_record(uint8_t *out, const uint8_t *ring, uint32_t pos)
{
	if (ring_reads::before_read)
		ring_reads::before_read(ring_reads::reads, pos);
	++ring_reads::reads;
	memcpy(out, ring + static_cast<size_t>(pos) * LOG_RECORD_SIZE, LOG_RECORD_SIZE);
}
