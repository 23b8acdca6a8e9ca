// How a picture's full path is shown in the list.
#pragma once

#include <QString>

// The name shown for a path: the text after its last '/', or the whole path when it has none.
QString PathDisplayName(const QString& path);
