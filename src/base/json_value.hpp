#pragma once
// One JSON value as read from a text or built in code: null, a boolean, a
// number, a string, an array or an object. Numbers keep the text they were
// written with, so a value read and written back keeps its form (1 stays 1,
// 1.0 stays 1.0). Object members keep their order and any repeated keys:
// whether a repeated key is an error is for the record that reads it to say.
#include <cstdint>
#include <string>
#include <vector>

namespace vantrel::base::json {

// Where a value begins in its text: 1-based line and column (counted in
// characters). Values built in code have line 0.
struct Position {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

struct Member;

class Value {
 public:
  enum class Type : std::uint8_t { null, boolean, number, string, array, object };

  Value() = default;  // null

  static Value boolean(bool on);
  static Value string(std::string text);
  static Value integer(std::int64_t number);
  static Value unsigned_integer(std::uint64_t number);
  // A fraction written as the shortest text that reads back as the same
  // 64-bit value; null when the number is not finite.
  static Value fraction(double number);
  // A number from its JSON text, which the caller has checked is a JSON number.
  static Value number_text(std::string text);
  static Value array(std::vector<Value> items);
  static Value object(std::vector<Member> members);

  Type type() const { return type_; }
  bool is_null() const { return type_ == Type::null; }
  bool is_bool() const { return type_ == Type::boolean; }
  bool is_number() const { return type_ == Type::number; }
  bool is_string() const { return type_ == Type::string; }
  bool is_array() const { return type_ == Type::array; }
  bool is_object() const { return type_ == Type::object; }

  bool as_bool() const { return flag_; }
  // A string's text, or a number's JSON text.
  const std::string& text() const { return text_; }
  // A number written without a fraction or an exponent.
  bool is_integer() const { return type_ == Type::number && flag_; }
  const std::vector<Value>& items() const { return items_; }
  const std::vector<Member>& members() const { return members_; }

  Position position() const { return position_; }
  void set_position(Position at) { position_ = at; }

  // Same type and same content; positions don't count. Numbers are equal when
  // both are integers of the same value, or both fractions of the same 64-bit
  // value (as IEEE numbers). Objects compare member by member in order.
  friend bool operator==(const Value& a, const Value& b);

 private:
  Type type_ = Type::null;
  bool flag_ = false;  // a boolean's value, or whether a number is an integer
  Position position_;
  std::string text_;
  std::vector<Value> items_;
  std::vector<Member> members_;
};

struct Member {
  std::string key;
  Value value;
  Position key_position;

  friend bool operator==(const Member& a, const Member& b) { return a.key == b.key && a.value == b.value; }
};

}  // namespace vantrel::base::json
