/*
 * Builds each command's key list from fixed keys, which come first, and the platform's own
 * bindings after them.
 */
#include "app/shortcut_keys.h"

namespace x35::app {

namespace {

QList<QKeySequence> withKeys(QKeySequence::StandardKey standard, std::initializer_list<QKeySequence> always) {
    QList<QKeySequence> keys;
    for (const QKeySequence& k : always)
        keys.append(k);
    // The fixed keys are already in the list here, so a platform that also binds undo to Ctrl+Z
    // adds nothing for it, and only its other undo keys follow.
    for (const QKeySequence& k : QKeySequence::keyBindings(standard))
        if (!keys.contains(k))
            keys.append(k);
    return keys;
}

} // namespace

QList<QKeySequence> undoKeys() {
    return withKeys(QKeySequence::Undo, {QKeySequence(Qt::CTRL | Qt::Key_Z)});
}

QList<QKeySequence> redoKeys() {
    return withKeys(QKeySequence::Redo,
                    {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)});
}

QList<QKeySequence> zoomInKeys() {
    return withKeys(QKeySequence::ZoomIn,
                    {QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)});
}

QList<QKeySequence> zoomOutKeys() {
    return withKeys(QKeySequence::ZoomOut, {QKeySequence(Qt::CTRL | Qt::Key_Minus)});
}

} // namespace x35::app
