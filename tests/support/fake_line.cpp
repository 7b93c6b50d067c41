/*
 * Simulates serial ports in memory, driven by the fake clock. A test creates a port and queues
 * device bytes with arrival times; LineOpen then gives the port a handle, and the later line calls
 * find the port again by that handle. Received bytes become readable once the clock reaches their
 * time, while written bytes are recorded, compared with the scripted answers and passed to the
 * responder, which may queue more input. The ports, the call log and the misuse list live in one
 * shared static state, so tests must reset it between them to stay independent.
 */
#include "tests/support/fake_line.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>

#include "serial/clock.h"
#include "serial/com_port.h"
#include "serial/receive.h"
#include "tests/support/fake_clock.h"

namespace fake {

namespace {

struct State {
  // The map owns the ports through pointers, so a reference from Port() stays valid while other
  // ports are added, until LineReset destroys them.
  std::map<std::string, std::unique_ptr<FakePort>> ports;
  std::vector<Call> calls;
  std::vector<std::string> misuse;
  std::uint64_t idlePolls = 0;
  bool logIdlePolls = false;
  bool logging = true;
  // LineReset leaves this counter running, so a handle kept from before a reset matches no later
  // port and shows up as misuse.
  LineHandle nextHandle = 0x100;
};

State& S() {
  static State state;
  return state;
}

// Stamps the entry with the fake time at the moment of logging. A caller that advances the clock
// first therefore records the end of its wait, not the start.
void Log(CallKind kind, const std::string& port, std::int64_t value = 0, std::int64_t value2 = 0,
         std::string data = {}) {
  if (!S().logging) return;
  S().calls.push_back(Call{kind, ClockNow(), port, value, value2, std::move(data)});
}

const char* KindName(CallKind kind) {
  switch (kind) {
    case CallKind::kOpen:
      return "open";
    case CallKind::kOpenFailed:
      return "open-failed";
    case CallKind::kClose:
      return "close";
    case CallKind::kEventMask:
      return "mask";
    case CallKind::kSetupQueues:
      return "queues";
    case CallKind::kPurge:
      return "purge";
    case CallKind::kTimeouts:
      return "timeouts";
    case CallKind::kSettings:
      return "settings";
    case CallKind::kSettingsRefused:
      return "settings-refused";
    case CallKind::kDtr:
      return "dtr";
    case CallKind::kDsrQuery:
      return "dsr";
    case CallKind::kClearError:
      return "clear-error";
    case CallKind::kRead:
      return "read";
    case CallKind::kWrite:
      return "write";
    case CallKind::kFlush:
      return "flush";
  }
  return "?";
}

}  // namespace

// FakePort names this struct as its friend. The global line functions cannot reach a port's
// private members, so they go through here to change them.
struct LineAccess {
  static FakePort* ByHandle(LineHandle line, const char* what) {
    // Closed ports hold LINE_INVALID as their handle, so without this test an invalid handle would
    // match the first closed port instead of being recorded as misuse.
    if (line != LINE_INVALID) {
      for (auto& [name, port] : S().ports) {
        if (port->handle_ == line) return port.get();
      }
    }
    S().misuse.push_back(std::string(what) + " on handle " + std::to_string(line));
    return nullptr;
  }

  // A null name is looked up as the empty name. The lookup does not create a port, and a port that
  // is already open refuses a second open. Queued input, recorded writes and the write count
  // survive from earlier opens, so a test can queue bytes before the code under test opens the
  // port.
  static LineHandle Open(const char* name) {
    const std::string key = name == nullptr ? std::string() : std::string(name);
    FakePort* port = FindPort(key);
    if (port == nullptr || !port->exists || port->openFails || port->isOpen()) {
      Log(CallKind::kOpenFailed, key);
      return LINE_INVALID;
    }
    port->handle_ = S().nextHandle++;
    port->dtr_ = false;
    ++port->openCount_;
    Log(CallKind::kOpen, key, port->handle_);
    return port->handle_;
  }

  // Input not yet read and the last baud stay with the port. Closing the same handle twice lands
  // in the misuse list, because the port no longer carries it.
  static void Close(LineHandle line) {
    FakePort* port = ByHandle(line, "LineClose");
    if (port == nullptr) return;
    port->handle_ = LINE_INVALID;
    port->dtr_ = false;  // closing the port drops DTR, as a real driver does
    Log(CallKind::kClose, port->name_);
  }

  static void SetBaud(FakePort& port, std::int32_t baud) { port.baud_ = baud; }
  static void SetDtr(FakePort& port, bool on) { port.dtr_ = on; }

