// Whether a request's Host names this station: a page on another origin whose name resolves to
// the station's address (DNS rebinding) must not read it.
#pragma once

#include <sys/socket.h>

#include <string>
#include <string_view>
#include <vector>

namespace cli::dashboard {

enum class HostVerdict {
  kOurs,       // the address the client reached, localhost, or a name the operator gave
  kOther,      // a well-formed Host of another name: 421
  kMalformed,  // not a host[:port] at all: 400
};

// `host`: the Host field ("127.0.0.1:8057", "[::1]:8057", "line-pc", "LOCALHOST."). `local`: the
// address the connection reached (getsockname). `names`: --http-host's names and --http's ADDR
// when it is a name. Names compare without case and without a final dot; addresses by value
// ("[0:0::1]" is "[::1]"), an IPv4-mapped IPv6 address as its IPv4 one. Any port is taken: a port
// forward may stand between the browser and the station.
HostVerdict CheckHost(std::string_view host, const sockaddr* local,
                      const std::vector<std::string>& names);

// A name as the check compares it: lower case, no final dot.
std::string CanonicalHostName(std::string_view name);

}  // namespace cli::dashboard
