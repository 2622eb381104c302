// "video=efifb:" requests and their application to the firmware's graphics
// output. A request that cannot be met never stops the boot: the mode stays.
#include "efi/graphics.h"

#include "efi/console.h"
#include "efi/stub_state.h"

// Turns comma-separated mode words into one request and applies it to one graphics output. The
// parser fills this shared record, so it has to run before setup_graphics_output, which picks an
// output with a usable current mode, preferring one that is a console device. The request kind
// then selects a chooser that returns a mode number, or the listing, which changes nothing.
// Choosers fall back to the current mode number, and SetMode is called only for a different one.
QB_STUB_DATA graphics_request_t graphics_request = {};

namespace {

// A mode record must reach past its PixelFormat to be of any use.
constexpr UINTN MODE_INFO_FORMAT_END = 16;
// Four 32-bit fields come first (version, width, height, format), so the format ends at byte 16,
// where the masks begin.
static_assert(__builtin_offsetof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION, PixelInformation) ==
              MODE_INFO_FORMAT_END);

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Gives -1 for a non-digit and also for a digit too large for the base: '8' in base 8 or 'a' in
// base 10 ends a number.
int digit_value(char c, unsigned base)
{
	int v;
	if (c >= '0' && c <= '9')
		v = c - '0';
	else if (c >= 'a' && c <= 'f')
		v = c - 'a' + 10;
	else if (c >= 'A' && c <= 'F')
		v = c - 'A' + 10;
	else
		return -1;
	return v < static_cast<int>(base) ? v : -1;
}

// Reads digits of base from *p on; advances *p past them.
uint64_t read_number(const char **p, unsigned base)
{
	uint64_t v = 0;
	int d;
	// Takes no end pointer: the comma or NUL that ends a word is not a digit, so reading stops
	// there at the latest. Without digits the result is 0 and *p stays put.
	while ((d = digit_value(**p, base)) >= 0) {
		v = v * base + static_cast<unsigned>(d);
		(*p)++;
	}
	return v;
}

bool match_text(const char *p, const char *end, const char *word)
{
	while (*word != '\0') {
		if (p == end || *p != *word)
			return false;
		p++;
		word++;
	}
	// The whole word has to be used up: "autox" matches every letter of "auto" but fails here.
	return p == end;
}

bool try_mode(const char *p, const char *end)
{
	static constexpr char prefix[] = "mode=";
	// The end is tested before the character is read, so a word shorter than the prefix is refused
	// without looking past it.
	for (size_t i = 0; i < sizeof(prefix) - 1; i++)
		if (p + i == end || p[i] != prefix[i])
			return false;
	p += sizeof(prefix) - 1;
	unsigned base = 10;
	// The base follows C notation: "0x1f" is 31, "010" is 8, "10" is 10. A bare "0x" lacks a hex
	// digit, so it goes the octal way, stops at the 'x' and is refused as not fully read.
	if (end - p >= 3 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digit_value(p[2], 16) >= 0) {
		base = 16;
		p += 2;
	} else if (p < end && p[0] == '0') {
		base = 8;
	}
	uint64_t v = read_number(&p, base);
	if (p != end)
		return false;
	graphics_request.request_kind = request_mode;
	graphics_request.mode_number = static_cast<uint32_t>(v);
	return true;
}

bool try_resolution(const char *p, const char *end)
{
	if (p == end || !is_digit(*p))
		return false;
	uint64_t w = read_number(&p, 10);
	// At least one character must follow the 'x', and it must be a digit, so "1024x" is refused.
	if (p + 1 >= end || *p != 'x' || !is_digit(p[1]))
		return false;
	p++;
	uint64_t h = read_number(&p, 10);
	// These defaults act as wildcards in resolution_matches. "1920x1080-32" sets depth 32 and
	// leaves the format at -1; "1920x1080-bgr" sets the format and leaves the depth at 0.
	int32_t format = -1;
	uint64_t depth = 0;
	if (p != end) {
		if (*p != '-')
			return false;
		p++;
		if (end - p >= 3 && p[0] == 'r' && p[1] == 'g' && p[2] == 'b') {
			format = PixelRedGreenBlueReserved8BitPerColor;
			p += 3;
		} else if (end - p >= 3 && p[0] == 'b' && p[1] == 'g' && p[2] == 'r') {
			format = PixelBlueGreenRedReserved8BitPerColor;
			p += 3;
		} else if (p != end && is_digit(*p)) {
			depth = read_number(&p, 10);
		} else {
			return false;
		}
		if (p != end)
			return false;
	}
	// Stored only once the whole word has been accepted, so a malformed word leaves an earlier
	// request intact.
	graphics_request.request_kind = request_resolution;
	graphics_request.width = static_cast<uint32_t>(w);
	graphics_request.height = static_cast<uint32_t>(h);
	graphics_request.pixel_format = format;
	graphics_request.depth = static_cast<uint8_t>(depth);
	return true;
}

