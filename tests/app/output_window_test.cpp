// The window's outputs never block it nor end it: only regular files are written, anything else is refused
// before it is opened; a pipe whose reader went away is an error; and what the file system refuses is said
// in its own words, with the file.
#include "tests/app/ready_window.h"

#include "app/window_outputs.h"
#include "base/hex_text.h"
#include "base/io_seam.h"
#include "tests/support/device_node.h"
#include "tests/support/fault_calls.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace x35;
using namespace x35::app;
using namespace x35::app::test;
using x35::test::CallKind;
using x35::test::CallMatch;
using x35::test::FaultCalls;

namespace {

// Counts every open of the file at path by anyone, from now on.
class OpenWatch {
public:
    explicit OpenWatch(const std::string& path) : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (m_fd >= 0)
            ::inotify_add_watch(m_fd, path.c_str(), IN_OPEN);
    }
    ~OpenWatch() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;
    bool valid() const { return m_fd >= 0; }
    int opens() {
        alignas(inotify_event) char buffer[4096];
        int n = 0;
        for (ssize_t got; (got = ::read(m_fd, buffer, sizeof buffer)) > 0;)
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                n += (event->mask & IN_OPEN) != 0;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        return n;
    }

private:
    int m_fd;
};

bool makeSocket(const std::string& path, int& fd) {
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof address.sun_path)
        return false;
    path.copy(address.sun_path, path.size());
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

} // namespace

class OutputWindowTest : public QObject {
    Q_OBJECT

private slots:
    void onlyRegularFilesAreWritten_data();
    void onlyRegularFilesAreWritten();
    void aPipeWithoutReaderIsAnErrorNotTheEnd();
    void fileSystemRefusalsInTheirOwnWords_data();
    void fileSystemRefusalsInTheirOwnWords();
};

void OutputWindowTest::onlyRegularFilesAreWritten_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("said");
    QTest::newRow("FIFO, no reader") << "fifo" << "is a FIFO";
    // The reader waits: were the window to open it, the reader would get an empty file and the window
    // would wait for the next one.
    QTest::newRow("FIFO, a reader waiting") << "fifo reader" << "is a FIFO";
    QTest::newRow("socket") << "socket" << "is a socket";
    QTest::newRow("device") << "device" << "is a device";
}

void OutputWindowTest::onlyRegularFilesAreWritten() {
    QFETCH(QString, kind);
    QFETCH(QString, said);
    Window w;
    TForm1& f = *w.form;
    w.openDemo();
    w.clickItem(k101x80);
    std::string target = w.dir.file("out");
    int held = -1;
    if (kind.startsWith("fifo")) {
        QCOMPARE(::mkfifo(target.c_str(), 0600), 0);
        if (kind == "fifo reader")
            held = ::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } else if (kind == "socket") {
        QVERIFY(makeSocket(target, held));
    } else {
        const x35::test::DeviceNode node = x35::test::makeDeviceNode(w.dir, x35::test::Device::Null, "out");
        if (!node)
            QSKIP(node.why.c_str());
        target = node.path;
    }
    OpenWatch watch(target);
    QVERIFY(watch.valid());
    for (QPushButton* save : {f.Button4, f.Button8}) {
        w.answer(target);
        w.click(save);
        const std::vector<std::string> messages = w.takeMessages();
        QCOMPARE(messages.size(), size_t{1});
        QVERIFY2(q(messages[0]).startsWith(q(x35::quoted(target) + " ") + said), messages[0].c_str());
        QVERIFY2(x35::test::contains(messages[0], "Nothing was written."), messages[0].c_str());
        QVERIFY2(messages[0].find('\n') == std::string::npos, messages[0].c_str());
    }
    QCOMPARE(watch.opens(), 0);
    if (held >= 0)
        ::close(held);
}

void OutputWindowTest::aPipeWithoutReaderIsAnErrorNotTheEnd() {
    ignoreBrokenPipeSignal();
    int ends[2];
    QCOMPARE(::pipe(ends), 0);
    ::close(ends[0]);
    const char byte = 'x';
    // Without the signal ignored this test ends here, as the window did.
    QCOMPARE(::write(ends[1], &byte, 1), ssize_t{-1});
    QCOMPARE(errno, EPIPE);
    ::close(ends[1]);
    struct sigaction now {};
    QCOMPARE(::sigaction(SIGPIPE, nullptr, &now), 0);
    QVERIFY(now.sa_handler == SIG_IGN);
}

void OutputWindowTest::fileSystemRefusalsInTheirOwnWords_data() {
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("words");
    QTest::newRow("read-only file system") << EROFS << "the file system is read-only";
    QTest::newRow("immutable file") << EPERM << "immutable";
    QTest::newRow("quota") << EDQUOT << "the disk quota is used up";
}

void OutputWindowTest::fileSystemRefusalsInTheirOwnWords() {
    QFETCH(int, error);
    QFETCH(QString, words);
    ReadyWindow r;
    // A picture saved over an older one: the rename over it is refused.
    const std::string saved = r.w.dir.file("saved.bmp");
    x35::test::writeText(saved, "older");
    {
        FaultCalls calls(r.w.dir.path());
        calls.fail(CallMatch({CallKind::Rename}, "saved.bmp"), 0, error);
        const ScopedFileCalls installed(calls);
        r.w.answer(saved);
        r.w.click(r.f.Button4);
    }
    std::vector<std::string> messages = r.w.takeMessages();
    QCOMPARE(messages.size(), size_t{1});
    QVERIFY2(q(messages[0]).contains(q(saved)) && q(messages[0]).contains(words), messages[0].c_str());
    QCOMPARE(x35::test::readText(saved), std::string("older"));

    // The dump itself, made immutable (or read-only) while it is open: "->" is refused at its first call
    // that would change the file, and says why with the dump's name.
    const std::vector<uint8_t> before = x35::test::readFile(r.path);
    {
        FaultCalls calls(r.w.dir.path());
        calls.fail(CallMatch({CallKind::Reserve, CallKind::Pwrite}, "c.bin"), 0, error);
        const ScopedFileCalls installed(calls);
        r.w.click(r.f.Button1);
    }
    messages = r.w.takeMessages();
    QCOMPARE(messages.size(), size_t{1});
    QVERIFY2(q(messages[0]).contains(q(x35::quoted(r.path))) && q(messages[0]).contains(words), messages[0].c_str());
    QVERIFY2(!q(messages[0]).contains("the disk cannot take them") || error == EDQUOT, messages[0].c_str());
    QVERIFY(x35::test::readFile(r.path) == before);
}

QTEST_MAIN(OutputWindowTest)
#include "output_window_test.moc"
