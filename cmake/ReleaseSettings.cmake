# The update feed of a release build. The built-in origin is a port of this
# computer, which any user of it can listen on, and the key is empty: both
# serve builds that are tried out here. A release build is refused unless it
# is given its deployment's own. Included by the build; the tests run it with
# `cmake -D<setting>=<value> ... -P`.
if(CMAKE_SCRIPT_MODE_FILE)
  cmake_policy(VERSION 3.25)  # a script starts with the old policies
endif()
set(vantrel_local_update_origin "https://127.0.0.1:8443")

function(vantrel_check_release_settings)
  if(NOT VANTREL_RELEASE)
    return()
  endif()
  if("${VANTREL_UPDATE_ORIGIN}" STREQUAL "" OR "${VANTREL_UPDATE_ORIGIN}" STREQUAL "${vantrel_local_update_origin}")
    message(FATAL_ERROR "A release build needs the update origin of its deployment: set VANTREL_UPDATE_ORIGIN "
      "to its https origin, not ${vantrel_local_update_origin}.")
  endif()
  if("${VANTREL_UPDATE_PUBLIC_KEY}" STREQUAL "")
    message(FATAL_ERROR "A release build needs the update key of its deployment: set VANTREL_UPDATE_PUBLIC_KEY "
      "to the base64 of its minisign public key file.")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  vantrel_check_release_settings()
endif()
