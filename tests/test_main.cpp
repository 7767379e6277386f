#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // Set here too: test discovery runs this binary without the test's environment.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
