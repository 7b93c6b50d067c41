/*
 * Keeps the one table of security headers and builds whole HTTP/1.1 answers as text, for a caller
 * that writes to the socket itself. SecurityHeaders gives out the same table that PlainAnswer
 * loops over, so a header added there reaches both.
 */
#include "cli/dashboard/http_answers.h"

#include <microhttpd.h>

#include <ctime>

namespace cli::dashboard {
namespace {

constexpr HeaderField kSecurityHeaders[] = {
    {"Content-Security-Policy",
     "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
     "img-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "DENY"},
    {"Referrer-Policy", "no-referrer"},
    {"Cache-Control", "no-store"},
};

}  // namespace

// A view of the static table, not a copy, so it stays valid for the whole run.
std::span<const HeaderField> SecurityHeaders() {
  return kSecurityHeaders;
}

std::string PlainAnswer(unsigned status, std::string_view body) {
  char date[64] = "";
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  std::string answer = "HTTP/1.1 ";
  answer.append(std::to_string(status)).append(" ").append(MHD_get_reason_phrase_for(status));
  answer.append("\r\nDate: ").append(date).append("\r\n");
  for (const HeaderField& field : kSecurityHeaders) {
    answer.append(field.name).append(": ").append(field.value).append("\r\n");
  }
  if (status == 405) answer.append("Allow: ").append(kAllowedMethods).append("\r\n");
  answer.append("Content-Type: text/plain; charset=utf-8\r\nContent-Length: ");
  // The length is in bytes, not characters, and the empty line ends the head, so the body must
  // come last.
  answer.append(std::to_string(body.size())).append("\r\nConnection: close\r\n\r\n");
  answer.append(body);
  return answer;
}

}  // namespace cli::dashboard
