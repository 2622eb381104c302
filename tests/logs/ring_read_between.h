// The unit tests' reader of the live ring (ring_read_between.cpp): the same
// copy as the program's, with a turn for the test before each read, in which
// it may write the ring as the firmware would.
#pragma once

#include <stdint.h>

#include <functional>

namespace ring_reads {

// Called before each record read of a live ring, with the number of reads
// made so far (from 0) and the position about to be read.
extern std::function<void(uint64_t reads, uint32_t pos)> before_read;
extern uint64_t reads;

} // namespace ring_reads
