#include "cli/dashboard/request_gate.h"

#include <arpa/inet.h>
#include <http_parser.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "cli/dashboard/host_check.h"
#include "cli/dashboard/http_answers.h"

namespace cli::dashboard {
namespace {

using namespace std::chrono_literals;

// A stream whose peer has gone (a cut link, a machine switched off) holds its place until the
// kernel gives up on what it sent: with a keep-alive comment every 15 s, that is within this.
constexpr unsigned kUnackedMilliseconds = 20000;
constexpr auto kLingerTime = 2s;      // a refused socket is read this long for its end
constexpr auto kAcceptPause = 100ms;  // out of descriptors: accept again after this
constexpr std::size_t kAcceptsPerTurn = 64;

// The address as limits count it: an IPv4 address (mapped or not), or an IPv6 /64.
std::string AddressKey(const sockaddr_storage& peer) {
  char text[INET6_ADDRSTRLEN] = "";
  if (peer.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr, text, sizeof text);
    return text;
  }
  in6_addr address = reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_addr;
  if (IN6_IS_ADDR_V4MAPPED(&address)) {
    inet_ntop(AF_INET, address.s6_addr + 12, text, sizeof text);
    return text;
  }
  std::memset(address.s6_addr + 8, 0, 8);
  inet_ntop(AF_INET6, &address, text, sizeof text);
  return std::string(text) + "/64";
}

}  // namespace

// A head being read: peeked again each time more bytes have come, and parsed on from where the
// last look ended.
struct RequestGate::Reading {
  RequestGate* gate = nullptr;
  sockaddr_storage peer{};
  socklen_t length = 0;
  std::string address;
  EventLoop::Id watch = 0;
  EventLoop::Time deadline;
  http_parser parser{};
  std::size_t parsed = 0;   // bytes of the socket given to the parser
  std::size_t target = 0;   // bytes of the request's target
  std::size_t entries = 0;  // fields, cookies and query parameters: the server keeps each
  std::string field;
  std::string value;
  bool inValue = false;
  int hosts = 0;
  std::string host;
  bool complete = false;
  bool malformed = false;  // what the parser lets pass and HTTP/1.1 does not

  void EndField() {
    if (inValue && strcasecmp(field.c_str(), "host") == 0) {
      ++hosts;
      host = value;
    }
    field.clear();
    value.clear();
    inValue = false;
  }
};

namespace {

RequestGate::Reading* Of(http_parser* parser) {
  return static_cast<RequestGate::Reading*>(parser->data);
}

const http_parser_settings& Settings() {
  static const http_parser_settings settings = [] {
    http_parser_settings s{};
    s.on_url = [](http_parser* p, const char* at, std::size_t n) {
      RequestGate::Reading* r = Of(p);
      r->target += n;
      r->entries += static_cast<std::size_t>(std::count(at, at + n, '&'));
      return 0;
    };
    s.on_header_field = [](http_parser* p, const char* at, std::size_t n) {
      RequestGate::Reading* r = Of(p);
      if (r->inValue) {
        r->EndField();
        ++r->entries;
      }
      r->field.append(at, std::min<std::size_t>(n, 64));  // only Host is looked at
      // Whitespace between a field's name and its colon is refused (RFC 9112, 5.1).
      if (std::string_view(at, n).find_first_of(" \t") != std::string_view::npos) {
        r->malformed = true;
      }
      return 0;
    };
    s.on_header_value = [](http_parser* p, const char* at, std::size_t n) {
      RequestGate::Reading* r = Of(p);
      r->inValue = true;
      if (strcasecmp(r->field.c_str(), "host") == 0) r->value.append(at, n);
      if (strcasecmp(r->field.c_str(), "cookie") == 0) {
        r->entries += static_cast<std::size_t>(std::count(at, at + n, ';'));
      }
      return 0;
    };
    s.on_headers_complete = [](http_parser* p) {
      RequestGate::Reading* r = Of(p);
      r->EndField();
      r->complete = true;
      http_parser_pause(p, 1);  // the rest is the server's to read
      return 0;
    };
    return s;
  }();
  return settings;
}

}  // namespace

RequestGate::RequestGate(EventLoop& loop, int listenFd, std::vector<std::string> hostNames,
                         Handoff handoff, GateLimits limits)
    : loop_(loop),
      listenFd_(listenFd),
      hostNames_(std::move(hostNames)),
      handoff_(std::move(handoff)),
      limits_(limits) {
  listenWatch_ = loop_.Watch(listenFd_, POLLIN, [this](short) { Accept(); });
}

RequestGate::~RequestGate() {
  loop_.Remove(listenWatch_);
  loop_.Remove(pause_);
  loop_.Remove(sweep_);
  for (const auto& [fd, reading] : reading_) {
    loop_.Remove(reading->watch);
    close(fd);
  }
  for (const auto& [fd, lingering] : lingering_) {
    loop_.Remove(lingering.watch);
    close(fd);
  }
  if (listenFd_ >= 0) close(listenFd_);
}

