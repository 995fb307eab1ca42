#include "app/display_check.h"
#include "app/main_window.h"
#include "app/unit1.h"
#include "app/window_outputs.h"
#include "base/file_layer.h"
#include "base/io_seam.h"
#include "base/platform.h"

#include <QApplication>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char kHelp[] = "Usage: x35skin [OPTION] [FILE]\n"
                     "The window for the pictures inside a full-flash dump (.bin) of a Siemens C35i or S35\n"
                     "phone: show, edit, save and replace them, keep the flash CRC right, and move all of\n"
                     "them at once between the dump and skin files (.skn).\n"
                     "FILE, a full flash (.bin) or a skin (.skn), is opened as the window opens it.\n"
                     "Every change is written into the dump at once; keep a copy of it.\n"
                     "\n"
                     "Options:\n"
                     "  -h, --help     print this help and exit\n"
                     "  --version      print the version and exit\n"
                     "\n"
                     "Qt's own options (such as -platform NAME) are also understood.\n"
                     "\n"
                     "x35skin-cli does the same work from the command line.\n";

// The command line's checked output: every byte written, and closed, or the error said and exit code 3,
// as x35skin-cli's report; a full disk or a device that takes nothing is never a success.
int print(const char* text) {
    int err = x35::writeAll(x35::kStandardOutput, text, std::strlen(text));
    if (err == 0 && x35::fileCalls().close(x35::kStandardOutput) != 0 && errno != EINTR)
        err = errno;
    if (err == 0)
        return 0;
    std::fprintf(stderr, "x35skin: Cannot write standard output: %s\n", x35::systemReason(err).c_str());
    return 3;
}

// Answered before QApplication exists, because the window's platform plugin needs a display and
// `--help` must work in a terminal without one (help2man runs it at build time for the man page).
// Returns the exit code when an option was answered, -1 when the window should start.
int answerInformationOptions(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            return print(kHelp);
        if (std::strcmp(argv[i], "--version") == 0)
            return print("x35skin " X35_VERSION "\n");
    }
    return -1;
}

} // namespace

int main(int argc, char* argv[]) {
    if (const int code = answerInformationOptions(argc, argv); code >= 0)
        return code;
    if (!x35::app::displayCanBeOpened(std::vector<std::string>(argv, argv + argc),
                                      [](const char* name) { return std::getenv(name); })) {
        std::fprintf(stderr, "%s\n", x35::app::kNoDisplayMessage);
        return 1;
    }
    // A file-size limit ends a save with an error the window shows, not with a silent kill.
    x35::ignoreFileSizeSignal();
    x35::app::ignoreBrokenPipeSignal();
    QApplication application(argc, argv);
    QApplication::setApplicationName("x35skin");
    QApplication::setApplicationVersion(X35_VERSION);
    QApplication::setDesktopFileName("x35skin");
    // Qt took its own options out of argv; the rest are file names, kept as the bytes they are.
    const std::vector<std::string> files(argv + 1, argv + argc);
    auto* Form1 = new x35::app::TForm1;
    x35::app::MainWindow window(Form1);
    window.show();
    // Once the window is up, so that a message about the file has its window to sit on.
    QTimer::singleShot(0, Form1, [Form1, files] { Form1->openArguments(files); });
    return QApplication::exec();
}
