// A preset read from any bytes: reading never crashes, resolution never
// crashes, and whatever reads is written back (compact and indented) and
// reads again to the same record, the written text itself stable.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tone/preset_json.hpp"
#include "tone/preset_resolution.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantrel::tone;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto preset = parse_preset(text);
  if (!preset) return 0;
  (void)preset_resolves(*preset);
  for (auto write : {preset_to_json, preset_to_indented_json}) {
    const std::string written = write(*preset);
    auto again = parse_preset(written);
    if (!again || !(*again == *preset) || write(*again) != written) std::abort();
  }
  return 0;
}
