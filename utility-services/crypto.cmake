# Validators and signature checks: Crypto++ (SHA-256) and OpenSSL (MD5).
pkg_check_modules(CRYPTOPP REQUIRED IMPORTED_TARGET libcrypto++)
find_package(OpenSSL REQUIRED)
target_link_libraries(lumora_utility_services PRIVATE PkgConfig::CRYPTOPP OpenSSL::Crypto)
