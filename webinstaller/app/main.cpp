// webinstaller: the web installer, started from its disk image, as its
// elevated child, as the clean-up copy or to extract its embedded details.
#include "webinstaller/app/RunModes.h"

int main(int argc, char** argv) { return webinstaller::runWebInstaller(argc, argv); }
