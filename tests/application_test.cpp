/*
 * Checks that an exception thrown in a click handler ends in one error box owned by the active
 * window.
 */
#include "platform/application.h"
#include "platform/controls.h"
#include "support.h"

#include <QTest>
#include <stdexcept>

namespace {

TEST(Application, AnExceptionFromAHandlerIsShownAndTheLoopGoesOn)
{
    test::Seams seams;
    QWidget window;
    platform::TBitBtn button(&window);
    int clicks = 0;
    button.OnClick = [&] {
        // Only the first click throws, so a count of 2 shows that the second was still delivered.
        if (++clicks == 1)
            throw std::runtime_error("disk on fire");
    };
    window.show();
    // The box belongs to the window the user works in.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::mouseClick(&button, Qt::LeftButton);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks, 2);
    test::ExpectOneBox(seams, "disk on fire", "TAVRO-Player", platform::BoxIcon::Error, &window);
}

}  // namespace
