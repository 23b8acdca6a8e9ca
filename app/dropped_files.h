// The files of a drop.
#pragma once

#include <QMimeData>
#include <QStringList>

// Local files of a drop, in the order delivered.
QStringList DroppedPaths(const QMimeData* mime);
