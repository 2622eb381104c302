// Lists of record numbers as the follower tests write and read them: the
// records the firmware wrote are numbered in the order written, and a test
// compares the numbers printed with the numbers it wants.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace records {

// first, first + 1, ..., last.
inline std::vector<uint32_t> numbers(uint32_t first, uint32_t last)
{
	std::vector<uint32_t> v;
	for (uint32_t n = first; n <= last; ++n)
		v.push_back(n);
	return v;
}

// Fails with the counts and the first place where the two lists part.
inline void expect_same_numbers(const std::vector<uint32_t> &got, const std::vector<uint32_t> &want)
{
	if (got == want)
		return;
	size_t i = 0;
	while (i < got.size() && i < want.size() && got[i] == want[i])
		++i;
	ADD_FAILURE() << "printed " << got.size() << " records, wanted " << want.size()
	              << "; the first difference at " << i << ": printed "
	              << (i < got.size() ? std::to_string(got[i]) : "nothing") << ", wanted "
	              << (i < want.size() ? std::to_string(want[i]) : "nothing");
}

} // namespace records
