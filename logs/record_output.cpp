// One text line per record shown: decoded through the dictionary or raw, and
// sent to the area's file ("read") or the console ("show").

#include "logs.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "bcstr/bcstr.h"

namespace {

// Turns one stored record into one line of text. The ring walk calls show_record for a position;
// an empty position is skipped, a record whose section's version flag is set goes to
// decode_record, and what stays undecoded goes to emit_raw_record. Both line forms take their time
// from record_time and their letter from level_letter. emit_line picks the destination from
// run_mode and show_state, which the polling of the ring updates.
constexpr char level_letters[5] = {'F', 'E', 'W', 'I', 'D'};
// Levels 5 to 7 have no letter of their own.
constexpr char kUnknownLevel = '?';

constexpr uint64_t kTicksPerSecond = 100000000;

// Unsigned wraparound also covers a record stamped before the clock was set: with set time 1000,
// set counter 300 and timestamp 100 the difference wraps, and the sum is 800.
uint64_t record_time(int area, uint64_t timestamp)
{
	return hdr_u64(area, HDR_SET_TIME) + (timestamp - hdr_u64(area, HDR_SET_COUNTER));
}

// Local time as "%Y-%m-%d %H:%M:%S" into a 200-byte buffer.
void local_time_text(int64_t seconds, char *out)
{
	time_t t = static_cast<time_t>(seconds);
	struct tm tm;
	if (localtime_r(&t, &tm) == nullptr || strftime(out, 200, "%Y-%m-%d %H:%M:%S", &tm) == 0)
		sprintf_s(out, 200, "%s", "time out of range");
}

} // namespace

void record_failure(const char *format, ...)
{
	if (run_mode == RUN_SHOW && show_state != 2)
		return;
	va_list ap;
	va_start(ap, format);
	vprintf(format, ap);
	va_end(ap);
}

char level_letter(uint32_t level) { return level < 5 ? level_letters[level] : kUnknownLevel; }

int show_record(int section, int area, uint32_t pos, uint32_t key)
{
	uint8_t decode = section == 2 ? l0_ver_match : l1_ver_match;
	if (!rec_valid(area, pos))
		return 2;
	uint32_t params[4];
	if (memcpy_s(params, sizeof params, rec_ptr(area, pos) + REC_USER_VAL, sizeof params) != 0) {
		record_failure("memcpy user_val error\n");
		return -22;
	}
	int result = 1;
	if (decode)
		result = decode_record(area, key, pos, params, rec_index(area, pos),
		                       rec_timestamp(area, pos));
	if (result == 1) {
		emit_raw_record(area, pos, rec_index(area, pos), rec_timestamp(area, pos));
		return 1;
	}
	return 0;
}

void format_record_prefix(uint64_t timestamp, int area, uint32_t pos, char *out, uint32_t *len)
{
	char time_text[200] = {};
	int64_t seconds = static_cast<int64_t>(record_time(area, timestamp)) /
	                  static_cast<int64_t>(kTicksPerSecond);
	uint32_t index = rec_index(area, pos);
	if (seconds < 0) {
		if (sprintf_s(time_text, sizeof time_text, "Set time %lld error",
		              static_cast<long long>(hdr_u64(area, HDR_SET_TIME) / kTicksPerSecond)) < 0) {
			record_failure("sprintf index time %d error\n", index);
			return;
		}
	} else {
		local_time_text(seconds, time_text);
	}
	if (sprintf_s(out, FORMAT_BUF_SIZE, "\n [%d] [%s] [%c] ", index, time_text,
	              level_letter(rec_level(area, pos))) < 0) {
		record_failure("sprintf index %d error\n", index);
		return;
	}
	*len = static_cast<uint32_t>(strnlen(out, FORMAT_BUF_SIZE));
}

void emit_raw_record(int area, uint32_t pos, uint32_t record_number, uint64_t timestamp)
{
	char time_text[200] = {};
	uint64_t seconds = record_time(area, timestamp) / kTicksPerSecond;
	local_time_text(static_cast<int64_t>(seconds), time_text);
	char line[200] = {};
	if (sprintf_s(line, sizeof line, "\n [%d] [%s] [%c] [%x][%d] 0x%08x 0x%08x 0x%08x 0x%08x",
	              record_number, time_text, level_letter(rec_level(area, pos)),
	              rec_key_high(area, pos), rec_key_low(area, pos), rec_user_val(area, pos, 0),
	              rec_user_val(area, pos, 1), rec_user_val(area, pos, 2),
	              rec_user_val(area, pos, 3)) < 0) {
		record_failure("sprintf err_print error\n");
		return;
	}
	emit_line(area, line, static_cast<uint32_t>(strlen(line)));
}

void emit_line(int area, const char *text, uint32_t len)
{
	// In "show" mode the first walk prints nothing: show_state starts at 0 and becomes 2 only when
	// polling finds new records.
	if (run_mode == RUN_READ) {
		write_out(area, text, len);
	} else if (run_mode == RUN_SHOW && show_state == 2) {
		fwrite(text, 1, len, stdout);
		fputc('\n', stdout);
		fflush(stdout);
	}
}
