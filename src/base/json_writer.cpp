/*
 * Turns a sequence of calls into JSON text appended to one string. Scalars and opening brackets
 * pass through before_value, which derives commas and line breaks from a stack holding one entry
 * per open array or object. A key does that work for its member and leaves a flag, so the value
 * after it adds nothing more. Begin and end calls must pair up, and key and the end calls need an
 * open container, because they read the top of the stack unchecked.
 */
#include "base/json_writer.hpp"

#include "base/float_text.hpp"

namespace vantrel::base::json {

Writer::Writer(Layout layout, int depth) : layout_(layout), depth_(depth) {}

void Writer::new_line(std::size_t level) {
  if (layout_ != Layout::indented) return;
  out_.push_back('\n');
  // With a depth of 1 and two open containers, a member starts after 2 * (1 + 2) = 6 blanks.
  out_.append(2 * (static_cast<std::size_t>(depth_) + level), ' ');
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // An outermost value has no siblings, so it gets no comma and no line break.
  if (levels_.empty()) return;
  Level& level = levels_.back();
  if (level.count > 0) out_.push_back(',');
  ++level.count;
  new_line(levels_.size());
}

void Writer::open(char bracket, bool object) {
  before_value();
  out_.push_back(bracket);
  // Pushed after before_value, so the bracket counts as an element of its parent and its own
  // members start from 0.
  levels_.push_back(Level{object, 0});
}

void Writer::close(char bracket) {
  // Read before the pop discards the count. After the pop the stack size is the parent's level,
  // which lines the bracket up with the line that opened it.
  const bool had_members = levels_.back().count > 0;
  levels_.pop_back();
  if (had_members) new_line(levels_.size());
  out_.push_back(bracket);
}

void Writer::begin_object() { open('{', true); }
void Writer::end_object() { close('}'); }
void Writer::begin_array() { open('[', false); }
void Writer::end_array() { close(']'); }

void Writer::key(std::string_view name) {
  Level& level = levels_.back();
  if (level.count > 0) out_.push_back(',');
  // The member is counted here; before_value returns early on the flag and does not count it
  // again.
  ++level.count;
  new_line(levels_.size());
  append_json_string(out_, name);
  out_.push_back(':');
  if (layout_ == Layout::indented) out_.push_back(' ');
  after_key_ = true;
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool on) {
  before_value();
  out_ += on ? "true" : "false";
}

void Writer::string(std::string_view text) {
  before_value();
  append_json_string(out_, text);
}

void Writer::integer(std::int64_t number) {
  before_value();
  out_ += std::to_string(number);
}

void Writer::unsigned_integer(std::uint64_t number) {
  before_value();
  out_ += std::to_string(number);
}

void Writer::f32(float number) {
  before_value();
  append_f32_json_text(out_, number);
}

void Writer::f64(double number) {
  before_value();
  append_f64_json_text(out_, number);
}

void Writer::value(const Value& v) {
  switch (v.type()) {
    case Value::Type::null:
      null();
      return;
    case Value::Type::boolean:
      boolean(v.as_bool());
      return;
    case Value::Type::number:
      before_value();
      // The number's stored text goes out unchanged, with no conversion that could round it.
      out_ += v.text();
      return;
    case Value::Type::string:
      string(v.text());
      return;
    case Value::Type::array:
      begin_array();
      for (const Value& item : v.items()) value(item);
      end_array();
      return;
    case Value::Type::object:
      begin_object();
      for (const Member& member : v.members()) {
        key(member.key);
        value(member.value);
      }
      end_object();
      return;
  }
}

void write_bool_field(Writer& w, std::string_view key, bool value) {
  w.key(key);
  w.boolean(value);
}

void write_f32_field(Writer& w, std::string_view key, float value) {
  w.key(key);
  w.f32(value);
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : text) {
    // Where char is signed, bytes from 0x80 up would be negative and wrongly pass the test for
    // control characters.
    const auto b = static_cast<unsigned char>(ch);
    switch (b) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case 0x08:
        out += "\\b";
        break;
      case 0x09:
        out += "\\t";
        break;
      case 0x0A:
        out += "\\n";
        break;
      case 0x0C:
        out += "\\f";
        break;
      case 0x0D:
        out += "\\r";
        break;
      default:
        if (b < 0x20) {
          out += "\\u00";
          out.push_back(hex[b >> 4]);
          out.push_back(hex[b & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

}  // namespace vantrel::base::json
