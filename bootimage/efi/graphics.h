// Display mode chosen by the "video=efifb:" words of the command line.
#pragma once

#include "efi/uefi.h"

enum graphics_request_kind : uint32_t {
	request_none = 0,
	request_mode = 1,
	request_resolution = 2,
	request_auto = 3,
	request_list = 4,
};

struct graphics_request_t {
	uint32_t request_kind;
	uint32_t mode_number;
	uint32_t width;
	uint32_t height;
	int32_t pixel_format; // -1 any, 0 rgb, 1 bgr
	uint8_t depth;        // 0 any
};

// The one request, zero at load; written by parse_video_option only.
extern graphics_request_t graphics_request;

constexpr uint64_t GRAPHICS_LIST_PAUSE_US = 10000000;

// Text after "video=efifb:" (NUL-terminated).
void parse_video_option(const char *text);

// Picks a graphics output and applies graphics_request. handle_bytes is the
// buffer size a LocateHandle query for the protocol reported.
void setup_graphics_output(UINTN handle_bytes);

// Waits for a key or the timeout: EFI_SUCCESS with the key, EFI_TIMEOUT,
// EFI_UNSUPPORTED without console input, or a failed event service's status.
EFI_STATUS wait_for_key_or_timeout(uint64_t timeout_us, EFI_INPUT_KEY *key);

// Bits per pixel: 32 unless PixelBitMask, else the span of the masks.
uint8_t pixel_depth(uint32_t pixel_format, const EFI_PIXEL_BITMASK &masks);
