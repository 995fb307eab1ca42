#pragma once

#include <QKeySequence>
#include <QList>

namespace x35::app {

// The platform's undo and redo keys, and always Ctrl+Z, and Ctrl+Shift+Z and Ctrl+Y: users come from
// both families of programs, and a key that does nothing here would be a surprise.
QList<QKeySequence> undoKeys();
QList<QKeySequence> redoKeys();
// Ctrl++ (and Ctrl+=, where + needs Shift) and Ctrl+-, each key once: an action given the same key twice
// takes neither.
QList<QKeySequence> zoomInKeys();
QList<QKeySequence> zoomOutKeys();

} // namespace x35::app
