/* A library carrying its Info.plist in an ELF section, as the stand-in
   libraries do: version 10.2.0.118. */
__attribute__((section("__info_plist"), used)) static const char info_plist[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<plist version=\"1.0\"><dict>"
    "<key>CFBundleVersion</key><string>10.2.0.118</string>"
    "</dict></plist>\n";

int versioned_lib_value(void) { return 118; }
