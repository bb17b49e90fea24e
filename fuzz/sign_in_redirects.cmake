# Addresses of any content through the web installer's sign-in view and
# type-3 view redirect handling, with the redirect origin set.
lumora_fuzz_target(sign_in_redirects SOURCES ${CMAKE_CURRENT_LIST_DIR}/SignInRedirectFuzz.cpp
                   LIBS lumora_webinstaller_ui lumora_platform_root lumora_platform_runloop)
