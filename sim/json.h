// A small JSON reader, enough for tests to read the simulator's report.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace q57sim {

class JsonValue {
 public:
  enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };

  Type type() const { return type_; }
  bool IsNull() const { return type_ == Type::kNull; }
  bool AsBool() const { return boolean_; }
  double AsNumber() const { return number_; }
  long long AsInt() const { return static_cast<long long>(number_); }
  const std::string& AsString() const { return string_; }
  const std::vector<JsonValue>& Items() const { return items_; }
  const std::map<std::string, JsonValue>& Members() const { return members_; }
  // Member by name; a null value when absent or when this is not an object.
  const JsonValue& operator[](const std::string& name) const;
  const JsonValue& operator[](std::size_t index) const;
  std::size_t size() const { return type_ == Type::kArray ? items_.size() : members_.size(); }
  bool Has(const std::string& name) const { return members_.count(name) != 0; }

 private:
  friend class JsonParser;
  Type type_ = Type::kNull;
  bool boolean_ = false;
  double number_ = 0;
  std::string string_;
  std::vector<JsonValue> items_;
  std::map<std::string, JsonValue> members_;
};

// nullopt when `text` is not one well-formed JSON value.
std::optional<JsonValue> ParseJson(const std::string& text);

}  // namespace q57sim
