#pragma once
// The menu's own three pictures, drawn here at start-up rather than shipped as files: the
// maker's word mark on the URL button (80 × 19, 24-bit), the application picture shown until
// the settings name one (32 × 32, 16 colours) and the program icon (32 × 32, 16 colours,
// "vrk" above "app", blue on grey). Drawing text needs a QGuiApplication.

#include <QImage>

namespace launchpanel {

QImage wordMarkPicture();
QImage defaultAppPicture();
QImage programIconPicture();

} // namespace launchpanel
