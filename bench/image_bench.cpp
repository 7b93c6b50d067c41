// One whole pass over the embedded image: OpenImage, then ReadRecord and FormRecordLine for every
// record, as the transfer does it, without the serial writes. Target: under 2 ms per pass.
//   build/<dir>/bench/image_bench
#include <benchmark/benchmark.h>

#include <cstdint>

#include "common/shared_buffers.h"
#include "image/image_reader.h"
#include "image/record_line.h"
#include "serial/receive.h"

// The pass forms lines only; nothing goes to a port.
int WriteBytes(const std::uint8_t*, std::int32_t) {
  return WRITE_OK;
}

namespace {

void BM_ImagePass(benchmark::State& state) {
  std::uint8_t record[RECORD_BUFFER_SIZE];
  std::int64_t lineBytes = 0;
  for (auto _ : state) {
    OpenImage(&kEmbeddedFirmwareImage);
    std::int32_t length = 0;
    int result;
    do {
      result = ReadRecord(record, &length);
      if (result < RECORD_LAST) break;
      const std::uint8_t* toSend = nullptr;
      lineBytes += FormRecordLine(record, length, gImageReader.framing, gScratchBuffer, &toSend);
      benchmark::DoNotOptimize(toSend);
    } while (result == RECORD_OK);
    benchmark::ClobberMemory();
    CloseImage();
  }
  if (lineBytes != static_cast<std::int64_t>(state.iterations()) * 521702) {
    state.SkipWithError("a pass did not form the 521702 bytes of lines");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          kEmbeddedFirmwareImage.byteLength);
  state.counters["records"] = kEmbeddedFirmwareImage.recordCount;
}
BENCHMARK(BM_ImagePass)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
