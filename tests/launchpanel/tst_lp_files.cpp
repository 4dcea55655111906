// Loading the menu's pictures and comment text: the kinds told by extension (in any case), the
// failures that must reach the error report with a readable reason (missing, a folder, an
// unknown extension, a damaged file, content of another kind, enhanced metafiles), a Windows
// metafile rendered through libwmf, the logo's transparent colour and stretch, the fitted
// application picture, CP932 comment text with every kind of line end, and files that are no
// regular files or too large, which fail at once with their reason instead of blocking.

#include "AppError.h"
#include "LaunchFixture.h"
#include "MenuFiles.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QTest>
#include <QtEndian>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

class TestFiles : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void loadsByExtension_data();
    void loadsByExtension();
    void failures_data();
    void failures();
    void windowsMetafile();
    void slowConverterIsGivenUp();
    void logoTransparency();
    void fittedRect_data();
    void fittedRect();
    void textFile();
    void textFileFailures();
    void boundedFiles_data();
    void boundedFiles();

private:
    QString path(const QString& name) const { return m_dir.filePath(name); }
    QTemporaryDir m_dir;
};

namespace {

QImage twoColourImage(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor(255, 0, 0));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w / 2; ++x)
            image.setPixel(x, y, qRgb(0, 255, 0));
    return image;
}

// A placeable Windows metafile of 100 × 50 units at 96 units an inch: one rectangle filled red.
QByteArray redRectangleWmf()
{
    QByteArray records;
    const auto word = [](QByteArray& out, quint16 v) {
        out.append(char(v & 0xFF));
        out.append(char(v >> 8));
    };
    const auto record = [&](quint16 function, std::initializer_list<quint16> params) {
        const quint32 size = 3 + quint32(params.size());
        word(records, quint16(size & 0xFFFF));
        word(records, quint16(size >> 16));
        word(records, function);
        for (quint16 p : params)
            word(records, p);
    };
    record(0x020B, {0, 0});                 // SetWindowOrg y, x
    record(0x020C, {50, 100});              // SetWindowExt height, width
    record(0x02FC, {0, 0x00FF, 0x0000, 0}); // CreateBrushIndirect: solid, COLORREF red, hatch
    record(0x012D, {0});                    // SelectObject 0
    record(0x041B, {50, 100, 0, 0});        // Rectangle bottom, right, top, left
    record(0x0000, {});                     // EOF

    QByteArray placeable;
    const quint16 head[] = {0xCDD7, 0x9AC6, 0, 0, 0, 100, 50, 96, 0, 0};
    quint16 checksum = 0;
    for (quint16 w : head) {
        word(placeable, w);
        checksum ^= w;
    }
    word(placeable, checksum);

    QByteArray header;
    const quint32 fileWords = 9 + quint32(records.size() / 2);
    word(header, 1);      // in memory
    word(header, 9);      // header size in words
    word(header, 0x0300); // version
    word(header, quint16(fileWords & 0xFFFF));
    word(header, quint16(fileWords >> 16));
    word(header, 1); // objects
    word(header, 7); // largest record in words
    word(header, 0);
    word(header, 0);
    return placeable + header + records;
}

} // namespace

void TestFiles::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QImage image = twoColourImage(40, 20);
    QVERIFY(image.save(path("pic.bmp"), "BMP"));
    QVERIFY(image.save(path("UPPER.BMP"), "BMP"));
    QVERIFY(image.save(path("pic.jpg"), "JPEG"));
    QVERIFY(image.save(path("pic.jpeg"), "JPEG"));
    QVERIFY(image.convertToFormat(QImage::Format_ARGB32).scaled(32, 32).save(path("pic.ico"), "ICO"));
    QVERIFY(image.save(path("pic.png"), "PNG"));
    QVERIFY(image.save(path("jpeg-inside.bmp"), "JPEG"));
    QVERIFY(lptest::writeBytes(path("damaged.bmp"), QByteArray("BM") + QByteArray(60, '\x7f')));
    QVERIFY(lptest::writeBytes(path("damaged.jpg"), QByteArray("\xFF\xD8\xFF\xE0garbage", 11)));
    QVERIFY(lptest::writeBytes(path("damaged.wmf"), QByteArray(64, '\x01')));
    QVERIFY(lptest::writeBytes(path("picture.emf"), QByteArray(" EMF", 4) + QByteArray(100, '\0')));
    QVERIFY(lptest::writeBytes(path("red.wmf"), redRectangleWmf()));
    QVERIFY(QDir().mkpath(path("folder.bmp")));
}

void TestFiles::loadsByExtension_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("size");
    QTest::newRow("bmp") << "pic.bmp" << QSize(40, 20);
    QTest::newRow("BMP upper case") << "UPPER.BMP" << QSize(40, 20);
    QTest::newRow("jpg") << "pic.jpg" << QSize(40, 20);
    QTest::newRow("jpeg") << "pic.jpeg" << QSize(40, 20);
    QTest::newRow("ico") << "pic.ico" << QSize(32, 32);
}

