#pragma once

#include <QKeySequence>
#include <QList>

namespace x35::app {

// The platform's undo and redo keys, and always Ctrl+Z, and Ctrl+Shift+Z and Ctrl+Y: users come from
// both families of programs, and a key that does nothing here would be a surprise.
QList<QKeySequence> undoKeys();
QList<QKeySequence> redoKeys();

} // namespace x35::app
