/*
 * Holds the single serial port of the process as a handle plus an open flag, and runs the driver
 * calls that open, check and close it. The handle is valid before the flag is set: during an open,
 * the DTR, DSR and buffer helpers already work on the handle, while the flag rises only once the
 * device has passed the presence test.
 */
#include "serial/com_port.h"

#include "serial/clock.h"
#include "serial/receive.h"

namespace {

constexpr const char* kPortNames[PORT_NAME_COUNT] = {
    "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8", "COM9", "COM10",
};

constexpr std::int32_t kLadder[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600};
constexpr std::int32_t kTopRate = 115200;

constexpr std::uint32_t kDriverQueueBytes = 4096;
// DTR is raised, then DSR is tested 300 ms later: the device needs that long to answer.
constexpr std::uint32_t kDsrFirstWaitMs = 100;
constexpr std::uint32_t kDsrSecondWaitMs = 200;

LineHandle gPortHandle = LINE_INVALID;
bool gPortOpen = false;

// Gives up a port that opened but cannot be used: DTR down, monitoring off, handle closed.
void AbandonPort() {
  LineSetDtr(gPortHandle, false);
  LineSetEventMask(gPortHandle, 0);
  LineClose(gPortHandle);
  gPortHandle = LINE_INVALID;
  gPortOpen = false;
}

}  // namespace

const char* PortName(int index) {
  if (index < 0 || index >= PORT_NAME_COUNT) return nullptr;
  return kPortNames[index];
}

// Takes the first ladder entry not below the request: 9600 stays 9600, 10000 becomes 19200,
// anything above 57600 becomes 115200, and zero or a negative rate gives 1200.
std::int32_t LadderRate(std::int32_t requested) {
  for (std::int32_t rate : kLadder) {
    if (requested <= rate) return rate;
  }
  return kTopRate;
}

int OpenComPort(std::int32_t baud, int index) {
  if (gPortOpen) CloseComPort();
  const char* name = PortName(index);
  if (name == nullptr) return COM_OPEN_FAILED;

  gPortHandle = LineOpen(name);
  if (gPortHandle == LINE_INVALID) {
    gPortOpen = false;
    return COM_OPEN_FAILED;
  }
  LineSetEventMask(gPortHandle, 0);
  LineSetupQueues(gPortHandle, kDriverQueueBytes, kDriverQueueBytes);
  LinePurgeAll(gPortHandle);
  LineSetTimeouts(gPortHandle);
  if (!LineApplySettings(gPortHandle, LadderRate(baud))) {
    // CloseComPort would do nothing here, because the open flag is still false.
    AbandonPort();
    return COM_OPEN_FAILED;
  }

  SetDtr(1);
  ClockSleepMs(kDsrFirstWaitMs);
  ClockSleepMs(kDsrSecondWaitMs);
  // A status that cannot be read (a port without modem lines) counts as a device present.
  if (IsDsrOn() == 0) {
    AbandonPort();
    return COM_OPEN_NO_DSR;
  }

  // Drops whatever arrived during the 300 ms wait, so the first read sees only later input.
  ResetComBuffers();
  gPortOpen = true;
  return COM_OPEN_OK;
}

void CloseComPort() {
  if (!gPortOpen) return;
  std::uint32_t errors = 0;
  std::uint32_t queued = 0;
  LineClearError(gPortHandle, &errors, &queued);
  LineSetEventMask(gPortHandle, 0);
  LineSetDtr(gPortHandle, false);
  // Must come before the close: the purge needs the handle, and the receive ring would otherwise
  // keep the old port's bytes.
  ResetComBuffers();
  LineClose(gPortHandle);
  gPortHandle = LINE_INVALID;
  gPortOpen = false;
}

int SetDtr(int on) {
  if (gPortHandle == LINE_INVALID) return 0;
  return LineSetDtr(gPortHandle, on != 0) ? 1 : 0;
}

int IsDsrOn() {
  if (gPortHandle == LINE_INVALID) return -1;
  return LineDsrState(gPortHandle);
}

void ResetComBuffers() {
  ClearReceiveRing();
  if (gPortHandle != LINE_INVALID) LinePurgeAll(gPortHandle);
}

bool IsComPortOpen() {
  return gPortOpen;
}

LineHandle ComPortHandle() {
  return gPortHandle;
}

// The handle is forgotten too, so a port still open at this call can no longer be closed through
// CloseComPort.
void MarkComPortClosed() {
  gPortOpen = false;
  gPortHandle = LINE_INVALID;
}

int FlushComPort() {
  if (gPortHandle == LINE_INVALID || !LineFlush(gPortHandle)) return WRITE_NOT_FLUSHED;
  return WRITE_OK;
}
