/*
 * Decides whether a request's Host value names this server. CheckHost splits off an optional port,
 * then compares a literal address with the local socket address, or a name with localhost and the
 * given names. Text that does not parse is kMalformed, while a well-formed host that matches
 * nothing is kOther. The port is checked for form only and never compared with the one in use.
 */
#include "cli/dashboard/host_check.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace cli::dashboard {
namespace {

bool ValidPort(std::string_view port) {
  // Five digits at most keep the value below 100000, so the sum cannot overflow; the range test
  // then turns away "70000". An empty port, as in "localhost:", is invalid too.
  if (port.empty() || port.size() > 5) return false;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 65535;
}

// Letters, digits, '-', '_' and '.': a DNS name or a dotted address.
bool ValidName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_' || c == '.';
  });
}

// The IPv4 address `local` is, mapped or not; false for another IPv6 address.
bool LocalIpv4(const sockaddr* local, in_addr* address) {
  if (local->sa_family == AF_INET) {
    *address = reinterpret_cast<const sockaddr_in*>(local)->sin_addr;
    return true;
  }
  const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(local)->sin6_addr;
  if (local->sa_family == AF_INET6 && IN6_IS_ADDR_V4MAPPED(&v6)) {
    // A mapped address carries its IPv4 part in bytes 12 to 15, already in network order like
    // sin_addr, so it is copied unchanged.
    std::memcpy(&address->s_addr, v6.s6_addr + 12, 4);
    return true;
  }
  return false;
}

}  // namespace

// Makes names comparable by dropping one trailing dot and lowering the case: "LocalHost." becomes
// "localhost". CheckHost applies it to both sides.
std::string CanonicalHostName(std::string_view name) {
  std::string canonical(name);
  if (!canonical.empty() && canonical.back() == '.') canonical.pop_back();
  std::transform(canonical.begin(), canonical.end(), canonical.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return canonical;
}

HostVerdict CheckHost(std::string_view host, const sockaddr* local,
                      const std::vector<std::string>& names) {
  if (!host.empty() && host.front() == '[') {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return HostVerdict::kMalformed;
    const std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && (rest.front() != ':' || !ValidPort(rest.substr(1)))) {
      return HostVerdict::kMalformed;
    }
    // inet_pton needs a terminated string, which a view into the header does not give.
    const std::string literal(host.substr(1, close - 1));
    in6_addr address{};
    if (inet_pton(AF_INET6, literal.c_str(), &address) != 1) return HostVerdict::kMalformed;
    if (local->sa_family != AF_INET6) return HostVerdict::kOther;
    const in6_addr& ours = reinterpret_cast<const sockaddr_in6*>(local)->sin6_addr;
    return std::memcmp(&address, &ours, sizeof address) == 0 ? HostVerdict::kOurs
                                                             : HostVerdict::kOther;
  }
  std::string_view name = host;
  // An IPv6 address without brackets ends here as malformed, since what follows its first colon is
  // no valid port.
  if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
    if (!ValidPort(host.substr(colon + 1))) return HostVerdict::kMalformed;
    name = host.substr(0, colon);
  }
  if (!ValidName(name)) return HostVerdict::kMalformed;
  const std::string canonical = CanonicalHostName(name);
  in_addr address{};
  // A dotted address is settled here and never looked up among the names, so listing one there has
  // no effect.
  if (inet_pton(AF_INET, canonical.c_str(), &address) == 1) {
    in_addr ours{};
    return LocalIpv4(local, &ours) && ours.s_addr == address.s_addr ? HostVerdict::kOurs
                                                                    : HostVerdict::kOther;
  }
  if (canonical == "localhost") return HostVerdict::kOurs;
  for (const std::string& given : names) {
    if (CanonicalHostName(given) == canonical) return HostVerdict::kOurs;
  }
  return HostVerdict::kOther;
}

}  // namespace cli::dashboard
