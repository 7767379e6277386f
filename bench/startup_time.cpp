// Times a program from its start to its first top-level window mapped, as a
// desktop's window manager sees it: the window must be in the manager's
// client list (_NET_CLIENT_LIST) with the program's pid and be viewable.
// Each run starts in an empty folder of its own. Prints each run and the
// median; polls every 0.5 ms. bench/startup.sh gives it an X server and openbox.
//   startup-time PROGRAM [RUNS]

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

xcb_atom_t Atom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(r);
    return atom;
}

std::vector<std::uint32_t> Property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t name, xcb_atom_t type)
{
    std::vector<std::uint32_t> values;
    xcb_get_property_reply_t* r = xcb_get_property_reply(c, xcb_get_property(c, 0, w, name, type, 0, 4096), nullptr);
    if (r && r->format == 32) {
        const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(r));
        values.assign(v, v + xcb_get_property_value_length(r) / 4);
    }
    std::free(r);
    return values;
}

bool Viewable(xcb_connection_t* c, xcb_window_t w)
{
    xcb_get_window_attributes_reply_t* r = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
    const bool viewable = r && r->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(r);
    return viewable;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PROGRAM [RUNS]\n", argv[0]);
        return 2;
    }
    const std::string program = argv[1];
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "no X server\n");
        return 1;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_atom_t clients = Atom(c, "_NET_CLIENT_LIST"), pidAtom = Atom(c, "_NET_WM_PID");

    std::vector<double> times;
    for (int run = 1; run <= runs; ++run) {
        char folder[] = "/tmp/tavro-startup-XXXXXX";
        if (!mkdtemp(folder))
            return 1;
        const auto start = Clock::now();
        const pid_t pid = fork();
        if (pid == 0) {
            // Its own messages would mix with the figures.
            if (chdir(folder) != 0 || !freopen("/dev/null", "w", stderr))
                _exit(127);
            execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        bool mapped = false;
        while (!mapped) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                std::fprintf(stderr, "the program ended before its window was mapped\n");
                return 1;
            }
            for (const std::uint32_t w : Property(c, root, clients, XCB_ATOM_WINDOW)) {
                const std::vector<std::uint32_t> owner = Property(c, w, pidAtom, XCB_ATOM_CARDINAL);
                if (!owner.empty() && owner[0] == static_cast<std::uint32_t>(pid) && Viewable(c, w))
                    mapped = true;
            }
            if (!mapped)
                std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        std::printf("run %d: %.0f ms\n", run, ms);
        times.push_back(ms);
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        std::string rm = std::string("rm -rf ") + folder;
        if (std::system(rm.c_str()) != 0)
            std::fprintf(stderr, "could not remove %s\n", folder);
        // Let the window manager forget the window before the next start.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    std::sort(times.begin(), times.end());
    std::printf("median of %d: %.0f ms\n", runs, times[times.size() / 2]);
    xcb_disconnect(c);
    return 0;
}
