/*
 * Reads JSON by recursive descent: one position moves forward through the text, and each step
 * either consumes what it recognises or returns false, which ends the whole parse. Document starts
 * the descent at depth 0, and Value picks the kind from the first character and calls itself for
 * array elements and object members. Results are written straight into the caller's JsonValue, so
 * a failed parse can leave it half filled; Document then drops it and returns nullopt. The lookup
 * operators answer a missing entry with a shared null value.
 */
#include "sim/json.h"

#include <cstdlib>

namespace q57sim {

class JsonParser {
 public:
  explicit JsonParser(const std::string& text) : text_(text) {}

  std::optional<JsonValue> Document() {
    JsonValue value;
    if (!Value(value, 0)) return std::nullopt;
    Space();
    // Only whitespace may follow the value: "1 2" stops at position 2 of 3 and is refused.
    if (pos_ != text_.size()) return std::nullopt;
    return value;
  }

 private:
  void Space() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' ||
                                   text_[pos_] == '\r' || text_[pos_] == '\t')) {
      ++pos_;
    }
  }
  bool Literal(const char* word) {
    const std::string w(word);
    // compare shortens its range at the end of the text, so a cut-off word such as "tru" is a
    // mismatch, not a read past the end.
    if (text_.compare(pos_, w.size(), w) != 0) return false;
    pos_ += w.size();
    return true;
  }
  bool String(std::string& out) {
    if (pos_ >= text_.size() || text_[pos_] != '"') return false;
    ++pos_;
    while (pos_ < text_.size() && text_[pos_] != '"') {
      char c = text_[pos_++];
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= text_.size()) return false;
      char e = text_[pos_++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          if (pos_ + 4 > text_.size()) return false;
          const long code = std::strtol(text_.substr(pos_, 4).c_str(), nullptr, 16);
          pos_ += 4;
          // UTF-8 by size: 00e9 takes the two-byte branch and gives C3 A9, 20ac the three-byte one
          // and gives E2 82 AC.
          if (code < 0x80) {
            out += static_cast<char>(code);
          } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
          } else {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
          }
          break;
        }
        default:
          return false;
      }
    }
    // The loop also ends when the text runs out, so a string without its closing quote fails here.
    if (pos_ >= text_.size()) return false;
    ++pos_;
    return true;
  }
  bool Value(JsonValue& value, int depth) {
    // Bounds the recursion, and with it the stack: the outermost value has depth 0, so 65 nested
    // levels pass and the next fails.
    if (depth > 64) return false;
    Space();
    if (pos_ >= text_.size()) return false;
    const char c = text_[pos_];
    // Nothing to store, since a JsonValue starts out as kNull.
    if (c == 'n') return Literal("null");
    if (c == 't' || c == 'f') {
      value.type_ = JsonValue::Type::kBool;
      value.boolean_ = c == 't';
      return Literal(c == 't' ? "true" : "false");
    }
    if (c == '"') {
      value.type_ = JsonValue::Type::kString;
      return String(value.string_);
    }
    if (c == '[') {
      value.type_ = JsonValue::Type::kArray;
      ++pos_;
      Space();
      if (pos_ < text_.size() && text_[pos_] == ']') {
        ++pos_;
        return true;
      }
      while (true) {
        // The element is added first and parsed in place. After a comma another value must follow,
        // so "[1,]" fails.
        value.items_.emplace_back();
        if (!Value(value.items_.back(), depth + 1)) return false;
        Space();
        if (pos_ >= text_.size()) return false;
        if (text_[pos_] == ']') {
          ++pos_;
          return true;
        }
        if (text_[pos_++] != ',') return false;
      }
    }
    if (c == '{') {
      value.type_ = JsonValue::Type::kObject;
      ++pos_;
      Space();
      if (pos_ < text_.size() && text_[pos_] == '}') {
        ++pos_;
        return true;
      }
      while (true) {
        Space();
        std::string name;
        if (!String(name)) return false;
        Space();
        if (pos_ >= text_.size() || text_[pos_++] != ':') return false;
        if (!Value(value.members_[name], depth + 1)) return false;
        Space();
        if (pos_ >= text_.size()) return false;
        if (text_[pos_] == '}') {
          ++pos_;
          return true;
        }
        if (text_[pos_++] != ',') return false;
      }
    }
    const char* start = text_.c_str() + pos_;
    char* end = nullptr;
    value.number_ = std::strtod(start, &end);
    // strtod consumed nothing, so this is no number; a stray character such as ']' where a value
    // belongs ends up here too.
    if (end == start) return false;
    value.type_ = JsonValue::Type::kNumber;
    pos_ += static_cast<std::size_t>(end - start);
    return true;
  }

  // Not a copy: the text must outlive the parser.
  const std::string& text_;
  std::size_t pos_ = 0;
};

const JsonValue& JsonValue::operator[](const std::string& name) const {
  // Static because a reference to it is returned; lookups can be chained through absent names
  // without a check at each step.
  static const JsonValue kNull;
  auto found = members_.find(name);
  return found == members_.end() ? kNull : found->second;
}

const JsonValue& JsonValue::operator[](std::size_t index) const {
  static const JsonValue kNull;
  return index < items_.size() ? items_[index] : kNull;
}

std::optional<JsonValue> ParseJson(const std::string& text) {
  return JsonParser(text).Document();
}

}  // namespace q57sim
