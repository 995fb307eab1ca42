// Draws the window as a user sees it after a typical start: a demo flash open, a picture selected and
// loaded as the source, a skin exported and its header read. Writes it as a PNG. Not a test: run it
// under a real display or Xvfb (tests/app/take_screenshot.sh) to refresh docs/screenshot.png.
#include "tests/app/window_harness.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>

#include <cstdio>

using namespace x35::app::test;

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    const QString output = QDir::current().absoluteFilePath(QString::fromLocal8Bit(argv[1]));
    Window w;
    x35::app::TForm1& f = *w.form;
    w.openDemo("demo-c3i.bin");
    w.clickItem(4);
    const std::string bmp = w.dir.file("5_wbmp.bmp");
    w.answer(bmp);
    w.click(f.Button4);
    w.answer(bmp);
    w.click(f.Button3);
    w.answer(w.dir.file("demo.skn"));
    w.click(f.Button8);
    w.cancel();
    w.click(f.Button10);
    w.clickItem(12);
    QTest::qWait(200);
    for (const std::string& m : w.script->messages)
        std::fprintf(stderr, "message: %s\n", m.c_str());
    if (!f.grab().save(output)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(output));
        return 1;
    }
    std::printf("%s\n", qPrintable(output));
    return w.script->messages.empty() ? 0 : 1;
}
