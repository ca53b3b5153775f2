// qrx-mkroot --root DIR --build BUILDDIR [--reset]
#include <cstring>
#include <iostream>

#include "MkRoot.h"

namespace {
const char kUsage[] = "usage: qrx-mkroot --root DIR --build BUILDDIR [--reset]\n";
}

int main(int argc, char** argv) {
    // --help is looked for before parsing, so it works even next to arguments that ParseArgs would
    // reject.
    for (int i = 1; i < argc; ++i)
        if (!std::strcmp(argv[i], "--help")) {
            std::cout << kUsage;
            return 0;
        }
    mkroot::Options options;
    std::string error;
    // Parse errors exit 2 with the usage on stderr; otherwise Run's result is the exit status.
    if (!mkroot::ParseArgs(argc, argv, options, error)) {
        std::cerr << "qrx-mkroot: " << error << "\n" << kUsage;
        return 2;
    }
    return mkroot::Run(options, std::cout, std::cerr);
}
