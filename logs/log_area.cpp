// Log-area layout, record fields and the firmware-version line of an area.

#include "logs.h"

#include <string.h>

#include "bcstr/bcstr.h"

#include <stdio.h>

// Offsets and sizes are bytes from the area's start. The four sized rings cover 0x400 to
// LOG_AREA_SIZE without gaps: 0x400 + 0x1400 = 0x1800, and so on until the fatal ring ends at
// 0x50000. Resizing one means moving its neighbours.
const section_entry section_table[SECTION_COUNT] = {
    {"BSBC       information: ", 0, 0},
    {"Fatal      information: ", 0x4f000, 0x1000},
    {"L0 boot    information: ", 0x400, 0x1400},
    {"L1 boot    information: ", 0x1800, 0x2800},
    {"L1 service information: ", 0x4000, 0x4b000},
};

// Both pointer pairs stay null until map_log_areas fills them, so no field reader may run before
// it.
const uint8_t *area_base[2] = {nullptr, nullptr};
const uint8_t *area_hdr[2] = {nullptr, nullptr};
char fw_ver_buffer[256] = {};
uint8_t l0_ver_match = 0;
uint8_t l1_ver_match = 0;

namespace {

// Little-endian loads through a volatile view: each call reads memory now.
uint64_t load_le(const uint8_t *p, int bytes)
{
	const volatile uint8_t *v = p;
	uint64_t x = 0;
	// Starts at the highest address, so bytes 34 12 give 0x12, then 0x1234.
	for (int i = bytes - 1; i >= 0; --i)
		x = (x << 8) | v[i];
	return x;
}

} // namespace

uint8_t hdr_u8(int area, uint32_t off)
{
	return static_cast<uint8_t>(load_le(area_hdr[area] + off, 1));
}
uint32_t hdr_u32(int area, uint32_t off)
{
	return static_cast<uint32_t>(load_le(area_hdr[area] + off, 4));
}
uint64_t hdr_u64(int area, uint32_t off) { return load_le(area_hdr[area] + off, 8); }

const uint8_t *rec_ptr(int area, uint32_t pos)
{
	// Relative to the section being walked: begin_section must have set ring_base, and pos is not
	// checked against the ring's size.
	return ring_base[area] + static_cast<size_t>(pos) * LOG_RECORD_SIZE;
}
uint64_t rec_timestamp(int area, uint32_t pos)
{
	return load_le(rec_ptr(area, pos) + REC_TIMESTAMP, 8);
}
uint32_t rec_flags(int area, uint32_t pos)
{
	return static_cast<uint32_t>(load_le(rec_ptr(area, pos) + REC_FLAGS, 4));
}
uint16_t rec_key_high(int area, uint32_t pos)
{
	return static_cast<uint16_t>(load_le(rec_ptr(area, pos) + REC_KEY_HIGH, 2));
}
uint16_t rec_key_low(int area, uint32_t pos)
{
	return static_cast<uint16_t>(load_le(rec_ptr(area, pos) + REC_KEY_LOW, 2));
}
uint32_t rec_user_val(int area, uint32_t pos, int i)
{
	return static_cast<uint32_t>(load_le(rec_ptr(area, pos) + REC_USER_VAL + 4 * i, 4));
}

bool rec_valid(int area, uint32_t pos)
{
	// The top two flag bits must be clear, so an all-ones record is rejected as well as one with a
	// zero low key.
	return rec_key_low(area, pos) != 0 && (rec_flags(area, pos) >> 30) == 0;
}

uint32_t rec_key(int area, uint32_t pos)
{
	// The halves join in decimal: high 12 and low 345 give 120345. Even two halves of 65535 give
	// 655415535, which fits 32 bits.
	return static_cast<uint32_t>(rec_key_high(area, pos)) * 10000u + rec_key_low(area, pos);
}

// Takes bits 5 to 29, just below the two that rec_valid tests, so the index wraps after 0x1ffffff.
uint32_t rec_index(int area, uint32_t pos) { return (rec_flags(area, pos) >> 5) & 0x1ffffff; }
uint32_t rec_level(int area, uint32_t pos) { return rec_flags(area, pos) & 7; }

int format_versions(int area, char *l0_text, char *l1_text)
{
	int r = sprintf_s(l0_text, 16, "%d.%d.%d.%d", hdr_u8(area, HDR_L0_VER),
	                  hdr_u8(area, HDR_L0_VER + 1), hdr_u8(area, HDR_L0_VER + 2),
	                  hdr_u8(area, HDR_L0_VER + 3));
	if (r < 0) {
		printf("sprintf l0_ver error\n");
		return r;
	}
	r = sprintf_s(l1_text, 16, "%d.%d.%d.%d", hdr_u8(area, HDR_L1_VER),
	              hdr_u8(area, HDR_L1_VER + 1), hdr_u8(area, HDR_L1_VER + 2),
	              hdr_u8(area, HDR_L1_VER + 3));
	if (r < 0) {
		printf("sprintf l1_ver error\n");
		return r;
	}
	return 0;
}

void write_version_info(int area, const char *l0_text, const char *l1_text)
{
	char buf[200] = {};
	if (sprintf_s(buf, sizeof buf, "l0fw_ver:[%s]\nl1fw_ver:[%s]\n", l0_text, l1_text) < 0) {
		printf("sprintf ver_info error\n");
		return;
	}
	write_out(area, buf, strlen(buf));
}

void check_versions(int area)
{
	// Cleared first, so a failed format leaves both versions unmatched.
	l0_ver_match = 0;
	l1_ver_match = 0;
	char l0_text[16] = {};
	char l1_text[16] = {};
	if (format_versions(area, l0_text, l1_text) != 0)
		return;
	// Prefix test: the running text may go on after the area's text.
	if (memcmp(l1_text, fw_ver_buffer + 128, strlen(l1_text)) == 0)
		l1_ver_match = 1;
	// The L0 text starts the buffer and the L1 text starts at byte 128. A buffer still all zeros
	// matches neither, since each area text begins with a digit.
	if (memcmp(l0_text, fw_ver_buffer, strlen(l0_text)) == 0)
		l0_ver_match = 1;
	write_version_info(area, l0_text, l1_text);
}
