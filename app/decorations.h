#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>

namespace x35::app {

// The window's own pictures, drawn rather than shipped: the header's logo and emblem, the strip along
// the right edge and the window icon (the installed icon, x35skin.svg, is the same drawing).
QPixmap drawLogo(QSize size);
QPixmap drawEmblem(QSize size);
QPixmap drawStrip(QSize size);
QIcon drawIcon();

} // namespace x35::app