void TestFiles::loadsByExtension()
{
    QFETCH(QString, name);
    QFETCH(QSize, size);
    const QImage image = launchpanel::loadPicture(path(name));
    QCOMPARE(image.size(), size);
    // Left half green, right half red survive every format (JPEG within its losses).
    const QColor left = image.pixelColor(size.width() / 4, size.height() / 2);
    const QColor right = image.pixelColor(size.width() * 3 / 4, size.height() / 2);
    QVERIFY2(left.green() > 200 && left.red() < 60, qPrintable(left.name()));
    QVERIFY2(right.red() > 200 && right.green() < 60, qPrintable(right.name()));
}

void TestFiles::failures_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason"); // a piece of the error text
    QTest::newRow("missing") << "nothing.bmp"
                             << "no such file";
    QTest::newRow("a folder") << "folder.bmp"
                              << "folder";
    QTest::newRow("unknown extension") << "pic.png"
                                       << "\"png\" is not one of";
    QTest::newRow("no extension") << "picture"
                                  << "is not one of";
    QTest::newRow("damaged bitmap") << "damaged.bmp"
                                    << "damaged.bmp";
    QTest::newRow("damaged jpeg") << "damaged.jpg"
                                  << "damaged.jpg";
    QTest::newRow("jpeg content named bmp") << "jpeg-inside.bmp"
                                            << "jpeg-inside.bmp";
    QTest::newRow("damaged metafile") << "damaged.wmf"
                                      << "damaged";
    QTest::newRow("enhanced metafile") << "picture.emf"
                                       << ".emf";
}

void TestFiles::failures()
{
    QFETCH(QString, name);
    QFETCH(QString, reason);
    try {
        launchpanel::loadPicture(path(name));
        QFAIL("the picture loaded");
    } catch (const platform::AppError& e) {
        QVERIFY2(e.text().contains(path(name)), qPrintable(e.text()));
        QVERIFY2(e.text().contains(reason), qPrintable(e.text()));
    }
}

void TestFiles::windowsMetafile()
{
    const QImage image = launchpanel::loadPicture(path("red.wmf"));
    QVERIFY(!image.isNull());
    QVERIFY2(image.width() > image.height(), "the 2:1 shape is kept");
    const QColor centre = image.pixelColor(image.width() / 2, image.height() / 2);
    QVERIFY2(centre.red() > 200 && centre.green() < 60 && centre.blue() < 60, qPrintable(centre.name()));
}

// A converter that never finishes: the picture is given up after about two seconds, naming the
// user's file (not the copy the converter was given), and the menu can go on.
void TestFiles::slowConverterIsGivenUp()
{
    QTemporaryDir bin;
    const QString fake = bin.filePath(QStringLiteral("wmf2svg"));
    QFile script(fake);
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nexec sleep 30\n");
    script.close();
    QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    const QByteArray savedPath = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin.path()) + ':' + savedPath);
    QElapsedTimer t;
    t.start();
    QString text;
    try {
        launchpanel::loadPicture(path("red.wmf"));
    } catch (const platform::AppError& e) {
        text = e.text();
    }
    const qint64 took = t.elapsed();
    qputenv("PATH", savedPath);
    QVERIFY2(text.contains(QStringLiteral("\"%1\"").arg(path("red.wmf"))), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("could not be converted within 2 s")), qPrintable(text));
    QVERIFY2(took >= 1900 && took < 5000, qPrintable(QString::number(took)));
}

void TestFiles::logoTransparency()
{
    const QImage picture = twoColourImage(20, 10); // lower-left pixel is green
    const QImage bitmap = launchpanel::logoImage(picture, true, QSize(129, 53));
    QCOMPARE(bitmap.size(), QSize(129, 53));
    QCOMPARE(qAlpha(bitmap.pixel(20, 26)), 0);
    QCOMPARE(bitmap.pixel(110, 26), qRgba(255, 0, 0, 255));

    const QImage other = launchpanel::logoImage(picture, false, QSize(129, 53));
    QCOMPARE(other.size(), QSize(129, 53));
    QCOMPARE(other.pixel(20, 26), qRgba(0, 255, 0, 255));
}

void TestFiles::fittedRect_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QRect>("expected");
    QTest::newRow("wide, scaled up") << QSize(270, 100) << QRect(0, 25, 135, 50);
    QTest::newRow("square icon, scaled up") << QSize(32, 32) << QRect(17, 0, 101, 101);
    QTest::newRow("tall") << QSize(20, 202) << QRect(62, 0, 10, 101);
    QTest::newRow("exact") << QSize(135, 101) << QRect(0, 0, 135, 101);
    QTest::newRow("large, scaled down") << QSize(1350, 1010) << QRect(0, 0, 135, 101);
    QTest::newRow("empty") << QSize(0, 0) << QRect();
}

