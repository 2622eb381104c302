// Byte-level damage to trees that dtc compiled: the header stays one that
// fdt_check_header accepts, only the structure block is broken (fdt_check_full
// refuses the result). Shared by the board, console and stub tests, on the
// host and in the arm64 programs run under qemu-user.
#pragma once

#include <libfdt.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <unistd.h>

namespace fdt_damage {

// A property length that wraps the structure offset back onto the
// property's own tag (12 bytes of property header, less 4 bytes of tag).
constexpr uint32_t kWrappingLength = 0xfffffff4u;
constexpr uint32_t kUnknownTag = 0x0000000au;

inline void put_be32(void *at, uint32_t v)
{
	uint8_t *b = static_cast<uint8_t *>(at);
	b[0] = uint8_t(v >> 24);
	b[1] = uint8_t(v >> 16);
	b[2] = uint8_t(v >> 8);
	b[3] = uint8_t(v);
}

// Sets the length field of property `name` of the node at `path`; false
// when the node or the property is not there.
inline bool set_prop_len(void *tree, const char *path, const char *name, uint32_t len)
{
	int node = fdt_path_offset(tree, path);
	if (node < 0)
		return false;
	const struct fdt_property *p = fdt_get_property(tree, node, name, nullptr);
	if (p == nullptr)
		return false;
	put_be32(const_cast<fdt32_t *>(&p->len), len);
	return true;
}

// A length that runs from the property past the end of the structure block.
inline uint32_t past_the_structure(const void *tree) { return fdt_size_dt_struct(tree); }

// Replaces the FDT_BEGIN_NODE tag of the node at `path` by `tag`.
inline bool set_node_tag(void *tree, const char *path, uint32_t tag)
{
	int node = fdt_path_offset(tree, path);
	if (node < 0)
		return false;
	put_be32(static_cast<uint8_t *>(tree) + fdt_off_dt_struct(tree) + node, tag);
	return true;
}

// The tree of wrapped_length.dts with its damage: the last property of the
// init list's last operation wraps the structure offset.
inline bool wrap_init_list(void *tree)
{
	return set_prop_len(tree, "/watchdog-init/enable", "pad", kWrappingLength);
}

// Ends the process with a message when `what` has not returned within a
// second: a library that loops for ever on a damaged tree must fail the
// test, not hang it. Disarmed by finished().
inline const char *pending = "";
inline void on_alarm(int)
{
	char line[160];
	int n = std::snprintf(line, sizeof line, "FAILED: %s did not return within a second\n",
	                      pending);
	if (n > 0)
		(void)!write(2, line, size_t(n) < sizeof line ? size_t(n) : sizeof line - 1);
	_exit(1);
}
inline void must_return(const char *what)
{
	pending = what;
	std::signal(SIGALRM, on_alarm);
	alarm(1);
}
inline void finished() { alarm(0); }

} // namespace fdt_damage
