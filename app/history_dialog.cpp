#include "app/history_dialog.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QScreen>
#include <QScrollBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace x35::app {

HistoryDialog::HistoryDialog(QWidget* parent, const QString& dumpName,
                             const std::vector<JournalChange>& changes)
    : QDialog(parent) {
    setObjectName("HistoryDialog");
    setWindowTitle("History of " + dumpName);
    auto* layout = new QVBoxLayout(this);
    if (changes.empty()) {
        auto* none = new QLabel("No changes are recorded for " + dumpName + ".", this);
        none->setObjectName("noChanges");
        none->setTextFormat(Qt::PlainText);
        layout->addWidget(none);
    }
    list = new QTreeWidget(this);
    list->setObjectName("historyList");
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setHeaderLabels({"#", "time", "command", "arguments", "pictures", "bytes", "state"});
    for (const JournalChange& c : changes) {
        const HistoryRow r = historyRow(c);
        auto* item = new QTreeWidgetItem(list);
        const std::string columns[] = {r.number,   r.time,  r.command, r.arguments,
                                       r.pictures, r.bytes, r.state};
        for (int i = 0; i < 7; ++i)
            item->setText(i, QString::fromStdString(columns[i]));
        item->setTextAlignment(0, Qt::AlignRight | Qt::AlignVCenter);
        item->setTextAlignment(5, Qt::AlignRight | Qt::AlignVCenter);
    }
    list->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    list->header()->setStretchLastSection(true);
    list->setVisible(!changes.empty());
    layout->addWidget(list);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(fittingSize());
}

QSize HistoryDialog::fittingSize() const {
    // Wide enough for every column as its contents need it, the last ("state") too, with no scroll bar
    // across; within the screen, where the list scrolls instead.
    int columns = list->frameWidth() * 2 + list->verticalScrollBar()->sizeHint().width();
    const QAbstractItemView* view = list; // where the column's hint is public
    for (int i = 0; i < list->columnCount(); ++i)
        columns += std::max(view->sizeHintForColumn(i), list->header()->sectionSizeHint(i));
    // The last column stretches, and never below the header's default width.
    const int last = list->columnCount() - 1;
    columns += std::max(0, list->header()->defaultSectionSize() -
                               std::max(view->sizeHintForColumn(last), list->header()->sectionSizeHint(last)));
    const QMargins m = layout()->contentsMargins();
    QSize size(std::max(columns + m.left() + m.right(), 480), 360);
    if (const QScreen* s = screen())
        size = size.boundedTo(s->availableSize());
    return size;
}

} // namespace x35::app
