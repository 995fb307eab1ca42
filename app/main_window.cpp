#include "app/main_window.h"

#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QScrollArea>
#include <QStatusBar>
#include <QStyle>

#include <algorithm>

namespace x35::app {

MainWindow::MainWindow(TForm1* form, QWidget* parent) : QMainWindow(parent) {
    setObjectName("MainWindow");
    const TForm1::Actions& a = form->actions;
    fileMenu = menuBar()->addMenu("&File");
    fileMenu->addActions({a.openFlash, a.readSkin, a.savePicture, a.exportSkin});
    fileMenu->addSeparator();
    fileMenu->addAction(a.quit);
    editMenu = menuBar()->addMenu("&Edit");
    editMenu->addActions({a.undo, a.redo});
    editMenu->addSeparator();
    editMenu->addActions({a.editPicture, a.history});
    helpMenu = menuBar()->addMenu("&Help");
    helpMenu->addAction(a.about);
    // Another program may have changed the journal since the last command: a menu shows it as it is.
    for (QMenu* menu : {fileMenu, editMenu})
        connect(menu, &QMenu::aboutToShow, form, [form] { form->refreshActions(); });

    scrollArea = new QScrollArea(this);
    scrollArea->setObjectName("FormScrollArea");
    scrollArea->setFrameShape(QFrame::NoFrame);
    scrollArea->setWidgetResizable(false);
    scrollArea->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    scrollArea->setWidget(form);
    setCentralWidget(scrollArea);
    // What another program did to the open dump, in one line under the form; no room is taken while there
    // is nothing to say (a small screen has none to spare).
    statusBar()->addWidget(form->StatusLine, 1);
    statusBar()->setSizeGripEnabled(false);
    statusBar()->setVisible(!form->StatusLine->isHidden());
    form->StatusLine->installEventFilter(this);

    setWindowTitle(form->windowTitle());
    setWindowIcon(form->windowIcon());
    connect(form, &QWidget::windowTitleChanged, this, &QWidget::setWindowTitle);
    setMaximumSize(fullSize());
    fitToScreen();
}

QSize MainWindow::fullSize() const {
    const QWidget* form = scrollArea->widget();
    const QSize content = form ? form->size() : QSize(660, 600);
    const int status = statusBar()->isHidden() ? 0 : statusBar()->sizeHint().height();
    return {content.width(), content.height() + menuBar()->sizeHint().height() + status};
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    // The form shows its line when it has something to say, and hides it when not.
    if (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent)
        if (auto* line = qobject_cast<QWidget*>(watched); line && statusBar()->isHidden() != line->isHidden())
            showStatusLine(!line->isHidden());
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::showStatusLine(bool shown) {
    // A window as tall as it gets stays so: the line's room is added to it, where the screen has it.
    const bool full = height() >= maximumHeight();
    statusBar()->setVisible(shown);
    setMaximumSize(fullSize());
    if (full)
        resize(width(), std::min(fullSize().height(), screen() ? screen()->availableGeometry().height() - 48
                                                               : fullSize().height()));
}

void MainWindow::fitToScreen() {
    const QSize full = fullSize();
    QSize size = full;
    QPoint place(216, 97);
    if (const QScreen* s = screen()) {
        // The frame the window system adds is not ours to measure before it is shown: leave room for it.
        const QRect room = s->availableGeometry().adjusted(0, 0, -16, -48);
        if (room.width() < full.width() || room.height() < full.height()) {
            // Scroll bars take room of their own when the form no longer fits.
            const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
            size = QSize(std::min(full.width() + bar, room.width()),
                         std::min(full.height() + bar, room.height()));
            setMaximumSize(full + QSize(bar, bar));
        }
        place.setX(std::clamp(place.x(), room.left(), std::max(room.left(), room.right() - size.width())));
        place.setY(std::clamp(place.y(), room.top(), std::max(room.top(), room.bottom() - size.height())));
    }
    resize(size);
    move(place);
}

} // namespace x35::app
