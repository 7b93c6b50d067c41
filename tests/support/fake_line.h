// Scripted fake serial line for unit tests: implements every function of serial/line.h in place of
// a real driver, so the real serial/, modem/, protocol/ and run/ code can be driven against a
// scripted device with no real port and no real waiting (pair it with tests/support/fake_clock.h).
//
// Link a test with: q57_test_support (this and the fake clock; brings q57_core with it) and
// q57_strings_portable when it sends string-table commands.
//
// Ports. Only ports that a test scripts exist; every other name fails to open.
//
//   fake::FakePort& com1 = fake::Port("COM1");   // creates COM1 (exists, DSR on)
//   fake::Port("COM2").exists = false;            // no such port
//   fake::Port("COM3").openFails = true;          // in use by another program
//   fake::Port("COM4").dsr = fake::Dsr::kOff;     // kOn, kOff, or kUnreadable (like a pty)
//   com1.refuseSettings = true;                   // LineApplySettings fails
//   com1.clearErrorFails = true;                  // the status query (LineClearError) fails
//   com1.failWrites = true;                       // LineWrite returns -1, nothing is sent
//
// One write that does not go out whole, chosen by its number among the port's writes (1-based,
// every LineWrite call on the port counts, over all its opens):
//
//   com1.FailWrite(7, fake::WriteFault::kShort);        // the driver takes half, after the
//                                                       // 30 s write time-out
//   com1.FailWrite(7, fake::WriteFault::kError);        // LineWrite returns -1, nothing is sent
//   com1.FailWrite(7, fake::WriteFault::kFlushTimeout); // all taken, but the next LineFlush
//                                                       // gives up after the write time-out
//
// The device's bytes. They reach the driver's input queue at a fake time and in the order sent:
//
//   com1.Send("atz1\r\r\nOK\r\n");               // arrives now
//   com1.Send(fake::Bytes({0x1B, 0x94}), 500);    // arrives 500 ms from now
//   com1.SendAt("late", 7001);                    // arrives at fake time 7001
//   com1.InjectError(LINE_ERROR_FRAMING);         // the next LineClearError reports it (queue one
//                                                 // per poll by calling it again)
//
// Bytes that have arrived when the port is purged are discarded; later ones still come.
//
// Scripting a device that answers what the host writes (each LineWrite call is one write: a
// command with its CR, a record line, a single byte):
//
//   com1.Answer("atz1\r", "atz1\r\r\nOK\r\n");           // every time exactly this is written
//   com1.Answer("ati4\r", "ati4\r\r\nQ-VARD Q-57TM3\r\n\r\nOK\r\n", 20);  // 20 ms later
//   com1.responder = [](fake::FakePort& port, const std::string& written) {
//     if (written.rfind("S3", 0) == 0) ++records;   // sees every write, after the answers
//     if (records == total) port.Send(fake::Bytes({0x1B, 0x72}));
//   };
//
// Watching: com1.written() holds every byte written on the port, com1.writes() each write;
// com1.isOpen(), com1.dtr(), com1.baud(); fake::Calls() logs every call in order with its fake
// time; fake::Trace() renders the log as text, for example
//   "open:COM1 mask:0 queues:4096/4096 purge timeouts settings:115200 dtr:1 dsr:on purge"
// and fake::Trace(true) prefixes each call with its time ("@300 dsr:on"). Polls that moved
// nothing and reported nothing are only counted (fake::IdlePolls()) unless
// fake::LogIdlePolls(true). fake::Misuse() lists calls made on a handle that is not open: it
// should stay empty.
//
// Between two empty polls a timed read waits with LineWaitForInput: here one millisecond of fake
// time, counted as a sleep (fake::ClockSleepCount), as the Windows program's yield. The
// completion wait's LineWaitForInputBetweenRepaints does nothing: it busy-polls.
//
// fake::LineReset() forgets every port, the log and the counters (not the clock);
// fake::ResetSerial() does that, resets the fake clock to 0 and forgets the port and receive ring
// that the serial code may hold from the test before: call it in every test's SetUp.
// fake::SetLogging(false) stops the log (benchmarks).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "serial/line.h"

