// The oldest/newest search and the show-mode look for new records, on a
// ring buffer of exactly the ring's size so that any read outside it is a
// sanitizer report.

#include <gtest/gtest.h>

#include <vector>

#include "area_fixture.h"
#include "logs.h"

namespace {

constexpr uint32_t kCount = 16;

struct ring {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(kCount * 32, 0);
  ring() { ring_base[1] = bytes.data(); }
  ~ring() { ring_base[1] = nullptr; }
  void put(uint32_t pos, uint64_t ts, uint32_t extra = 0, uint16_t key_low = 1) {
    fx::record r;
    r.ts = ts;
    r.key_low = key_low;
    r.extra_flags = extra;
    fx::area::encode(bytes.data() + pos * 32, r);
  }
  void clear() { std::fill(bytes.begin(), bytes.end(), 0); }
};

TEST(RingWalk, FindOldestNewest) {
  struct rec {
    uint32_t pos;
    uint64_t ts;
    uint32_t extra;
    uint16_t key_low;
  };
  struct span_case {
    const char* name;
    std::vector<rec> recs;
    uint32_t oldest, newest;
    uint64_t oldest_ts, newest_ts;
  };
  const span_case cases[] = {
      {"empty", {}, 0, kCount, NO_OLDEST_TS, 0},
      {"in order", {{0, 5, 0, 1}, {1, 6, 0, 1}, {2, 7, 0, 1}}, 0, 2, 5, 7},
      {"wrapped", {{14, 10, 0, 1}, {15, 11, 0, 1}, {0, 12, 0, 1}}, 14, 0, 10, 12},
      {"equal smallest", {{3, 1, 0, 1}, {7, 1, 0, 1}, {9, 4, 0, 1}}, 3, 9, 1, 4},
      {"equal largest", {{3, 9, 0, 1}, {7, 9, 0, 1}, {1, 2, 0, 1}}, 1, 7, 2, 9},
      {"invalid skipped", {{2, 1, 1u << 30, 1}, {4, 0, 1u << 31, 1}, {5, 3, 0, 0}, {6, 8, 0, 1}}, 6, 6, 8, 8},
      {"too large to be oldest", {{2, NO_OLDEST_TS, 0, 1}}, 0, 2, NO_OLDEST_TS, NO_OLDEST_TS},
      {"timestamp zero", {{5, 0, 0, 1}}, 5, 5, 0, 0},
  };
  for (const span_case& c : cases) {
    SCOPED_TRACE(c.name);
    ring r;
    for (const rec& x : c.recs) r.put(x.pos, x.ts, x.extra, x.key_low);
    ring_span s{};
    find_oldest_newest(&s, 1, kCount);
    EXPECT_EQ(s.oldest, c.oldest);
    EXPECT_EQ(s.newest, c.newest);
    EXPECT_EQ(s.oldest_ts, c.oldest_ts);
    EXPECT_EQ(s.newest_ts, c.newest_ts);
  }
}

TEST(RingWalk, PollNewRecords) {
  struct poll_case {
    const char* name;
    std::vector<std::pair<uint32_t, uint64_t>> ring_now;  // (position, timestamp) at the look
    uint32_t position_in, newest_in;
    int result;
    uint32_t position_out, newest_out, state;
  };
  const poll_case cases[] = {
      // Nothing seen yet (newest one past the ring) and still nothing.
      {"empty stays empty", {}, 0, kCount, 1, 0, kCount, 1},
      // Nothing seen yet, then records: shown from the oldest; a record
      // with timestamp 0 counts as new too.
      {"first records", {{4, 0}, {5, 1}}, 0, kCount, 2, 4, 5, 2},
      {"nothing new", {{0, 5}, {1, 6}}, 1, 1, 1, 1, 1, 1},
      {"new behind", {{0, 5}, {1, 6}, {2, 7}, {3, 8}}, 1, 1, 2, 1, 3, 2},
      {"wrapped new", {{14, 5}, {15, 6}, {0, 7}}, 15, 15, 2, 15, 0, 2},
      // The last known newest (position 1) is gone and every valid record
      // is newer than what that slot now holds: start again from the oldest.
      {"overwritten", {{8, 20}, {9, 21}}, 1, 1, 2, 8, 9, 2},
  };
  for (const poll_case& c : cases) {
    SCOPED_TRACE(c.name);
    ring r;
    for (auto [p, t] : c.ring_now) r.put(p, t);
    uint32_t position = c.position_in;
    uint32_t newest = c.newest_in;
    show_state = 0;
    EXPECT_EQ(poll_new_records(1, kCount, &position, &newest), c.result);
    EXPECT_EQ(position, c.position_out);
    EXPECT_EQ(newest, c.newest_out);
    EXPECT_EQ(show_state, c.state);
  }
}

}  // namespace
