#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QDialog;
class QWidget;

namespace x35::app {

// One file dialog of the window as the form designer would describe it; shown modally by its command.
struct FileDialog {
    enum class Mode { Open, Save };

    std::string name; // "OpenDialog1", "SaveSkinDialog", ...
    Mode mode = Mode::Open;
    std::string filter;     // description|pattern pairs: "Bitmaps (*.bmp)|*.bmp"
    // Offered after the design's filter, in the same form: "PNG pictures (*.png)|*.png|All files (*)|*".
    std::string moreFilters;
    std::string defaultExt; // "*.bmp": added to a typed name that has no extension
    std::string initialDir; // empty: the platform's choice
    std::string fileName;   // preset name, empty for none
    bool preview = false;   // a picture preview beside the file list
    // An open dialog that accepts a name that does not exist yet.
    bool acceptMissingFile = false;
};

// Everything a command asks of the user goes through here, so that the window can be driven without a
// person: the real one shows Qt dialogs, tests install a scripted one.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    // The confirmed file name, or nothing when the user cancels.
    virtual std::optional<std::string> execute(const FileDialog& dialog) = 0;
    // A modal box with the text and one OK button, captioned with the application title.
    virtual void message(const std::string& text) = 0;
    // A modal box with the text and the buttons Yes and No, captioned the same: true for Yes.
    virtual bool question(const std::string& text) = 0;
    // A modal box with the text and one button per choice, in order: the index of the one taken. Closing
    // the box takes the last choice, which is to be the one that changes nothing.
    virtual size_t choose(const std::string& text, const std::vector<std::string>& choices) = 0;
    // Shows a dialog of the window's own (the picture editor, the history) until it is closed.
    virtual void showModal(QDialog& dialog) = 0;
};

// The dialogs given, with every text shown as the command line shows a file's name: bytes that are not
// UTF-8 (a Windows-1251 name from an archive) as \xCF\xF0..., line by line, instead of as replacement
// characters. The window's commands build their texts from names byte for byte; this is where they
// become what the user reads.
std::unique_ptr<Dialogs> showingNamesEscaped(std::unique_ptr<Dialogs> dialogs);
// A text for one of the window's own captions or lines, escaped so.
std::string shownText(const std::string& text);

// QFileDialog and QMessageBox, parented to the window.
std::unique_ptr<Dialogs> makeWidgetDialogs(QWidget* parent, const std::string& title);

// "Bitmaps (*.bmp)|*.bmp" as a Qt name filter list: "Bitmaps (*.bmp)"; "*.bin|*.bin" gives "*.bin (*.bin)".
std::string qtNameFilters(const std::string& filter);
// "*.bmp" as QFileDialog's default suffix: "bmp".
std::string qtDefaultSuffix(const std::string& defaultExt);

} // namespace x35::app
