// xzpack INPUT OUTPUT: turns a kernel Image into the boot image's compressed
// payload (the .xz stream its decoder accepts, then the 4-byte little-endian
// payload size). The result is decoded with the image's own decoder and
// compared with the input before anything is written; the output appears
// whole (written beside it and renamed) or not at all.
//
// Options for measuring settings: -o lc=N,lp=N,pb=N,nice=N,depth=N,extreme=0|1
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "pack_stream.h"

// The decoder feeds the board watchdog while it works; nothing to feed here.
void hwdog_feed_every(int32_t) {}

namespace {

// Returns the exit status, so main can report and leave in one statement. Wrong usage exits with 2
// instead.
int fail(const std::string &msg)
{
	fprintf(stderr, "xzpack: %s\n", msg.c_str());
	return 1;
}

bool read_input(const char *path, std::vector<uint8_t> &data, std::string &err)
{
	const int fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0) {
		err = std::string("cannot open ") + path + ": " + strerror(errno);
		return false;
	}
	struct stat st;
	// Only a regular file has an st_size that tells how much there is to read.
	if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
		err = std::string(path) + ": not a regular file";
		close(fd);
		return false;
	}
	if (st.st_size == 0) {
		err = std::string(path) + ": empty file";
		close(fd);
		return false;
	}
	if (uint64_t(st.st_size) >= (uint64_t(1) << 31)) {
		err = std::string(path) + ": 2 GiB or larger (" + std::to_string(st.st_size) +
		      " bytes); the payload size word and the decoder take less";
		close(fd);
		return false;
	}
	data.resize(size_t(st.st_size));
	size_t got = 0;
	// read may return less than asked for, so the loop goes on until the size seen by fstat is
	// reached. Bytes appended to the file after that are ignored.
	while (got < data.size()) {
		const ssize_t n = read(fd, data.data() + got, data.size() - got);
		if (n < 0 && errno == EINTR)
			continue;
		// Zero means the file ended early. errno is meaningful only for a negative result, hence
		// the separate text.
		if (n <= 0) {
			err = std::string("cannot read ") + path + ": " +
			      (n < 0 ? strerror(errno) : "file shrank");
			close(fd);
			return false;
		}
		got += size_t(n);
	}
	close(fd);
	return true;
}

// The payload goes into a new file of this run's own beside OUTPUT (created
// exclusively under a name nobody can guess, so never a file or a link that
// someone else put there), which is renamed over OUTPUT once complete.
// Messages name OUTPUT, the file the user asked for.
bool write_output(const char *path, const std::vector<uint8_t> &data, std::string &err)
{
	std::string tmp = std::string(path) + ".tmpXXXXXX";
	const int fd = mkostemp(tmp.data(), O_CLOEXEC);
	if (fd < 0) {
		err = std::string("cannot write ") + path + ": " + strerror(errno);
		return false;
	}
	// mkostemp makes the file 0600; the payload is readable like any file
	// the user creates.
	const mode_t mask = umask(0);
	umask(mask);
	int failed = fchmod(fd, 0644 & ~mask) == 0 ? 0 : errno;
	size_t done = 0;
	while (failed == 0 && done < data.size()) {
		const ssize_t n = write(fd, data.data() + done, data.size() - done);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			failed = n < 0 ? errno : EIO;
		else
			done += size_t(n);
	}
	if (close(fd) != 0 && failed == 0)
		failed = errno;
	if (failed == 0 && rename(tmp.c_str(), path) != 0)
		failed = errno;
	if (failed != 0) {
		err = std::string("cannot write ") + path + ": " + strerror(failed);
		unlink(tmp.c_str());
		return false;
	}
	return true;
}

// What -o takes: each setting's range is the one liblzma's LZMA2 encoder
// accepts (depth 0 is the match finder's own default).
struct setting_range {
	const char *key;
	uint32_t min;
	uint32_t max;
	const char *why;
};

constexpr setting_range kSettings[] = {
    {"lc", 0, 4, "literal context bits are 0 to 4"},
    {"lp", 0, 4, "literal position bits are 0 to 4"},
    {"pb", 0, 4, "position bits are 0 to 4"},
    {"nice", 2, 273, "the nice match length is 2 to 273"},
    {"depth", 0, 0xFFFFFFFFu, "the match finder depth is 0 (its default) to 4294967295"},
    {"extreme", 0, 1, "extreme is 0 or 1"},
};

void set_value(pack_settings &s, const std::string &key, uint32_t v)
{
	if (key == "lc")
		s.lc = v;
	else if (key == "lp")
		s.lp = v;
	else if (key == "pb")
		s.pb = v;
	else if (key == "nice")
		s.nice_len = v;
	else if (key == "depth")
		s.depth = v;
	else
		s.extreme = v != 0;
}

// Fills s from "key=N,key=N..."; false with a message that names the
// setting at fault and says why.
bool parse_settings(const char *text, pack_settings &s, std::string &err)
{
	const std::string all(text);
	size_t at = 0;
	while (at <= all.size()) {
		size_t comma = all.find(',', at);
		if (comma == std::string::npos)
			comma = all.size();
		const std::string item = all.substr(at, comma - at);
		const size_t eq = item.find('=');
		const std::string key = item.substr(0, eq);
		const setting_range *r = nullptr;
		for (const setting_range &c : kSettings)
			if (key == c.key)
				r = &c;
		if (r == nullptr) {
			err = "setting '" + item + "': no such setting (lc, lp, pb, nice, depth, extreme)";
			return false;
		}
		const char *digits = eq == std::string::npos ? "" : item.c_str() + eq + 1;
		char *end = nullptr;
		errno = 0;
		const unsigned long long v = (*digits >= '0' && *digits <= '9') ? strtoull(digits, &end, 10)
		                                                                : 0;
		if (end == nullptr || *end != '\0' || errno == ERANGE || v < r->min || v > r->max) {
			err = "setting '" + item + "': " + r->why;
			return false;
		}
		set_value(s, key, uint32_t(v));
		at = comma + 1;
	}
	if (s.lc + s.lp > 4) {
		err = "settings lc=" + std::to_string(s.lc) + " and lp=" + std::to_string(s.lp) +
		      ": lc + lp must be at most 4 for LZMA2 (each is 2 unless set)";
		return false;
	}
	return true;
}

} // namespace

int main(int argc, char **argv)
{
	pack_settings settings;
	int arg = 1;
	if (argc == 5 && strcmp(argv[1], "-o") == 0) {
		std::string err;
		if (!parse_settings(argv[2], settings, err))
			return fail(err);
		arg = 3;
	} else if (argc != 3) {
		fprintf(stderr,
		        "usage: xzpack [-o lc=N,lp=N,pb=N,nice=N,depth=N,extreme=0|1] INPUT OUTPUT\n");
		return 2;
	}
	const char *in_path = argv[arg];
	const char *out_path = argv[arg + 1];

	std::string err;
	std::vector<uint8_t> input;
	if (!read_input(in_path, input, err))
		return fail(err);
	std::vector<uint8_t> payload;
	if (!pack_payload(input.data(), input.size(), settings, payload, err))
		return fail(err);
	if (!verify_payload(payload, input.data(), input.size(), err))
		return fail(err);
	if (!write_output(out_path, payload, err))
		return fail(err);
	return 0;
}
