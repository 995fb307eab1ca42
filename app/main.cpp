#include "app/unit1.h"
#include "base/file_layer.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    // A file-size limit ends a save with an error the window shows, not with a silent kill.
    x35::ignoreFileSizeSignal();
    QApplication application(argc, argv);
    QApplication::setApplicationName("x35skin");
    QApplication::setApplicationVersion(X35_VERSION);
    QApplication::setDesktopFileName("x35skin");
    x35::app::TForm1 Form1;
    Form1.show();
    return QApplication::exec();
}
