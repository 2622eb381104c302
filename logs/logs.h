// The boot-log viewer: shared records, program-wide state and the steps of
// the tool, one source file per responsibility.
#pragma once

#include <stdint.h>
#include <stddef.h>

// ---- log areas (log_area.cpp) ----------------------------------------------

constexpr uint64_t LOG_AREA_A_PHYS = 0x87060000;
constexpr uint64_t LOG_AREA_B_PHYS = 0x870b0000;
constexpr uint32_t LOG_AREA_SIZE = 0x50000;
constexpr uint32_t LOG_HDR_MAP_SIZE = 4096;
constexpr uint32_t LOG_AREA_MAGIC = 0x55aa55aa;
constexpr uint32_t LOG_RECORD_SIZE = 32;
constexpr uint32_t SECTION_COUNT = 5;

// Header field offsets (little-endian).
constexpr uint32_t HDR_MAGIC = 0x00;
constexpr uint32_t HDR_L0_VER = 0x04;
constexpr uint32_t HDR_L1_VER = 0x08;
constexpr uint32_t HDR_SET_COUNTER = 0x10;
constexpr uint32_t HDR_SET_TIME = 0x18;
constexpr uint32_t HDR_BSBC_ERR = 0x20;

// Record field offsets.
constexpr uint32_t REC_TIMESTAMP = 0x00;
constexpr uint32_t REC_FLAGS = 0x08;
constexpr uint32_t REC_KEY_HIGH = 0x0c;
constexpr uint32_t REC_KEY_LOW = 0x0e;
constexpr uint32_t REC_USER_VAL = 0x10;

struct section_entry {
	char title[100];
	uint32_t ring_offset;
	uint32_t ring_size;
};
extern const section_entry section_table[SECTION_COUNT];

// Index 0: the last boot's area, index 1: the current boot's area.
extern const uint8_t *area_base[2];
extern const uint8_t *area_hdr[2];

extern char fw_ver_buffer[256];
extern uint8_t l0_ver_match;
extern uint8_t l1_ver_match;

// Field readers. The firmware may write the areas while we read them, so
// every field is loaded afresh at each use.
uint8_t hdr_u8(int area, uint32_t off);
uint32_t hdr_u32(int area, uint32_t off);
uint64_t hdr_u64(int area, uint32_t off);
uint64_t rec_timestamp(int area, uint32_t pos);
uint32_t rec_flags(int area, uint32_t pos);
uint16_t rec_key_high(int area, uint32_t pos);
uint16_t rec_key_low(int area, uint32_t pos);
uint32_t rec_user_val(int area, uint32_t pos, int i);
const uint8_t *rec_ptr(int area, uint32_t pos);
bool rec_valid(int area, uint32_t pos);
uint32_t rec_key(int area, uint32_t pos);
uint32_t rec_index(int area, uint32_t pos);
uint32_t rec_level(int area, uint32_t pos);

int format_versions(int area, char *l0_text, char *l1_text);
void write_version_info(int area, const char *l0_text, const char *l1_text);
void check_versions(int area);

// ---- run state and fatal-failure report (run_state.cpp) ----------------------

extern uint32_t run_mode; // 1 "read", 2 "show"
extern int out_fds[2];
extern uint32_t show_state; // 0 start, 1 waiting, 2 printing
extern const uint8_t *ring_base[2];

constexpr uint32_t RUN_READ = 1;
constexpr uint32_t RUN_SHOW = 2;

// Writes the diagnostic line for a failure detected at `line` of `file` and
// ends the program with status 1.
[[noreturn]] void fatal_failure(int line, const char *file);

// Writes a whole buffer to an area's output file. In "read" mode the bytes
// may be held back until flush_out, and a write that fails, or cannot be
// completed, ends the program through output_write_failed. In "show" mode
// the first such write prints "output file error" and the run goes on.
void write_out(int area, const char *text, size_t len);
void flush_out(int area);

// What the program does when an output file cannot take the text of
// "read": the frame (logs_test.cpp) ends it through the fatal-failure
// report, with the errno of the failed write.
[[noreturn]] void output_write_failed();

// ---- ring walk (ring_walk.cpp) ----------------------------------------------

struct ring_span {
	uint32_t oldest;
	uint32_t newest;
	uint64_t oldest_ts;
	uint64_t newest_ts;
};

constexpr uint64_t NO_OLDEST_TS = 1000000000000000000ULL;

// The largest ring, the L1 service ring: the walk's copy holds one of it.
constexpr uint32_t MAX_RING_RECORDS = 0x4b000 / LOG_RECORD_SIZE;

// Per area, the first record of the ring being walked in the area's mapping,
// where the firmware writes. ring_base points at the walk's copy of it.
extern const uint8_t *ring_live[2];

// The newest record known and the one before it in ring order, as the copy
// of the last look held them. While the firmware has not come round to the
// newest known record both slots still hold them; when both have changed it
// has written the whole ring since.
struct known_records {
	uint8_t newest[LOG_RECORD_SIZE];
	uint8_t before[LOG_RECORD_SIZE];
};