// Words are handled in order and each accepted one sets the kind, so the last accepted word
// decides. An unknown word is ignored.
void parse_video_word(const char *p, const char *end)
{
	if (try_mode(p, end) || try_resolution(p, end))
		return;
	if (match_text(p, end, "auto"))
		graphics_request.request_kind = request_auto;
	else if (match_text(p, end, "list"))
		graphics_request.request_kind = request_list;
}

// PixelBltOnly follows PixelBitMask in the enumeration and is refused: such a mode offers no
// linear frame buffer for the kernel to draw in.
bool usable(uint32_t pixel_format)
{
	return static_cast<int32_t>(pixel_format) <= static_cast<int32_t>(PixelBitMask);
}

uint8_t info_depth(const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION &info)
{
	return pixel_depth(info.PixelFormat, info.PixelInformation);
}

// A mode record of size bytes copied out: no more than the firmware says it
// holds, the fields it does not reach as 0. False when it is missing or too
// short to tell the pixel format.
bool copy_mode_info(const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *info, UINTN size,
                    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *out)
{
	// Explicit calls: a struct copy would become a memcpy libcall that binds
	// through the global offset table.
	memset(out, 0, sizeof(*out));
	if (info == nullptr || size < MODE_INFO_FORMAT_END)
		return false;
	// The smaller of both sizes bounds the copy. A record of 20 bytes brings only the red mask,
	// and the other masks stay 0; a longer one is cut to the known structure.
	memcpy(out, info, size < sizeof(*out) ? size : sizeof(*out));
	return true;
}

// QueryMode of mode n, the record copied out and freed at once.
bool query_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL *gop, uint32_t n,
                EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *out)
{
	UINTN size = 0;
	EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *info = nullptr;
	if (gop->QueryMode(gop, n, &size, &info) != EFI_SUCCESS)
		return false;
	bool ok = copy_mode_info(info, size, out);
	// QueryMode hands over a pool buffer that the caller has to free, even when the record was too
	// short to use.
	if (info != nullptr)
		efi_bs()->FreePool(info);
	return ok;
}

// The current mode's record, as the protocol's mode record describes it.
bool current_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL *gop, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *out)
{
	const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *m = gop->Mode;
	if (m == nullptr) {
		memset(out, 0, sizeof(*out));
		return false;
	}
	return copy_mode_info(m->Info, m->SizeOfInfo, out);
}

// Each refusal returns the current mode number, which apply_request takes as nothing to do. Valid
// numbers run from 0 to MaxMode - 1.
uint32_t choose_by_number(EFI_GRAPHICS_OUTPUT_PROTOCOL *gop)
{
	uint32_t cur = gop->Mode->Mode;
	uint32_t n = graphics_request.mode_number;
	if (n == cur)
		return cur;
	if (n >= gop->Mode->MaxMode) {
		stub_log(STUB_ERR "Requested mode is invalid\n");
		return cur;
	}
	EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info;
	if (!query_mode(gop, n, &info)) {
		stub_log(STUB_ERR "Couldn't get mode information\n");
		return cur;
	}
	if (!usable(info.PixelFormat)) {
		stub_log(STUB_ERR "Invalid PixelFormat\n");
		return cur;
	}
	return n;
}

bool resolution_matches(const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION &info)
{
	const graphics_request_t &r = graphics_request;
	return info.HorizontalResolution == r.width && info.VerticalResolution == r.height &&
	       (r.pixel_format == -1 || static_cast<int32_t>(info.PixelFormat) == r.pixel_format) &&
	       (r.depth == 0 || info_depth(info) == r.depth);
}

uint32_t choose_by_resolution(EFI_GRAPHICS_OUTPUT_PROTOCOL *gop,
                              const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION &ci)
{
	uint32_t cur = gop->Mode->Mode;
	// Testing the current mode first avoids a needless switch when several modes match. Otherwise
	// the lowest matching number wins.
	if (resolution_matches(ci))
		return cur;
	for (uint32_t n = 0; n < gop->Mode->MaxMode; n++) {
		EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info;
		if (n == cur || !query_mode(gop, n, &info) || !usable(info.PixelFormat))
			continue;
		if (resolution_matches(info))
			return n;
	}
	stub_log(STUB_ERR "Couldn't find requested mode\n");
	return cur;
}

