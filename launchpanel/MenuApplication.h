#pragma once
// What the install menu sets up on the application before its window exists: the title (which
// also captions the error report), name, version and maker, the style and colours, the fonts
// standing in for the Windows faces the window asks for, and the program icon. The program
// entry and the tests call the same function so they see one and the same menu.

#include <QString>

namespace launchpanel {

inline const QString kApplicationTitle = QStringLiteral("VORNAK Application Install Menu");
inline const QString kProductName = QStringLiteral("Vornak Application Install Menu");
inline const QString kFileVersion = QStringLiteral("20.5.5.0");
inline const QString kProductVersion = QStringLiteral("1.0.0.0");

// The window's default face and its stand-ins on this system.
inline const QString kDefaultFace = QStringLiteral("ＭＳ Ｐゴシック");

// ownStyle false keeps the style the user chose with -style or QT_STYLE_OVERRIDE.
void prepareApplication(bool ownStyle = true);

} // namespace launchpanel