void RequestGate::Count(const std::string& address, int by) {
  std::size_t& count = perAddress_[address];
  count = static_cast<std::size_t>(static_cast<long>(count) + by);
  if (count == 0) perAddress_.erase(address);
}

void RequestGate::Accept() {
  for (std::size_t n = 0; n < kAcceptsPerTurn; ++n) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const int fd = accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &length,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      Admit(fd, peer, length);
      continue;
    }
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      // The socket stays readable while the queue holds connections: wait rather than spin.
      loop_.SetEvents(listenWatch_, 0);
      pause_ = loop_.At(EventLoop::Clock::now() + kAcceptPause, [this] {
        pause_ = 0;
        loop_.SetEvents(listenWatch_, POLLIN);
      });
    }
    return;
  }
}

bool RequestGate::Evict(const std::string& address) {
  const auto ours = perAddress_.find(address);
  const std::size_t held = ours == perAddress_.end() ? 0 : ours->second;
  int victim = -1;
  std::size_t most = 0;
  EventLoop::Time oldest{};
  for (const auto& [fd, reading] : reading_) {
    const std::size_t theirs = perAddress_.at(reading->address);
    if (theirs <= held) continue;  // only from an address that holds more than the newcomer
    if (victim < 0 || theirs > most || (theirs == most && reading->deadline < oldest)) {
      victim = fd;
      most = theirs;
      oldest = reading->deadline;
    }
  }
  if (victim < 0) return false;
  Finish(victim, 503, "too many connections\n");
  return true;
}

void RequestGate::Admit(int fd, const sockaddr_storage& peer, socklen_t length) {
  const std::string address = AddressKey(peer);
  const std::size_t held = perAddress_.count(address) ? perAddress_[address] : 0;
  if (held >= limits_.perAddress) {
    Answer(fd, 503, "too many connections from one address\n");
    return;
  }
  if (reading_.size() + handed_.size() >= limits_.connections && !Evict(address)) {
    Answer(fd, 503, "too many connections\n");
    return;
  }
  const unsigned unacked = kUnackedMilliseconds;
  setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &unacked, sizeof unacked);
  auto reading = std::make_unique<Reading>();
  reading->gate = this;
  reading->peer = peer;
  reading->length = length;
  reading->address = address;
  reading->deadline = EventLoop::Clock::now() + limits_.headTime;
  http_parser_init(&reading->parser, HTTP_REQUEST);
  reading->parser.data = reading.get();
  reading->watch = loop_.Watch(fd, POLLIN, [this, fd](short) { Read(fd); });
  reading_.emplace(fd, std::move(reading));
  Count(address, 1);
  ArmSweep();
  Read(fd);  // the head may be there already
}

void RequestGate::Read(int fd) {
  const auto found = reading_.find(fd);
  if (found == reading_.end()) return;
  Reading& r = *found->second;
  std::string bytes(limits_.headBytes + 1, '\0');
  const ssize_t got = recv(fd, bytes.data(), bytes.size(), MSG_PEEK);
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (got <= 0) {
    Finish(fd, 0);  // gone before its head was whole
    return;
  }
  const auto size = static_cast<std::size_t>(got);
  if (size > r.parsed) {
    r.parsed +=
        http_parser_execute(&r.parser, &Settings(), bytes.data() + r.parsed, size - r.parsed);
  }
  // A field folded onto a next line (obsolete since RFC 7230) is refused: a line of the head
  // that starts with a space or a tab.
  if (r.complete) {
    const std::string_view head(bytes.data(), r.parsed);
    r.malformed = r.malformed || head.find("\n ") != std::string_view::npos ||
                  head.find("\n\t") != std::string_view::npos;
  }
  const http_errno error = HTTP_PARSER_ERRNO(&r.parser);
  if (r.target > limits_.targetBytes) {
    Finish(fd, 414, "the request's target is too long\n");
  } else if (error == HPE_HEADER_OVERFLOW || (!r.complete && size > limits_.headBytes) ||
             r.entries > limits_.entries) {
    Finish(fd, 431, "the request's head is too long\n");
  } else if (error == HPE_INVALID_VERSION) {
    Finish(fd, 505, "HTTP/1.0 and HTTP/1.1 only\n");
  } else if ((error != HPE_OK && error != HPE_PAUSED) || r.malformed) {
    Finish(fd, 400, "not a request\n");
  } else if (!r.complete) {
    // Woken again only when more than these bytes are there (or the peer is gone).
    const int more = static_cast<int>(size) + 1;
    setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &more, sizeof more);
  } else if (r.parser.http_major != 1 || r.parser.http_minor > 1) {
    Finish(fd, r.parser.http_major == 0 ? 400 : 505, "HTTP/1.0 and HTTP/1.1 only\n");
  } else if (r.parser.method != HTTP_GET && r.parser.method != HTTP_HEAD) {
    Finish(fd, 405, "GET and HEAD only\n");
  } else if ((r.parser.flags & F_CHUNKED) != 0 ||
             (r.parser.content_length != 0 && r.parser.content_length != ULLONG_MAX)) {
    Finish(fd, 413, "a request has no body here\n");
  } else if (r.hosts > 1 || (r.hosts == 0 && r.parser.http_minor == 1)) {
    Finish(fd, 400, "one Host, please\n");
  } else {
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    const HostVerdict verdict =
        r.hosts == 0 ? HostVerdict::kOurs
                     : CheckHost(r.host, reinterpret_cast<sockaddr*>(&local), hostNames_);
    if (verdict == HostVerdict::kMalformed) {
      Finish(fd, 400, "not a host name\n");
    } else if (verdict == HostVerdict::kOther) {
      Finish(fd, 421, "this station answers to its own names only\n");
    } else {
      Finish(fd, 200);
    }
  }
}