uint32_t choose_largest(EFI_GRAPHICS_OUTPUT_PROTOCOL *gop,
                        const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION &ci)
{
	uint32_t cur = gop->Mode->Mode;
	uint32_t best = cur;
	uint32_t best_area = ci.HorizontalResolution * ci.VerticalResolution;
	uint8_t best_depth = info_depth(ci);
	for (uint32_t n = 0; n < gop->Mode->MaxMode; n++) {
		EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info;
		if (n == cur || !query_mode(gop, n, &info) || !usable(info.PixelFormat))
			continue;
		uint32_t area = info.HorizontalResolution * info.VerticalResolution;
		uint8_t depth = info_depth(info);
		// Area decides first and depth only breaks ties: 1920x1080 (2073600 pixels) beats
		// 1280x1024 (1310720) whatever their depths. Both comparisons are strict, so an equal mode
		// never replaces the current one.
		if (area > best_area || (area == best_area && depth > best_depth)) {
			best = n;
			best_area = area;
			best_depth = depth;
		}
	}
	return best;
}

void format_name(uint32_t format, char out[4])
{
	const char *name;
	switch (format) {
	case PixelRedGreenBlueReserved8BitPerColor:
		name = "rgb";
		break;
	case PixelBlueGreenRedReserved8BitPerColor:
		name = "bgr";
		break;
	case PixelBitMask:
		// Left empty because list_modes prints the depth in this place for mask formats.
		name = "";
		break;
	case PixelBltOnly:
		name = "blt";
		break;
	default:
		name = "xxx";
		break;
	}
	size_t i = 0;
	for (; name[i] != '\0'; i++)
		out[i] = name[i];
	out[i] = '\0';
}

void list_modes(EFI_GRAPHICS_OUTPUT_PROTOCOL *gop)
{
	uint32_t max = gop->Mode->MaxMode;
	uint32_t cur = gop->Mode->Mode;
	stub_log("Available graphics modes are 0-%u\n", max - 1);
	conout_write("  * = current mode\n  - = unusable mode\n");
	for (uint32_t n = 0; n < max; n++) {
		EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info;
		if (!query_mode(gop, n, &info))
			continue;
		char name[4];
		format_name(info.PixelFormat, name);
		// With a precision of 0, printf rules print nothing for the value 0. Named formats thus
		// end in "-rgb" alone, and a mask format spanning 24 bits ends in "-24".
		unsigned depth = info.PixelFormat == PixelBitMask ? info_depth(info) : 0;
		stub_log("Mode %3u %c%c: Resolution %ux%u-%s%.0hhu\n", n, n == cur ? '*' : ' ',
		         usable(info.PixelFormat) ? ' ' : '-', info.HorizontalResolution,
		         info.VerticalResolution, name, depth);
	}
	conout_write("\nPress any key to continue (or wait 10 seconds)\n");
	EFI_INPUT_KEY key;
	EFI_STATUS s = wait_for_key_or_timeout(GRAPHICS_LIST_PAUSE_US, &key);
	// A key and a timeout both end the pause normally. Any other status means the wait itself
	// failed, so a plain stall of the same length keeps the list readable.
	if (s != EFI_SUCCESS && s != EFI_TIMEOUT) {
		stub_log(STUB_ERR "Unable to read key, continuing in 10 seconds\n");
		efi_bs()->Stall(GRAPHICS_LIST_PAUSE_US);
	}
}

// gop was chosen with a current mode record that tells its format.
void apply_request(EFI_GRAPHICS_OUTPUT_PROTOCOL *gop)
{
	EFI_GRAPHICS_OUTPUT_MODE_INFORMATION ci;
	current_mode(gop, &ci);
	uint32_t cur = gop->Mode->Mode;
	uint32_t target = cur;
	switch (graphics_request.request_kind) {
	case request_mode:
		target = choose_by_number(gop);
		break;
	case request_resolution:
		target = choose_by_resolution(gop, ci);
		break;
	case request_auto:
		target = choose_largest(gop, ci);
		break;
	case request_list:
		list_modes(gop);
		break;
	default:
		break;
	}
	// A failed switch is only logged, and the boot goes on.
	if (target != cur && gop->SetMode(gop, target) != EFI_SUCCESS)
		stub_log(STUB_ERR "Failed to set requested mode\n");
}

} // namespace