  static void Purge(FakePort& port) {
    // Brings the prefix up to the present before it is used; a stale one would leave bytes that
    // are already due in the queue. With bytes due at 0, 300 and 500 and the clock at 300, the
    // first two are dropped and the third stays.
    port.arrived();
    std::string dropped;
    for (std::size_t i = 0; i < port.arrivedPrefix_; ++i)
      dropped.push_back(char(port.incoming_[i].byte));
    port.incoming_.erase(port.incoming_.begin(),
                         port.incoming_.begin() + std::ptrdiff_t(port.arrivedPrefix_));
    port.arrivedPrefix_ = 0;
    Log(CallKind::kPurge, port.name_, 0, 0, std::move(dropped));
  }

  static bool ClearError(LineHandle line, std::uint32_t* errors, std::uint32_t* queued) {
    FakePort* port = ByHandle(line, "LineClearError");
    if (port == nullptr) return false;
    // A failed query leaves both outputs untouched and uses up no injected error, so that error is
    // still there for the next query that succeeds.
    if (port->clearErrorFails) {
      Log(CallKind::kClearError, port->name_, 0, -1);
      return false;
    }
    std::uint32_t mask = 0;
    if (!port->errors_.empty()) {
      mask = port->errors_.front();
      port->errors_.pop_front();
    }
    const std::size_t count = port->arrived();
    if (errors != nullptr) *errors = mask;
    if (queued != nullptr) *queued = std::uint32_t(count);
    // An empty poll is only counted by default, which keeps long waits from flooding the log.
    if (mask == 0 && count == 0 && !S().logIdlePolls) {
      ++S().idlePolls;
    } else {
      Log(CallKind::kClearError, port->name_, mask, std::int64_t(count));
    }
    return true;
  }

  // Never waits: it hands over what has arrived, up to count. With 5 bytes arrived and a count of
  // 3 it returns 3 and leaves 2 for the next read.
  static int Read(LineHandle line, std::uint8_t* data, int count) {
    FakePort* port = ByHandle(line, "LineRead");
    if (port == nullptr || data == nullptr || count <= 0) return 0;
    const std::size_t available = port->arrived();
    const std::size_t n = std::min(available, std::size_t(count));
    std::string delivered;
    for (std::size_t i = 0; i < n; ++i) {
      data[i] = port->incoming_.front().byte;
      if (S().logging) delivered.push_back(char(data[i]));
      port->incoming_.pop_front();
    }
    // The prefix must shrink with the bytes removed from the front; otherwise it would count bytes
    // still on their way as arrived.
    port->arrivedPrefix_ -= n;
    if (n > 0 || S().logIdlePolls) {
      Log(CallKind::kRead, port->name_, std::int64_t(n), 0, std::move(delivered));
    } else {
      ++S().idlePolls;
    }
    return int(n);
  }

  static int Write(LineHandle line, const std::uint8_t* data, int count) {
    FakePort* port = ByHandle(line, "LineWrite");
    if (port == nullptr) return -1;
    std::string bytes;
    if (data != nullptr && count > 0)
      bytes.assign(reinterpret_cast<const char*>(data), std::size_t(count));
    const int number = ++port->writeCount_;
    std::optional<WriteFault> fault;
    // The loop does not stop at a match, so if two faults are scripted for the same write number,
    // the later one wins.
    for (const auto& [n, f] : port->faults_) {
      if (n == number) fault = f;
    }
    // Returns before anything is added to written() or writes(), so a failed write shows up only
    // in the log and in writeCount().
    if (port->failWrites || fault == WriteFault::kError) {
      Log(CallKind::kWrite, port->name_, -1, 0, bytes);
      return -1;
    }
    int taken = count < 0 ? 0 : count;
    // Rounds down, so 7 bytes become 3. The clock moves on before the call is logged, and the
    // entry holds only the bytes taken.
    if (fault == WriteFault::kShort) {
      taken /= 2;
      bytes.resize(std::size_t(taken));
      ClockAdvance(kWriteTimeoutMs);
    }
    if (fault == WriteFault::kFlushTimeout) port->flushFails_ = true;
    port->written_ += bytes;
    port->writes_.push_back(bytes);
    Log(CallKind::kWrite, port->name_, taken, 0, bytes);
    // The device did not get the whole command, so neither the scripted answers nor the responder
    // run.
    if (fault == WriteFault::kShort) return taken;
    // Every matching answer is queued, in the order scripted. The responder runs after the loop,
    // so it can add answers without disturbing the iteration; those first apply to the next write.
    for (const auto& [command, reply] : port->answers_) {
      if (command == bytes) port->Send(reply.first, reply.second);
    }
    if (port->responder) port->responder(*port, bytes);
    return count;
  }

