// What only a window manager shows: where the frames land, the size hints,
// maximising and a drag of the border. The test starts its own Xvfb and
// openbox, so it needs no display of the machine's.
#include "app/form1.h"
#include "platform/application.h"
#include "support.h"
#include "timesync/form2.h"

#include <QMenuBar>
#include <QTest>
#include <QWindow>
#include <csignal>
#include <cstdio>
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
    // Waits, bounded, for the window manager to have acted.
    static bool Eventually(const std::function<bool()>& done) { return QTest::qWaitFor(done, 5000); }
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

TEST_F(WindowManager, TheClockWindowKeepsItsOuterSizeAndPlace)
{
    timesync::TForm2 clock;
    clock.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&clock));
    EXPECT_TRUE(Eventually([&] { return Frame(clock) == QRect(192, 131, 381, 192); }))
        << "frame " << Frame(clock).x() << ", " << Frame(clock).y() << ", " << Frame(clock).width() << " x "
        << Frame(clock).height();
    clock.Timer1Timer();
    QTest::qWait(50);
    EXPECT_EQ(Frame(clock).size(), QSize(381, 192)) << "the clock's text does not widen it";
}

}  // namespace

int main(int argc, char** argv)
{
    // A display number no server holds; Xvfb takes its lock file.
    int number = 90;
    while (number < 190 && ::access(("/tmp/.X" + std::to_string(number) + "-lock").c_str(), F_OK) == 0)
        ++number;
    const std::string display = ":" + std::to_string(number);
    const pid_t xvfb = Spawn({"Xvfb", display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
    if (xvfb < 0) {
        std::fprintf(stderr, "wm_test: Xvfb did not start (is the xvfb package installed?)\n");
        return 1;
    }
    ::setenv("DISPLAY", display.c_str(), 1);
    // Wait (bounded) until the server answers.
    bool answers = false;
    for (int tries = 0; tries < 100 && !answers; ++tries) {
        answers = ::system("xprop -root >/dev/null 2>&1") == 0;
        if (!answers)
            ::usleep(100000);
    }
    if (!answers) {
        std::fprintf(stderr, "wm_test: Xvfb on %s does not answer\n", display.c_str());
        Stop(xvfb);
        return 1;
    }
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
                5000);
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
