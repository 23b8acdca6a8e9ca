// Reading the interval box: seconds typed by the user, as whole milliseconds for the timer.
#pragma once

#include <QLocale>
#include <QString>
#include <cstdint>
#include <optional>

#include "app/timer.h"

// Reads the interval text (seconds, with a point or the locale's decimal separator) and returns whole
// milliseconds, truncated toward zero. Empty when the text is no number or the product is negative,
// not finite or above kMaxIntervalMs.
std::optional<std::uint32_t> ParseIntervalMilliseconds(const QString& text,
                                                       const QLocale& locale = QLocale());
