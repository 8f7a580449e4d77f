// Decode-and-serve time of the shell's asset table: the largest stored file and the start page,
// served as the private scheme serves them (fallbacks, Brotli decoding, content type).
#include <benchmark/benchmark.h>

#include "shell/asset_table.h"

namespace {

const velmora::PackedAsset& largest() {
  const velmora::PackedAsset* best = nullptr;
  for (const auto& a : velmora::packed_assets())
    if (!best || a.raw_size > best->raw_size) best = &a;
  return *best;
}

void BM_ServeLargestAsset(benchmark::State& state) {
  const velmora::AssetTable table(velmora::packed_assets());
  const velmora::PackedAsset& asset = largest();
  state.SetLabel(std::string(asset.path) + " " + std::to_string(asset.size) + " -> " + std::to_string(asset.raw_size) +
                 " bytes");
  for (auto _ : state) {
    auto served = table.serve(asset.path);
    benchmark::DoNotOptimize(served.value().bytes.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * asset.raw_size));
}
BENCHMARK(BM_ServeLargestAsset)->Unit(benchmark::kMicrosecond);

void BM_ServeStartPageByFallback(benchmark::State& state) {
  const velmora::AssetTable table(velmora::packed_assets());
  for (auto _ : state) {
    auto served = table.serve("/reviews/5");
    benchmark::DoNotOptimize(served.value().bytes.data());
  }
}
BENCHMARK(BM_ServeStartPageByFallback)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
