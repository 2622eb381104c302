// Reads of a ring as the firmware writes it, in the log-area mapping. Kept
// in a file of its own and linked into each program apart from the steps,
// so that the unit tests can link a reader of theirs in its place and write
// the ring between two reads, as the firmware does while the viewer is
// stopped or preempted in the middle of a copy.

#include "logs.h"

namespace {

// The mapping may be device memory: aligned loads of eight bytes only (the
// ring starts on a 32-byte boundary), each one made now.
typedef uint64_t __attribute__((may_alias)) ring_word;

} // namespace

void read_live_record(uint8_t *out, const uint8_t *ring, uint32_t pos)
{
	const volatile ring_word *from = reinterpret_cast<const volatile ring_word *>(
	    ring + static_cast<size_t>(pos) * LOG_RECORD_SIZE);
	ring_word *to = reinterpret_cast<ring_word *>(out);
	for (uint32_t i = 0; i < LOG_RECORD_SIZE / sizeof(ring_word); ++i)
		to[i] = from[i];
}
