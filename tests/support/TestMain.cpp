// GoogleTest entry point with a QCoreApplication, so that links, sockets and timers
// have an event loop to run in. Test executables that show widgets compile this file
// themselves with KVOX_TEST_WITH_WIDGETS and get a QApplication instead.
#ifdef KVOX_TEST_WITH_WIDGETS
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    TestApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
