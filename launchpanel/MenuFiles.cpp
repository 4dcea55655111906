// Loading the install menu's pictures and comment text; see MenuFiles.h.

#include "MenuFiles.h"

#include "AppError.h"
#include "BoundedFile.h"
#include "CodePage.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>

namespace launchpanel {

namespace {

// The menu waits for the converter before it shows: a converter that takes longer than this
// (a metafile that makes it loop) costs the user's picture, not the menu.
constexpr int kRenderTimeoutMs = 2000;

// Throws on every call, which lets loadPicture() end with it instead of a return. Its signature is
// the one readWholeFile() takes for fail, so reading and decoding errors share one wording.
[[noreturn]] void failPicture(const QString& path, const QString& reason)
{
    throw platform::AppError(QStringLiteral("Cannot load the picture \"%1\": %2").arg(path, reason));
}

// Whole MiB by integer division: 8388608 bytes give "8 MiB", and a limit below 1048576 would read
// "0 MiB".
QString sizeText(qsizetype bytes)
{
    return QStringLiteral("%1 MiB").arg(bytes / (1024 * 1024));
}

// The whole file, or fail() with the reason it cannot be had.
QByteArray readWholeFile(const QString& path, qsizetype limit, void (*fail)(const QString&, const QString&))
{
    std::string bytes;
    const platform::BoundedRead result =
        platform::readBoundedFile(QFile::encodeName(path).toStdString(), size_t(limit), bytes);
    // Saved before anything else runs, because the Qt calls below may change errno. Only the
    // Unreadable case uses it.
    const int err = errno;
    switch (result) {
    case platform::BoundedRead::Ok:
        return QByteArray(bytes.data(), qsizetype(bytes.size()));
    case platform::BoundedRead::Missing:
        fail(path, QStringLiteral("there is no such file."));
        break;
    case platform::BoundedRead::NotRegular:
        if (QFileInfo(path).isDir())
            fail(path, QStringLiteral("it is a folder, not a file."));
        fail(path, QStringLiteral("it is not a regular file (a pipe or a device)."));
        break;
    case platform::BoundedRead::TooLarge:
        fail(path, QStringLiteral("it is larger than %1.").arg(sizeText(limit)));
        break;
    case platform::BoundedRead::Unreadable:
        fail(path, QString::fromLocal8Bit(std::strerror(err)) + u'.');
        break;
    }
    // Both fail functions used in this file throw, so this is reached only for a result that no
    // case above names, or with a fail that returns.
    fail(path, QStringLiteral("it cannot be read."));
    return {};
}

// Decodes strictly as the given format: with detection off, a PNG file named .bmp fails instead of
// being shown. Orientation marks in a JPEG are ignored as well, so the picture appears as its
// pixels are stored.
QImage readImage(const QString& path, const QByteArray& bytes, const char* format)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setAutoDetectImageFormat(false);
    reader.setAutoTransform(false);
    // An icon file holds several sizes; the largest one scales best.
    QImage best;
    // The reader may report 0 images for a damaged file or when it cannot tell the number. One
    // read is still tried then, so that a failure yields the reader's own error text.
    const int count = std::max(1, reader.imageCount());
    for (int i = 0; i < count; ++i) {
        QImage image;
        if (!reader.read(&image)) {
            // Only a failure on the first image is an error. When a later one is damaged, the
            // largest image read so far is kept.
            if (best.isNull())
                failPicture(path, reader.errorString() + u'.');
            break;
        }
        // Areas are compared in 64 bits so that large sides cannot overflow, and on a tie the
        // earlier image stays. With 16×16, 48×48 and 32×32 the areas are 256, 2304 and 1024, so
        // the 48×48 image is returned.
        if (best.isNull() || qint64(image.width()) * image.height() > qint64(best.width()) * best.height())
            best = image;
        if (i + 1 < count && !reader.jumpToNextImage())
            break;
    }
    return best;
}

// The converter reads a copy of the bytes already read, so it meets only a regular file.
QImage renderWmf(const QString& path, const QByteArray& bytes)
{
    // Removes the folder and both files when the function is left, also by an exception. It is
    // declared before the file and the process, so it is destroyed after them.
    QTemporaryDir dir;
    const QString wmf = dir.filePath(QStringLiteral("picture.wmf"));
    QFile copy(wmf);
    // QFile buffers its writes, so a full disk may show only at flush(); without that check the
    // converter could meet a truncated copy.
    if (!dir.isValid() || !copy.open(QIODevice::WriteOnly) || copy.write(bytes) != bytes.size() ||
        !copy.flush())
        failPicture(path, QStringLiteral("no room for converting the metafile."));
    copy.close();
    const QString svg = dir.filePath(QStringLiteral("picture.svg"));
    QProcess converter;
    converter.setProcessChannelMode(QProcess::MergedChannels);
    // The converter finds an end of file at once if it reads standard input, and cannot wait on
    // the menu's own.
    converter.setStandardInputFile(QProcess::nullDevice());
    converter.start(QStringLiteral("wmf2svg"), {QStringLiteral("-o"), svg, wmf});
    if (!converter.waitForStarted())
        failPicture(path, QStringLiteral("metafiles need the program wmf2svg (package libwmf-bin)."));
    // This blocks the calling thread for up to kRenderTimeoutMs. The process must be ended before
    // the exception leaves, since its files go away with the folder.
    if (!converter.waitForFinished(kRenderTimeoutMs)) {
        converter.kill();
        converter.waitForFinished(1000);  // a killed child ends at once; the bound is for safety
        failPicture(
            path,
            QStringLiteral("the metafile could not be converted within %1 s.").arg(kRenderTimeoutMs / 1000));
    }
    // A zero exit code is not enough: the output file must exist too, or the read below would
    // blame a missing file the user never named.
    if (converter.exitStatus() != QProcess::NormalExit || converter.exitCode() != 0 ||
        !QFileInfo::exists(svg))
        failPicture(path, QStringLiteral("the metafile is damaged."));
    // The drawing has the same size limit as the metafile, because a small metafile can expand
    // into a very large SVG. An error here names the temporary file, not the user's.
    const QByteArray drawing = readWholeFile(svg, kPictureFileMax, failPicture);
    QBuffer buffer;
    buffer.setData(drawing);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "svg");
    reader.setAutoDetectImageFormat(false);
    QImage image;
    if (!reader.read(&image))
        failPicture(path,
                    QStringLiteral("the converted metafile cannot be drawn (%1).").arg(reader.errorString()));
    return image;
}

} // namespace

