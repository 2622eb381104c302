// What the decoder's test and benchmark programs share: a whole file read
// into memory, and a file's size.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <vector>

// The file's bytes; empty when it cannot be read whole.
inline std::vector<uint8_t> slurp(const char *path)
{
	std::vector<uint8_t> v;
	FILE *f = fopen(path, "rb");
	if (!f)
		return v;
	fseek(f, 0, SEEK_END);
	v.resize(size_t(ftell(f)));
	fseek(f, 0, SEEK_SET);
	if (fread(v.data(), 1, v.size(), f) != v.size())
		v.clear();
	fclose(f);
	return v;
}

// The file's size in bytes; -1 when it cannot be opened.
inline long file_size(const char *path)
{
	FILE *f = fopen(path, "rb");
	if (!f)
		return -1;
	fseek(f, 0, SEEK_END);
	const long n = ftell(f);
	fclose(f);
	return n;
}
