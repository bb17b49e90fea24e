/* A library that carries its Info.plist in an ELF section, as the stand-in
   libraries do. */
__attribute__((section("__info_plist"), used)) static const char info_plist[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<plist version=\"1.0\"><dict>"
    "<key>CFBundleVersion</key><string>7.3.1.42</string>"
    "</dict></plist>\n";

int infoplist_lib_value(void) { return 42; }
