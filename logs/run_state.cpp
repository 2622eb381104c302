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
const uint8_t* ring_base[2] = {nullptr, nullptr};

void fatal_failure(int line, const char* file) {
  int err = errno;
  fprintf(stderr, "Error at line %d, file %s  (%d) [%s]\n", line, file, err, strerror(err));
  exit(1);
}

void write_out(int area, const char* text, size_t len) {
  if (len == 0) return;
  ssize_t r = write(out_fds[area], text, len);
  (void)r;
}
