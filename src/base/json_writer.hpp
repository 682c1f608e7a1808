#pragma once
// The JSON writer: builds one text in memory, compact or indented. Commas,
// line breaks and indentation follow from the calls, so a record's writer
// only names its keys and values:
//
//   Writer w(Layout::indented);
//   w.begin_object();
//   w.key("first");
//   w.unsigned_integer(1);
//   write_bool_field(w, "on", true);
//   w.end_object();
//
// Indented: two blanks per level, one member or element a line, a blank after
// each colon, empty arrays and objects as [] and {}, no line break at the
// end. Strings escape '"', '\\', \b \t \n \f \r and the other characters below
// 0x20 as \u00 with two lower-case hex digits; everything else is written as
// it is. Floats take the shortest text of their own width (see float_text).
// Writing never fails.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_value.hpp"

namespace vantrel::base::json {

enum class Layout : std::uint8_t { compact, indented };

class Writer {
 public:
  // `depth`: the indentation level that the outermost value starts at, for
  // text that is placed inside other indented text.
  explicit Writer(Layout layout = Layout::compact, int depth = 0);

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The next member's key, inside an object; its value follows.
  void key(std::string_view name);

  void null();
  void boolean(bool on);
  void string(std::string_view text);
  void integer(std::int64_t number);
  void unsigned_integer(std::uint64_t number);
  void f32(float number);   // null when not finite
  void f64(double number);  // null when not finite
  void value(const Value& v);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  struct Level {
    bool object = false;
    std::size_t count = 0;
  };

  void before_value();
  void new_line(std::size_t level);
  void open(char bracket, bool object);
  void close(char bracket);

  std::string out_;
  Layout layout_;
  int depth_;
  std::vector<Level> levels_;
  bool after_key_ = false;
};

// A member of an open object: a comma unless it is the first, the key, a
// colon and the value.
void write_bool_field(Writer& w, std::string_view key, bool value);
void write_f32_field(Writer& w, std::string_view key, float value);

// A text as a JSON string, escaped as above.
void append_json_string(std::string& out, std::string_view text);

}  // namespace vantrel::base::json
