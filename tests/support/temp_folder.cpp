#include "temp_folder.hpp"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

namespace vantrel::testing {

TempFolder::TempFolder() {
  // mkdtemp writes the unique name over the X's in place, so the string must be writable.
  std::string pattern = (std::filesystem::temp_directory_path() / "vantrel-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("couldn't make a temporary folder");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  // The error_code form reports a failed removal without throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace vantrel::testing
