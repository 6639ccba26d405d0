// luma_histogram and its variants against reading the same rows, on one picture in cache and on
// pictures cycled through more memory than the last-level cache holds.
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "read_baseline.h"
#include "scene/histogram.h"
#include "scene/kernels.h"

namespace {
struct picture_pool {
    int32_t w = 0, h = 0;
    size_t count = 0;
    size_t bytes = 0;  // of one picture
    std::unique_ptr<uint8_t[]> data;
    const uint8_t* at(size_t i) const { return data.get() + (i % count) * bytes; }
};

// One pool at a time: a cold pool holds pictures whose read rows add up to four times the
// last-level cache, so a picture is long evicted when its turn comes again.
const picture_pool& pool_for(int32_t w, int32_t h, bool cold) {
    static picture_pool pool;
    const size_t bytes = size_t(w) * size_t(h) * 2;
    size_t count = 2;
    if (cold) {
        const size_t read = bytes / 2;
        count = (4 * last_level_cache_bytes() + read - 1) / read;
        count += count % 2;
    }
    if (pool.w != w || pool.h != h || pool.count != count) {
        pool.data.reset();
        pool.data.reset(new uint8_t[bytes * count]);
        fill_random(pool.data.get(), bytes * count, uint64_t(w) * 7 + uint64_t(h));
        pool.w = w;
        pool.h = h;
        pool.count = count;
        pool.bytes = bytes;
    }
    return pool;
}

// Each iteration runs the kernel on one picture and the baseline on another, in turns first;
// in cache both use the same picture.
void histogram_vs_read(benchmark::State& state, luma_histogram_fn kernel, int32_t w, int32_t h,
                       bool cold) {
    const picture_pool& pool = pool_for(w, h, cold);
    int32_t counters[HISTOGRAM_BINS];
    paired_times t;
    size_t turn = 0;
    for (auto _ : state) {
        const uint8_t* mine = pool.at(cold ? 2 * turn : 0);
        const uint8_t* other = pool.at(cold ? 2 * turn + 1 : 0);
        double measured, baseline;
        auto time_kernel = [&] {
            auto start = bench_clock::now();
            kernel(counters, h, w, mine);
            benchmark::DoNotOptimize(counters);
            benchmark::ClobberMemory();
            measured = seconds_since(start);
        };
        auto time_baseline = [&] {
            auto start = bench_clock::now();
            uint64_t s = sum_odd_row_luma(other, w, h);
            benchmark::DoNotOptimize(s);
            baseline = seconds_since(start);
        };
        if (turn % 2) {
            time_baseline();
            time_kernel();
        } else {
            time_kernel();
            time_baseline();
        }
        ++turn;
        t.measured += measured;
        t.baseline += baseline;
        state.SetIterationTime(measured);
    }
    report_pair(state, t, double(w) * double(h / 2) * 2);
}

struct named_kernel {
    std::string name;
    luma_histogram_fn fn;
};

int register_all() {
    std::vector<named_kernel> kernels = {{"luma_histogram", luma_histogram},
                                         {"reference", luma_histogram_reference}};
    for (kernel_isa isa : KERNEL_ISAS)
        if (kernel_isa_usable(isa))
            kernels.push_back({kernel_isa_name(isa), luma_histogram_kernel(isa)});
    const std::pair<int32_t, int32_t> sizes[] = {{720, 480}, {1440, 1080}, {1920, 1080}};
    for (const named_kernel& k : kernels)
        for (auto [w, h] : sizes)
            for (bool cold : {false, true}) {
                std::string name = "histogram/" + k.name + "/" + std::to_string(w) + "x" +
                                   std::to_string(h) + (cold ? "/uncached" : "/cached");
                benchmark::RegisterBenchmark(name.c_str(), histogram_vs_read, k.fn, w, h, cold)
                    ->UseManualTime()
                    ->Unit(benchmark::kMicrosecond);
            }
    return 0;
}

const int registered = register_all();

}  // namespace
