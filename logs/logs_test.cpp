// The boot-log viewer's frame: command line, module table, the handler's
// fixed order of steps, and the files and devices it opens, maps and reads.
// Every failure the program cannot get past is detected in this file, so the
// diagnostic line always names it.

#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "logs.h"

#define LOGS_SOURCE "logs/logs_test.cpp"
#define FATAL_FAILURE() fatal_failure(__LINE__, LOGS_SOURCE)

namespace {

constexpr unsigned long DBOOT_GET_FW_VER = 0x80046404;
constexpr const char *kDefaultIndex = "/usr/bin/index.log";
constexpr const char *kDefaultLastLog = "/tmp/last_log.txt";
constexpr const char *kDefaultCurrentLog = "/tmp/current_log.txt";

constexpr const char *kUsageText =
    "Usage: logs [action] [index_file] [last_log_file] [curent_log_file] \n"
    "     [action] : show or read\n"
    "               show : Show synchronized log_info on the serial port\n"
    "               1.show \n"
    "               2.show [index_file]\n"
    "               read : Save log_info to files\n"
    "               1.read  \n"
    "               2.read [index_file] \n"
    "               3.read [index_file] [last_log_file] [curent_log_file] \n"
    "    [index_file] : optional param.  log_dictionary_path\n"
    "    [last_log_file] : optional param.  save last_log_path\n"
    "    [current_log_file] : optional param.  save current_log_path\n"
    "\n"
    "    tips1:\n"
    "     if [index_log_addr] param not exist\n"
    "    we will find [index.log] in current directory\n"
    "    tips2:\n"
    "     [last_log_file] and [current_log_file] only support for [read]\n"
    "    if above 2 params are not exist\n"
    "    we will save [last_log.txt] and [current_log.txt] in current directory";

constexpr const char *kParamUsageText =
    "Usage: logs [action] [index_file] [last_log_file] [curent_log_file] \n"
    "         [action] : show or read\n"
    "               show : Show synchronized log_info on the serial port\n"
    "               1.show \n"
    "               2.show [index_file]\n"
    "               read : Save log_info to files\n"
    "               1.read \n"
    "               2.read [index_file] \n"
    "               3.read [index_file] [last_log_file] [curent_log_file] \n"
    "    [index_file] : optional param.  log_dictionary_path\n"
    "    [last_log_file] : optional param.  save last_log_path\n"
    "    [current_log_file] : optional param.  save current_log_path\n"
    "\n"
    "    tips1:\n"
    "     if [index_log_addr] param not exist\n"
    "    we will find [index.log] in current directory\n"
    "    tips2:\n"
    "     [last_log_file] and [current_log_file] only support for [read]\n"
    "    if above 2 params are not exist\n"
    "    we will save [last_log.txt] and [current_log.txt] in current directory";

using module_handler = int (*)(int count, char **args);

struct module_entry {
	const char *name;
	module_handler handler;
};

int logs_handler(int count, char **args);

constexpr module_entry module_table[] = {
    {"logs", logs_handler},
};

void print_usage() { printf("%s\n", kUsageText); }
void print_param_usage() { printf("%s\n", kParamUsageText); }

int open_output(const char *path) { return open(path, O_RDWR | O_CREAT, S_IRUSR | S_IWUSR); }

// The default paths lie in /tmp, where every user may put a file or a link
// before the program (run as root) comes. What stands there is written to
// only when it is a regular file of the user running the program with no
// other name: never through a link, never into another user's file, never
// into a file linked there from elsewhere. Files of earlier runs qualify.
int open_default_output(const char *path)
{
	int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW, S_IRUSR | S_IWUSR);
	if (fd < 0)
		return -1;
	struct stat st;
	if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) {
		close(fd);
		errno = EPERM;
		return -1;
	}
	return fd;
}

// Where each output file ended before this run, to give a failed run's
// text back; -1 where that is not known.
off_t out_start[2] = {-1, -1};

// One file named for both areas (by the same path or another way to it):
// two descriptors would each write at the same old end, and the current
// area's text would overwrite the last area's. One shared position keeps
// both, in order: the walk writes all of the last area's text before any
// of the current area's.
void share_one_output_file()
{
	struct stat st0, st1;
	if (out_fds[0] < 0 || out_fds[1] < 0 || fstat(out_fds[0], &st0) != 0 ||
	    fstat(out_fds[1], &st1) != 0)
		return;
	if (st0.st_dev != st1.st_dev || st0.st_ino != st1.st_ino)
		return;
	close(out_fds[1]);
	out_fds[1] = dup(out_fds[0]);
}

