// Cost of the receive path over input that is already waiting: the poll into the ring, the timed
// byte and line reads, and the packet reader, on the fake line (no device, no real waiting).
#include <benchmark/benchmark.h>

#include <string>

#include "protocol/device_packet.h"
#include "serial/com_port.h"
#include "serial/receive.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_line.h"

namespace {

constexpr std::size_t kBatchBytes = 64 * 1024;

fake::FakePort& OpenFakePort() {
  fake::LineReset();
  fake::ClockReset();
  fake::SetLogging(false);
  MarkComPortClosed();
  fake::FakePort& port = fake::Port("COM1");
  OpenComPort(115200, 0);
  return port;
}

void SetPerByte(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  // Seconds per byte: printed with an SI prefix, "35n" reads 35 ns per byte.
  state.counters["per_byte"] = benchmark::Counter(
      static_cast<double>(bytes), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// AT reply lines of the given length (CR LF included).
void BM_ReadLineTimed(benchmark::State& state) {
  const auto lineLength = static_cast<std::size_t>(state.range(0));
  fake::FakePort& port = OpenFakePort();
  const std::string line = std::string(lineLength - 2, 'x') + "\r\n";
  std::string batch;
  while (batch.size() + line.size() <= kBatchBytes) batch += line;
  const std::size_t lines = batch.size() / line.size();

  std::size_t total = 0;
  char buffer[128];
  for (auto _ : state) {
    state.PauseTiming();
    port.Send(batch);
    state.ResumeTiming();
    for (std::size_t i = 0; i < lines; ++i) {
      benchmark::DoNotOptimize(ReadLineTimed(buffer, 127, 3000));
    }
    total += batch.size();
  }
  SetPerByte(state, total);
  CloseComPort();
}
BENCHMARK(BM_ReadLineTimed)->Arg(6)->Arg(64)->Arg(127);

// Packets of ESC, code 0x75, a length and that many items, a quarter of them escape pairs.
void BM_ReadDevicePacket(benchmark::State& state) {
  const auto items = static_cast<int>(state.range(0));
  fake::FakePort& port = OpenFakePort();
  std::string packet = "\x1B\x75";
  packet.push_back(static_cast<char>(items));
  for (int i = 0; i < items; ++i) {
    if (i % 4 == 0) {
      packet += "\x1B\xA0";
    } else {
      packet.push_back(static_cast<char>('a' + i % 26));
    }
  }
  if (items == 0) packet = "\x1B\x94";
  std::string batch;
  while (batch.size() + packet.size() <= kBatchBytes) batch += packet;
  const std::size_t packets = batch.size() / packet.size();

  std::size_t total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    port.Send(batch);
    state.ResumeTiming();
    for (std::size_t i = 0; i < packets; ++i) {
      benchmark::DoNotOptimize(ReadDevicePacket(7000));
    }
    total += batch.size();
  }
  SetPerByte(state, total);
  CloseComPort();
}
BENCHMARK(BM_ReadDevicePacket)->Arg(0)->Arg(16)->Arg(255);

}  // namespace

BENCHMARK_MAIN();
