// Walk of both areas and their four rings, and the following of the current
// area's service ring in "show" mode.

#include "logs.h"

#include <stdio.h>
#include <string.h>

#include "bcstr/bcstr.h"

namespace {

const char area_titles[2][100] = {"Last log message:\r\n", "Current log message:\r\n"};

// Adds the result of show_record to the section's counters. The newest
// position counts as a piece only when it holds a record.
void count_newest(int result, section_walk *w)
{
	if (result == 1) {
		++w->fails;
		++w->pieces;
	} else if (result == 0) {
		++w->pieces;
	}
}

void count_other(int result, section_walk *w)
{
	if (result == 1)
		++w->fails;
	++w->pieces;
}

int show_at(const section_walk *w)
{
	return show_record(w->section, w->area, w->position, rec_key(w->area, w->position));
}

void walk_section(int area, int section)
{
	section_walk w;
	begin_section(&w, area, section);
	while (walk_to_look(&w) != 0) {
	}
}

} // namespace

void begin_section(section_walk *w, int area, int section)
{
	w->area = area;
	w->section = section;
	w->pieces = 0;
	w->fails = 0;
	w->look_again = false;
	char title[200] = {};
	w->count = section_table[section].ring_size >> 5;
	ring_base[area] = area_base[area] + (section_table[section].ring_offset & ~31u);
	write_section_title(area, section, title);
	ring_span span{};
	find_oldest_newest(&span, area, w->count);
	w->position = span.oldest;
	w->newest = span.newest;
	w->newest_ts = span.newest_ts;
}

int walk_to_look(section_walk *w)
{
	if (!w->look_again) {
		while (w->position != w->newest % w->count) {
			count_other(show_at(w), w);
			w->position = (w->position + 1) % w->count;
		}
		count_newest(show_at(w), w);
	}
	w->look_again = false;
	int f = finish_section(w->area, w->section, w->count, w->pieces, w->fails, &w->position,
	                       &w->newest, &w->newest_ts);
	if (f == 0)
		return 0;
	if (f == 2) {
		count_other(show_at(w), w);
		// When the record just shown is itself the newest one (a single
		// record after an overwrite, or the newest slot rewritten), look
		// again at once instead of walking the whole ring back to it.
		if (w->position == w->newest % w->count) {
			w->look_again = true;
			return f;
		}
	}
	w->position = (w->position + 1) % w->count;
	return f;
}

void write_section_title(int area, int section, char *buf)
{
	const char *title = section_table[section].title;
	if (sprintf_s(buf, 200, "\n\n%s", title) < 0) {
		printf("sprintf area [%d] info error\n", section);
		return;
	}
	if (run_mode == RUN_READ)
		printf("    %s", title);
	write_out(area, buf, strlen(buf));
}

void find_oldest_newest(ring_span *span, int area, uint32_t count)
{
	span->oldest = 0;
	span->oldest_ts = NO_OLDEST_TS;
	span->newest = count;
	span->newest_ts = 0;
	for (uint32_t pos = 0; pos < count; ++pos) {
		if (!rec_valid(area, pos))
			continue;
		uint64_t t = rec_timestamp(area, pos);
		if (t < span->oldest_ts) {
			span->oldest_ts = t;
			span->oldest = pos;
		}
		if (t >= span->newest_ts) {
			span->newest_ts = t;
			span->newest = pos;
		}
	}
}

int finish_section(int area, int section, uint32_t count, uint64_t pieces, uint64_t fails,
                   uint32_t *position, uint32_t *newest, uint64_t *newest_ts)
{
	if (run_mode == RUN_READ)
		printf("Total %llu pieces, fail %llu pieces.\n", static_cast<unsigned long long>(pieces),
		       static_cast<unsigned long long>(fails));
	if (!(area == 1 && section == 4))
		return 0;
	if (run_mode == RUN_READ) {
		printf("Save 2 log_files in /tmp folder.\n");
		return 0;
	}
	return poll_new_records(area, count, position, newest, newest_ts);
}

int poll_new_records(int area, uint32_t count, uint32_t *position, uint32_t *newest,
                     uint64_t *newest_ts)
{
	// No record seen yet (the ring was empty at the last look): the first
	// valid record that turns up is new, whatever its timestamp.
	bool seen = *newest < count;
	// The newest record known is compared by the timestamp the last search
	// found. Its slot may hold a newer record by now (the firmware wrote more
	// than the ring holds while we were not looking): read from there, the
	// overwrite would pass for a few new records and the rest of the ring
	// would never be shown.
	uint64_t prev = *newest_ts;
	ring_span span{};
	find_oldest_newest(&span, area, count);
	if (!seen && span.newest >= count) {
		show_state = 1;
		return 1;
	}
	if (!seen || prev < span.oldest_ts) {
		// The first records, or overwritten past the last known record:
		// from the oldest.
		*position = span.oldest;
	} else if (prev >= span.newest_ts) {
		*position = *newest;
		show_state = 1;
		return 1;
	}
	*newest = span.newest;
	*newest_ts = span.newest_ts;
	show_state = 2;
	return 2;
}

void show_all_logs()
{
	for (int area = 0; area < 2; ++area) {
		if (run_mode == RUN_READ)
			printf("\n%s", area_titles[area]);
		check_versions(area);
		show_bsbc_info(area);
		for (int section = 1; section <= 4; ++section)
			walk_section(area, section);
		flush_out(area);
	}
}
