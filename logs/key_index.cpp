// Index of the dictionary's key positions.
//
// The key rule runs a number over the whole text: digits extend it, any other
// character clears it, and a number that has grown past the key starts again
// from the next digit. A record's entry begins right after the first
// character that makes the number equal the key. Scanning the whole text for
// every record is slow, so this index narrows the scan to the few digit runs
// that can hold the key and runs the very same rule over just those runs.
//
// Why that is exact: the number is 0 at the start of every digit run (the
// character before it cleared it), so whether and where a run reaches the key
// depends on that run alone, and the first run that reaches it holds the
// answer. Within a run, while no step wraps past 2^32, the number equals the
// value of the digits since it last started again, so it can only equal a key
// of m digits at a digit that ends those m digits of the key's own decimal
// text: the index lists, for every value of one to nine digits without a
// leading zero, the runs where it appears. A step can wrap only from a
// number of 429,496,729 or more, which takes nine digits and is only possible
// for keys that large; for those keys every run of ten digits or more is a
// candidate too.

#include "logs.h"

#include <string.h>

#include <algorithm>

namespace {

constexpr uint32_t kWrapFrom = 429496729; // smallest number whose step can wrap
constexpr uint32_t kMaxDigits = 9;
constexpr uint32_t kCacheSlots = 8192;

struct digit_run {
	uint32_t start;
	uint32_t end; // one past the last digit
};

// Fixed tables sized for the largest dictionary. They live in zero pages
// until used, so a dictionary with few digits touches little of them.
constexpr uint32_t kMaxRuns = DICT_SIZE / 2 + 1;
constexpr uint32_t kMaxValues = DICT_SIZE * kMaxDigits;
constexpr uint32_t kMaxLongRuns = DICT_SIZE / (kMaxDigits + 2) + 1;

const char *g_text = nullptr;
uint32_t g_len = 0;
digit_run g_runs[kMaxRuns];
uint32_t g_run_count = 0;
uint64_t g_values[kMaxValues]; // (value << 32) | run number, sorted
uint32_t g_value_count = 0;
uint32_t g_long_runs[kMaxLongRuns]; // runs of ten digits or more, in text order
uint32_t g_long_count = 0;
bool g_ready = false;

// Memo of recent answers: a following loop looks the same keys up again and
// again. Slot value 0 means empty; otherwise it is the answer + 2.
uint32_t g_cache_key[kCacheSlots];
int64_t g_cache_pos[kCacheSlots];

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The key rule over one run; returns the entry position or -1.
int32_t run_reaches(const digit_run &r, uint32_t key)
{
	uint32_t n = 0;
	for (uint32_t i = r.start; i < r.end; ++i) {
		if (n > key)
			n = 0;
		n = n * 10u + static_cast<uint32_t>(g_text[i] - '0');
		if (n == key) {
			// The scan stops at the end of the text before it can use a match
			// made by the text's very last character.
			return i + 1 < g_len ? static_cast<int32_t>(i + 1) : -2;
		}
	}
	return -1;
}

int32_t search(uint32_t key)
{
	if (key == 0)
		return g_len > 0 ? 0 : -1; // the number starts out equal to it
	uint64_t lo_key = static_cast<uint64_t>(key) << 32;
	const uint64_t *v = std::lower_bound(g_values, g_values + g_value_count, lo_key);
	const uint64_t *v_end = g_values + g_value_count;
	bool use_long = key >= kWrapFrom;
	uint32_t li = 0;
	uint32_t last = UINT32_MAX;
	for (;;) {
		uint32_t from_values = (v < v_end && (*v >> 32) == key) ? static_cast<uint32_t>(*v)
		                                                        : UINT32_MAX;
		uint32_t from_long = (use_long && li < g_long_count) ? g_long_runs[li] : UINT32_MAX;
		uint32_t run = std::min(from_values, from_long);
		if (run == UINT32_MAX)
			return -1;
		if (run == from_values)
			++v;
		if (run == from_long)
			++li;
		if (run == last)
			continue;
		last = run;
		int32_t r = run_reaches(g_runs[run], key);
		if (r >= 0)
			return r;
		if (r == -2)
			return -1;
	}
}

} // namespace

void key_index_build(const char *text, uint32_t len)
{
	g_ready = false;
	g_run_count = g_value_count = g_long_count = 0;
	memset(g_cache_key, 0, sizeof g_cache_key);
	memset(g_cache_pos, 0, sizeof g_cache_pos);
	if (len > DICT_MAX_TEXT)
		return; // not a text dict_text can hold: scan literally
	g_text = text;
	g_len = len;
	for (uint32_t i = 0; i < len;) {
		if (!is_digit(text[i])) {
			++i;
			continue;
		}
		uint32_t s = i;
		while (i < len && is_digit(text[i]))
			++i;
		uint32_t run = g_run_count++;
		g_runs[run] = {s, i};
		if (i - s > kMaxDigits)
			g_long_runs[g_long_count++] = run;
		// Every value of one to nine digits without a leading zero in the run.
		for (uint32_t a = s; a < i; ++a) {
			if (text[a] == '0')
				continue;
			uint32_t value = 0;
			for (uint32_t b = a; b < i && b - a < kMaxDigits; ++b) {
				value = value * 10u + static_cast<uint32_t>(text[b] - '0');
				g_values[g_value_count++] = (static_cast<uint64_t>(value) << 32) | run;
			}
		}
	}
	std::sort(g_values, g_values + g_value_count);
	g_value_count = static_cast<uint32_t>(std::unique(g_values, g_values + g_value_count) -
	                                      g_values);
	g_ready = true;
}

bool key_index_ready() { return g_ready; }

int32_t key_index_find(uint32_t key)
{
	uint32_t slot = (key * 2654435761u) >> 19; // 13 bits
	if (g_cache_pos[slot] != 0 && g_cache_key[slot] == key)
		return static_cast<int32_t>(g_cache_pos[slot] - 2);
	int32_t r = search(key);
	g_cache_key[slot] = key;
	g_cache_pos[slot] = static_cast<int64_t>(r) + 2;
	return r;
}
