// arm64 check of the image's decoder as the image builds it (freestanding,
// strict alignment, byte-wise match copies): decodes each given stream with
// do_decompress and compares the result with its original.
// usage: arm64_decode STREAM ORIGINAL [STREAM ORIGINAL ...]
// A STREAM ending in ".payload" is a packer payload (size word behind it).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "xz/decompress_unxz.h"

void hwdog_feed_every(int32_t) {}

namespace {

std::vector<uint8_t> slurp(const char *path)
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

alignas(16) uint8_t heap[64 * 1024];
const char *last_message;
void record(const char *msg) { last_message = msg; }

}  // namespace

int main(int argc, char **argv)
{
    int failures = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::vector<uint8_t> stream = slurp(argv[i]);
        const std::vector<uint8_t> orig = slurp(argv[i + 1]);
        if (stream.empty() || orig.empty()) {
            printf("FAIL %s: cannot read it or %s\n", argv[i], argv[i + 1]);
            failures++;
            continue;
        }
        // One spare byte after the expected output, checked untouched.
        std::vector<uint8_t> out(orig.size() + 1, 0xA5);
        heap_start = reinterpret_cast<uint64_t>(heap);
        heap_end = heap_start + sizeof heap;
        last_message = nullptr;
        const int r = do_decompress(stream.data(), int32_t(stream.size()), out.data(), record);
        if (r != 0 || memcmp(out.data(), orig.data(), orig.size()) != 0 || out.back() != 0xA5 || heap_live != 0) {
            printf("FAIL %s: result %d%s%s\n", argv[i], r, last_message ? ", " : "",
                   last_message ? last_message : "");
            failures++;
        } else {
            printf("ok   %s (%zu bytes)\n", argv[i], orig.size());
        }
    }
    return failures == 0 ? 0 : 1;
}
