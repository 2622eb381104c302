// imagesize IMAGE SYMBOLS (--kernel KERNEL | --packed): the last step of an
// image build. Writes into the flat image the two numbers that only exist
// once it is linked: the arm64 header's image_size (offset 16), the memory
// the raw path needs from the image's first byte at the worst 4 KiB-aligned
// load address, and the kernel_image_size word, the memory the kernel takes
// at kernel_dest (its own header's image_size, BSS included). SYMBOLS is the
// nm listing of the linked ELF. With --packed the image carries a ready
// payload and no kernel file: its decoded size stands for the kernel's.
// The image is rewritten whole (beside it, then renamed) or not at all.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "head/boot_layout.h"
#include "lib/bytes.h"

namespace {

int fail(const std::string &msg)
{
	fprintf(stderr, "imagesize: %s\n", msg.c_str());
	return 1;
}

bool read_file(const std::string &path, std::vector<uint8_t> &out)
{
	std::ifstream f(path, std::ios::binary);
	if (!f) {
		return false;
	}
	out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
	return !f.bad();
}

} // namespace

int main(int argc, char **argv)
{
	const bool packed = argc == 4 && strcmp(argv[3], "--packed") == 0;
	if (!(packed || (argc == 5 && strcmp(argv[3], "--kernel") == 0))) {
		fprintf(stderr, "usage: imagesize IMAGE SYMBOLS (--kernel KERNEL | --packed)\n");
		return 2;
	}
	const std::string image_path = argv[1];
	std::vector<uint8_t> image;
	if (!read_file(image_path, image)) {
		return fail("cannot read " + image_path + ": " + strerror(errno));
	}

	std::map<std::string, uint64_t> sym;
	{
		std::ifstream f(argv[2]);
		if (!f) {
			return fail(std::string("cannot read ") + argv[2]);
		}
		std::string line;
		while (std::getline(f, line)) {
			std::istringstream in(line);
			std::string addr, type, name;
			if (in >> addr >> type >> name) {
				sym[name] = strtoull(addr.c_str(), nullptr, 16);
			}
		}
	}
	for (const char *n :
	     {"text_start", "copy_end", "stack_top", "payload_size", "kernel_image_size"}) {
		if (sym.count(n) == 0) {
			return fail(std::string("symbol ") + n + " missing from " + argv[2]);
		}
	}
	const uint64_t size_at = sym["payload_size"];
	const uint64_t word_at = sym["kernel_image_size"];
	if (image.size() < 64 || size_at + 4 > image.size() || word_at + 8 > image.size()) {
		return fail(image_path + ": too short for its symbols");
	}
	const uint32_t payload_size = load_le32(&image[size_at]);

	uint64_t kernel_size = payload_size;
	if (!packed) {
		std::vector<uint8_t> kernel;
		if (!read_file(argv[4], kernel)) {
			return fail(std::string("cannot read ") + argv[4] + ": " + strerror(errno));
		}
		if (kernel.size() != payload_size) {
			return fail(std::string(argv[4]) + " is not the kernel the image carries (" +
			            std::to_string(kernel.size()) + " bytes, payload decodes to " +
			            std::to_string(payload_size) + ")");
		}
		kernel_size = kernel_image_size_of(kernel.data(), kernel.size(), kernel.size());
	}
	if (load_le64(&image[16]) != 0 || load_le64(&image[word_at]) != 0) {
		return fail(image_path + ": image_size or kernel_image_size already set");
	}

	const image_link link{sym["text_start"], sym["copy_end"], sym["stack_top"]};
	const uint64_t footprint = raw_footprint(link, payload_size, kernel_size);
	store_le64(&image[16], footprint);
	store_le64(&image[word_at], kernel_size);

	const std::string tmp = image_path + ".tmp";
	{
		std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
		f.write(reinterpret_cast<const char *>(image.data()), std::streamsize(image.size()));
		if (!f.flush()) {
			remove(tmp.c_str());
			return fail("cannot write " + tmp);
		}
	}
	if (rename(tmp.c_str(), image_path.c_str()) != 0) {
		remove(tmp.c_str());
		return fail("cannot replace " + image_path + ": " + strerror(errno));
	}
	return 0;
}
