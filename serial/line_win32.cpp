// Serial driver on Windows: the Win32 communications calls on a synchronous, exclusive handle.
#include <windows.h>

#include "serial/line.h"

namespace {

constexpr DWORD kDcbLength = 28;
static_assert(sizeof(DCB) == kDcbLength, "the device control block is 28 bytes");
constexpr DWORD kPurgeAll = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
static_assert(kPurgeAll == 0x0F, "all four purge flags");

HANDLE Handle(LineHandle line) {
  return reinterpret_cast<HANDLE>(line);
}

}  // namespace

LineHandle LineOpen(const char* name) {
  if (name == nullptr) return LINE_INVALID;
  HANDLE handle =
      CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LINE_INVALID;
  return reinterpret_cast<LineHandle>(handle);
}

void LineClose(LineHandle line) {
  CloseHandle(Handle(line));
}

void LineSetEventMask(LineHandle line, std::uint32_t mask) {
  SetCommMask(Handle(line), static_cast<DWORD>(mask));
}

void LineSetupQueues(LineHandle line, std::uint32_t in, std::uint32_t out) {
  SetupComm(Handle(line), static_cast<DWORD>(in), static_cast<DWORD>(out));
}

void LinePurgeAll(LineHandle line) {
  PurgeComm(Handle(line), kPurgeAll);
}

void LineSetTimeouts(LineHandle line) {
  // Reads take only what is queued; a write gives up after 30 s whatever its length.
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = 0;
  timeouts.ReadTotalTimeoutConstant = 2000;
  timeouts.WriteTotalTimeoutMultiplier = 0;
  timeouts.WriteTotalTimeoutConstant = 30000;
  SetCommTimeouts(Handle(line), &timeouts);
}

bool LineApplySettings(LineHandle line, std::int32_t baud) {
  // Only the fields below change; everything else keeps what the driver reported.
  DCB dcb{};
  dcb.DCBlength = kDcbLength;
  GetCommState(Handle(line), &dcb);
  dcb.DCBlength = kDcbLength;
  dcb.BaudRate = static_cast<DWORD>(baud);
  dcb.fBinary = TRUE;
  dcb.fParity = TRUE;
  dcb.fOutxCtsFlow = TRUE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.fAbortOnError = FALSE;
  dcb.XonLim = 0;
  dcb.XoffLim = 0;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.XonChar = 0x11;
  dcb.XoffChar = 0x13;
  return SetCommState(Handle(line), &dcb) != FALSE;
}

bool LineSetDtr(LineHandle line, bool on) {
  return EscapeCommFunction(Handle(line), on ? SETDTR : CLRDTR) != FALSE;
}

int LineDsrState(LineHandle line) {
  DWORD status = 0;
  if (!GetCommModemStatus(Handle(line), &status)) return -1;
  return (status & MS_DSR_ON) != 0 ? 1 : 0;
}

bool LineClearError(LineHandle line, std::uint32_t* errors, std::uint32_t* queuedInput) {
  DWORD mask = 0;
  COMSTAT status{};
  if (!ClearCommError(Handle(line), &mask, &status)) return false;
  if (errors != nullptr) *errors = static_cast<std::uint32_t>(mask);
  if (queuedInput != nullptr) *queuedInput = static_cast<std::uint32_t>(status.cbInQue);
  return true;
}

int LineRead(LineHandle line, std::uint8_t* data, int count) {
  if (data == nullptr || count <= 0) return 0;
  DWORD got = 0;
  if (!ReadFile(Handle(line), data, static_cast<DWORD>(count), &got, nullptr)) return 0;
  return static_cast<int>(got);
}

int LineWrite(LineHandle line, const std::uint8_t* data, int count) {
  if (data == nullptr || count < 0) return -1;
  // A write that the time-out ends completes with fewer bytes than asked for; the caller sees the
  // short count.
  DWORD written = 0;
  if (!WriteFile(Handle(line), data, static_cast<DWORD>(count), &written, nullptr)) return -1;
  return static_cast<int>(written);
}

bool LineFlush(LineHandle line) {
  return FlushFileBuffers(Handle(line)) != FALSE;
}

void LineWaitForInput(LineHandle, std::uint32_t) {
  // The timed reads' busy poll: only the rest of the time slice is given up.
  Sleep(0);
}

void LineWaitForInputBetweenRepaints(LineHandle, std::uint32_t) {}
