// What only a window manager shows: where the frames land, the size hints,
// maximising and a drag of the border. The test starts its own Xvfb and
// openbox, so it needs no display of the machine's.
#include "app/form1.h"
#include "platform/application.h"
#include "support.h"
#include "timesync/form2.h"

#include <QMenuBar>
#include <QScreen>
#include <QTest>
#include <QWindow>
#include <csignal>
#include <cstdio>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

pid_t Spawn(const std::vector<std::string>& command, int keepFd = -1)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const std::string& word : command)
            argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        for (int fd = 3; fd < 256; ++fd)
            if (fd != keepFd)
                ::close(fd);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

void Stop(pid_t pid)
{
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
}

// The frame's outer rectangle as the window manager placed it.
QRect Frame(const QWidget& window)
{
    return window.frameGeometry();
}

class WindowManager : public test::FormTest {
protected:
    // Waits for the window manager to have acted; the bound only ends a hang.
    static bool Eventually(const std::function<bool()>& done) { return QTest::qWaitFor(done, 30000); }
};

TEST_F(WindowManager, TheMainWindowsFrameLandsWhereTheLayoutPutsIt)
{
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    EXPECT_TRUE(Eventually([&] { return Frame(*form).topLeft() == QPoint(269, 140); }))
        << "frame at " << Frame(*form).x() << ", " << Frame(*form).y();
    const int menu = form->menuBar()->height();
    EXPECT_EQ(form->size(), QSize(860, 561 + menu));
}

TEST_F(WindowManager, TheMainWindowMaximisesWithItsClientAtTheTopLeft)
{
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    ASSERT_TRUE(Eventually([&] { return Frame(*form).topLeft() == QPoint(269, 140); }));
    const QSize normal = form->size();
    const QRect client = form->centralWidget()->geometry();

    form->showMaximized();
    EXPECT_TRUE(Eventually([&] { return form->isMaximized() && form->width() > normal.width(); }))
        << "the window manager maximised it: its size hints allow it";
    EXPECT_EQ(form->centralWidget()->geometry(), client) << "only the frame grows";
}

TEST_F(WindowManager, FullScreenCoversTheScreenTakesTheKeysAndGivesThemBack)
{
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    ASSERT_TRUE(Eventually([&] { return Frame(*form).topLeft() == QPoint(269, 140); }));
    form->activateWindow();
    ASSERT_TRUE(Eventually([&] { return QApplication::activeWindow() == form.get(); }));

    QTest::mouseDClick(form->Image1, Qt::LeftButton, Qt::NoModifier, QPoint(320, 240));
    TFullScreen* full = form->FullScreen;
    const QRect screen = form->screen()->geometry();
    EXPECT_TRUE(Eventually([&] { return full->isVisible() && Frame(*full) == screen; }))
        << "frame " << Frame(*full).width() << " x " << Frame(*full).height();
    EXPECT_TRUE(full->windowState() & Qt::WindowFullScreen);
    EXPECT_EQ(full->Picture->size(), screen.size());
    EXPECT_TRUE(Eventually([&] { return QApplication::activeWindow() == full; })) << "the keys go to it";

    QTest::keyClick(full->Picture, Qt::Key_Escape);
    EXPECT_FALSE(full->isVisible());
    EXPECT_TRUE(Eventually([&] { return QApplication::activeWindow() == form.get(); })) << "the keys come back";
    EXPECT_EQ(Frame(*form).topLeft(), QPoint(269, 140));
}

TEST_F(WindowManager, TheClockWindowKeepsItsOuterSizeAndPlace)
{
    timesync::TForm2 clock;
    clock.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&clock));
    EXPECT_TRUE(Eventually([&] { return Frame(clock) == QRect(192, 131, 381, 192); }))
        << "frame " << Frame(clock).x() << ", " << Frame(clock).y() << ", " << Frame(clock).width() << " x "
        << Frame(clock).height();
    clock.Timer1Timer();
    // Whatever the new text asks of the window manager (a larger size, new
    // size hints) goes out before a move asked after it, and the manager
    // answers in order: once the move has come back, so has any such change.
    QCoreApplication::sendPostedEvents();
    QWindow* window = clock.windowHandle();
    ASSERT_NE(window, nullptr);
    bool moved = false;
    const QMetaObject::Connection answer = QObject::connect(window, &QWindow::xChanged, [&] { moved = true; });
    clock.move(clock.pos() + QPoint(10, 0));
    EXPECT_TRUE(Eventually([&] { return moved; })) << "the window manager did not answer the move";
    QObject::disconnect(answer);
    EXPECT_EQ(Frame(clock).size(), QSize(381, 192)) << "the clock's text does not widen it";
}

}  // namespace

int main(int argc, char** argv)
{
    // Xvfb picks a free display itself and writes its number once it takes
    // connections: no guess at a number another server may take first.
    int ready[2];
    if (::pipe(ready) != 0) {
        std::perror("wm_test: pipe");
        return 1;
    }
    const pid_t xvfb = Spawn(
        {"Xvfb", "-displayfd", std::to_string(ready[1]), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, ready[1]);
    ::close(ready[1]);
    std::string number;
    pollfd readable {ready[0], POLLIN, 0};
    char c = 0;
    // Bounded: a server that never starts ends the wait by closing the pipe, or the minute does.
    while (xvfb > 0 && ::poll(&readable, 1, 60000) > 0 && ::read(ready[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close(ready[0]);
    if (number.empty()) {
        std::fprintf(stderr, "wm_test: Xvfb did not start (is the xvfb package installed?)\n");
        Stop(xvfb);
        return 1;
    }
    const std::string display = ":" + number;
    ::setenv("DISPLAY", display.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    pid_t openbox = -1;
    int status;
    {
        platform::TApplication app(argc, argv);
        app.SetTitle(QStringLiteral("TAVRO-Player"));
        // The window manager owns the screen once it has set its check window.
        // A busy machine has seen openbox miss the new display once: start it again.
        bool managed = false;
        for (int attempt = 0; attempt < 3 && !managed; ++attempt) {
            Stop(openbox);
            openbox = Spawn({"openbox", "--sm-disable"});
            managed = QTest::qWaitFor(
                [] { return ::system("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window") == 0; },
                20000);
        }
        if (!managed)
            std::fprintf(stderr, "wm_test: no window manager came up (is openbox installed?)\n");
        ::testing::InitGoogleTest(&argc, argv);
        status = RUN_ALL_TESTS();
    }
    Stop(openbox);
    Stop(xvfb);
    return status;
}
