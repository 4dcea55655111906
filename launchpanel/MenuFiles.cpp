// Loading the install menu's pictures and comment text; see MenuFiles.h.

#include "MenuFiles.h"

#include "AppError.h"
#include "CodePage.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

namespace launchpanel {

namespace {

constexpr int kRenderTimeoutMs = 20000;

[[noreturn]] void failPicture(const QString& path, const QString& reason)
{
    throw platform::AppError(QStringLiteral("Cannot load the picture \"%1\": %2").arg(path, reason));
}

void checkReadableFile(const QString& path, void (*fail)(const QString&, const QString&))
{
    const QFileInfo info(path);
    if (!info.exists())
        fail(path, QStringLiteral("there is no such file."));
    if (info.isDir())
        fail(path, QStringLiteral("it is a folder, not a file."));
}

QImage readImage(const QString& path, const char* format)
{
    QImageReader reader(path, format);
    reader.setAutoDetectImageFormat(false);
    reader.setAutoTransform(false);
    // An icon file holds several sizes; the largest one scales best.
    QImage best;
    const int count = std::max(1, reader.imageCount());
    for (int i = 0; i < count; ++i) {
        QImage image;
        if (!reader.read(&image)) {
            if (best.isNull())
                failPicture(path, reader.errorString() + u'.');
            break;
        }
        if (best.isNull() || qint64(image.width()) * image.height() > qint64(best.width()) * best.height())
            best = image;
        if (i + 1 < count && !reader.jumpToNextImage())
            break;
    }
    return best;
}

QImage renderWmf(const QString& path)
{
    QTemporaryDir dir;
    if (!dir.isValid())
        failPicture(path, QStringLiteral("no room for converting the metafile."));
    const QString svg = dir.filePath(QStringLiteral("picture.svg"));
    QProcess converter;
    converter.setProcessChannelMode(QProcess::MergedChannels);
    converter.setStandardInputFile(QProcess::nullDevice());
    converter.start(QStringLiteral("wmf2svg"),
                    {QStringLiteral("-o"), svg, QFileInfo(path).absoluteFilePath()});
    if (!converter.waitForStarted())
        failPicture(path, QStringLiteral("metafiles need the program wmf2svg (package libwmf-bin)."));
    if (!converter.waitForFinished(kRenderTimeoutMs)) {
        converter.kill();
        converter.waitForFinished();
        failPicture(path, QStringLiteral("the metafile could not be converted in time."));
    }
    if (converter.exitStatus() != QProcess::NormalExit || converter.exitCode() != 0 ||
        !QFileInfo::exists(svg))
        failPicture(path, QStringLiteral("the metafile is damaged."));
    QImageReader reader(svg, "svg");
    reader.setAutoDetectImageFormat(false);
    QImage image;
    if (!reader.read(&image))
        failPicture(path,
                    QStringLiteral("the converted metafile cannot be drawn (%1).").arg(reader.errorString()));
    return image;
}

} // namespace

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
    if (kind == PictureKind::Unknown) {
        failPicture(path,
                    QStringLiteral("the extension \"%1\" is not one of .bmp, .ico, .jpg, .jpeg, .wmf, .emf.")
                        .arg(QFileInfo(path).suffix()));
    }
    checkReadableFile(path, failPicture);
    switch (kind) {
    case PictureKind::Bitmap:
        return readImage(path, "bmp");
    case PictureKind::Icon:
        return readImage(path, "ico");
    case PictureKind::Jpeg:
        return readImage(path, "jpeg");
    case PictureKind::Wmf:
        return renderWmf(path);
    case PictureKind::Emf:
    case PictureKind::Unknown:
        break;
    }
    failPicture(path, QStringLiteral("enhanced metafiles (.emf) cannot be drawn on this system."));
}

QImage logoImage(const QImage& picture, bool isBitmap, QSize size)
{
    QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    if (isBitmap && !image.isNull()) {
        const QRgb key = image.pixel(0, image.height() - 1);
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                if (line[x] == key)
                    line[x] = qRgba(0, 0, 0, 0);
            }
        }
    }
    return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QRect fittedRect(QSize pictureSize, QSize area)
{
    if (pictureSize.isEmpty())
        return {};
    const QSize fitted = pictureSize.scaled(area, Qt::KeepAspectRatio);
    return QRect(QPoint((area.width() - fitted.width()) / 2, (area.height() - fitted.height()) / 2), fitted);
}

QString loadTextFile(const QString& path)
{
    const auto fail = [](const QString& file, const QString& reason) {
        throw platform::AppError(QStringLiteral("Cannot read the file \"%1\": %2").arg(file, reason));
    };
    checkReadableFile(path, fail);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(path, file.errorString() + u'.');
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        fail(path, file.errorString() + u'.');
    bytes.replace("\r\n", "\n");
    bytes.replace('\r', '\n');
    return platform::fromCp932(bytes);
}

} // namespace launchpanel
