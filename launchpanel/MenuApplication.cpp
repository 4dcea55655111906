// Application-wide set-up of the install menu; see MenuApplication.h.

#include "MenuApplication.h"

#include "Pictures.h"

#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QPalette>
#include <QPixmap>
#include <QStyle>
#include <QStyleFactory>

namespace launchpanel {

void prepareApplication(bool ownStyle)
{
    QCoreApplication::setApplicationName(QStringLiteral("launchpanel"));
    QCoreApplication::setApplicationVersion(kFileVersion);
    QCoreApplication::setOrganizationName(QStringLiteral("Vornak"));
    QGuiApplication::setApplicationDisplayName(kApplicationTitle);
    QGuiApplication::setDesktopFileName(QStringLiteral("launchpanel"));

    // Fusion looks the same on every desktop, which keeps the fixed layout predictable.
    if (ownStyle)
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette palette = QApplication::style()->standardPalette();
    const QColor buttonFace(240, 240, 240);
    palette.setColor(QPalette::Window, buttonFace);
    palette.setColor(QPalette::Button, buttonFace);
    QApplication::setPalette(palette);

    // The Japanese proportional gothic of fonts-ipafont-gothic takes the place of the Windows face.
    QFont::insertSubstitutions(kDefaultFace,
                               {QStringLiteral("IPAPGothic"), QStringLiteral("IPA Pゴシック"),
                                QStringLiteral("IPAGothic"), QStringLiteral("Noto Sans CJK JP")});
    QFont font(kDefaultFace);
    font.setPixelSize(12);
    QApplication::setFont(font);

    QGuiApplication::setWindowIcon(QIcon(QPixmap::fromImage(programIconPicture())));
}

} // namespace launchpanel
