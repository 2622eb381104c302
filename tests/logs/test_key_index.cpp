// The key index against the literal key rule, which stays the oracle: over
// many generated dictionaries and keys both must give the same position.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "logs.h"

namespace {

void load_text(const std::string &s)
{
	memset(dict_text, 0, sizeof dict_text);
	memcpy(dict_text, s.data(), std::min<size_t>(s.size(), DICT_MAX_TEXT));
	dict_prepare();
}

// Hand-picked cases from the key rule, with positions worked out by hand.
TEST(KeyIndex, RuleExamples)
{
	struct ex {
		const char *text;
		uint32_t key;
		int32_t pos;
	};
	const ex cases[] = {
	    {"5;", 5, 1},          {"51;", 5, 1},   {"65;", 5, 2},           {"15;", 5, -1},
	    {"123;", 12, 2},       {"x12", 12, -1}, // reached by the text's last character
	    {"007;", 7, 3},        {"15 5;", 5, 4}, {"99 42 \"x\";", 42, 5}, {"a4b2 42;", 42, 7},
	    {"4294967296;", 0, 0},
	};
	for (const ex &c : cases) {
		SCOPED_TRACE(std::string(c.text) + " key " + std::to_string(c.key));
		load_text(c.text);
		EXPECT_EQ(dict_find_entry_literal(c.key), c.pos);
		EXPECT_EQ(key_index_find(c.key), c.pos);
	}
}

// Random dictionaries rich in digit runs of every length, keys taken from
// their own digit runs, near the wrap of the running number, and at random.
TEST(KeyIndex, MatchesLiteralScanOnGeneratedDictionaries)
{
	std::mt19937 rng(20261221);
	const char *separators = " ;\"\n%x";
	for (int round = 0; round < 300; ++round) {
		std::string text;
		size_t len = 1 + rng() % (round < 280 ? 400 : 20000);
		while (text.size() < len) {
			uint32_t kind = rng() % 10;
			if (kind < 6) {
				size_t run = 1 + rng() % (kind < 4 ? 4 : 13);
				for (size_t i = 0; i < run; ++i)
					text += static_cast<char>('0' + rng() % 10);
			} else {
				text += separators[rng() % 6];
			}
		}
		load_text(text);
		ASSERT_TRUE(key_index_ready());
		std::vector<uint32_t> keys = {0,         1,         5,         12,         429496728,
		                              429496729, 429496730, 655415535, 4294967295u};
		for (int i = 0; i < 60; ++i) {
			size_t at = rng() % text.size();
			size_t n = 1 + rng() % 10;
			std::string digits;
			for (size_t j = at;
			     j < text.size() && digits.size() < n && isdigit((unsigned char)text[j]); ++j)
				digits += text[j];
			if (!digits.empty())
				keys.push_back(static_cast<uint32_t>(std::stoull(digits) & 0xffffffffu));
			keys.push_back(rng() % 1000);
			keys.push_back(rng());
			keys.push_back(429496729 + rng() % 225918807); // keys whose steps may wrap
		}
		for (uint32_t k : keys) {
			ASSERT_EQ(key_index_find(k), dict_find_entry_literal(k))
			    << "round " << round << " key " << k;
		}
	}
}

// Long digit runs that make the running number wrap past 2^32 before it
// lands on a large key.
TEST(KeyIndex, WrappingRunsMatchLiteralScan)
{
	std::mt19937 rng(7);
	for (int round = 0; round < 200; ++round) {
		std::string text = "x";
		for (int r = 0; r < 8; ++r) {
			size_t run = 10 + rng() % 30;
			for (size_t i = 0; i < run; ++i)
				text += static_cast<char>('0' + rng() % 10);
			text += ' ';
		}
		load_text(text);
		// Collect every value the running number takes for a few large keys.
		for (int i = 0; i < 50; ++i) {
			uint32_t k = 429496729 + rng() % 225918807;
			ASSERT_EQ(key_index_find(k), dict_find_entry_literal(k)) << text << " key " << k;
		}
		// Keys reached through a wrap: simulate the rule's number at each digit.
		uint32_t n = 0;
		uint32_t k = 600000000;
		for (char c : text) {
			if (n > k)
				n = 0;
			n = isdigit((unsigned char)c) ? n * 10u + (c - '0') : 0;
			if (n > 429496729u && n <= 655415535u)
				ASSERT_EQ(key_index_find(n), dict_find_entry_literal(n)) << n;
		}
	}
}

} // namespace
