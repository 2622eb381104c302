// Compiles a device-tree source with dtc (QB_DTC) into a tree blob, through
// a scratch directory under /tmp; a failure of dtc fails the test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

inline std::vector<uint8_t> compile_dts(const std::string &source)
{
	char dir[] = "/tmp/head_dts_XXXXXX";
	if (mkdtemp(dir) == nullptr) {
		ADD_FAILURE() << "mkdtemp";
		return {};
	}
	const std::string dts = std::string(dir) + "/t.dts";
	const std::string dtb = std::string(dir) + "/t.dtb";
	std::ofstream(dts) << source;
	const std::string cmd = std::string(QB_DTC) + " -q -I dts -O dtb -o " + dtb + " " + dts;
	EXPECT_EQ(std::system(cmd.c_str()), 0) << source;
	std::ifstream in(dtb, std::ios::binary);
	std::vector<uint8_t> blob((std::istreambuf_iterator<char>(in)),
	                          std::istreambuf_iterator<char>());
	std::remove(dts.c_str());
	std::remove(dtb.c_str());
	rmdir(dir);
	return blob;
}
