// Serve time of the shell's asset table: the first request of the largest stored file (Brotli
// decoding), and the start page once decoded, as the private scheme serves it again (fallbacks,
// content type, the kept bytes).
#include <benchmark/benchmark.h>

#include "shell/asset_table.h"

namespace {

const velmora::PackedAsset& largest() {
  const velmora::PackedAsset* best = nullptr;
  for (const auto& a : velmora::packed_assets())
    if (!best || a.raw_size > best->raw_size) best = &a;
  return *best;
}

void BM_DecodeLargestAsset(benchmark::State& state) {
  const velmora::PackedAsset& asset = largest();
  state.SetLabel(std::string(asset.path) + " " + std::to_string(asset.size) + " -> " + std::to_string(asset.raw_size) +
                 " bytes");
  for (auto _ : state) {
    auto bytes = velmora::AssetTable::decompress(asset);
    benchmark::DoNotOptimize(bytes.value().data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * asset.raw_size));
}
BENCHMARK(BM_DecodeLargestAsset)->Unit(benchmark::kMicrosecond);

void BM_ServeStartPageByFallbackAgain(benchmark::State& state) {
  const velmora::AssetTable table(velmora::packed_assets());
  (void)table.serve("/index.html");
  for (auto _ : state) {
    auto served = table.serve("/reviews/5");
    benchmark::DoNotOptimize(served.value().bytes->data());
  }
}
BENCHMARK(BM_ServeStartPageByFallbackAgain)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
