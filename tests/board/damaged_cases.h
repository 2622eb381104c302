// Damaged trees for the list parser, shared by the host tests and the arm64
// check under qemu-user: a list comes whole from an intact tree or is refused
// whole, never shortened. Each case is damaged.dts (or wrapped_length.dts)
// compiled by dtc, with at most one byte-level patch applied.
#pragma once

#include <cstdint>

#include "fdt_damage.h"

namespace damaged {

enum patch_kind {
	no_patch,
	prop_past_structure, // the property's length runs past the structure block
	prop_wrapping,       // the property's length wraps the structure offset
	node_tag,            // the node's begin tag replaced by `tag`
};

struct parse_case {
	const char *what;
	const char *dtb; // damaged or wrapped_length
	const char *compatible;
	patch_kind patch;
	const char *path;
	const char *prop;
	uint32_t tag;
	int result;
};

// Results by hand: -22 for a refused tree or a property shorter than a cell;
// "reg" keeps -19 for a missing or short address.
constexpr parse_case kParseCases[] = {
    {"intact: four operations", "damaged", "t,walk", no_patch, "", "", 0, 4},
    {"length past the structure after the last property read", "damaged", "t,walk",
     prop_past_structure, "/walk/c", "pad", 0, -22},
    {"length past the structure met by the lookup of an absent op", "damaged", "t,walk",
     prop_past_structure, "/walk/b", "clear", 0, -22},
    {"length past the structure at reg", "damaged", "t,walk", prop_past_structure, "/walk/b", "reg",
     0, -22},
    {"length wrapping the structure offset", "damaged", "t,walk", prop_wrapping, "/walk/c", "pad",
     0, -22},
    {"unknown tag before the last operation", "damaged", "t,walk", node_tag, "/walk/d", "",
     fdt_damage::kUnknownTag, -22},
    {"tree ends before the list node closes", "damaged", "t,walk", node_tag, "/walk/d", "", FDT_END,
     -22},
    {"#address-cells shorter than a cell", "damaged", "t,short-cells", no_patch, "", "", 0, -22},
    {"set shorter than a cell", "damaged", "t,short-set", no_patch, "", "", 0, -22},
    {"clear shorter than a cell", "damaged", "t,short-clear", no_patch, "", "", 0, -22},
    {"xor shorter than a cell", "damaged", "t,short-xor", no_patch, "", "", 0, -22},
    {"empty delay", "damaged", "t,short-delay", no_patch, "", "", 0, -22},
    {"reg shorter than a cell", "damaged", "t,short-reg", no_patch, "", "", 0, -19},
    {"board tree with a wrapping length: init list", "wrapped_length", "quill-hwdog-init",
     prop_wrapping, "/watchdog-init/enable", "pad", 0, -22},
    {"board tree with a wrapping length: feed list behind it", "wrapped_length", "quill-hwdog-feed",
     prop_wrapping, "/watchdog-init/enable", "pad", 0, -19},
};

// Applies the case's patch to a copy of the tree; false when the patch's
// node or property is missing.
inline bool apply(const parse_case &c, void *tree)
{
	switch (c.patch) {
	case no_patch:
		return true;
	case prop_past_structure:
		return fdt_damage::set_prop_len(tree, c.path, c.prop, fdt_damage::past_the_structure(tree));
	case prop_wrapping:
		return fdt_damage::set_prop_len(tree, c.path, c.prop, fdt_damage::kWrappingLength);
	case node_tag:
		return fdt_damage::set_node_tag(tree, c.path, c.tag);
	}
	return false;
}

} // namespace damaged
