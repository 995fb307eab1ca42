#pragma once

// A window with changes ready to write, for the tests that make a write go wrong (a failing disk, a dump
// changed by another program) and look at what the window says and leaves.

#include "tests/app/window_harness.h"

#include <QImage>

#include <string>
#include <vector>

namespace x35::app::test {

inline constexpr int k101x80 = 4; // "5_wbmp" of the demo flash

// The controls of the commands that reach the flash, which a window without a usable flash keeps
// disabled.
inline std::vector<QWidget*> flashControls(TForm1& f) {
    return {f.Button1, f.Button2, f.Button4, f.Button5, f.Button8, f.ListBox1};
}

// What a window is after a dump it could not open, once a supported flash was opened in the run: the
// commands that reach the flash wait for one, "Open" and "Read Skin" need none.
inline bool keepsOnlyWhatNeedsNoFlash(TForm1& f) {
    for (QWidget* c : flashControls(f))
        if (c->isEnabled())
            return false;
    return f.Button3->isEnabled() && f.Button10->isEnabled() && f.Button7->isEnabled();
}

// The flash's version, Hard ID and the two CRCs as the window shows them.
inline QStringList flashLabels(TForm1& f) {
    return {f.Label9->text(), f.Label16->text(), f.Label13->text(), f.Label14->text()};
}

// Ctrl+Z (undo) or Ctrl+Shift+Z (redo), as the user presses them.
inline void pressShortcut(TForm1& f, Qt::KeyboardModifiers modifiers) {
    f.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f));
    QTest::keyClick(&f, Qt::Key_Z, modifiers);
}

// 5_wbmp selected, and a black picture of its size (black.bmp) opened as the source for "->".
inline void takeBlackSource(Window& w) {
    w.clickItem(k101x80);
    QImage black(101, 80, QImage::Format_RGB32);
    black.fill(Qt::black);
    black.save(QString::fromStdString(w.dir.file("black.bmp")), "BMP");
    w.answer(w.dir.file("black.bmp"));
    w.click(w.form->Button3);
}

// A window with the demo dump c.bin open and its changes ready to write: 5_wbmp selected with a black
// picture of its size as the source for "->", and, when asked for, the skin of the inverted demo
// (inverted.bin beside it) read for "Insert To Flash".
struct ReadyWindow {
    Window w;
    TForm1& f = *w.form;
    std::string path;
    std::string inverted;

    explicit ReadyWindow(bool skin = false) {
        inverted = x35::test::makeInvertedDemoFlash(w.dir, "inverted.bin");
        if (skin) {
            w.openFlash(inverted);
            w.answer(w.dir.file("inverted.skn"));
            w.click(f.Button8);
            w.answer(w.dir.file("inverted.skn"));
            w.click(f.Button10);
        }
        path = w.openDemo("c.bin");
        takeBlackSource(w);
        w.takeMessages();
    }
};

} // namespace x35::app::test