void RequestGate::Finish(int fd, unsigned status, const char* why) {
  const auto found = reading_.find(fd);
  if (found == reading_.end()) return;
  const std::unique_ptr<Reading> r = std::move(found->second);
  reading_.erase(found);
  loop_.Remove(r->watch);
  if (status == 200) {
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &one, sizeof one);
    handed_[fd] = Handed{r->address, false};
    handoff_(fd, reinterpret_cast<const sockaddr*>(&r->peer), r->length);
    return;
  }
  Count(r->address, -1);
  if (status == 0) {
    close(fd);
  } else {
    Answer(fd, status, why);
  }
}

void RequestGate::Answer(int fd, unsigned status, const char* why) {
  const std::string answer = PlainAnswer(status, why);
  // A fresh socket's buffer takes a short answer whole.
  (void)send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  shutdown(fd, SHUT_WR);
  Linger(fd);
}

// What the client sent is read to its end (or for a moment) before the close: closing with bytes
// unread would reset the connection, and the client could lose the answer.
void RequestGate::Linger(int fd) {
  if (lingering_.size() >= limits_.lingering) {
    close(fd);
    return;
  }
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &one, sizeof one);
  Lingering& lingering = lingering_[fd];
  lingering.until = EventLoop::Clock::now() + kLingerTime;
  lingering.watch = loop_.Watch(fd, POLLIN, [this, fd](short) {
    char sink[4096];
    ssize_t got = 0;
    while ((got = recv(fd, sink, sizeof sink, MSG_DONTWAIT)) > 0) {
    }
    if (got == 0 || (errno != EAGAIN && errno != EINTR)) EndLingering(fd);
  });
  ArmSweep();
}

void RequestGate::EndLingering(int fd) {
  const auto found = lingering_.find(fd);
  if (found == lingering_.end()) return;
  loop_.Remove(found->second.watch);
  lingering_.erase(found);
  close(fd);
}

// Heads past their time and refused sockets past theirs; runs once a second while there are any.
void RequestGate::Sweep() {
  const EventLoop::Time now = EventLoop::Clock::now();
  std::vector<int> late;
  for (const auto& [fd, reading] : reading_) {
    if (reading->deadline <= now) late.push_back(fd);
  }
  for (const int fd : late) Finish(fd, 408, "the request's head took too long\n");
  late.clear();
  for (const auto& [fd, lingering] : lingering_) {
    if (lingering.until <= now) late.push_back(fd);
  }
  for (const int fd : late) EndLingering(fd);
  ArmSweep();
}

void RequestGate::ArmSweep() {
  if (sweep_ != 0 || (reading_.empty() && lingering_.empty())) return;
  sweep_ = loop_.At(EventLoop::Clock::now() + 1s, [this] {
    sweep_ = 0;
    Sweep();
  });
}

void RequestGate::Closed(int fd) {
  const auto found = handed_.find(fd);
  if (found == handed_.end()) return;
  Count(found->second.address, -1);
  if (found->second.stream) {
    if (--streams_[found->second.address] == 0) streams_.erase(found->second.address);
  }
  handed_.erase(found);
}

bool RequestGate::StreamRoom(int fd, bool take) {
  const auto found = handed_.find(fd);
  if (found == handed_.end()) return false;
  if (found->second.stream) return true;
  const std::size_t held =
      streams_.count(found->second.address) ? streams_[found->second.address] : 0;
  if (held >= limits_.perAddress / 2) return false;
  if (take) {
    found->second.stream = true;
    ++streams_[found->second.address];
  }
  return true;
}

}  // namespace cli::dashboard
