#include "cli/store/postgres.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>

namespace cli::store {
namespace {

// Unless the connection string says otherwise: a server that does not answer the connection
// within 10 s is given up, and a connection whose peer has silently gone (a network cut) is
// found dead by TCP within about a minute, data in flight or not.
const std::pair<const char*, const char*> kConnectionDefaults[] = {
    {"connect_timeout", "10"},     {"keepalives", "1"},       {"keepalives_idle", "30"},
    {"keepalives_interval", "10"}, {"keepalives_count", "3"}, {"tcp_user_timeout", "60000"},
};

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// libpq's notices (NOTICE: relation "runs" already exists, skipping) on stderr, as the program's.
void SayNotice(void*, const char* message) {
  std::fprintf(stderr, "q57tm3dl-cli: the line's store: %s", MaskPasswords(message).c_str());
}

}  // namespace

std::string MaskPasswords(const std::string& text) {
  // postgresql://user:secret@host, and password=secret in key=value or after ? and &.
  static const std::regex inUri(R"(((?:postgres|postgresql)://[^:/@\s]*:)[^@\s]*@)");
  static const std::regex keyword(R"((password\s*=\s*)('(?:[^'\\]|\\.)*'|[^\s&'"]+))",
                                  std::regex::icase);
  std::string masked = std::regex_replace(text, inUri, "$1***@");
  return std::regex_replace(masked, keyword, "$1***");
}

bool PgResult::Ok() const {
  const ExecStatusType status = PQresultStatus(result_);
  return failure_.empty() &&
         (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_SINGLE_TUPLE);
}

std::string PgResult::Error() const {
  if (!failure_.empty()) return failure_;
  return MaskPasswords(Trimmed(result_ != nullptr ? PQresultErrorMessage(result_) : "no result"));
}

std::string PgResult::SqlState() const {
  const char* state = result_ != nullptr ? PQresultErrorField(result_, PG_DIAG_SQLSTATE) : nullptr;
  return state != nullptr ? state : "";
}

PgConnection::Ready PgConnection::Wait(short events, double deadline) {
  for (;;) {
    pollfd waits[2] = {{PQsocket(conn_), events, 0}, {limits_.wakeFd, POLLIN, 0}};
    const int count = limits_.wakeFd >= 0 ? 2 : 1;
    int timeout = -1;
    if (deadline > 0) {
      const double left = deadline - Now();
      if (left <= 0) return Ready::kTimedOut;
      timeout = static_cast<int>(left * 1000) + 1;
    }
    const int ready = poll(waits, static_cast<nfds_t>(count), timeout);
    if (ready < 0) continue;  // EINTR: a signal, seen through the wake-up descriptor
    if (count == 2 && waits[1].revents != 0) return Ready::kWoken;
    if (waits[0].revents != 0) return Ready::kYes;
  }
}

std::string PgConnection::GiveUp(Ready why) {
  std::string reason;
  if (why == Ready::kWoken) {
    woken_ = true;
    reason = "interrupted";
  } else if (why == Ready::kTimedOut) {
    char text[96];
    std::snprintf(text, sizeof text, "no answer within %g s", limits_.seconds);
    reason = text;
  } else {
    reason = MaskPasswords(Trimmed(conn_ != nullptr ? PQerrorMessage(conn_) : "no connection"));
    if (reason.empty()) reason = "the connection was lost";
  }
  Close();
  return reason;
}

std::string PgConnection::Connect(const std::string& conninfo) {
  Close();
  woken_ = false;
  std::string error;
  const auto given = ConninfoOptions(conninfo, &error);
  if (!error.empty()) return error;
  // The defaults go before the string, which libpq expands in their place: its own settings win.
  std::vector<const char*> keywords;
  std::vector<const char*> values;
  connectSeconds_ = 10;
  for (const auto& [keyword, value] : kConnectionDefaults) {
    const bool set = std::any_of(given.begin(), given.end(),
                                 [&](const auto& option) { return option.first == keyword; });
    const char* environment = std::getenv("PGCONNECT_TIMEOUT");
    const bool fromEnvironment =
        std::string(keyword) == "connect_timeout" && environment != nullptr && *environment;
    if (set || fromEnvironment) continue;
    keywords.push_back(keyword);
    values.push_back(value);
  }
  for (const auto& [keyword, value] : given) {
    if (keyword == "connect_timeout") connectSeconds_ = std::atof(value.c_str());
  }
  if (const char* environment = std::getenv("PGCONNECT_TIMEOUT"); environment != nullptr) {
    if (std::none_of(given.begin(), given.end(),
                     [](const auto& option) { return option.first == "connect_timeout"; })) {
      connectSeconds_ = std::atof(environment);
    }
  }
  // libpq's own reading: 0 or less waits for ever; below 2 s is taken as 2 s.
  if (connectSeconds_ > 0 && connectSeconds_ < 2) connectSeconds_ = 2;
  keywords.push_back("dbname");
  values.push_back(conninfo.c_str());
  keywords.push_back(nullptr);
  values.push_back(nullptr);
  conn_ = PQconnectStartParams(keywords.data(), values.data(), 1);
  if (conn_ == nullptr) return "out of memory";
  PQsetNoticeProcessor(conn_, SayNotice, nullptr);
  if (PQstatus(conn_) == CONNECTION_BAD) return GiveUp(Ready::kYes);
  const double deadline = connectSeconds_ > 0 ? Now() + connectSeconds_ : 0;
  for (PostgresPollingStatusType state = PGRES_POLLING_WRITING;;) {
    if (state == PGRES_POLLING_OK) return {};
    if (state == PGRES_POLLING_FAILED) return GiveUp(Ready::kYes);
    const Ready ready = Wait(state == PGRES_POLLING_READING ? POLLIN : POLLOUT, deadline);
    if (ready == Ready::kTimedOut) {
      Close();
      char text[96];
      std::snprintf(text, sizeof text, "no answer to the connection within %g s", connectSeconds_);
      return text;
    }
    if (ready == Ready::kWoken) return GiveUp(ready);
    state = PQconnectPoll(conn_);
  }
}

