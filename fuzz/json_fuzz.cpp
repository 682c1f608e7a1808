// Any bytes through the JSON reader: reading never crashes, every typed read
// of every value is safe, and whatever reads is written back (compact and
// indented) and reads again to the same value and the same text.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_reader.hpp"
#include "base/json_writer.hpp"

namespace {

using namespace vantrel::base::json;

void read_every_way(const Value& v) {
  bool b;
  std::string s;
  std::uint32_t u32;
  std::uint64_t u64;
  std::int64_t i64;
  float f32;
  double f64;
  (void)read_value(v, b);
  (void)read_value(v, s);
  (void)read_value(v, u32);
  (void)read_value(v, u64);
  (void)read_value(v, i64);
  (void)read_value(v, f32);
  (void)read_value(v, f64);
  for (const Value& item : v.items()) read_every_way(item);
  for (const Member& member : v.members()) read_every_way(member.value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = parse(text);
  if (!value) return 0;
  read_every_way(*value);
  for (Layout layout : {Layout::compact, Layout::indented}) {
    Writer w(layout);
    w.value(*value);
    auto again = parse(w.text());
    if (!again || !(*again == *value)) std::abort();
    Writer w2(layout);
    w2.value(*again);
    if (w2.text() != w.text()) std::abort();
  }
  return 0;
}
