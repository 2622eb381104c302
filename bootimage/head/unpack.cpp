// Decompression driver: the watchdog is started from the device tree, the
// kernel decoded while the decoder feeds it, and fed once more at the end.
#include "head/unpack.h"

#include "board/hwdog_common.h"
#include "head/console.h"
#include "head/image_layout.h"
#include "xz/decompress_unxz.h"

extern "C" {
uint64_t unpack_output;
}

extern "C" void unpack_kernel(uint64_t output, uint64_t heap_lo, uint64_t heap_hi)
{
	unpack_output = output;
	heap_start = heap_lo;
	heap_end = heap_hi;

	hwdog_start(reinterpret_cast<const void *>(saved_fdt_addr), true, nullptr, nullptr);

	console_puts("Uncompressing...");
	// The stream and the size word behind it; the decoder stops at the end
	// of the stream.
	const int32_t in_len = static_cast<int32_t>(compressed_payload_end - compressed_payload);
	const int result = do_decompress(compressed_payload, in_len,
	                                 reinterpret_cast<uint8_t *>(unpack_output), fatal_error);
	if (result != 0) {
		fatal_error("decompressor returned an error");
	}
	hwdog_feed();
	console_puts(" done, booting...\n");
}
