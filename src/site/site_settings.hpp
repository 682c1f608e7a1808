#pragma once
// Settings of the deployment: the address of the maker's site and the
// prefix of the app tokens it issues. A build for another deployment sets
// its own with -DVANTREL_SITE_ADDRESS="..." and -DVANTREL_APP_TOKEN_PREFIX="...".
#include <string_view>

#ifndef VANTREL_SITE_ADDRESS
#define VANTREL_SITE_ADDRESS "https://vantrel.app"
#endif
#ifndef VANTREL_APP_TOKEN_PREFIX
#define VANTREL_APP_TOKEN_PREFIX "vtrl_app_"
#endif

namespace vantrel::site {

inline constexpr std::string_view default_site_address = VANTREL_SITE_ADDRESS;
inline constexpr std::string_view default_app_token_prefix = VANTREL_APP_TOKEN_PREFIX;

}  // namespace vantrel::site
