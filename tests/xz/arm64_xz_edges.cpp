// The copy and output-limit edge checks on the decoder objects as the image
// builds them, run under qemu-user.
// usage: arm64_xz_edges ORIGINAL STREAM [STREAM ...]
#include <stdio.h>

#include <vector>

#include "copy_edges.h"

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

}  // namespace

int main(int argc, char **argv)
{
    char msg[256];
    int failures = 0;
    uint32_t n = copy_edge_sweep(msg, sizeof msg);
    printf("%s copy edges: %u failing cases%s%s\n", n ? "FAIL" : "ok  ", n, n ? ", first: " : "", msg);
    failures += n != 0;
    const std::vector<uint8_t> orig = argc > 1 ? slurp(argv[1]) : std::vector<uint8_t>();
    if (orig.empty()) {
        printf("FAIL cannot read the original\n");
        return 1;
    }
    for (int i = 2; i < argc; i++) {
        const std::vector<uint8_t> stream = slurp(argv[i]);
        if (stream.empty()) {
            printf("FAIL cannot read %s\n", argv[i]);
            failures++;
            continue;
        }
        n = cut_output_sweep(stream.data(), stream.size(), orig.data(), orig.size(), msg, sizeof msg);
        printf("%s output bounds, %s: %u failing cases%s%s\n", n ? "FAIL" : "ok  ", argv[i], n,
               n ? ", first: " : "", msg);
        failures += n != 0;
    }
    return failures == 0 ? 0 : 1;
}
