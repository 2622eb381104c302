// Decoding speed of the image's XZ decoder against liblzma's single-threaded
// buffer decoder, on the same streams (made by the xz command without a
// branch filter, so that both decode them), and the size of the packer's
// payload against xz -9e of the same kernel.
#include <benchmark/benchmark.h>
#include <lzma.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "xz/decompress_unxz.h"
#include "xz/xz_stream.h"

void hwdog_feed_every(int32_t) {}

namespace {

struct input_case {
	const char *name;
	const char *original;
	const char *stream;
};

const input_case kCases[] = {
    {"kernel_Image", XZ_BENCH_IMAGE, XZ_BENCH_IMAGE_XZ},
    {"busybox", XZ_BENCH_BUSYBOX, XZ_BENCH_BUSYBOX_XZ},
};

struct loaded {
	std::vector<uint8_t> original;
	std::vector<uint8_t> stream;
	std::vector<uint8_t> out;
};

loaded &load(int i)
{
	static loaded cache[2];
	loaded &l = cache[i];
	if (l.stream.empty()) {
		l.original = slurp(kCases[i].original);
		l.stream = slurp(kCases[i].stream);
		l.out.resize(l.original.size());
	}
	return l;
}

uint8_t g_heap[64 * 1024];

bool decode_ours(loaded &l)
{
	heap_start = reinterpret_cast<uint64_t>(g_heap);
	heap_end = heap_start + sizeof g_heap;
	heap_next = 0;
	heap_live = 0;
	crc32_build_table();
	xz_decoder *d = xz_decoder_create(XZM_SINGLE_CALL, 0);
	xz_io io{l.stream.data(), 0, l.stream.size(), l.out.data(), 0, l.out.size()};
	const xz_status r = xz_stream_decode(d, &io);
	xz_decoder_free(d);
	return r == XZS_STREAM_DONE && io.dst_pos == l.out.size();
}

bool decode_liblzma(loaded &l)
{
	uint64_t memlimit = UINT64_MAX;
	size_t in_pos = 0, out_pos = 0;
	const lzma_ret r = lzma_stream_buffer_decode(&memlimit, 0, nullptr, l.stream.data(), &in_pos,
	                                             l.stream.size(), l.out.data(), &out_pos,
	                                             l.out.size());
	return r == LZMA_OK && out_pos == l.out.size();
}

void run_case(benchmark::State &state, int i, bool ours)
{
	loaded &l = load(i);
	if (l.stream.empty() || l.original.empty()) {
		state.SkipWithError("input files missing");
		return;
	}
	for (auto _ : state) {
		if (!(ours ? decode_ours(l) : decode_liblzma(l))) {
			state.SkipWithError("decoding failed");
			return;
		}
		benchmark::ClobberMemory();
	}
	if (memcmp(l.out.data(), l.original.data(), l.out.size()) != 0)
		state.SkipWithError("output differs from the original");
}

void BM_ours_image(benchmark::State &s) { run_case(s, 0, true); }
void BM_liblzma_image(benchmark::State &s) { run_case(s, 0, false); }
void BM_ours_busybox(benchmark::State &s) { run_case(s, 1, true); }
void BM_liblzma_busybox(benchmark::State &s) { run_case(s, 1, false); }

// The table gives the time of one decode; the speeds, in MB/s, are in the
// summary main() prints (the library's own rate would show 2^20 bytes a
// second beside them, under another name).
BENCHMARK(BM_ours_image)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_liblzma_image)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ours_busybox)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_liblzma_busybox)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// CPU time of this thread: the machine may be shared, and a decode that is
// descheduled for a while is not slower.
double now()
{
	timespec t;
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
	return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct pair_result {
	double ours;
	double liblzma;
};

// Best of several runs of each, in MB/s of output; the two decoders take
// turns so that both see the same spells of load.
pair_result throughput(int i)
{
	loaded &l = load(i);
	double best[2] = {1e30, 1e30};
	for (int k = 0; k < 7; k++) {
		for (int which = 0; which < 2; which++) {
			const double t0 = now();
			if (!(which == 0 ? decode_ours(l) : decode_liblzma(l)))
				return {0, 0};
			best[which] = std::min(best[which], now() - t0);
		}
	}
	const double mb = double(l.out.size()) / 1e6;
	return {mb / best[0], mb / best[1]};
}

} // namespace

int main(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();

	printf("\nXZ decoding, MB/s of output (best of 7 by thread CPU time, taking turns), project "
	       "decoder vs "
	       "liblzma %s:\n",
	       lzma_version_string());
	for (int i = 0; i < 2; i++) {
		const pair_result p = throughput(i);
		const double a = p.ours;
		const double b = p.liblzma;
		printf("  %-14s ours %8.1f MB/s   liblzma %8.1f MB/s   speed ours / liblzma %.2f\n",
		       kCases[i].name, a, b, b > 0 ? a / b : 0.0);
	}
	printf("  (speed ours / liblzma: higher is better for ours, above 1 it is faster)\n");
	const long packed = file_size(XZ_BENCH_PAYLOAD);
	const long reference = file_size(XZ_BENCH_IMAGE_XZ);
	printf("\nPayload size of the kernel Image:\n  xzpack (branch filter + LZMA2, with size word) "
	       "%ld bytes\n"
	       "  xz -9e --check=crc32 (no branch filter)        %ld bytes\n"
	       "  size xzpack / xz -9e %.4f (lower is better for xzpack; below 1 its payload is "
	       "smaller)\n",
	       packed, reference, reference > 0 ? double(packed) / double(reference) : 0.0);
	return 0;
}
