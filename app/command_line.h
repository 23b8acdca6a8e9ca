// The files named on the command line ("Open with" of file managers: pelvado FILE...).
#pragma once

#include <QStringList>

// The program's arguments after the program name (Qt's own options already taken out by the
// application object), each made a full path against the current folder, in the order given.
// No test is made whether the files exist: like dropped files, a missing one fails when shown.
QStringList StartupFiles(const QStringList& arguments);
