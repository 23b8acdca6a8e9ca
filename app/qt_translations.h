// Qt's own texts (standard dialogs, message box buttons, the text fields' context menu) in Japanese,
// from Qt's translations, whatever the machine's locale.
#pragma once

#include <QString>

// The folder Qt's translation files are looked up in (Qt's own translations folder).
QString QtTranslationsFolder();

// Installs Qt's Japanese translation (qtbase_ja) in the application; false when it is not installed,
// in which case Qt's texts stay in English. Call once, after the application object exists.
bool InstallJapaneseQtTranslations();