namespace fake {

enum class Dsr { kOn, kOff, kUnreadable };

enum class WriteFault { kShort, kError, kFlushTimeout };

// How long a faulty write or flush takes on the fake clock: the drivers' write time-out.
constexpr std::uint32_t kWriteTimeoutMs = 30000;

enum class CallKind {
  kOpen,        // value: handle
  kOpenFailed,  // the name is unknown, the port does not exist or is in use
  kClose,
  kEventMask,    // value: mask
  kSetupQueues,  // value: input queue size; value2: output queue size
  kPurge,        // data: the arrived bytes that were discarded
  kTimeouts,
  kSettings,         // value: baud
  kSettingsRefused,  // value: baud
  kDtr,              // value: 1 raised, 0 lowered
  kDsrQuery,         // value: 1 on, 0 off, -1 unreadable
  kClearError,       // value: errors reported; value2: queued input reported (-1: query failed)
  kRead,             // value: bytes delivered; data: those bytes
  kWrite,            // value: result; data: the bytes written
  kFlush,            // value: 1 flushed, 0 the flush failed
};

struct Call {
  CallKind kind;
  std::uint32_t atMs;  // fake time of the call
  std::string port;    // name of the port the handle belongs to ("?" for an unknown handle)
  std::int64_t value = 0;
  std::int64_t value2 = 0;
  std::string data;
};

class FakePort {
 public:
  explicit FakePort(std::string name) : name_(std::move(name)) {}

  // Script.
  bool exists = true;
  bool openFails = false;
  Dsr dsr = Dsr::kOn;
  bool refuseSettings = false;
  bool clearErrorFails = false;
  bool failWrites = false;
  std::function<void(FakePort&, const std::string&)> responder;

  FakePort& Send(std::string_view bytes, std::uint32_t delayMs = 0);
  FakePort& SendAt(std::string_view bytes, std::uint32_t atMs);
  FakePort& InjectError(std::uint32_t errors);
  FakePort& Answer(std::string command, std::string reply, std::uint32_t delayMs = 0);
  FakePort& FailWrite(int number, WriteFault fault);

  // State.
  const std::string& name() const { return name_; }
  bool isOpen() const { return handle_ != LINE_INVALID; }
  LineHandle handle() const { return handle_; }
  bool dtr() const { return dtr_; }
  std::int32_t baud() const { return baud_; }
  const std::string& written() const { return written_; }
  const std::vector<std::string>& writes() const { return writes_; }
  int openCount() const { return openCount_; }
  // LineWrite calls on the port so far, failed ones included.
  int writeCount() const { return writeCount_; }
  // Device bytes not yet read by the host (arrived or still on their way), and those that have
  // arrived and wait in the driver's input queue.
  std::size_t pending() const { return incoming_.size(); }
  std::size_t arrived();

 private:
  friend struct LineAccess;
  struct Incoming {
    std::uint32_t atMs;
    std::uint8_t byte;
  };
  std::string name_;
  LineHandle handle_ = LINE_INVALID;
  bool dtr_ = false;
  std::int32_t baud_ = 0;
  std::string written_;
  std::vector<std::string> writes_;
  std::deque<Incoming> incoming_;
  std::size_t arrivedPrefix_ = 0;  // leading bytes of incoming_ known to have arrived
  std::deque<std::uint32_t> errors_;
  std::vector<std::pair<std::string, std::pair<std::string, std::uint32_t>>> answers_;
  int openCount_ = 0;
  int writeCount_ = 0;
  std::vector<std::pair<int, WriteFault>> faults_;
  bool flushFails_ = false;  // the flush after a write that was scripted to hang
};

FakePort& Port(const std::string& name);
// The port with that name, or nullptr when no test scripted it.
FakePort* FindPort(const std::string& name);
void LineReset();
void ResetSerial();

const std::vector<Call>& Calls();
std::vector<Call> CallsOf(CallKind kind);
void ClearCalls();
std::string Trace(bool withTimes = false);
std::uint64_t IdlePolls();
void LogIdlePolls(bool on);
void SetLogging(bool on);
const std::vector<std::string>& Misuse();

// {0x1B, 0x94} as a string of bytes.
std::string Bytes(std::initializer_list<int> bytes);
// Printable form of bytes: \r \n \e and \xHH for the others outside 0x20..0x7E.
std::string Escape(std::string_view bytes);

}  // namespace fake
