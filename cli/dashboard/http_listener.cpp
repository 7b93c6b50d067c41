/*
 * Turns the text of --http into a bound, listening socket and the URL that names it.
 * ParseListenAddress splits and checks the text, then Open resolves the host, takes the first
 * address that can be bound and reads back what the kernel gave. Both report failure as a message
 * and success as an empty string. The descriptor belongs to the HttpListener, which closes it at
 * its end unless Release has passed it on.
 */
#include "cli/dashboard/http_listener.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/texts/texts.h"

namespace cli::dashboard {
namespace {

// Also checks the range: "65535" passes, "65536" does not, and "0" does, which lets the kernel
// choose the port. The limit of five characters keeps std::stoi from throwing on a long number.
bool AllDigits(const std::string& text) {
  if (text.empty() || text.size() > 5) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return std::stoi(text) <= 65535;
}

std::string BadAddress(const std::string& text) {
  return "--http " + text + ": " +
         Pick("expected [ADDR:]PORT, such as 8057 or 0.0.0.0:8057",
              "[ADDR:]PORT (8057 や 0.0.0.0:8057 など) を指定してください");
}

}  // namespace

bool IsAddressLiteral(const std::string& host) {
  in6_addr address{};
  return inet_pton(AF_INET, host.c_str(), &address) == 1 ||
         inet_pton(AF_INET6, host.c_str(), &address) == 1;
}

const char* DashboardAt() {
  return Pick("dashboard on", "ダッシュボード:");
}

std::string ParseListenAddress(const std::string& text, ListenAddress* address) {
  std::string host = "127.0.0.1";
  std::string port = text;
  if (!text.empty() && text.front() == '[') {
    // For "[::1]:8057" the "]:" is at 4, so the host is the 3 characters from 1, "::1", and the
    // port starts at 6.
    const std::size_t close = text.find("]:");
    if (close == std::string::npos) return BadAddress(text);
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else if (const std::size_t colon = text.rfind(':'); colon != std::string::npos) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    // An IPv6 address goes in brackets, so that its last group is not taken for the port.
    if (host.find(':') != std::string::npos) return BadAddress(text);
  }
  // An empty host, as in ":8057", is refused rather than read as every address. `address` is
  // written only after this check, so a failed parse leaves it as it was.
  if (host.empty() || !AllDigits(port)) return BadAddress(text);
  address->host = host;
  address->port = port;
  return {};
}

HttpListener::~HttpListener() {
  if (fd_ >= 0) close(fd_);
}

// Forgetting the descriptor here keeps the destructor from closing a socket that now has another
// owner.
int HttpListener::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

std::string HttpListener::Open(const ListenAddress& address) {
  const std::string where = address.host + ":" + address.port;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (const int error = getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &found);
      error != 0) {
    return "--http " + where + ": " + gai_strerror(error);
  }
  std::string failure;
  // A name may resolve to several addresses: the first that binds and listens ends the loop, and
  // if none does, the last error is the one reported.
  for (addrinfo* entry = found; entry != nullptr && fd_ < 0; entry = entry->ai_next) {
    const int fd = socket(entry->ai_family, entry->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      failure = std::strerror(errno);
      continue;
    }
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, entry->ai_addr, entry->ai_addrlen) != 0 || listen(fd, 64) != 0) {
      // Read before close(), which may change errno.
      failure = std::strerror(errno);
      close(fd);
      continue;
    }
    fd_ = fd;
  }
  freeaddrinfo(found);
  if (fd_ < 0) {
    return "--http " + where + ": " +
           Pick("cannot serve the dashboard: ", "ダッシュボードを提供できません: ") + failure;
  }
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &length);
  char text[INET6_ADDRSTRLEN] = "";
  int port = 0;
  if (bound.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&bound);
    inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    port = ntohs(v6->sin6_port);
    url_ = "http://[" + std::string(text) + "]:" + std::to_string(port) + "/";
  } else {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&bound);
    inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    port = ntohs(v4->sin_port);
    url_ = "http://" + std::string(text) + ":" + std::to_string(port) + "/";
  }
  return {};
}

}  // namespace cli::dashboard
