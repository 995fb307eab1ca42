#pragma once

// The picture editor under test: a dump whose 3_wbmp (9 x 5, padded to 16) is a known drawing with padding
// bits of its own, the editor opened on it from the menu, and the mouse and keys as the user uses them.

#include "app/picture_editor.h"
#include "tests/app/window_harness.h"

#include <QComboBox>
#include <QMouseEvent>

#include <functional>
#include <string>
#include <vector>

namespace x35::app::test {

inline constexpr int k9x5 = 2; // "3_wbmp"
inline constexpr int kZoom = 8;

// 3_wbmp as the dump holds it when the window opens it: '#' black, '.' white, the nine columns that are
// drawn on. The seven padding columns after them hold kPadding of their row: bits that no edit may touch.
inline const std::vector<std::string> kStart = {"#........", ".....###.", ".....#.#.", ".....###.",
                                                "........."};
inline constexpr uint8_t kPadding[] = {0x2A, 0x55, 0x7F, 0x01, 0x40};

inline std::vector<uint8_t> packedStart() {
    std::vector<uint8_t> bytes;
    for (size_t y = 0; y < kStart.size(); ++y) {
        uint8_t first = 0;
        for (int x = 0; x < 8; ++x)
            if (kStart[y][static_cast<size_t>(x)] == '#')
                first |= static_cast<uint8_t>(0x80 >> x);
        bytes.push_back(first);
        bytes.push_back(static_cast<uint8_t>((kStart[y][8] == '#' ? 0x80 : 0) | kPadding[y]));
    }
    return bytes;
}

// The drawable columns of a picture as rows of '#' and '.'; anything but pure black or white as '?'.
inline std::vector<std::string> rowsOf(const EditedPicture& p) {
    std::vector<std::string> rows;
    for (int y = 0; y < p.height(); ++y) {
        std::string row;
        for (int x = 0; x < p.width; ++x) {
            const uint32_t c = p.pixels.pixel(x, y);
            row += c == kBlack ? '#' : c == kWhite ? '.' : '?';
        }
        rows.push_back(row);
    }
    return rows;
}

// The padding bits of each row, as the flash packs them.
inline std::vector<uint8_t> paddingOf(const EditedPicture& p) {
    std::vector<uint8_t> padding;
    for (int y = 0; y < p.height(); ++y) {
        uint8_t bits = 0;
        for (int x = p.width; x < p.pixels.width; ++x)
            if (p.pixels.pixel(x, y) == kBlack)
                bits |= static_cast<uint8_t>(0x80 >> (x % 8));
        padding.push_back(bits);
    }
    return padding;
}

inline QPoint at(QPoint pixel, int zoom = kZoom) {
    return {pixel.x() * zoom + zoom / 2, pixel.y() * zoom + zoom / 2};
}

// A mouse event as the window system hands it to the canvas, with the buttons held.
inline void mouse(QWidget* w, QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons held, QPoint pos) {
    QMouseEvent event(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

// Press at from, move through the pixels between, release at to.
inline void drag(QWidget* canvas, Qt::MouseButton button, QPoint from, QPoint to, int zoom = kZoom) {
    mouse(canvas, QEvent::MouseButtonPress, button, button, at(from, zoom));
    const QPoint step = (to - from) / 2;
    mouse(canvas, QEvent::MouseMove, Qt::NoButton, button, at(from + step, zoom));
    mouse(canvas, QEvent::MouseMove, Qt::NoButton, button, at(to, zoom));
    mouse(canvas, QEvent::MouseButtonRelease, button, Qt::NoButton, at(to, zoom));
}

inline void click(QWidget* canvas, Qt::MouseButton button, QPoint pixel, int zoom = kZoom) {
    drag(canvas, button, pixel, pixel, zoom);
}

// A window with a dump whose 3_wbmp starts as kStart, opened (its CRC pass done) and 3_wbmp selected.
struct EditorReady {
    Window w;
    TForm1& f = *w.form;
    std::string path;
    PictureEntry entry;

    EditorReady() {
        path = x35::test::makeDemoFlash(w.dir);
        {
            const FullFlash flash(path, FlashAccess::ReadOnly);
            entry = ReadPictureTable(flash).at(k9x5);
        }
        x35::test::patchFile(path, entry.FileOffset(), packedStart());
        w.openFlash(path);
        w.takeMessages();
        w.clickItem(k9x5);
    }

    // Edit Picture… from the menu, body run while the editor is shown (at kZoom).
    void edit(const std::function<void(PictureEditor&)>& body) {
        w.script->onModal = [&](QDialog& dialog) {
            auto& editor = dynamic_cast<PictureEditor&>(dialog);
            editor.zoomBox->setCurrentIndex(6); // 8 times
            body(editor);
        };
        f.actions.editPicture->trigger();
        w.script->onModal = nullptr;
    }
};

} // namespace x35::app::test
