// tolvana-bench-firstframe: starts a program on the X display and measures, from outside, the
// time until its window first shows a marker colour, and the program's peak memory.
//
//   tolvana-bench-firstframe --colour 53677D [--min-pixels N] [--settle-ms M] [--timeout-ms T]
//                            -- PROGRAM [ARGS...]
//
// The clock starts just before the fork. The program's top-level windows are found by their
// _NET_WM_PID as they are mapped; each is read back (XGetImage) every --poll-ms until at least
// N pixels hold exactly the marker colour: that is the first frame that shows the screen being
// measured. After --settle-ms more, the window is asked to close (WM_DELETE_WINDOW, as a window
// manager's close button does); the program is given --timeout-ms to end, then killed. Its peak
// resident memory comes from the kernel's accounting when it is reaped.
//
// Prints one line:  first_frame_ms=<ms> max_rss_kb=<kB> exit=<status>
// Exits non-zero when no such frame appears in time or the program dies first.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

double nowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

void sleepMs(double ms)
{
    timespec ts{time_t(ms / 1000), long((ms - double(time_t(ms / 1000)) * 1000) * 1e6)};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Windows can vanish between two requests; such errors are expected and not fatal.
int ignoreXError(Display *, XErrorEvent *) { return 0; }

[[noreturn]] void usage(const char *message)
{
    std::fprintf(stderr, "tolvana-bench-firstframe: %s\n"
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

// How many pixels of the window hold exactly the colour (0xRRGGBB).
long countColour(Display *display, Window window, unsigned long rgb)
{
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
        return 0;
    XImage *image = XGetImage(display, window, 0, 0, unsigned(attributes.width), unsigned(attributes.height),
                              AllPlanes, ZPixmap);
    if (!image)
        return 0;
    long count = 0;
    const bool fast = image->bits_per_pixel == 32 && image->red_mask == 0xff0000 && image->green_mask == 0xff00
                      && image->blue_mask == 0xff;
    for (int y = 0; y < image->height; ++y) {
        if (fast) {
            const auto *row = reinterpret_cast<const uint32_t *>(image->data + long(y) * image->bytes_per_line);
            for (int x = 0; x < image->width; ++x)
                count += (row[x] & 0xffffff) == rgb;
        } else {
            for (int x = 0; x < image->width; ++x)
                count += (XGetPixel(image, x, y) & 0xffffff) == rgb;
        }
    }
    XDestroyImage(image);
    return count;
}

void requestClose(Display *display, Window window)
{
    XEvent event{};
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
    const Window root = DefaultRootWindow(display);
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    // Without a window manager the program's top-level windows are children of the root; their
    // mapping is announced to whoever watches the root's substructure.
    XSelectInput(display, root, SubstructureNotifyMask);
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
    double firstFrame = -1;
    int status = 0;
    bool reaped = false;
    rusage usage{};
    const double deadline = start + timeoutMs;
    while (firstFrame < 0 && nowMs() < deadline) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && event.xmap.event == root
                && windowPid(display, event.xmap.window, pidAtom) == long(child))
                windows.push_back(event.xmap.window);
        }
        for (Window w : windows) {
            if (countColour(display, w, colour) >= minPixels) {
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
    XCloseDisplay(display);

    const int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (firstFrame < 0) {
        std::fprintf(stderr, "tolvana-bench-firstframe: no frame with %ld pixels of #%06lX %s (exit %d)\n", minPixels,
                     colour, reaped ? "before the program ended" : "before the deadline", exitStatus);
        return 1;
    }
    std::printf("first_frame_ms=%.1f max_rss_kb=%ld exit=%d\n", firstFrame, usage.ru_maxrss, exitStatus);
    return 0;
}