PgResult PgConnection::Run(const std::string& sql,
                           const std::vector<std::optional<std::string>>& parameters,
                           const std::function<void(const std::string&)>* row) {
  if (conn_ == nullptr) return PgResult(nullptr, "not connected");
  std::vector<const char*> values;
  values.reserve(parameters.size());
  for (const auto& p : parameters) values.push_back(p ? p->c_str() : nullptr);
  const bool sent = parameters.empty() && row == nullptr
                        ? PQsendQuery(conn_, sql.c_str()) == 1
                        : PQsendQueryParams(conn_, sql.c_str(), static_cast<int>(values.size()),
                                            nullptr, values.data(), nullptr, nullptr, 0) == 1;
  if (!sent) return PgResult(nullptr, GiveUp(Ready::kYes));
  if (row != nullptr) PQsetSingleRowMode(conn_);
  const double deadline = limits_.seconds > 0 ? Now() + limits_.seconds : 0;
  // The statement goes out whole, the server's answers read meanwhile (libpq's rule).
  for (int left = PQflush(conn_); left != 0; left = PQflush(conn_)) {
    if (left < 0) return PgResult(nullptr, GiveUp(Ready::kYes));
    const Ready ready = Wait(POLLIN | POLLOUT, deadline);
    if (ready != Ready::kYes) return PgResult(nullptr, GiveUp(ready));
    if (PQconsumeInput(conn_) == 0) return PgResult(nullptr, GiveUp(Ready::kYes));
  }
  PGresult* last = nullptr;
  for (;;) {
    while (PQisBusy(conn_) == 1) {
      const Ready ready = Wait(POLLIN, deadline);
      if (ready != Ready::kYes) {
        PQclear(last);
        return PgResult(nullptr, GiveUp(ready));
      }
      if (PQconsumeInput(conn_) == 0) {
        PQclear(last);
        return PgResult(nullptr, GiveUp(Ready::kYes));
      }
    }
    PGresult* result = PQgetResult(conn_);
    if (result == nullptr) break;
    if (row != nullptr && PQresultStatus(result) == PGRES_SINGLE_TUPLE) {
      (*row)(PQgetvalue(result, 0, 0));
      PQclear(result);
      continue;
    }
    // Of a script's results, the first failure stands, else the last.
    const ExecStatusType status = PQresultStatus(last);
    if (last != nullptr && status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      PQclear(result);
    } else {
      PQclear(last);
      last = result;
    }
  }
  return PgResult(last);
}

PgResult PgConnection::EachRow(const std::string& sql,
                               const std::vector<std::optional<std::string>>& parameters,
                               const std::function<void(const std::string& first)>& row) {
  return Run(sql, parameters, &row);
}

std::vector<std::pair<std::string, std::string>> ConninfoOptions(const std::string& conninfo,
                                                                 std::string* error) {
  std::vector<std::pair<std::string, std::string>> options;
  char* message = nullptr;
  PQconninfoOption* parsed = PQconninfoParse(conninfo.c_str(), &message);
  if (parsed == nullptr) {
    *error = Trimmed(message != nullptr ? message : "cannot read the connection string");
    PQfreemem(message);
    // A string libpq cannot read may hold a password where no pattern finds it ("missing = after
    // "secret""): what the message quotes from such a string is masked whole.
    static const std::regex mayHoldPassword(R"(password|://[^/@\s]*:[^/@\s]*@)", std::regex::icase);
    if (std::regex_search(conninfo, mayHoldPassword)) {
      static const std::regex quoted(R"re("([^"]*)")re");
      std::string masked;
      std::sregex_iterator part(error->begin(), error->end(), quoted);
      std::size_t at = 0;
      for (; part != std::sregex_iterator(); ++part) {
        const std::smatch& m = *part;
        masked += error->substr(at, static_cast<std::size_t>(m.position(0)) - at);
        masked += !m[1].str().empty() && conninfo.find(m[1].str()) != std::string::npos
                      ? std::string("\"***\"")
                      : m[0].str();
        at = static_cast<std::size_t>(m.position(0) + m.length(0));
      }
      *error = masked + error->substr(at);
    }
    *error = MaskPasswords(*error);
    return options;
  }
  for (PQconninfoOption* o = parsed; o->keyword != nullptr; ++o) {
    if (o->val != nullptr) options.emplace_back(o->keyword, o->val);
  }
  PQconninfoFree(parsed);
  return options;
}

}  // namespace cli::store
