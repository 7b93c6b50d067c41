// The dashboard's door. It accepts on the listening socket itself, in the station's loop, and
// hands a connection to the HTTP server only once it has sent a whole request head that is fit
// to answer; the head's bytes stay in the socket (they are only peeked), for the server to read.
//
// Why not let the server library accept: at its connection limit it leaves its listening socket
// and takes it back only on a later pass that nothing may bring (idle sockets held every place
// until the station restarted); it has no limit per address and no deadline for a whole head
// (a trickle of bytes held a place for hours); and what it refuses by itself (400, 413, 414, 431,
// 505) goes out without the security headers, one of them twice. Here:
//  - the listening socket is always watched; at the limit a new connection takes the place of
//    the oldest head still being read from the address that holds the most, or is answered 503;
//  - one address (an IPv6 /64) holds at most `perAddress` sockets, and half of them as streams,
//    so that its page loads and /state always have room;
//  - a whole head is due within `headTime` of the accept (408 after);
//  - a head the server library would refuse, a method other than GET or HEAD, a body, and a Host
//    that is not the station's are answered here, with the security headers, then closed.
// One request per connection: the server answers with "Connection: close", so every head passes
// this door.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/event_loop/event_loop.h"

namespace cli::dashboard {

struct GateLimits {
  std::size_t connections = 64;  // sockets at once: heads being read and connections served
  std::size_t perAddress = 16;   // of them from one address; streams at most half of that
  std::chrono::seconds headTime{10};
  std::size_t headBytes = 16 * 1024;
  std::size_t targetBytes = 4 * 1024;
  // Fields, cookies and query parameters of one head: the server library keeps each in the
  // connection's memory, and answers by itself (without the security headers) when it is full.
  std::size_t entries = 100;
  std::size_t lingering = 16;  // refused sockets read to their end before the close
};

class RequestGate {
 public:
  // The connection `fd` (its head whole and fit) is the server's from now on; it tells Closed().
  using Handoff = std::function<void(int fd, const sockaddr* peer, socklen_t length)>;

  // `listenFd` is taken over. `hostNames`: the names a Host may give besides the address reached
  // and localhost (see host_check.h).
  RequestGate(EventLoop& loop, int listenFd, std::vector<std::string> hostNames, Handoff handoff,
              GateLimits limits = {});
  ~RequestGate();
  RequestGate(const RequestGate&) = delete;
  RequestGate& operator=(const RequestGate&) = delete;

  // The server has closed a connection it was handed.
  void Closed(int fd);
  // Whether the address of the handed connection `fd` may hold one more stream; `take` counts it.
  bool StreamRoom(int fd, bool take);

  const GateLimits& limits() const { return limits_; }

  struct Reading;  // a head being read (for the parser's callbacks)

 private:
  struct Handed {
    std::string address;
    bool stream = false;
  };
  struct Lingering {
    EventLoop::Id watch = 0;
    EventLoop::Time until;
  };

  void Accept();
  void Admit(int fd, const sockaddr_storage& peer, socklen_t length);
  void Read(int fd);
  // Ends a head being read: handed to the server, or answered `status` (0: closed unanswered).
  void Finish(int fd, unsigned status, const char* why = "");
  void Answer(int fd, unsigned status, const char* why);
  void Linger(int fd);
  void EndLingering(int fd);
  bool Evict(const std::string& address);
  void Sweep();
  void ArmSweep();
  void Count(const std::string& address, int by);

  EventLoop& loop_;
  int listenFd_ = -1;
  std::vector<std::string> hostNames_;
  Handoff handoff_;
  GateLimits limits_;
  EventLoop::Id listenWatch_ = 0;
  EventLoop::Id pause_ = 0;
  EventLoop::Id sweep_ = 0;
  std::map<int, std::unique_ptr<Reading>> reading_;
  std::map<int, Handed> handed_;
  std::map<int, Lingering> lingering_;
  std::map<std::string, std::size_t> perAddress_;  // reading and handed
  std::map<std::string, std::size_t> streams_;
};

}  // namespace cli::dashboard
