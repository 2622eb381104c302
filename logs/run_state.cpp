// Program-wide run state and the fatal-failure report.

#include "logs.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

uint32_t run_mode = 0;
int out_fds[2] = {-1, -1};
uint32_t show_state = 0;
const uint8_t *ring_base[2] = {nullptr, nullptr};

void fatal_failure(int line, const char *file)
{
	int err = errno;
	fprintf(stderr, "Error at line %d, file %s  (%d) [%s]\n", line, file, err, strerror(err));
	exit(1);
}

namespace {

// "read" writes one short line per record; gathering them saves a system
// call per line. The file receives the same bytes in the same order.
constexpr size_t kPendingSize = 65536;
char pending[2][kPendingSize];
size_t pending_len[2] = {0, 0};

bool output_loss_told = false;

// "show" writes only titles and version lines into the files; its work is
// the console. A file that cannot take them is told of once, and the
// follower goes on.
void output_lost()
{
	if (output_loss_told)
		return;
	output_loss_told = true;
	printf("output file error\n");
}

// A short write (the file system filling up) goes on with the rest; the
// write that then fails tells why.
void write_now(int area, const char *text, size_t len)
{
	while (len > 0) {
		ssize_t r = write(out_fds[area], text, len);
		if (r < 0 && errno == EINTR)
			continue;
		if (r <= 0) {
			if (r == 0)
				errno = EIO;
			if (run_mode == RUN_SHOW) {
				output_lost();
				return;
			}
			output_write_failed();
		}
		text += r;
		len -= static_cast<size_t>(r);
	}
}

} // namespace

void flush_out(int area)
{
	if (pending_len[area] == 0)
		return;
	write_now(area, pending[area], pending_len[area]);
	pending_len[area] = 0;
}

void write_out(int area, const char *text, size_t len)
{
	if (len == 0)
		return;
	if (run_mode != RUN_READ) {
		// "show" runs until it is stopped: everything goes out at once.
		flush_out(area);
		write_now(area, text, len);
		return;
	}
	if (pending_len[area] + len > kPendingSize)
		flush_out(area);
	if (len > kPendingSize) {
		write_now(area, text, len);
		return;
	}
	memcpy(pending[area] + pending_len[area], text, len);
	pending_len[area] += len;
}
