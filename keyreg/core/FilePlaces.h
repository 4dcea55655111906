#pragma once
// Where keyreg keeps its settings file and starts its file dialogs. A keyreg that is copied
// somewhere (a folder on the medium, the build folder, a portable copy) keeps both beside
// itself: keyreg.ini and Dat/ in its own folder. An installed keyreg never writes where it is
// installed: its settings file is $XDG_CONFIG_HOME/keyreg/keyreg.ini and its dialogs start in
// $XDG_DATA_HOME/keyreg/Dat, which is filled once from the shipped sample tables.
//
// keyreg counts as installed when it lies in a folder named "bin" that has a sibling folder
// "share/keyreg" (the layout an install or the package makes: <prefix>/bin/keyreg and
// <prefix>/share/keyreg/Dat). Whether the folder can be written says nothing: root can write
// /usr/bin.

#include <QString>

namespace places {

bool isInstalled(const QString& programFile);

// <prefix>/share/keyreg/Dat of an installed program.
QString shippedDataFolder(const QString& programFile);

// $XDG_CONFIG_HOME, or ~/.config when it is unset, empty or not an absolute path.
QString configHome();
// $XDG_DATA_HOME, or ~/.local/share likewise.
QString dataHome();

// The settings file: the program's path with ".ini" for its extension, or, installed,
// <configHome>/keyreg/<program name>.ini.
QString settingsFile(const QString& programFile);

// The folder the file dialogs start in, without a trailing slash: Dat beside the program, or,
// installed, <dataHome>/keyreg/Dat.
QString dataFolder(const QString& programFile);

// Creates the folder and its missing parents, each new one readable by the user alone; folders
// that exist keep their mode. True when it exists afterwards; on false errno says why.
bool makeFolder(const QString& folder);

// Installed only: when the user's data folder does not exist yet, creates it and copies the
// shipped tables into it. A folder that exists is left as it is, so tables the user deleted or
// changed stay so. True when there was nothing to do or every file was copied.
bool seedDataFolder(const QString& programFile);

}  // namespace places
