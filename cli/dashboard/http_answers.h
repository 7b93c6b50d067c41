// What every answer of the dashboard carries, whoever writes it: the server library for the
// routes, or the request gate (request_gate.h) for what it refuses before the library sees it.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace cli::dashboard {

struct HeaderField {
  const char* name;
  const char* value;
};

// Content-Security-Policy (only the page's own origin: no inline script, nothing from elsewhere),
// X-Content-Type-Options, X-Frame-Options, Referrer-Policy and Cache-Control.
std::span<const HeaderField> SecurityHeaders();

// A whole plain-text answer, written without the server library: the status line, Date, the
// security headers, Content-Type, Content-Length and Connection: close, then `body`. A 405 says
// what is allowed.
std::string PlainAnswer(unsigned status, std::string_view body);

// The methods the dashboard answers, for Allow.
constexpr const char* kAllowedMethods = "GET, HEAD";

}  // namespace cli::dashboard