int parse_arguments(int count, char **args, int *index_fd_out, int *dfx_fd_out)
{
	if (count != 1 && count != 2 && count != 4) {
		printf("Number of parameters error %d\n", count);
		print_param_usage();
		FATAL_FAILURE();
	}
	if (strcmp(args[0], "show") == 0) {
		run_mode = RUN_SHOW;
		// The console follower must show each line as it comes.
		setvbuf(stdout, nullptr, _IOLBF, 0);
		printf("[Waiting for message]:\nPress Ctrl+Z to Quit\n");
	} else if (strcmp(args[0], "read") == 0) {
		run_mode = RUN_READ;
		// Standard output that goes away (a reader that has read enough)
		// must not end the run with its files half-written: the messages
		// are then lost, and both files are written in full.
		signal(SIGPIPE, SIG_IGN);
	} else {
		printf("Parameters name error %s\n", args[0]);
		print_param_usage();
		FATAL_FAILURE();
	}
	int index_fd = open(count == 1 ? kDefaultIndex : args[1], O_RDONLY);
	if (index_fd < 0) {
		printf("read_file is missing\n");
		FATAL_FAILURE();
	}
	int dfx_fd = open("/dev/dfx", O_RDWR);
	if (dfx_fd < 0) {
		printf("open '/dev/dfx' failed\n");
		FATAL_FAILURE();
	}
	if (count == 4) {
		if (run_mode == RUN_SHOW) {
			printf("Number of parameters error\n");
			print_param_usage();
			return -1;
		}
		out_fds[0] = open_output(args[2]);
		out_fds[1] = open_output(args[3]);
	} else {
		out_fds[0] = open_default_output(kDefaultLastLog);
		out_fds[1] = open_default_output(kDefaultCurrentLog);
	}
	share_one_output_file();
	if (out_fds[0] < 0 || out_fds[1] < 0) {
		printf("output file error\n");
		FATAL_FAILURE();
	}
	*index_fd_out = index_fd;
	*dfx_fd_out = dfx_fd;
	return 0;
}

// Whether the last byte of a mapping can be read, asked of the kernel: it
// copies the byte into a pipe and answers EFAULT where a read of ours would
// raise SIGBUS (a mapping that reaches past the end of what backs it).
bool last_byte_readable(const void *p, size_t len)
{
	int pipe_fds[2];
	if (pipe(pipe_fds) != 0)
		return false;
	ssize_t r = write(pipe_fds[1], static_cast<const uint8_t *>(p) + len - 1, 1);
	close(pipe_fds[0]);
	close(pipe_fds[1]);
	return r == 1;
}

// The size of what backs "/dev/dfx", where the kernel can tell it: a plain
// file standing in for the device, or a block device. The board's driver
// (a character device) tells none.
bool backing_size(int fd, uint64_t *size)
{
	struct stat st;
	if (fstat(fd, &st) != 0)
		return false;
	if (S_ISREG(st.st_mode)) {
		*size = static_cast<uint64_t>(st.st_size);
		return true;
	}
	return S_ISBLK(st.st_mode) && ioctl(fd, BLKGETSIZE64, size) == 0;
}

const uint8_t *map_or_fail(int fd, size_t len, uint64_t phys)
{
	// What backs the mapping must reach past the area. Where its size is
	// known that decides: a block device's last partial page reads as zeros
	// through a mapping, so the probe below would take a device a few
	// hundred bytes short for a whole one. Otherwise the mapping is made and
	// then must back its last byte.
	uint64_t size = 0;
	bool sized = backing_size(fd, &size);
	bool too_short = sized && size < phys + len;
	void *p = too_short ? MAP_FAILED
	                    : mmap(nullptr, len, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(phys));
	if (too_short)
		errno = ENXIO;
	if (p != MAP_FAILED && !sized && !last_byte_readable(p, len)) {
		munmap(p, len);
		errno = ENXIO;
		p = MAP_FAILED;
	}
	if (p == MAP_FAILED) {
		// Nothing may be read through a mapping that was not made.
		printf("mmap '/dev/dfx' failed\n");
		FATAL_FAILURE();
	}
	return static_cast<const uint8_t *>(p);
}