// Looks at the name only, never at the content, and takes what follows the last dot:
// "logo.old.BMP" is a Bitmap, and a name without a dot is Unknown.
PictureKind pictureKind(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == u"bmp")
        return PictureKind::Bitmap;
    if (suffix == u"ico")
        return PictureKind::Icon;
    if (suffix == u"jpg" || suffix == u"jpeg")
        return PictureKind::Jpeg;
    if (suffix == u"wmf")
        return PictureKind::Wmf;
    if (suffix == u"emf")
        return PictureKind::Emf;
    return PictureKind::Unknown;
}

QImage loadPicture(const QString& path)
{
    const PictureKind kind = pictureKind(path);
    // Checked before the file is opened, so a wrong extension is reported even when the file does
    // not exist.
    if (kind == PictureKind::Unknown) {
        failPicture(path,
                    QStringLiteral("the extension \"%1\" is not one of .bmp, .ico, .jpg, .jpeg, .wmf, .emf.")
                        .arg(QFileInfo(path).suffix()));
    }
    // Read before the kinds part, so a missing or oversized .emf gets that reason rather than the
    // one at the end.
    const QByteArray bytes = readWholeFile(path, kPictureFileMax, failPicture);
    switch (kind) {
    case PictureKind::Bitmap:
        return readImage(path, bytes, "bmp");
    case PictureKind::Icon:
        return readImage(path, bytes, "ico");
    case PictureKind::Jpeg:
        return readImage(path, bytes, "jpeg");
    case PictureKind::Wmf:
        return renderWmf(path, bytes);
    case PictureKind::Emf:
    case PictureKind::Unknown:
        break;
    }
    failPicture(path, QStringLiteral("enhanced metafiles (.emf) cannot be drawn on this system."));
}

QImage logoImage(const QImage& picture, bool isBitmap, QSize size)
{
    // This format gives each pixel 32 bits with alpha, which the QRgb access to the scan lines
    // below relies on and which lets a pixel become transparent.
    QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    if (isBitmap && !image.isNull()) {
        // Copied before the loop, which clears this very pixel too. The match is exact: with a key
        // of (255, 0, 255), a pixel of (254, 0, 255) stays visible.
        const QRgb key = image.pixel(0, image.height() - 1);
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                if (line[x] == key)
                    line[x] = qRgba(0, 0, 0, 0);
            }
        }
    }
    // Scaling comes last because smoothing blends neighbouring colours; the exact comparison would
    // miss the blended edge pixels and leave a fringe of the key colour.
    return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QRect fittedRect(QSize pictureSize, QSize area)
{
    // A picture with no width or no height has no proportions to keep, so the result is an empty
    // rectangle.
    if (pictureSize.isEmpty())
        return {};
    // A 200×100 picture in a 60×60 area becomes 60×30 and lands at (0, 15).
    const QSize fitted = pictureSize.scaled(area, Qt::KeepAspectRatio);
    return QRect(QPoint((area.width() - fitted.width()) / 2, (area.height() - fitted.height()) / 2), fitted);
}

QString loadTextFile(const QString& path)
{
    const auto fail = [](const QString& file, const QString& reason) {
        throw platform::AppError(QStringLiteral("Cannot read the file \"%1\": %2").arg(file, reason));
    };
    QByteArray bytes = readWholeFile(path, kTextFileMax, fail);
    // The pairs go first; otherwise each CR LF would turn into two line ends. Working on the raw
    // bytes is sound because the second byte of a CP932 character is never CR or LF.
    bytes.replace("\r\n", "\n");
    bytes.replace('\r', '\n');
    return platform::fromCp932(bytes);
}

} // namespace launchpanel
