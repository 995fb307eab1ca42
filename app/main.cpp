#include "app/unit1.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationName("x35skin");
    QApplication::setApplicationVersion(X35_VERSION);
    QApplication::setDesktopFileName("x35skin");
    x35::app::TForm1 Form1;
    Form1.show();
    return QApplication::exec();
}