int logs_handler(int count, char **args)
{
	int index_fd = -1;
	int dfx_fd = -1;
	if (parse_arguments(count, args, &index_fd, &dfx_fd) < 0)
		return -1;
	map_log_areas(dfx_fd);
	load_dictionary(index_fd);
	get_fw_versions();
	show_all_logs();
	close(dfx_fd);
	close(index_fd);
	close(out_fds[0]);
	close(out_fds[1]);
	for (int i = 0; i < 2; ++i) {
		munmap(const_cast<uint8_t *>(area_base[i]), LOG_AREA_SIZE);
		munmap(const_cast<uint8_t *>(area_hdr[i]), LOG_HDR_MAP_SIZE);
	}
	return 0;
}

// The exit status: 0 after "Command execute success!", 1 after "Command
// execute failed!", so that a calling script can tell them apart.
int run_module(int count, char **args)
{
	for (const module_entry &m : module_table) {
		if (strcmp(m.name, "logs") != 0)
			continue;
		if (m.handler(count, args) == 0) {
			printf("Command execute success!\n");
			return 0;
		}
		printf("Command execute failed!\n");
		return 1;
	}
	return 1;
}

// Descriptors 0 to 2 are where the program's messages go. One left closed
// by whoever started the program would be given to the next file opened
// (the dictionary, "/dev/dfx") and the messages would land in that file:
// each closed one is first opened on "/dev/null".
bool standard_descriptors_open()
{
	for (int fd = 0; fd <= 2; ++fd) {
		if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
			continue;
		int null_fd = open("/dev/null", O_RDWR);
		if (null_fd != fd) {
			if (null_fd >= 0)
				close(null_fd);
			return false;
		}
	}
	return true;
}

} // namespace

void map_log_areas(int dfx_fd)
{
	const uint8_t *hdr_a = map_or_fail(dfx_fd, LOG_HDR_MAP_SIZE, LOG_AREA_A_PHYS);
	const uint8_t *hdr_b = map_or_fail(dfx_fd, LOG_HDR_MAP_SIZE, LOG_AREA_B_PHYS);
	const volatile uint8_t *m = hdr_a;
	uint32_t magic = static_cast<uint32_t>(m[0]) | static_cast<uint32_t>(m[1]) << 8 |
	                 static_cast<uint32_t>(m[2]) << 16 | static_cast<uint32_t>(m[3]) << 24;
	uint64_t last = LOG_AREA_B_PHYS;
	uint64_t current = LOG_AREA_A_PHYS;
	area_hdr[0] = hdr_b;
	area_hdr[1] = hdr_a;
	if (magic == LOG_AREA_MAGIC) {
		last = LOG_AREA_A_PHYS;
		current = LOG_AREA_B_PHYS;
		area_hdr[0] = hdr_a;
		area_hdr[1] = hdr_b;
	}
	area_base[0] = map_or_fail(dfx_fd, LOG_AREA_SIZE, last);
	area_base[1] = map_or_fail(dfx_fd, LOG_AREA_SIZE, current);
}

void get_fw_versions()
{
	int fd = open("/dev/dboot", O_RDWR);
	if (fd < 0) {
		printf("open dboot dev fail\n");
		FATAL_FAILURE();
	}
	if (ioctl(fd, DBOOT_GET_FW_VER, fw_ver_buffer) != 0)
		printf("get fw ver error\n");
	close(fd);
}

void load_dictionary(int fd)
{
	if (read_dictionary(fd) < 0) {
		printf("read file error!!!\n");
		FATAL_FAILURE();
	}
	dict_prepare();
	out_start[0] = lseek(out_fds[0], 0, SEEK_END);
	out_start[1] = lseek(out_fds[1], 0, SEEK_END);
}

// A run that cannot save all of its text is a failed run: both files are
// given back what they held before it, and nothing claims success.
void output_write_failed()
{
	int err = errno;
	for (int i = 0; i < 2; ++i) {
		// As far as it goes: the run fails either way, and says why.
		if (out_start[i] >= 0) {
			int r = ftruncate(out_fds[i], out_start[i]);
			(void)r;
		}
	}
	printf("output file error\n");
	errno = err;
	FATAL_FAILURE();
}

int main(int argc, char **argv)
{
	// Nothing can be told where nothing can be printed.
	if (!standard_descriptors_open())
		return 1;
	// A file-size limit met by a write is the same failure as a full file
	// system: the write's error, not a signal that ends the run half-way.
	signal(SIGXFSZ, SIG_IGN);
	if (argc < 2) {
		print_usage();
		return 0;
	}
	return run_module(argc - 1, argv + 1);
}
