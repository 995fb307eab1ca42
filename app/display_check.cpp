#include "app/display_check.h"

#include <QString>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace x35::app {

namespace {

// libxcb is what Qt's xcb platform opens the display with; it is there wherever that platform is. It is
// loaded only for the question, so that the program does not depend on it otherwise.
bool xDisplayOpens(const char* display) {
    if (!display || !*display)
        return false;
    void* xcb = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!xcb)
        return true; // no way to ask here: Qt will find out and say so itself
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    const auto connect = reinterpret_cast<Connect>(::dlsym(xcb, "xcb_connect"));
    const auto hasError = reinterpret_cast<HasError>(::dlsym(xcb, "xcb_connection_has_error"));
    const auto disconnect = reinterpret_cast<Disconnect>(::dlsym(xcb, "xcb_disconnect"));
    bool opens = true;
    if (connect && hasError && disconnect) {
        void* c = connect(display, nullptr);
        opens = c && hasError(c) == 0;
        if (c)
            disconnect(c);
    }
    ::dlclose(xcb);
    return opens;
}

bool waylandSocketConnects(const std::function<const char*(const char*)>& getenv) {
    const char* name = getenv("WAYLAND_DISPLAY");
    std::string path = name && *name ? name : "wayland-0";
    if (path.front() != '/') {
        const char* runtime = getenv("XDG_RUNTIME_DIR");
        if (!runtime || !*runtime)
            return false;
        path = std::string(runtime) + "/" + path;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // Without blocking: a compositor whose queue of connections is full answers later, but it is there.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    const bool connects = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
                          errno == EAGAIN || errno == EINPROGRESS;
    ::close(fd);
    return connects;
}

} // namespace

bool displayCanBeOpened(const std::vector<std::string>& arguments,
                        const std::function<const char*(const char*)>& getenv) {
    QString platform;
    for (size_t i = 1; i + 1 < arguments.size(); ++i)
        if (arguments[i] == "-platform" || arguments[i] == "--platform")
            platform = QString::fromStdString(arguments[i + 1]);
    if (platform.isEmpty())
        if (const char* named = getenv("QT_QPA_PLATFORM"))
            platform = QString::fromUtf8(named);
    const QStringList tried =
        platform.isEmpty() ? QStringList{"xcb", "wayland"} : platform.split(';', Qt::SkipEmptyParts);
    for (const QString& name : tried) {
        // "xcb:option=value" and "wayland-egl" name the same displays.
        const QString kind = name.section(':', 0, 0).trimmed();
        if (kind == "xcb") {
            if (xDisplayOpens(getenv("DISPLAY")))
                return true;
        } else if (kind.startsWith("wayland")) {
            if (waylandSocketConnects(getenv))
                return true;
        } else {
            return true;
        }
    }
    return tried.isEmpty();
}

} // namespace x35::app
