#include "app/interval_text.h"

#include <cmath>

std::optional<std::uint32_t> ParseIntervalMilliseconds(const QString& text, const QLocale& locale) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  // The items are written with a point; a typed number may use the user's decimal separator.
  QLocale user = locale;
  user.setNumberOptions(QLocale::RejectGroupSeparator);
  QLocale c = QLocale::c();
  c.setNumberOptions(QLocale::RejectGroupSeparator);
  bool ok = false;
  double seconds = c.toDouble(trimmed, &ok);
  if (!ok) seconds = user.toDouble(trimmed, &ok);
  if (!ok || !std::isfinite(seconds)) return std::nullopt;
  const double product = seconds * 1000.0;
  if (!std::isfinite(product) || product < 0.0 || product >= static_cast<double>(kMaxIntervalMs) + 1.0) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(std::trunc(product));
}
