#pragma once
// The files the install menu shows: pictures (the logo and the application's picture) and the
// USB comment text. A file that cannot be loaded throws platform::AppError with a text that
// names the file and the reason, so the menu's show-time steps stop and the error report says
// why. Pictures are told by their extension, without regard to case: ".bmp", ".ico", ".jpg",
// ".jpeg" decoded by Qt, ".wmf" rendered by libwmf's wmf2svg (run without a shell) and Qt's SVG
// reader; ".emf" has no renderer on this system and fails like a damaged picture.
// Every file is read whole, once, without blocking, and only when it is a regular file of at
// most kTextFileMax (text) or kPictureFileMax (pictures) bytes: a FIFO, a device or a huge file
// named in the settings fails like a missing one instead of holding up the window.

#include <QImage>
#include <QString>
#include <QtGlobal>

namespace launchpanel {

constexpr qsizetype kTextFileMax = 1024 * 1024;
constexpr qsizetype kPictureFileMax = 8 * 1024 * 1024;

enum class PictureKind { Bitmap, Icon, Jpeg, Wmf, Emf, Unknown };

PictureKind pictureKind(const QString& path);

// Loads the picture; throws platform::AppError when it cannot be loaded.
QImage loadPicture(const QString& path);

// The logo as drawn: stretched to size without keeping proportions; a bitmap has the colour of
// its lower-left pixel drawn as transparent.
QImage logoImage(const QImage& picture, bool isBitmap, QSize size);

// Where a picture of pictureSize lands when scaled up or down to the largest size that fits
// area with its proportions kept, centred.
QRect fittedRect(QSize pictureSize, QSize area);

// The whole content of a CP932 text file, line ends (CR LF, LF, CR) made "\n";
// throws platform::AppError when the file cannot be read.
QString loadTextFile(const QString& path);

} // namespace launchpanel
