#include "app/unit1.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationName("x35skin");
    QApplication::setApplicationVersion(X35_VERSION);
    QApplication::setDesktopFileName("x35skin");
    x35::app::TForm1 Form1;
    Form1.show();
    // Once the window is up, so that a message about the file has its window to sit on.
    QTimer::singleShot(0, &Form1, [&Form1] { Form1.openCommandLine(QApplication::arguments().mid(1)); });
    return QApplication::exec();
}
