// tolvana-bench-firstframe: starts a program on the X display and measures, from outside, the
// time until its window first shows a marker colour, and the program's peak memory.
//
//   tolvana-bench-firstframe --colour 53677D [--min-pixels N] [--settle-ms M] [--timeout-ms T]
//                            -- PROGRAM [ARGS...]
//
// The clock starts just before the fork. The program's top-level windows are found by their
// _NET_WM_PID as they are mapped; what the screen shows in each window's area is read back every
// --poll-ms until at least N pixels hold exactly the marker colour: that is the first frame that
// shows the screen being measured. The read goes through shared memory from the root window
// (without a window manager a top-level window's area on the root is the window): it costs a
// fraction of a millisecond, where a plain XGetImage of the window costs tens of milliseconds of
// the X server's time, which would hold up the very program being measured. After --settle-ms more, the window is asked
// to close (WM_DELETE_WINDOW, as a window manager's close button does); the program is given --timeout-ms to end, then
// killed. Its peak resident memory comes from the kernel's accounting when it is reaped.
//
// Prints one line:  first_frame_ms=<ms> mapped_ms=<ms> cpu_ms=<ms> max_rss_kb=<kB> exit=<status>
// (cpu_ms: the program's user and system time over its whole run, settling and closing included;
// it says how much work the start-up is when the machine is too busy for the clock to).
// The pointer is moved to the screen's top left corner first, away from the program's window.
// Exits non-zero when no such frame appears in time or the program dies first.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/ipc.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

double nowMs()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

void sleepMs(double ms)
{
    timespec ts {time_t(ms / 1000), long((ms - double(time_t(ms / 1000)) * 1000) * 1e6)};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) { }
}

// Windows can vanish between two requests; such errors are expected and not fatal.
int ignoreXError(Display *, XErrorEvent *) { return 0; }

[[noreturn]] void usage(const char *message)
{
    std::fprintf(stderr,
                 "tolvana-bench-firstframe: %s\n"
                 "usage: tolvana-bench-firstframe --colour RRGGBB [--min-pixels N] [--settle-ms M]"
                 " [--timeout-ms T] [--poll-ms P] -- PROGRAM [ARGS...]\n",
                 message);
    std::exit(2);
}

long windowPid(Display *display, Window window, Atom pidAtom)
{
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char *data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data)
            == Success
        && data && type == XA_CARDINAL && format == 32 && items == 1)
        pid = long(*reinterpret_cast<unsigned long *>(data));
    if (data)
        XFree(data);
    return pid;
}

// Reads what the screen shows, through one shared-memory image as large as the screen.
class ScreenReader {
public:
    explicit ScreenReader(Display *display) : m_display(display)
    {
        if (!XShmQueryExtension(display))
            return;
        const int screen = DefaultScreen(display);
        m_image = XShmCreateImage(display, DefaultVisual(display, screen), unsigned(DefaultDepth(display, screen)),
                                  ZPixmap, nullptr, &m_segment, unsigned(DisplayWidth(display, screen)),
                                  unsigned(DisplayHeight(display, screen)));
        if (!m_image)
            return;
        m_segment.shmid =
            shmget(IPC_PRIVATE, size_t(m_image->bytes_per_line) * size_t(m_image->height), IPC_CREAT | 0600);
        if (m_segment.shmid < 0) {
            XDestroyImage(m_image);
            m_image = nullptr;
            return;
        }
        m_segment.shmaddr = m_image->data = static_cast<char *>(shmat(m_segment.shmid, nullptr, 0));
        m_segment.readOnly = False;
        XShmAttach(display, &m_segment);
        XSync(display, False);
        shmctl(m_segment.shmid, IPC_RMID, nullptr); // gone once both sides detach
    }
    ~ScreenReader()
    {
        if (!m_image)
            return;
        XShmDetach(m_display, &m_segment);
        XSync(m_display, False);
        shmdt(m_segment.shmaddr);
        m_image->data = nullptr;
        XDestroyImage(m_image);
    }
    bool usable() const { return m_image != nullptr; }

    // How many pixels of the window's area on the screen hold exactly the colour (0xRRGGBB).
    long countColour(Window window, unsigned long rgb)
    {
        XWindowAttributes a;
        if (!XGetWindowAttributes(m_display, window, &a) || a.map_state != IsViewable)
            return 0;
        if (!XShmGetImage(m_display, DefaultRootWindow(m_display), m_image, 0, 0, AllPlanes))
            return 0;
        const int x0 = std::max(a.x, 0), y0 = std::max(a.y, 0);
        const int x1 = std::min(a.x + a.width, m_image->width), y1 = std::min(a.y + a.height, m_image->height);
        const bool fast = m_image->bits_per_pixel == 32 && m_image->red_mask == 0xff0000
            && m_image->green_mask == 0xff00 && m_image->blue_mask == 0xff;
        long count = 0;
        for (int y = y0; y < y1; ++y) {
            if (fast) {
                const auto *row = reinterpret_cast<const uint32_t *>(m_image->data + long(y) * m_image->bytes_per_line);
                for (int x = x0; x < x1; ++x)
                    count += (row[x] & 0xffffff) == rgb;
            } else {
                for (int x = x0; x < x1; ++x)
                    count += (XGetPixel(m_image, x, y) & 0xffffff) == rgb;
            }
        }
        return count;
    }

private:
    Display *m_display;
    XShmSegmentInfo m_segment {};
    XImage *m_image = nullptr;
};

