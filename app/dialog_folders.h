#pragma once

#include <string>

namespace x35::app {

// The kinds of file whose dialogs the form gives no starting folder.
enum class FileKind { Flash, Picture };

// The folder a file of each kind was last taken from, kept across runs in the user's settings
// (QSettings, "x35skin"), so that a dialog opens where the user worked last time. A folder that is gone
// counts as none: the dialog then opens where the platform chooses.
class DialogFolders {
public:
    std::string folder(FileKind kind) const;
    // Remembers the folder that holds filePath.
    void remember(FileKind kind, const std::string& filePath);
};

} // namespace x35::app