void TestFiles::fittedRect()
{
    QFETCH(QSize, picture);
    QFETCH(QRect, expected);
    QCOMPARE(launchpanel::fittedRect(picture, QSize(135, 101)), expected);
}

void TestFiles::textFile()
{
    const QByteArray bytes = platform::toCp932(QStringLiteral("ドライバ①")) + "\r\nsecond\nthird\rfourth";
    QVERIFY(lptest::writeBytes(path("comment.txt"), bytes));
    QCOMPARE(launchpanel::loadTextFile(path("comment.txt")), QString("ドライバ①\nsecond\nthird\nfourth"));
    QVERIFY(lptest::writeBytes(path("empty.txt"), QByteArray()));
    QCOMPARE(launchpanel::loadTextFile(path("empty.txt")), QString());
}

void TestFiles::textFileFailures()
{
    for (const QString& name : {QStringLiteral("nothing.txt"), QStringLiteral("folder.bmp")}) {
        try {
            launchpanel::loadTextFile(path(name));
            QFAIL(qPrintable(name + " was read"));
        } catch (const platform::AppError& e) {
            QVERIFY2(e.text().contains(path(name)), qPrintable(e.text()));
        }
    }
}

// What a settings file may name in place of a comment or a picture: a FIFO (with or without a
// writer holding it open, so that a blocking open or read would wait for ever), a link to one, a
// file just over or at the size limit. The window's show-time steps then stop with the error
// report, as for a missing file.
void TestFiles::boundedFiles_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("make");    // "fifo", "fifo+writer", "link to fifo", or a size in bytes
    QTest::addColumn<QString>("reason");  // a piece of the error text; empty: it loads
    const QString notRegular = QStringLiteral("not a regular file");
    QTest::newRow("text FIFO") << "fifo.txt"
                               << "fifo" << notRegular;
    QTest::newRow("text FIFO with a writer") << "busy.txt"
                                             << "fifo+writer" << notRegular;
    QTest::newRow("text link to a FIFO") << "link.txt"
                                         << "link to fifo" << notRegular;
    QTest::newRow("text at 1 MiB") << "limit.txt" << QString::number(launchpanel::kTextFileMax) << "";
    QTest::newRow("text over 1 MiB") << "large.txt" << QString::number(launchpanel::kTextFileMax + 1)
                                     << "larger than 1 MiB";
    QTest::newRow("bitmap FIFO") << "fifo.bmp"
                                 << "fifo" << notRegular;
    QTest::newRow("jpeg FIFO with a writer") << "busy.jpg"
                                             << "fifo+writer" << notRegular;
    QTest::newRow("metafile FIFO") << "fifo.wmf"
                                   << "fifo" << notRegular;
    QTest::newRow("bitmap over 8 MiB")
        << "large.bmp" << QString::number(launchpanel::kPictureFileMax + 1) << "larger than 8 MiB";
    QTest::newRow("bitmap of 4 MiB") << "photo.bmp"
                                     << "bmp"
                                     << "";
}

void TestFiles::boundedFiles()
{
    QFETCH(QString, name);
    QFETCH(QString, make);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString file = dir.filePath(name);
    const QByteArray fileName = QFile::encodeName(file);
    int writer = -1;
    if (make.startsWith(QStringLiteral("fifo"))) {
        QVERIFY(::mkfifo(fileName.constData(), 0600) == 0);
        if (make.endsWith(QStringLiteral("writer")))
            writer = ::open(fileName.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    } else if (make == u"link to fifo") {
        QVERIFY(::mkfifo(QFile::encodeName(dir.filePath("pipe")).constData(), 0600) == 0);
        QVERIFY(QFile::link(dir.filePath("pipe"), file));
    } else if (make == u"bmp") {
        QVERIFY(twoColourImage(1400, 1000).save(file, "BMP"));  // 24 bits a pixel: 4.2 MB
    } else {
        QFile f(file);  // sparse: the size without the writing
        QVERIFY(f.open(QIODevice::WriteOnly) && f.resize(make.toLongLong()));
    }
    const bool text = name.endsWith(QStringLiteral(".txt"));
    try {
        if (text) {
            QCOMPARE(launchpanel::loadTextFile(file).size(), make.toLongLong());
        } else {
            QCOMPARE(launchpanel::loadPicture(file).size(), QSize(1400, 1000));
        }
        QVERIFY2(reason.isEmpty(), "it loaded");
    } catch (const platform::AppError& e) {
        QVERIFY2(!reason.isEmpty(), qPrintable(e.text()));
        QVERIFY2(e.text().contains(file), qPrintable(e.text()));
        QVERIFY2(e.text().contains(reason), qPrintable(e.text()));
    }
    if (writer >= 0)
        ::close(writer);
}

QTEST_MAIN(TestFiles)
#include "tst_lp_files.moc"
