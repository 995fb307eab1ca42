#pragma once

#include "app/unit1.h"

#include <QMainWindow>

class QMenu;
class QScrollArea;

namespace x35::app {

// The program's window: the menu bar over the form, whose client area stays as the form has it, and under it
// the status line that says what another program did to the open dump. The form sits in a scroll area that
// shows it whole where the screen has room for it and lets it scroll where it has not (a 1280 x 1024 screen
// at twice the scale). The window never grows past the form, as the form's
// fixed border never let it.
class MainWindow : public QMainWindow {
public:
    // Takes form as its central content; the form's owner may delete it first.
    explicit MainWindow(TForm1* form, QWidget* parent = nullptr);

    QMenu *fileMenu, *editMenu, *helpMenu;
    QScrollArea* scrollArea;

    // The whole form, the menu bar and the status line: the largest the window gets.
    QSize fullSize() const;
    // Sized and placed for the screen it is on: the full size where it fits, the room there is where not.
    void fitToScreen();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showStatusLine(bool shown);
};

} // namespace x35::app
