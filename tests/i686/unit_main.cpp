// main() of the i686 unit-test program. It prints its verdict as a line of
// its own, which is what the stage reads (tools/i686/stage.sh), flushes, and
// ends by TerminateProcess: the exit status is the verdict's, whatever the
// process's teardown would do.
#include <windows.h>

#include <cstdio>

#include <gmock/gmock.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleMock(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    std::printf("=== verdict: exit %d\n", rc);
    std::fflush(stdout);
    std::fflush(stderr);
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(rc));
    return rc;
}