void parse_video_option(const char *text)
{
	const char *p = text;
	while (*p != '\0') {
		const char *end = p;
		while (*end != '\0' && *end != ',')
			end++;
		if (end != p)
			parse_video_word(p, end);
		// Steps over a comma but stays on the NUL, which ends the loop. Empty words, as in
		// "auto,,list", are skipped.
		p = *end == ',' ? end + 1 : end;
	}
}

uint8_t pixel_depth(uint32_t pixel_format, const EFI_PIXEL_BITMASK &masks)
{
	if (pixel_format != PixelBitMask)
		return 32;
	uint32_t all = masks.RedMask | masks.GreenMask | masks.BlueMask | masks.ReservedMask;
	// Counting leading or trailing zeros of 0 is undefined, so empty masks return early. Masks
	// 0xff0000, 0xff00 and 0xff with nothing reserved span bits 23 to 0, giving 24; a reserved
	// mask of 0xff000000 makes it 32.
	if (all == 0)
		return 0;
	int high = 31 - __builtin_clz(all);
	int low = __builtin_ctz(all);
	return static_cast<uint8_t>(high - low + 1);
}

EFI_STATUS wait_for_key_or_timeout(uint64_t timeout_us, EFI_INPUT_KEY *key)
{
	EFI_SIMPLE_TEXT_INPUT_PROTOCOL *in = stub_system_table->ConIn;
	if (in == nullptr)
		return EFI_UNSUPPORTED;
	EFI_BOOT_SERVICES *bs = efi_bs();
	EFI_EVENT timer = nullptr;
	EFI_STATUS s = bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &timer);
	if (s != EFI_SUCCESS)
		return s;
	// Timer units are 100 ns, ten to a microsecond: the 10000000 us list pause becomes 100000000
	// units.
	s = bs->SetTimer(timer, TimerRelative, timeout_us * 10);
	if (s == EFI_SUCCESS) {
		EFI_EVENT events[2] = {in->WaitForKey, timer};
		UINTN index = 0;
		s = bs->WaitForEvent(2, events, &index);
		// The index follows the order of the array: 0 is the key, 1 the timer.
		if (s == EFI_SUCCESS)
			s = index == 0 ? in->ReadKeyStroke(in, key) : EFI_TIMEOUT;
	}
	// Reached whether or not the timer could be set, so the event is released on both paths.
	bs->CloseEvent(timer);
	return s;
}

void setup_graphics_output(UINTN handle_bytes)
{
	EFI_BOOT_SERVICES *bs = efi_bs();
	void *buf = nullptr;
	if (bs->AllocatePool(EfiLoaderData, handle_bytes, &buf) != EFI_SUCCESS)
		return;
	EFI_HANDLE *handles = static_cast<EFI_HANDLE *>(buf);
	UINTN size = handle_bytes;
	if (bs->LocateHandle(ByProtocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr, &size, handles) !=
	    EFI_SUCCESS) {
		bs->FreePool(buf);
		return;
	}
	// Keeps the loop within the allocated buffer whatever size the firmware reports back.
	if (size > handle_bytes)
		size = handle_bytes;

	// An instance without a current mode record counts as not usable.
	EFI_GRAPHICS_OUTPUT_PROTOCOL *chosen = nullptr;
	EFI_GRAPHICS_OUTPUT_PROTOCOL *fallback = nullptr;
	for (UINTN i = 0; i < size / sizeof(EFI_HANDLE); i++) {
		void *iface = nullptr;
		if (bs->HandleProtocol(handles[i], &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &iface) !=
		        EFI_SUCCESS ||
		    iface == nullptr)
			continue;
		EFI_GRAPHICS_OUTPUT_PROTOCOL *gop = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL *>(iface);
		EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info;
		if (!current_mode(gop, &info) || !usable(info.PixelFormat))
			continue;
		void *con = nullptr;
		// Carrying this protocol marks the handle as a console output device, so the search ends
		// here. Without such a handle the first usable output serves.
		if (bs->HandleProtocol(handles[i], &EFI_CONSOLE_OUT_DEVICE_GUID, &con) == EFI_SUCCESS) {
			chosen = gop;
			break;
		}
		if (fallback == nullptr)
			fallback = gop;
	}
	if (chosen == nullptr)
		chosen = fallback;
	if (chosen != nullptr)
		apply_request(chosen);
	// Frees only the handle array; the protocol interfaces belong to the firmware.
	bs->FreePool(buf);
}
