#pragma once

#include <functional>
#include <string>
#include <vector>

namespace x35::app {

// What the window says, and exits 1 with, when it has no display: Qt itself would abort with a hint at
// reinstalling the program.
inline constexpr const char* kNoDisplayMessage =
    "x35skin needs a graphical display; x35skin-cli works without one";

// Whether the platform Qt is going to use can be opened, asked before QApplication exists. The platform
// is the one named by -platform NAME among the arguments, else by QT_QPA_PLATFORM (a list "wayland;xcb"
// is tried in its order); with neither, Qt's own choice on this system, X or Wayland. For xcb the X
// display named by DISPLAY is opened (and closed again); for Wayland the compositor's socket
// ($XDG_RUNTIME_DIR/$WAYLAND_DISPLAY) is connected. Any other platform (offscreen, vnc, eglfs, ...) was
// chosen on purpose and is left to Qt. getenv stands for the environment, so that tests can give one.
bool displayCanBeOpened(const std::vector<std::string>& arguments,
                        const std::function<const char*(const char*)>& getenv);

} // namespace x35::app