// One ring's walk: where it stands and what it has counted. In "show" mode
// the walk of the current service ring never ends and its counters grow by
// a ring's worth of positions at every look, so they are 64-bit: at any
// speed a ring can be walked they last for centuries.
struct section_walk {
	int area;
	int section;
	uint32_t count;    // records in the ring
	uint32_t position; // next position to show
	uint32_t newest;   // newest position known (count: none yet)
	uint64_t pieces;   // positions shown
	uint64_t fails;    // records shown raw
	bool look_again;   // the last look's record was the newest: look at once
	known_records known;
};

void show_all_logs();
void write_section_title(int area, int section, char *buf);
void find_oldest_newest(ring_span *span, int area, uint32_t count);
// Copies the area's live ring into the walk's copy, points ring_base at the
// copy and searches it. True when the copy is the ring as it stood at one
// moment; false when the firmware kept overtaking the copy, try after try
// (the copy and the span are then those of the last try).
bool copy_ring(ring_span *span, int area, uint32_t count);
// Starts the walk of a section: counters at 0, ring_live, title, search.
void begin_section(section_walk *w, int area, int section);
// Walks on up to and including the next call of finish_section and
// returns its result: 0 the section is done, 1 nothing new, 2 new records.
int walk_to_look(section_walk *w);
int finish_section(int area, int section, uint32_t count, uint64_t pieces, uint64_t fails,
                   uint32_t *position, uint32_t *newest, known_records *known);
// known: in, the newest record known and the one before it (meaningless
// while newest is count); out, the same for the newest record now.
int poll_new_records(int area, uint32_t count, uint32_t *position, uint32_t *newest,
                     known_records *known);

// ---- ring reads (ring_read.cpp, linked into each program) -------------------

// Copies the 32 bytes of the record at pos of the live ring at ring into out
// (8-byte aligned), as the memory holds them now.
void read_live_record(uint8_t *out, const uint8_t *ring, uint32_t pos);

// ---- dictionary and decoding (dictionary.cpp, key_index.cpp) ------------------

constexpr uint32_t DICT_SIZE = 0x50000;
constexpr uint32_t DICT_MAX_TEXT = DICT_SIZE - 1; // room for the closing NUL
constexpr uint32_t FORMAT_BUF_SIZE = 200;
constexpr uint32_t DECODE_BUF_SIZE = 4096;

extern char dict_text[DICT_SIZE];
extern uint32_t dict_len;

// Reads the dictionary file into dict_text (at most DICT_MAX_TEXT bytes);
// -1 when a read fails.
int read_dictionary(int fd);

// Takes dict_text as loaded: sets dict_len and prepares the key index.
void dict_prepare();

// Entry position for a key as the literal key rule finds it: the position
// right after the character that made the running number equal the key, or
// -1 when the text ends first. The indexed search gives the same answer as
// the literal scan; dict_use_literal_scan selects the literal one.
int32_t dict_find_entry(uint32_t key);
int32_t dict_find_entry_literal(uint32_t key);
extern bool dict_use_literal_scan;

// Key index over dict_text (key_index.cpp).
void key_index_build(const char *text, uint32_t len);
int32_t key_index_find(uint32_t key);
bool key_index_ready();

void match_key_digit(uint32_t p, uint32_t key, uint32_t *n);
int scan_format_char(uint32_t *p, uint8_t in_quotes, uint32_t *count, char *fmt, uint32_t *fmt_len);
int format_with_params(uint32_t count, char *out, const char *fmt, const uint32_t *params);
// 0: the line went to emit_line. 1: the caller shows the record raw: no
// entry for the key, or a format that could not be prepared or printed (its
// message has been printed).
int decode_record(int area, uint32_t key, uint32_t pos, uint32_t *params, uint32_t record_number,
                  uint64_t timestamp);

// ---- record output (record_output.cpp) --------------------------------------

int show_record(int section, int area, uint32_t pos, uint32_t key);
// Prints the message of a failure met while a record is shown. In "show"
// mode it is told only while records are printed: the walk that passes the
// ring silently, over and over while nothing new comes, reports nothing.
void record_failure(const char *format, ...) __attribute__((format(printf, 1, 2)));
void format_record_prefix(uint64_t timestamp, int area, uint32_t pos, char *out, uint32_t *len);
void emit_line(int area, const char *text, uint32_t len);
void emit_raw_record(int area, uint32_t pos, uint32_t record_number, uint64_t timestamp);
char level_letter(uint32_t level);

// ---- boot-security report (bsbc_report.cpp) ---------------------------------

void show_bsbc_info(int area);
void write_bsbc_error(int number, int group, int bit, int area, int *failures);

// ---- the program's frame (logs_test.cpp) ------------------------------------

void map_log_areas(int dfx_fd);
void get_fw_versions();
void load_dictionary(int fd);