  static bool Flush(LineHandle line) {
    FakePort* port = ByHandle(line, "LineFlush");
    if (port == nullptr) return false;
    const bool flushed = !port->flushFails_;
    if (!flushed) {
      // Cleared on use, so a scripted time-out fails one flush and the next one succeeds.
      port->flushFails_ = false;
      ClockAdvance(kWriteTimeoutMs);
    }
    Log(CallKind::kFlush, port->name_, flushed ? 1 : 0);
    return flushed;
  }
};

// Stops at the first byte that is not yet due, which keeps the order sent: a byte due at 100
// queued behind one due at 500 also waits until 500. The prefix is not reduced when the clock is
// set back, so bytes once counted as arrived stay readable.
std::size_t FakePort::arrived() {
  const std::uint32_t now = ClockNow();
  while (arrivedPrefix_ < incoming_.size() && incoming_[arrivedPrefix_].atMs <= now) {
    ++arrivedPrefix_;
  }
  return arrivedPrefix_;
}

// The delay counts from the fake time of this call. For a scripted answer that is the time of the
// matching write, not the time the answer was set up.
FakePort& FakePort::Send(std::string_view bytes, std::uint32_t delayMs) {
  return SendAt(bytes, ClockNow() + delayMs);
}

// All bytes of one call share an arrival time and become readable together; use several calls to
// spread a reply over time.
FakePort& FakePort::SendAt(std::string_view bytes, std::uint32_t atMs) {
  for (char c : bytes) incoming_.push_back(Incoming{atMs, std::uint8_t(c)});
  return *this;
}

FakePort& FakePort::InjectError(std::uint32_t errors) {
  errors_.push_back(errors);
  return *this;
}

FakePort& FakePort::Answer(std::string command, std::string reply, std::uint32_t delayMs) {
  answers_.emplace_back(std::move(command), std::make_pair(std::move(reply), delayMs));
  return *this;
}

FakePort& FakePort::FailWrite(int number, WriteFault fault) {
  faults_.emplace_back(number, fault);
  return *this;
}

// Creates the port on first use and returns the same object afterwards, so a test can call it
// again to change or inspect a port.
FakePort& Port(const std::string& name) {
  auto& slot = S().ports[name];
  if (!slot) slot = std::make_unique<FakePort>(name);
  return *slot;
}

FakePort* FindPort(const std::string& name) {
  auto it = S().ports.find(name);
  return it == S().ports.end() ? nullptr : it->second.get();
}

// Destroys the ports, so references from earlier Port() calls must not be used afterwards.
void LineReset() {
  S().ports.clear();
  S().calls.clear();
  S().misuse.clear();
  S().idlePolls = 0;
  S().logIdlePolls = false;
  S().logging = true;
}

void ResetSerial() {
  LineReset();
  ClockReset();
  MarkComPortClosed();
  ClearReceiveRing();
}

// Returns the live log, which grows with later calls and is emptied by ClearCalls; CallsOf returns
// copies that are unaffected.
const std::vector<Call>& Calls() {
  return S().calls;
}

std::vector<Call> CallsOf(CallKind kind) {
  std::vector<Call> out;
  for (const Call& call : S().calls) {
    if (call.kind == kind) out.push_back(call);
  }
  return out;
}

void ClearCalls() {
  S().calls.clear();
}

// Kinds without a case of their own show just their name. The bytes dropped by a purge are
// therefore not visible here, only in the data of its log entry.
std::string Trace(bool withTimes) {
  std::string out;
  for (const Call& call : S().calls) {
    if (!out.empty()) out += ' ';
    if (withTimes) out += '@' + std::to_string(call.atMs) + ' ';
    out += KindName(call.kind);
    switch (call.kind) {
      case CallKind::kOpen:
      case CallKind::kOpenFailed:
        out += ':' + call.port;
        break;
      case CallKind::kEventMask:
      case CallKind::kSettings:
      case CallKind::kSettingsRefused:
      case CallKind::kDtr:
      case CallKind::kRead:
        out += ':' + std::to_string(call.value);
        break;
      case CallKind::kSetupQueues:
        out += ':' + std::to_string(call.value) + '/' + std::to_string(call.value2);
        break;
      case CallKind::kDsrQuery:
        out += call.value == 1 ? ":on" : call.value == 0 ? ":off" : ":unreadable";
        break;
      case CallKind::kClearError:
        out += ':' + std::to_string(call.value) + '/' + std::to_string(call.value2);
        break;
      case CallKind::kWrite:
        out += ':' + Escape(call.data);
        // The text before this mark is what the caller tried to write. A short write gets no mark
        // and shows just the part that was taken.
        if (call.value < 0) out += "(failed)";
        break;
      case CallKind::kFlush:
        if (call.value == 0) out += ":failed";
        break;
      default:
        break;
    }
  }
  return out;
}

std::uint64_t IdlePolls() {
  return S().idlePolls;
}
void LogIdlePolls(bool on) {
  S().logIdlePolls = on;
}
void SetLogging(bool on) {
  S().logging = on;
}
const std::vector<std::string>& Misuse() {
  return S().misuse;
}

// Builds the string byte by byte, so a zero is kept: {0x00, 0x41} gives a string of length 2.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out.push_back(char(std::uint8_t(b)));
  return out;
}

