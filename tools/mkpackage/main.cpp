/*
 * Entry point of qrx-mkpackage. --help anywhere prints the usage, with every fault name, and exits
 * 0. Otherwise ParseArgs fills the options, a parse error prints the message and usage to stderr
 * with status 2, and Run's status becomes the exit code.
 */
#include <cstring>
#include <iostream>

#include "MkPackage.h"

namespace {

void Usage(std::ostream& out) {
    out << "usage: qrx-mkpackage --out FILE [--tag T] [--flash] [--pmc] [--app DIR] [--fault NAME]...\n"
        << "faults:";
    for (const std::string& f : mkpackage::FaultNames()) out << " " << f;
    out << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (!std::strcmp(argv[i], "--help")) {
            Usage(std::cout);
            return 0;
        }
    mkpackage::Options options;
    std::string error;
    if (!mkpackage::ParseArgs(argc, argv, options, error)) {
        std::cerr << "qrx-mkpackage: " << error << "\n";
        Usage(std::cerr);
        return 2;
    }
    return mkpackage::Run(options, std::cerr);
}
