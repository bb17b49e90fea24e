# The public keys the programs carry as constant data. A release build names
# its own; a test build (-DLUMORA_TEST_BUILD=ON) falls back to the test pairs
# of testing/, whose private halves are public, so no other build may use them.
include(${PROJECT_SOURCE_DIR}/testing/TestKeys.cmake)

set(LUMORA_ENGINE_PUBLIC_KEY "" CACHE STRING
    "Base64 X.509 public key of the installer's signed metadata")
set(LUMORA_ENGINE_CONTAINER_KEY_MODULUS "" CACHE STRING
    "Modulus (hex, 384 bytes) of the key that signs the desktop app's container configuration")
set(LUMORA_ENGINE_CONTAINER_KEY_EXPONENT "" CACHE STRING
    "Public exponent (hex, one byte) of the container configuration's key (default 11)")
set(LUMORA_UIHELPER_CONTENT_KEY_MODULUS "" CACHE STRING
    "Modulus (hex, 384 bytes) of the key that signs the UI helper's page content (default: the container configuration's)")
set(LUMORA_UIHELPER_CONTENT_KEY_EXPONENT "" CACHE STRING
    "Public exponent (hex, one byte) of the page content key (default: the container configuration's)")

set(_lumora_missing_keys "")
set(_lumora_test_keys "")
# Sets `name` (a normal variable, seen by every folder) to its cache value, or
# in a test build to `test_value`; records a missing key, or a test key given
# to a build that is not a test build.
macro(_lumora_key name test_value)
  if("$CACHE{${name}}" STREQUAL "")
    if(LUMORA_TEST_BUILD)
      set(${name} "${test_value}")
    else()
      list(APPEND _lumora_missing_keys ${name})
    endif()
  else()
    set(${name} "$CACHE{${name}}")
    if(NOT LUMORA_TEST_BUILD AND "${${name}}" STREQUAL "${test_value}")
      list(APPEND _lumora_test_keys ${name})
    endif()
  endif()
endmacro()

_lumora_key(LUMORA_ENGINE_PUBLIC_KEY "${LUMORA_TEST_METADATA_PUBLIC_KEY}")
_lumora_key(LUMORA_ENGINE_CONTAINER_KEY_MODULUS "${LUMORA_TEST_CONTAINER_KEY_MODULUS}")
if("$CACHE{LUMORA_ENGINE_CONTAINER_KEY_EXPONENT}" STREQUAL "")
  set(LUMORA_ENGINE_CONTAINER_KEY_EXPONENT "${LUMORA_TEST_CONTAINER_KEY_EXPONENT}")
endif()
# The page content key is the container configuration's unless named apart.
if("$CACHE{LUMORA_UIHELPER_CONTENT_KEY_MODULUS}" STREQUAL "")
  set(LUMORA_UIHELPER_CONTENT_KEY_MODULUS "${LUMORA_ENGINE_CONTAINER_KEY_MODULUS}")
else()
  _lumora_key(LUMORA_UIHELPER_CONTENT_KEY_MODULUS "${LUMORA_TEST_CONTAINER_KEY_MODULUS}")
endif()
if("$CACHE{LUMORA_UIHELPER_CONTENT_KEY_EXPONENT}" STREQUAL "")
  set(LUMORA_UIHELPER_CONTENT_KEY_EXPONENT "${LUMORA_ENGINE_CONTAINER_KEY_EXPONENT}")
endif()

if(_lumora_missing_keys OR _lumora_test_keys)
  set(_lumora_why "")
  if(_lumora_missing_keys)
    list(JOIN _lumora_missing_keys ", " _lumora_list)
    list(APPEND _lumora_why "This build has no public keys of its own: set ${_lumora_list}.")
  endif()
  if(_lumora_test_keys)
    list(JOIN _lumora_test_keys ", " _lumora_list)
    list(APPEND _lumora_why "${_lumora_list} hold the test keys of testing/, which only a test build may use.")
  endif()
  list(APPEND _lumora_why "A build for tests asks for the test keys with -DLUMORA_TEST_BUILD=ON.")
  list(JOIN _lumora_why " " _lumora_why)
  message(FATAL_ERROR "${_lumora_why}")
endif()
