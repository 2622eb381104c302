// Section 0 of an area: one named line per boot-security error bit.

#include "logs.h"

#include <stdio.h>
#include <string.h>

#include "bcstr/bcstr.h"

namespace {

// Turns the error words in an area's header into numbered text lines. show_bsbc_info writes the
// section title, then walks the words by group and bit, and for each set bit write_bsbc_error
// looks up the format and name and passes the line to write_out. The bit counts, the group table
// and the name tables are parallel: the group number selects an entry and the bit number a row, so
// they must change together. Totals go to standard output only in read mode.
constexpr int kNameLen = 35;
constexpr int kGroups = 9;

constexpr char cer_init_err_names[2][kNameLen] = {
    "CER_INIT_ERR_ST_TIMEOUT.",
    "CER_INIT_ERR_EFUSE.",
};

constexpr char nv_init_err_names[10][kNameLen] = {
    "NV_INIT_ERR_MMC_CLOCK_CFG.", "NV_INIT_ERR_MMC_CARD_RETRY.", "NV_INIT_ERR_MMC_CARD_IDLE.",
    "NV_INIT_ERR_MMC_OP_COND.",   "NV_INIT_ERR_MMC_CID.",        "NV_INIT_ERR_MMC_RCA.",
    "NV_INIT_ERR_MMC_CSD.",       "NV_INIT_ERR_MMC_SEL_CARD.",   "NV_INIT_ERR_MMC_BUS_WIDTH.",
    "NV_INIT_ERR_MMC_CFG_CLK.",
};

constexpr char nv_load_err_names[5][kNameLen] = {
    "NV_LOAD_ERR_MMC_SWITCH_CSD.",   "NV_LOAD_ERR_MMC_SWITCH_RETRY.", "NV_LOAD_ERR_MMC_READ_RETRY.",
    "NV_LOAD_ERR_MMC_SWITCH_PARAM.", "NV_LOAD_ERR_NV_TYPE.",
};

constexpr char verify_err_names[15][kNameLen] = {
    "VERIFY_ERR_ROOTKEY.",         "VERIFY_ERR_SUBKEY.",
    "VERIFY_ERR_SUBKEY_CATEGORY.", "VERIFY_ERR_SUBKEY_ID_MASK.",
    "VERIFY_ERR_FW_SIGN.",         "VERIFY_ERR_INSECURE_VER.",
    "VERIFY_ERR_FW_HASH.",         "VERIFY_ERR_HASH_INVAL.",
    "VERIFY_ERR_HASH_FAIL.",       "VERIFY_ERR_HMAC_FAIL.",
    "VERIFY_ERR_RSA_FAIL.",        "VERIFY_ERR_INVALID_VER.",
    "VERIFY_ERR_INVALID_ID.",      "VERIFY_ERR_INVALID_SUBKEY_LEN.",
    "VERIFY_ERR_SIGN_FILL_ALG.",
};

constexpr char cer_err_names[15][kNameLen] = {
    "CER_ERR_HASH_TASK_NULL.", "CER_ERR_HASH_INVAL.",     "CER_ERR_HASH_MAX_LEN.",
    "CER_ERR_HASH_BD_BUILD.",  "CER_ERR_HASH_TASK_ADD.",  "CER_ERR_HASH_TASK_CHECK.",
    "CER_ERR_RSA_TASK_NULL.",  "CER_ERR_RSA_TASK_TYPE.",  "CER_ERR_RSA_CALC_WITDH.",
    "CER_ERR_RSA_APPEN_SEL.",  "CER_ERR_RSA_INVAL.",      "CER_ERR_RSA_BD_BUIL.",
    "CER_ERR_RSA_TASK_ADD.",   "CER_ERR_RSA_TASK_CHECK.", "CER_ERR_TASK_TIMEOUT.",
};

// No count may exceed the rows of its group's table, or a set bit would read past it. Bits above
// the count are ignored.
constexpr int bsbc_bit_counts[kGroups] = {2, 10, 5, 5, 15, 15, 15, 15, 0};

// The three formats take the same arguments, number then name, because the call picks one at run
// time.
constexpr const char *kPlainFormat = "[%d] [E] %s\n";
constexpr const char *kActiveFormat = "[%d] [E] [ACTIVE] %s\n";
constexpr const char *kGoldFormat = "[%d] [E] [GOLD]\t  %s\n";

struct group_entry {
	const char *format;
	// The fixed row length lets tables with different numbers of rows share this one pointer type.
	const char (*names)[kNameLen];
};

// Group 8 has no bits examined and no table.
constexpr group_entry group_table[kGroups - 1] = {
    {kPlainFormat, cer_init_err_names}, {kPlainFormat, nv_init_err_names},
    {kActiveFormat, nv_load_err_names}, {kGoldFormat, nv_load_err_names},
    {kActiveFormat, verify_err_names},  {kGoldFormat, verify_err_names},
    {kActiveFormat, cer_err_names},     {kGoldFormat, cer_err_names},
};

} // namespace

void write_bsbc_error(int number, int group, int bit, int area, int *failures)
{
	char buf[200] = {};
	// A line that cannot be formatted is counted and dropped; the caller goes on with the next
	// bit.
	if (sprintf_s(buf, sizeof buf, group_table[group].format, number,
	              group_table[group].names[bit]) < 0) {
		printf("sprintf bsbc_err_info error id: %d cnt: %d\n", group, bit);
		++*failures;
		return;
	}
	write_out(area, buf, strlen(buf));
}

void show_bsbc_info(int area)
{
	int line = 0;
	int total = 0;
	int failures = 0;
	const char *title = section_table[0].title;
	if (run_mode == RUN_READ)
		printf("    %s", title);
	char buf[200] = {};
	if (sprintf_s(buf, sizeof buf, "%s\n", title) < 0) {
		printf("sprintf bsbc_info error\n");
		return;
	}
	write_out(area, buf, strlen(buf));
	for (int g = 0; g < kGroups; ++g) {
		// Group words lie 4 bytes apart, so group 3 is at offset 12 from the first.
		uint32_t word = hdr_u32(area, HDR_BSBC_ERR + 4 * g);
		for (int b = 0; b < bsbc_bit_counts[g]; ++b) {
			// With 0x5 in group 2, bits 0 and 2 give two lines, for NV_LOAD_ERR_MMC_SWITCH_CSD and
			// NV_LOAD_ERR_MMC_READ_RETRY, both marked ACTIVE.
			if (word & (1u << b)) {
				write_bsbc_error(line, g, b, area, &failures);
				// Advances even after a failed line, so the numbering then has a gap and the total
				// includes the failures.
				++line;
				++total;
			}
		}
	}
	if (run_mode == RUN_READ)
		printf("Total %d pieces, fail %d pieces.\n", total, failures);
}
