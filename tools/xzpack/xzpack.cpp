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

bool write_output(const char *path, const std::vector<uint8_t> &data, std::string &err)
{
	// Stays in the output's directory, because rename cannot cross file systems. The process id
	// keeps parallel runs from sharing a temporary file.
	const std::string tmp = std::string(path) + ".tmp" + std::to_string(getpid());
	const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	if (fd < 0) {
		err = "cannot create " + tmp + ": " + strerror(errno);
		return false;
	}
	size_t done = 0;
	while (done < data.size()) {
		const ssize_t n = write(fd, data.data() + done, data.size() - done);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0) {
			// The message is built before close and unlink, which could overwrite errno.
			err = "cannot write " + tmp + ": " + strerror(errno);
			close(fd);
			unlink(tmp.c_str());
			return false;
		}
		done += size_t(n);
	}
	// Some write errors show up only at close, so the rename happens only after close succeeds.
	// Until then an existing output keeps its old content.
	if (close(fd) != 0 || rename(tmp.c_str(), path) != 0) {
		err = std::string("cannot write ") + path + ": " + strerror(errno);
		unlink(tmp.c_str());
		return false;
	}
	return true;
}

// Settings are stored as they are parsed, so after false s may be partly changed. Keys not named
// keep their defaults, and the last of a repeated key wins.
bool parse_settings(const char *text, pack_settings &s)
{
	std::string all(text);
	size_t at = 0;
	// With <=, an empty text or a trailing comma yields an empty item, which is refused for lack
	// of '='. For "lc=3,lp=0", at goes 0, 5, 10 and stops past length 9.
	while (at <= all.size()) {
		size_t comma = all.find(',', at);
		if (comma == std::string::npos)
			comma = all.size();
		const std::string item = all.substr(at, comma - at);
		const size_t eq = item.find('=');
		if (eq == std::string::npos)
			return false;
		const std::string key = item.substr(0, eq);
		char *end = nullptr;
		const unsigned long v = strtoul(item.c_str() + eq + 1, &end, 10);
		// Rejects anything left after the digits, such as "lc=3x".
		if (*end != '\0')
			return false;
		if (key == "lc")
			s.lc = uint32_t(v);
		else if (key == "lp")
			s.lp = uint32_t(v);
		else if (key == "pb")
			s.pb = uint32_t(v);
		else if (key == "nice")
			s.nice_len = uint32_t(v);
		else if (key == "depth")
			s.depth = uint32_t(v);
		else if (key == "extreme")
			s.extreme = v != 0;
		else
			return false;
		at = comma + 1;
	}
	return true;
}

} // namespace

int main(int argc, char **argv)
{
	pack_settings settings;
	int arg = 1;
	// Options are taken only in front of the two paths, and as a single argument.
	if (argc == 5 && strcmp(argv[1], "-o") == 0) {
		if (!parse_settings(argv[2], settings))
			return fail(std::string("bad settings: ") + argv[2]);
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
	// Must come before write_output: a payload that fails here never reaches the output path.
	if (!verify_payload(payload, input.data(), input.size(), err))
		return fail(err);
	if (!write_output(out_path, payload, err))
		return fail(err);
	return 0;
}
