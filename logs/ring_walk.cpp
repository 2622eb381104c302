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
void count_newest(int result, int* pieces, int* fails) {
  if (result == 1) {
    ++*fails;
    ++*pieces;
  } else if (result == 0) {
    ++*pieces;
  }
}

void count_other(int result, int* pieces, int* fails) {
  if (result == 1) ++*fails;
  ++*pieces;
}

int show_at(int section, int area, uint32_t pos) {
  return show_record(section, area, pos, rec_key(area, pos));
}

void walk_section(int area, int section) {
  int pieces = 0;
  int fails = 0;
  char title[200] = {};
  uint32_t count = section_table[section].ring_size >> 5;
  ring_base[area] = area_base[area] + (section_table[section].ring_offset & ~31u);
  write_section_title(area, section, title);
  ring_span span{};
  find_oldest_newest(&span, area, count);
  uint32_t pos = span.oldest;
  uint32_t newest = span.newest;
  for (;;) {
    if (pos == newest % count) {
      count_newest(show_at(section, area, pos), &pieces, &fails);
      for (;;) {
        int f = finish_section(area, section, count, pieces, fails, &pos, &newest);
        if (f == 0) return;
        if (f == 1) break;
        count_other(show_at(section, area, pos), &pieces, &fails);
        // When the record just shown is itself the newest one (a single
        // record after an overwrite, or the newest slot rewritten), look
        // again at once instead of walking the whole ring back to it.
        if (pos != newest % count) break;
      }
    } else {
      count_other(show_at(section, area, pos), &pieces, &fails);
    }
    pos = (pos + 1) % count;
  }
}

}  // namespace

void write_section_title(int area, int section, char* buf) {
  const char* title = section_table[section].title;
  if (sprintf_s(buf, 200, "\n\n%s", title) < 0) {
    printf("sprintf area [%d] info error\n", section);
    return;
  }
  if (run_mode == RUN_READ) printf("    %s", title);
  write_out(area, buf, strlen(buf));
}

void find_oldest_newest(ring_span* span, int area, uint32_t count) {
  span->oldest = 0;
  span->oldest_ts = NO_OLDEST_TS;
  span->newest = count;
  span->newest_ts = 0;
  for (uint32_t pos = 0; pos < count; ++pos) {
    if (!rec_valid(area, pos)) continue;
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

int finish_section(int area, int section, uint32_t count, int pieces, int fails, uint32_t* position,
                   uint32_t* newest) {
  if (run_mode == RUN_READ) printf("Total %d pieces, fail %d pieces.\n", pieces, fails);
  if (!(area == 1 && section == 4)) return 0;
  if (run_mode == RUN_READ) {
    printf("Save 2 log_files in /tmp folder.\n");
    return 0;
  }
  return poll_new_records(area, count, position, newest);
}

int poll_new_records(int area, uint32_t count, uint32_t* position, uint32_t* newest) {
  // No record seen yet (the ring was empty at the last look): the first
  // valid record that turns up is new, whatever its timestamp, and the ring
  // is only read at positions inside it.
  bool seen = *newest < count;
  uint64_t prev = seen ? rec_timestamp(area, *newest) : 0;
  ring_span span{};
  find_oldest_newest(&span, area, count);
  if (!seen) {
    if (span.newest >= count) {
      show_state = 1;
      return 1;
    }
    *position = span.oldest;
    *newest = span.newest;
    show_state = 2;
    return 2;
  }
  if (prev < span.oldest_ts) {
    // Overwritten past the last known record: start again from the oldest.
    *position = span.oldest;
    *newest = span.newest;
    show_state = 2;
    return 2;
  }
  if (prev >= span.newest_ts) {
    *position = *newest;
    show_state = 1;
    return 1;
  }
  *newest = span.newest;
  show_state = 2;
  return 2;
}

void show_all_logs() {
  for (int area = 0; area < 2; ++area) {
    if (run_mode == RUN_READ) printf("\n%s", area_titles[area]);
    check_versions(area);
    show_bsbc_info(area);
    for (int section = 1; section <= 4; ++section) walk_section(area, section);
    flush_out(area);
  }
}
