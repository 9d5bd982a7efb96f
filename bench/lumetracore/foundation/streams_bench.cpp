// Buffered writer and reader over a file stream against plain fwrite/fread:
// the same bytes in 50-byte records (the size of a binary STL facet).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "Unit_BufferedStreamReader.h"
#include "Unit_BufferedStreamWriter.h"
#include "Unit_TempFileStream.h"

namespace {

// Writes 50-byte records to a temporary file and reads them back, once through the buffered stream
// classes and once through stdio. Creating the file is timed on both sides. The byte rate counts
// each record twice, for the write and the read.
constexpr std::int32_t kRecord = 50;

void BM_BufferedWriterReader(benchmark::State& state) {
  // Rounds down: 64 << 20 bytes give 1342177 records, or 67108850 bytes, and the rate uses that
  // figure.
  const std::int64_t records = state.range(0) / kRecord;
  std::vector<char> rec(kRecord, 'm');
  for (auto _ : state) {
    TTempFileStream file;
    {
      TBufferedStreamWriter w(&file, 65536);
      for (std::int64_t i = 0; i < records; ++i) w.WriteBuffer(rec.data(), kRecord);
      // The buffered tail must reach the file before the position is reset for reading.
      w.Flush();
    }
    file.SetPosition(0);
    TBufferedStreamReader r(&file, 1048576);
    std::int64_t sum = 0;
    for (std::int64_t i = 0; i < records; ++i) sum += r.Read(rec.data(), kRecord);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * records * kRecord * 2);
}

void BM_StdioWriteRead(benchmark::State& state) {
  const std::int64_t records = state.range(0) / kRecord;
  std::vector<char> rec(kRecord, 'm');
  for (auto _ : state) {
    std::FILE* f = std::tmpfile();
    for (std::int64_t i = 0; i < records; ++i) std::fwrite(rec.data(), 1, kRecord, f);
    std::fflush(f);
    // C requires a flush or a repositioning between writing and reading one stream.
    std::rewind(f);
    std::int64_t sum = 0;
    for (std::int64_t i = 0; i < records; ++i) sum += static_cast<std::int64_t>(std::fread(rec.data(), 1, kRecord, f));
    benchmark::DoNotOptimize(sum);
    std::fclose(f);
  }
  state.SetBytesProcessed(state.iterations() * records * kRecord * 2);
}

}  // namespace

BENCHMARK(BM_BufferedWriterReader)->Arg(64 << 20)->Arg(1 << 30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdioWriteRead)->Arg(64 << 20)->Arg(1 << 30)->Unit(benchmark::kMillisecond);
