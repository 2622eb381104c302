// The host's CRC-32: the table.
#include "xz/xz_stream.h"

void crc32_choose() {}

uint32_t crc32_update(const uint8_t *data, uint64_t len, uint32_t crc)
{
	return crc32_update_table(data, len, crc);
}