void requestClose(Display *display, Window window)
{
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

} // namespace

int main(int argc, char **argv)
{
    unsigned long colour = 0;
    bool haveColour = false;
    long minPixels = 500;
    double settleMs = 1000, timeoutMs = 30000, pollMs = 2;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> const char * {
            if (i + 1 >= argc)
                usage(("missing value for " + arg).c_str());
            return argv[++i];
        };
        if (arg == "--") {
            ++i;
            break;
        } else if (arg == "--colour") {
            colour = std::strtoul(value(), nullptr, 16) & 0xffffff;
            haveColour = true;
        } else if (arg == "--min-pixels") {
            minPixels = std::atol(value());
        } else if (arg == "--settle-ms") {
            settleMs = std::atof(value());
        } else if (arg == "--timeout-ms") {
            timeoutMs = std::atof(value());
        } else if (arg == "--poll-ms") {
            pollMs = std::atof(value());
        } else {
            usage(("unknown option " + arg).c_str());
        }
    }
    if (!haveColour || i >= argc)
        usage("a colour and a program are required");

    Display *display = XOpenDisplay(nullptr);
    if (!display)
        usage("cannot open the X display");
    XSetErrorHandler(ignoreXError);
    ScreenReader reader(display);
    if (!reader.usable())
        usage("the X server offers no shared-memory images (MIT-SHM)");
    const Window root = DefaultRootWindow(display);
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    // Without a window manager the program's top-level windows are children of the root; their
    // mapping is announced to whoever watches the root's substructure.
    XSelectInput(display, root, SubstructureNotifyMask);
    // The pointer rests in the screen's top left corner, outside the window: Xvfb starts it in the
    // middle of the screen, where it would hover whatever control the program draws there (the
    // login screen's "Sign In" button), and the frame measured would be the end of that control's
    // hover animation rather than the screen's first frame.
    XWarpPointer(display, None, root, 0, 0, 0, 0, 0, 0);
    XSync(display, False);

    const double start = nowMs();
    const pid_t child = fork();
    if (child < 0)
        usage("fork failed");
    if (child == 0) {
        execvp(argv[i], argv + i);
        std::fprintf(stderr, "tolvana-bench-firstframe: cannot run %s: %s\n", argv[i], std::strerror(errno));
        _exit(127);
    }

    std::vector<Window> windows;
    double firstFrame = -1, mapped = -1;
    int status = 0;
    bool reaped = false;
    rusage usage {};
    const double deadline = start + timeoutMs;
    while (firstFrame < 0 && nowMs() < deadline) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && event.xmap.event == root
                && windowPid(display, event.xmap.window, pidAtom) == long(child)) {
                windows.push_back(event.xmap.window);
                if (mapped < 0)
                    mapped = nowMs() - start;
            }
        }
        for (Window w : windows) {
            if (reader.countColour(w, colour) >= minPixels) {
                firstFrame = nowMs() - start;
                break;
            }
        }
        if (firstFrame >= 0)
            break;
        if (wait4(child, &status, WNOHANG, &usage) == child) {
            reaped = true;
            break;
        }
        sleepMs(pollMs);
    }

    if (firstFrame >= 0) {
        sleepMs(settleMs); // let the screen finish what it does once shown; the peak counts it
        for (Window w : windows)
            requestClose(display, w);
    }
    if (!reaped) {
        const double endBy = nowMs() + (firstFrame >= 0 ? timeoutMs : 0);
        while (!reaped) {
            reaped = wait4(child, &status, WNOHANG, &usage) == child;
            if (!reaped && nowMs() >= endBy) {
                kill(child, SIGKILL);
                reaped = wait4(child, &status, 0, &usage) == child;
                break;
            }
            if (!reaped)
                sleepMs(10);
        }
    }
    const int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (firstFrame < 0) {
        std::fprintf(stderr, "tolvana-bench-firstframe: no frame with %ld pixels of #%06lX %s (exit %d)\n", minPixels,
                     colour, reaped ? "before the program ended" : "before the deadline", exitStatus);
        return 1;
    }
    const double cpuMs = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
    std::printf("first_frame_ms=%.1f mapped_ms=%.1f cpu_ms=%.1f max_rss_kb=%ld exit=%d\n", firstFrame, mapped, cpuMs,
                usage.ru_maxrss, exitStatus);
    return 0;
}
