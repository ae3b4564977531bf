// Starts a program on the X display and reports, in milliseconds from the start, when one of
// its windows first shows painted pixels, then its resident memory after an idle time and
// whether it maps libLLVM (software OpenGL) or Qt WebEngine:
//   start_probe [--idle-ms N] PROGRAM [ARGS...]
// Run it on a fresh Xvfb started with a black root (-br) and no other client: a window counts
// as painted when its image holds any non-black pixel.
#include <xcb/xcb.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

long ResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

bool Painted(xcb_connection_t* c, xcb_window_t window) {
    std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr), &std::free);
    if (!geometry || geometry->width == 0 || geometry->height == 0)
        return false;
    std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> image(
        xcb_get_image_reply(c,
                            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0,
                                          geometry->width, geometry->height, ~0u),
                            nullptr),
        &std::free);
    if (!image)
        return false; // not viewable yet
    const std::uint8_t* data = xcb_get_image_data(image.get());
    const int length = xcb_get_image_data_length(image.get());
    for (int i = 0; i < length; ++i)
        if (data[i] != 0)
            return true;
    return false;
}

// Whether a shared object whose path contains `name` is mapped into the process.
bool Maps(pid_t pid, const char* name) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(name) != std::string::npos)
            return true;
    return false;
}

} // namespace

int main(int argc, char** argv) {
    int idleMs = 3000;
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "--idle-ms") == 0) {
        idleMs = std::atoi(argv[2]);
        first = 3;
    }
    if (first >= argc) {
        std::fputs("usage: start_probe [--idle-ms N] PROGRAM [ARGS...]\n", stderr);
        return 2;
    }
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fputs("start_probe: no X display\n", stderr);
        return 2;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);

    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        execvp(argv[first], argv + first);
        std::perror("start_probe: exec");
        _exit(127);
    }
    std::vector<xcb_window_t> mapped;
    double paintMs = -1;
    while (paintMs < 0) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            if ((event->response_type & 0x7F) == XCB_MAP_NOTIFY)
                mapped.push_back(reinterpret_cast<xcb_map_notify_event_t*>(event)->window);
            std::free(event);
        }
        for (xcb_window_t w : mapped)
            if (Painted(c, w)) {
                paintMs = std::chrono::duration<double, std::milli>(
                              std::chrono::steady_clock::now() - start)
                              .count();
                break;
            }
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) {
            std::fputs("start_probe: the program ended before it painted\n", stderr);
            return 1;
        }
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(30)) {
            std::fputs("start_probe: nothing painted within 30 s\n", stderr);
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            return 1;
        }
        pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
        poll(&fd, 1, 1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(idleMs));
    const long rss = ResidentKiB(child);
    const bool llvm = Maps(child, "libLLVM");
    const bool webEngine = Maps(child, "WebEngine");
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    std::printf("%.1f %ld %s %s\n", paintMs, rss, llvm ? "libLLVM" : "-",
                webEngine ? "WebEngine" : "-");
    return rss > 0 ? 0 : 1;
}
