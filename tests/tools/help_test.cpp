// Every program of tools/ and sim/ answers --help with its usage on stdout and exit code 0, and a
// bad argument with the usage on stderr and its documented exit code.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "DeviceRoot.h"

namespace {

struct Program {
    const char* path;
    int badCode;
};

const Program kPrograms[] = {
    {QRX_CTL_EXE, 1},      {QRX_RUN_EXE, 2},     {QRX_MKROOT_EXE, 2},     {QRX_MKPACKAGE_EXE, 2},
    {QRX_MKIMAGES_EXE, 2}, {QRX_REMOTE_EXE, 2},  {QRX_SIM_MCU_EXE, 2},    {QRX_SIM_BT_EXE, 2},
    {QRX_SIM_HOST_EXE, 2},
};

struct Result {
    int code = -1;
    std::string out, err;
};

class HelpTest : public DeviceRootTest {
protected:
    Result Run(const std::string& program, const std::string& arg) {
        const std::string command =
            program + " " + arg + " >'" + root.Host("out") + "' 2>'" + root.Host("err") + "' </dev/null";
        const int status = std::system(command.c_str());
        return Result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, root.ReadFile("out"), root.ReadFile("err")};
    }
};

TEST_F(HelpTest, HelpPrintsTheUsageAndABadArgumentIsRefusedWithIt) {
    for (const Program& p : kPrograms) {
        SCOPED_TRACE(p.path);
        Result help = Run(p.path, "--help");
        EXPECT_EQ(help.code, 0);
        EXPECT_EQ(help.out.rfind("usage: ", 0), 0u) << help.out;
        EXPECT_EQ(help.err, "");

        Result bad = Run(p.path, "--no-such-option");
        EXPECT_EQ(bad.code, p.badCode);
        EXPECT_EQ(bad.out, "");
        EXPECT_NE(bad.err.find("usage: "), std::string::npos) << bad.err;
    }
}

}  // namespace
