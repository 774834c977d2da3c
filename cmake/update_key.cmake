# The public half of the key the update archives are signed with (base64 of an
# Ed25519 public key, as tools/sign_update prints it). Empty: no key is built
# in and archives are not checked. The demo preset and the tests use a demo key
# whose private half lives only in tools/standin_site.
set(QUORVANE_UPDATE_PUBLIC_KEY "" CACHE STRING "update signing public key (base64 Ed25519), empty for none")
if(NOT QUORVANE_UPDATE_PUBLIC_KEY STREQUAL "" AND NOT QUORVANE_UPDATE_PUBLIC_KEY MATCHES "^[A-Za-z0-9+/]+=?=?$")
  message(FATAL_ERROR "QUORVANE_UPDATE_PUBLIC_KEY is not base64: ${QUORVANE_UPDATE_PUBLIC_KEY}")
endif()
string(LENGTH "${QUORVANE_UPDATE_PUBLIC_KEY}" _quorvane_key_length)
if(NOT _quorvane_key_length EQUAL 0 AND NOT _quorvane_key_length EQUAL 44)
  message(FATAL_ERROR "QUORVANE_UPDATE_PUBLIC_KEY must be the 44 characters tools/sign_update prints")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/update_public_key.h.in ${CMAKE_BINARY_DIR}/generated/update_public_key.h @ONLY)
