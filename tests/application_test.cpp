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
        if (++clicks == 1)
            throw std::runtime_error("disk on fire");
    };
    window.show();
    QTest::mouseClick(&button, Qt::LeftButton);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks, 2);
    ASSERT_EQ(seams.boxes.size(), 1u);
    EXPECT_EQ(seams.boxes[0].text, "disk on fire");
    EXPECT_EQ(seams.boxes[0].caption, "TAVRO-Player");
    EXPECT_EQ(seams.boxes[0].icon, platform::BoxIcon::Error);
}

}  // namespace
