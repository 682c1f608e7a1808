// The updater's settings of this deployment, given by the build.
#include "app/updater.hpp"

#ifndef VANTREL_UPDATE_ORIGIN
#error "the build gives VANTREL_UPDATE_ORIGIN"
#endif
#ifndef VANTREL_UPDATE_PUBLIC_KEY
#error "the build gives VANTREL_UPDATE_PUBLIC_KEY"
#endif

namespace vantrel::app {

UpdaterConfig built_in_updater_config() {
  return UpdaterConfig{
      .endpoint = std::string(VANTREL_UPDATE_ORIGIN) + std::string(update_path),
      .public_key = VANTREL_UPDATE_PUBLIC_KEY,
#ifdef VANTREL_RELEASE
      .trust_test_key = false,
#else
      .trust_test_key = true,
#endif
  };
}

}  // namespace vantrel::app
