// Walk of both areas and their four rings, and the following of the current
// area's service ring in "show" mode.

#include "logs.h"

#include <stdio.h>
#include <string.h>

#include "bcstr/bcstr.h"

const uint8_t *ring_live[2] = {nullptr, nullptr};

namespace {

const char area_titles[2][100] = {"Last log message:\r\n", "Current log message:\r\n"};

// The walk's copy of the ring it walks: the search and every record shown
// read it, never the mapping, so what one look found is what its walk
// shows, whatever the firmware writes meanwhile (while the console blocks
// a burst, say).
alignas(8) uint8_t ring_copy[MAX_RING_RECORDS * LOG_RECORD_SIZE];

// Copies tried for one look before it gives up on the ring holding still.
constexpr int kCopyTries = 64;

uint8_t *copy_slot(uint32_t pos) { return ring_copy + static_cast<size_t>(pos) * LOG_RECORD_SIZE; }

uint64_t le_bytes(const uint8_t *p, int bytes)
{
	uint64_t x = 0;
	for (int i = bytes - 1; i >= 0; --i)
		x = (x << 8) | p[i];
	return x;
}

uint64_t record_ts(const uint8_t *rec) { return le_bytes(rec + REC_TIMESTAMP, 8); }

// Whether the copy just taken is the ring as it stood at one moment, told
// by reading the ring once more. The firmware writes one record after the
// other in ring order: what it wrote after the copy had passed it is a run
// of slots right after the copy's newest record, fewer than half a ring,
// each now holding a record newer than that one (or one still being
// written), and leaves the copy whole: the walk shows the copy up to its
// newest and the next look finds the run. Any other change means the
// firmware overtook the copy (the program was stopped or preempted in the
// middle of it, a ring or more was written meanwhile): the copy mixes old
// contents and new, and its oldest and newest belong to different moments.
bool copy_is_whole(int area, uint32_t count, const ring_span &span)
{
	// A copy without a record has nothing to get wrong.
	if (span.newest >= count)
		return true;
	uint32_t start = (span.newest + 1) % count;
	uint32_t run = 0;
	bool past_run = false;
	alignas(8) uint8_t now[LOG_RECORD_SIZE];
	for (uint32_t i = 0; i < count; ++i) {
		uint32_t pos = (start + i) % count;
		read_live_record(now, ring_live[area], pos);
		if (memcmp(now, copy_slot(pos), LOG_RECORD_SIZE) == 0) {
			past_run = true;
			continue;
		}
		bool valid = le_bytes(now + REC_KEY_LOW, 2) != 0 &&
		             (le_bytes(now + REC_FLAGS, 4) >> 30) == 0;
		if (past_run || (valid && record_ts(now) < span.newest_ts))
			return false;
		++run;
	}
	return run <= count / 2;
}

void remember_known(known_records *known, uint32_t newest, uint32_t count)
{
	if (newest >= count) {
		memset(known, 0, sizeof *known);
		return;
	}
	memcpy(known->newest, copy_slot(newest), LOG_RECORD_SIZE);
	memcpy(known->before, copy_slot((newest + count - 1) % count), LOG_RECORD_SIZE);
}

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
	ring_live[area] = area_base[area] + (section_table[section].ring_offset & ~31u);
	write_section_title(area, section, title);
	ring_span span{};
	// A ring that never holds still for a copy is walked as the last try
	// found it: the walk must end.
	copy_ring(&span, area, w->count);
	w->position = span.oldest;
	w->newest = span.newest;
	remember_known(&w->known, w->newest, w->count);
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
	                       &w->newest, &w->known);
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

bool copy_ring(ring_span *span, int area, uint32_t count)
{
	ring_base[area] = ring_copy;
	for (int attempt = 0; attempt < kCopyTries; ++attempt) {
		for (uint32_t pos = 0; pos < count; ++pos)
			read_live_record(copy_slot(pos), ring_live[area], pos);
		find_oldest_newest(span, area, count);
		if (copy_is_whole(area, count, *span))
			return true;
	}
	return false;
}

int finish_section(int area, int section, uint32_t count, uint64_t pieces, uint64_t fails,
                   uint32_t *position, uint32_t *newest, known_records *known)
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
	return poll_new_records(area, count, position, newest, known);
}

int poll_new_records(int area, uint32_t count, uint32_t *position, uint32_t *newest,
                     known_records *known)
{
	// No record seen yet (the ring was empty at the last look): the first
	// valid record that turns up is new, whatever its timestamp.
	bool seen = *newest < count;
	ring_span span{};
	if (!copy_ring(&span, area, count)) {
		// The firmware overtook every copy of this look: nothing is taken
		// from them, the next look copies again.
		if (seen)
			*position = *newest;
		show_state = 1;
		return 1;
	}
	if (!seen && span.newest >= count) {
		show_state = 1;
		return 1;
	}
	if (!seen) {
		*position = span.oldest;
	} else {
		const uint8_t *slot = copy_slot(*newest);
		bool newest_kept = memcmp(slot, known->newest, LOG_RECORD_SIZE) == 0;
		bool before_kept = memcmp(copy_slot((*newest + count - 1) % count), known->before,
		                          LOG_RECORD_SIZE) == 0;
		if (!newest_kept && !before_kept) {
			// The firmware has come round to the newest known record and
			// written the whole ring since: every record in it is new, from
			// the oldest. (Timestamps cannot tell this: after a clock that
			// jumped or restarted, the new records may all look older.)
			*position = span.oldest;
		} else {
			// The newest known slot holds the known record, or the firmware
			// rewrote that one record in place: compare with the slot as it
			// is now. The timestamp of a record that is gone would hold the
			// follower back for as long as the new ones stay below it.
			uint64_t prev = rec_valid(area, *newest) ? rec_timestamp(area, *newest)
			                                         : record_ts(known->newest);
			if (prev >= span.newest_ts) {
				*position = *newest;
				remember_known(known, *newest, count);
				show_state = 1;
				return 1;
			}
		}
	}
	*newest = span.newest;
	remember_known(known, *newest, count);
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
