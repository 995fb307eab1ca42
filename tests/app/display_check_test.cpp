// The window without a display it can open: one line and exit status 1, before Qt would abort; a platform
// chosen on purpose is Qt's to open.
#include "app/display_check.h"
#include "tests/support/device_node.h"
#include "tests/support/test_support.h"

#include <QProcess>
#include <QTest>

#include <map>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace x35;
using namespace x35::app;

namespace {

using Environment = std::map<std::string, std::string>;

// Runs the check against a made-up environment instead of the process's own. A name missing from
// the map gives null, as getenv does for an unset variable; the pointers returned point into the
// map, which outlives the call.
bool opens(const Environment& environment, const std::vector<std::string>& arguments = {"x35skin"}) {
    return displayCanBeOpened(arguments, [&](const char* name) -> const char* {
        const auto it = environment.find(name);
        return it == environment.end() ? nullptr : it->second.c_str();
    });
}

// A Unix socket that listens at path, as a Wayland compositor's does, and never accepts: after the first
// connection its queue is full, as a busy compositor's may be, and a blocking connect would wait for good.
// Closed with the object.
class ListeningSocket {
public:
    // Does not throw: a step that fails leaves ok() false, so a test has to ask it before relying
    // on the socket.
    explicit ListeningSocket(const std::string& path) : m_fd(::socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        // Each step runs only if the one before worked, and bind has to come before listen, as it
        // creates the socket file that clients connect to.
        m_ok = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
               ::listen(m_fd, 1) == 0;
    }
    ~ListeningSocket() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // The object owns the descriptor; a copy would close it a second time.
    ListeningSocket(const ListeningSocket&) = delete;
    ListeningSocket& operator=(const ListeningSocket&) = delete;
    bool ok() const { return m_ok; }

private:
    int m_fd;
    bool m_ok = false;
};

} // namespace

class DisplayCheckTest : public QObject {
    Q_OBJECT

private slots:
    void platformsAndDisplays();
    void theProgramSaysSoAndExitsOne();
    void informationOntoAFullDeviceIsAnError();
};

void DisplayCheckTest::platformsAndDisplays() {
    x35::test::TempDir dir;
    const std::string runtime = dir.path();
    // No X server listens on display 97 of a test machine's X socket folder, and none on a made-up path.
    const std::string noX = ":97";
    // If a server did run there, the cases that expect a refusal would fail for a reason outside
    // the code under test.
    QVERIFY(!QFile::exists("/tmp/.X11-unix/X97"));
    struct Case {
        const char* name;
        Environment environment;
        std::vector<std::string> arguments;
        bool opens;
    };
    // For "xcb;wayland" without DISPLAY, xcb cannot be opened, but the socket w in the runtime
    // folder answers for wayland, so the result is true. "wayland-7" names a socket nobody made,
    // so that case is false. The offscreen and vnc cases pass with no display set at all.
    const std::vector<Case> cases = {
        {"nothing set", {}, {"x35skin"}, false},
        {"xcb without DISPLAY", {{"QT_QPA_PLATFORM", "xcb"}}, {"x35skin"}, false},
        {"xcb, no server", {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", noX}}, {"x35skin"}, false},
        {"offscreen", {{"QT_QPA_PLATFORM", "offscreen"}}, {"x35skin"}, true},
        {"offscreen with options", {{"QT_QPA_PLATFORM", "offscreen:configfile=/x.json"}}, {"x35skin"}, true},
        {"vnc", {{"QT_QPA_PLATFORM", "vnc"}}, {"x35skin"}, true},
        {"-platform wins", {{"QT_QPA_PLATFORM", "xcb"}}, {"x35skin", "-platform", "offscreen"}, true},
        {"-platform xcb", {{"QT_QPA_PLATFORM", "offscreen"}}, {"x35skin", "-platform", "xcb"}, false},
        {"wayland, no compositor",
         {{"QT_QPA_PLATFORM", "wayland"}, {"XDG_RUNTIME_DIR", runtime}, {"WAYLAND_DISPLAY", "wayland-7"}},
         {"x35skin"},
         false},
        {"wayland",
         {{"QT_QPA_PLATFORM", "wayland"}, {"XDG_RUNTIME_DIR", runtime}, {"WAYLAND_DISPLAY", "w"}},
         {"x35skin"},
         true},
        {"unset, wayland there", {{"XDG_RUNTIME_DIR", runtime}, {"WAYLAND_DISPLAY", "w"}}, {"x35skin"}, true},
        {"a list tried in order",
         {{"QT_QPA_PLATFORM", "xcb;wayland"}, {"XDG_RUNTIME_DIR", runtime}, {"WAYLAND_DISPLAY", "w"}},
         {"x35skin"},
         true},
        {"a list of nothing there",
         {{"QT_QPA_PLATFORM", "wayland;xcb"}, {"DISPLAY", noX}},
         {"x35skin"},
         false},
    };
    // Declared after dir, so it is closed before the folder goes. Several cases connect to it
    // without being accepted, so a check that waited for a free place in the queue would hang
    // here.
    const ListeningSocket compositor(runtime + "/w");
    QVERIFY(compositor.ok());
    for (const Case& c : cases)
        QVERIFY2(opens(c.environment, c.arguments) == c.opens, c.name);
}

void DisplayCheckTest::theProgramSaysSoAndExitsOne() {
    // The empty string stands for DISPLAY not being set at all, ":97" for a display without a
    // server.
    for (const char* display : {"", ":97"}) {
        QProcess program;
        // The rest of the environment is kept; only what could lead the program to a platform or
        // display of the machine running the test is taken out.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            environment.remove(name);
        environment.insert("XDG_RUNTIME_DIR", "/nonexistent");
        if (*display)
            environment.insert("DISPLAY", display);
        program.setProcessEnvironment(environment);
        program.start(X35_WINDOW_PATH, {});
        // False as well when the program could not be started.
        QVERIFY(program.waitForFinished(60000));
        // An abort inside Qt would be reported as CrashExit, and the exit code has a meaning only
        // after a normal exit.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 1);
        // Compared whole, so an extra warning from Qt on standard error fails the test too.
        QCOMPARE(program.readAllStandardError(), QByteArray(kNoDisplayMessage) + "\n");
        QVERIFY(program.readAllStandardOutput().isEmpty());
    }
}

// --help and --version go through the command line's checked output: a device that takes nothing (a full
// disk's) is an error, exit code 3, never a help said to have been printed.
void DisplayCheckTest::informationOntoAFullDeviceIsAnError() {
    const x35::test::TempDir dir;
    const x35::test::DeviceNode full = x35::test::makeDeviceNode(dir, x35::test::Device::Full, "full");
    if (!full)
        QSKIP(full.why.c_str());
    for (const char* option : {"--help", "--version"}) {
        QProcess program;
        program.setStandardOutputFile(QString::fromStdString(full.path));
        program.start(X35_WINDOW_PATH, {option});
        QVERIFY(program.waitForFinished(60000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 3);
        const QByteArray said = program.readAllStandardError();
        QVERIFY2(said.startsWith("x35skin: Cannot write standard output: "), said.constData());
        QVERIFY(x35::test::isDevice(full.path, x35::test::Device::Full));
    }
}

// Without a GUI application object, the test itself needs no display to run.
QTEST_GUILESS_MAIN(DisplayCheckTest)
#include "display_check_test.moc"