std::string Escape(std::string_view bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : bytes) {
    // char may be signed, and a negative value would index outside kHex. As unsigned, 0x94 splits
    // into 9 and 4 and prints as \x94.
    const auto b = std::uint8_t(c);
    if (b == '\r') {
      out += "\\r";
    } else if (b == '\n') {
      out += "\\n";
    } else if (b == 0x1B) {
      out += "\\e";
    } else if (b == '\\') {
      out += "\\\\";
    } else if (b < 0x20 || b > 0x7E) {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace fake

LineHandle LineOpen(const char* name) {
  return fake::LineAccess::Open(name);
}

void LineClose(LineHandle line) {
  fake::LineAccess::Close(line);
}

void LineSetEventMask(LineHandle line, std::uint32_t mask) {
  if (fake::FakePort* port = fake::LineAccess::ByHandle(line, "LineSetEventMask")) {
    fake::Log(fake::CallKind::kEventMask, port->name(), mask);
  }
}

// The sizes are logged but set no limit; the fake input queue grows as needed.
void LineSetupQueues(LineHandle line, std::uint32_t in, std::uint32_t out) {
  if (fake::FakePort* port = fake::LineAccess::ByHandle(line, "LineSetupQueues")) {
    fake::Log(fake::CallKind::kSetupQueues, port->name(), in, out);
  }
}

void LinePurgeAll(LineHandle line) {
  if (fake::FakePort* port = fake::LineAccess::ByHandle(line, "LinePurgeAll")) {
    fake::LineAccess::Purge(*port);
  }
}

void LineSetTimeouts(LineHandle line) {
  if (fake::FakePort* port = fake::LineAccess::ByHandle(line, "LineSetTimeouts")) {
    fake::Log(fake::CallKind::kTimeouts, port->name());
  }
}

bool LineApplySettings(LineHandle line, std::int32_t baud) {
  fake::FakePort* port = fake::LineAccess::ByHandle(line, "LineApplySettings");
  if (port == nullptr) return false;
  // A refusal leaves baud() at its earlier value.
  if (port->refuseSettings) {
    fake::Log(fake::CallKind::kSettingsRefused, port->name(), baud);
    return false;
  }
  fake::Log(fake::CallKind::kSettings, port->name(), baud);
  fake::LineAccess::SetBaud(*port, baud);
  return true;
}

bool LineSetDtr(LineHandle line, bool on) {
  fake::FakePort* port = fake::LineAccess::ByHandle(line, "LineSetDtr");
  if (port == nullptr) return false;
  // Logged before the check below, so a refused attempt still appears in the trace although dtr()
  // does not change.
  fake::Log(fake::CallKind::kDtr, port->name(), on ? 1 : 0);
  if (port->dsr == fake::Dsr::kUnreadable) return false;  // a pty: the modem lines cannot be set
  fake::LineAccess::SetDtr(*port, on);
  return true;
}

// A result of -1 means either unreadable lines or an unknown handle; the second case adds to the
// misuse list and leaves no log entry.
int LineDsrState(LineHandle line) {
  fake::FakePort* port = fake::LineAccess::ByHandle(line, "LineDsrState");
  if (port == nullptr) return -1;
  const int state = port->dsr == fake::Dsr::kOn ? 1 : port->dsr == fake::Dsr::kOff ? 0 : -1;
  fake::Log(fake::CallKind::kDsrQuery, port->name(), state);
  return state;
}

bool LineClearError(LineHandle line, std::uint32_t* errors, std::uint32_t* queuedInput) {
  return fake::LineAccess::ClearError(line, errors, queuedInput);
}

int LineRead(LineHandle line, std::uint8_t* data, int count) {
  return fake::LineAccess::Read(line, data, count);
}

int LineWrite(LineHandle line, const std::uint8_t* data, int count) {
  return fake::LineAccess::Write(line, data, count);
}

bool LineFlush(LineHandle line) {
  return fake::LineAccess::Flush(line);
}

// As the timed reads' yield between polls always was on the fake clock: one millisecond, counted
// as a sleep (fake::ClockSleepCount), so a poll loop always makes progress.
void LineWaitForInput(LineHandle, std::uint32_t) {
  ClockSleepMs(0);
}

// The completion wait busy-polls: the fake clock moves only as the test lets it.
void LineWaitForInputBetweenRepaints(LineHandle, std::uint32_t) {}
