#include "cli/store/postgres.h"

namespace cli::store {

bool PgResult::Ok() const {
  const ExecStatusType status = PQresultStatus(result_);
  return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

std::string PgResult::Error() const {
  std::string text = result_ != nullptr ? PQresultErrorMessage(result_) : "no result";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

std::string PgConnection::Connect(const std::string& conninfo) {
  PQfinish(conn_);
  conn_ = PQconnectdb(conninfo.c_str());
  if (conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK) return {};
  std::string text = conn_ != nullptr ? PQerrorMessage(conn_) : "out of memory";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  PQfinish(conn_);
  conn_ = nullptr;
  return text.empty() ? "cannot connect" : text;
}

PgResult PgConnection::Exec(const std::string& sql,
                            const std::vector<std::optional<std::string>>& parameters) {
  if (conn_ == nullptr) return PgResult();
  std::vector<const char*> values;
  values.reserve(parameters.size());
  for (const auto& p : parameters) values.push_back(p ? p->c_str() : nullptr);
  return PgResult(PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                               values.data(), nullptr, nullptr, 0));
}

std::vector<std::pair<std::string, std::string>> ConninfoOptions(const std::string& conninfo,
                                                                 std::string* error) {
  std::vector<std::pair<std::string, std::string>> options;
  char* message = nullptr;
  PQconninfoOption* parsed = PQconninfoParse(conninfo.c_str(), &message);
  if (parsed == nullptr) {
    *error = message != nullptr ? message : "cannot read the connection string";
    while (!error->empty() && error->back() == '\n') error->pop_back();
    PQfreemem(message);
    return options;
  }
  for (PQconninfoOption* o = parsed; o->keyword != nullptr; ++o) {
    if (o->val != nullptr) options.emplace_back(o->keyword, o->val);
  }
  PQconninfoFree(parsed);
  return options;
}

}  // namespace cli::store
