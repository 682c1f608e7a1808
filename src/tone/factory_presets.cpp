#include "tone/factory_presets.hpp"

#include <cstdio>
#include <exception>

#include "tone/preset_json.hpp"

namespace vantrel::tone {

namespace {

File load_factory_presets() {
  auto file = parse_preset_file(FACTORY_PRESETS_TEXT);
  if (!file) {
    std::fprintf(stderr, "the factory's presets load: %s\n", file.error().c_str());
    std::terminate();
  }
  return std::move(*file);
}

}  // namespace

const File& factory_presets() {
  // A function-local static: initialised once, other threads wait for it.
  static const File file = load_factory_presets();
  return file;
}

}  // namespace vantrel::tone
