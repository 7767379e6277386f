#include "platform/application.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // Set here too: test discovery runs this binary without the test's environment.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    platform::TApplication app(argc, argv);  // the program's own, exception box included
    app.SetTitle(QStringLiteral("TAVRO-Player"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
