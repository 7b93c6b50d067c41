// The dashboard's listening socket, made before the station starts any slot so that a port in
// use or an address that cannot be bound ends the start with a clear message.
#pragma once

#include <string>

namespace cli::dashboard {

struct ListenAddress {
  std::string host;  // "127.0.0.1" unless given
  std::string port;
};

// "[ADDR:]PORT": "8057", "0.0.0.0:8057", "[::1]:8057", "localhost:8057". An error text for
// anything else, empty when it parsed.
std::string ParseListenAddress(const std::string& text, ListenAddress* address);

// Whether `host` is an IPv4 or IPv6 address rather than a name.
bool IsAddressLiteral(const std::string& host);

// "dashboard on" (the URL follows).
const char* DashboardAt();

class HttpListener {
 public:
  HttpListener() = default;
  ~HttpListener();
  HttpListener(const HttpListener&) = delete;
  HttpListener& operator=(const HttpListener&) = delete;

  // Binds and listens (non-blocking, close-on-exec); an error text naming the address, empty
  // when it listens.
  std::string Open(const ListenAddress& address);
  // The socket, for the server that takes it over (Release) or -1.
  int Descriptor() const { return fd_; }
  int Release();
  // The address it listens on, as a URL: "http://127.0.0.1:8057/" (the port chosen for port 0).
  const std::string& Url() const { return url_; }

 private:
  int fd_ = -1;
  std::string url_;
};

}  // namespace cli::dashboard
