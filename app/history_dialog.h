#pragma once

#include "change/journal_types.h"

#include <QDialog>

#include <string>
#include <vector>

class QTreeWidget;

namespace x35::app {

// The changes of a dump's journal, newest first, one row each in the columns of the command line's
// history; or, with none, the sentence that says so.
class HistoryDialog : public QDialog {
public:
    HistoryDialog(QWidget* parent, const QString& dumpName, const std::vector<JournalChange>& changes);

    QTreeWidget* list;
    // The size that shows every column whole.
    QSize fittingSize() const;
};

} // namespace x35::app
