// A project document read from any bytes: reading and checking never crash,
// and whatever reads is written back and reads again to the same document,
// the written text itself stable.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "model/project_checks.hpp"
#include "model/project_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantrel::model;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto project = project_from_json(text);
  if (!project) return 0;
  (void)check_project(*project);
  (void)find_selected_track(*project);
  const std::string written = project_to_json(*project);
  auto again = project_from_json(written);
  if (!again || !(*again == *project) || project_to_json(*again) != written) std::abort();
  return 0;
}
