// The icon theme's files of both programs as the build leaves them for installing: the SVG in
// scalable/apps as it is in the source tree, and at every bitmap size a PNG that is the SVG
// rendered at that size (so the large ones are smooth, not an enlarged small picture), with
// transparent corners. keyreg's window icon is the same drawing.

#include "ProgramIcon.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTest>

namespace {

const int kSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

QImage render(const QString& svg, int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QSvgRenderer renderer(svg);
    QPainter painter(&image);
    renderer.render(&painter, QRectF(0, 0, size, size));
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Pixels whose alpha is neither 0 nor 255: the smoothed edge of a drawing rendered at its size.
int edgePixels(const QImage& image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += qAlpha(image.pixel(x, y)) != 0 && qAlpha(image.pixel(x, y)) != 255;
    return n;
}

}  // namespace

class TestIcons : public QObject
{
    Q_OBJECT

private slots:
    void bitmaps_data();
    void bitmaps();
    void scalable_data();
    void scalable();
    void windowIconIsTheThemeIcon();
    void launchpanelShowsItsLetters();
};

void TestIcons::bitmaps_data()
{
    QTest::addColumn<QString>("svg");
    QTest::addColumn<QString>("png");
    QTest::addColumn<int>("size");
    for (int size : kSizes) {
        const QString folder = QStringLiteral("/%1x%1/apps/").arg(size);
        QTest::addRow("keyreg %d", size)
            << QStringLiteral(KEYREG_SVG) << QStringLiteral(KEYREG_ICONS) + folder + "keyreg.png" << size;
        QTest::addRow("launchpanel %d", size)
            << QStringLiteral(LAUNCHPANEL_SVG) << QStringLiteral(LAUNCHPANEL_ICONS) + folder + "launchpanel.png"
            << size;
    }
}

void TestIcons::bitmaps()
{
    QFETCH(QString, svg);
    QFETCH(QString, png);
    QFETCH(int, size);
    QImage image;
    QVERIFY2(image.load(png, "PNG"), qPrintable(png));
    QCOMPARE(image.size(), QSize(size, size));
    QVERIFY(image.hasAlphaChannel());
    image = image.convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(image.pixel(size - 1, size - 1)), 0);
    QCOMPARE(qAlpha(image.pixel(size / 2, size / 2)), 255);
    QCOMPARE(image, render(svg, size));
    // A rendered rounded tile has a smooth rim all round; a bitmap enlarged 8 times has none.
    QVERIFY2(edgePixels(image) >= size / 2, qPrintable(QString::number(edgePixels(image))));
}

void TestIcons::scalable_data()
{
    QTest::addColumn<QString>("svg");
    QTest::addColumn<QString>("installed");
    QTest::addRow("keyreg") << QStringLiteral(KEYREG_SVG)
                            << QStringLiteral(KEYREG_ICONS "/scalable/apps/keyreg.svg");
    QTest::addRow("launchpanel") << QStringLiteral(LAUNCHPANEL_SVG)
                                 << QStringLiteral(LAUNCHPANEL_ICONS "/scalable/apps/launchpanel.svg");
}

void TestIcons::scalable()
{
    QFETCH(QString, svg);
    QFETCH(QString, installed);
    const QByteArray bytes = readAll(installed);
    QVERIFY2(!bytes.isEmpty(), qPrintable(installed));
    QCOMPARE(bytes, readAll(svg));
    QSvgRenderer renderer(bytes);
    QVERIFY(renderer.isValid());
    QVERIFY(renderer.viewBoxF().width() > 0);
    QCOMPARE(renderer.viewBoxF().width(), renderer.viewBoxF().height());
}

void TestIcons::windowIconIsTheThemeIcon()
{
    for (int size : {16, 32, 48}) {
        QImage theme;
        QVERIFY(theme.load(QStringLiteral(KEYREG_ICONS "/%1x%1/apps/keyreg.png").arg(size), "PNG"));
        const QImage window = keyreg::programIcon(size);
        QCOMPARE(window.size(), QSize(size, size));
        QCOMPARE(window.convertToFormat(QImage::Format_ARGB32), theme.convertToFormat(QImage::Format_ARGB32));
    }
}

void TestIcons::launchpanelShowsItsLetters()
{
    // "vrk" in the upper half and "app" in the lower half, blue on the grey tile.
    const QImage image = render(QStringLiteral(LAUNCHPANEL_SVG), 64);
    auto bluePixels = [&image](int top, int bottom) {
        int n = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb c = image.pixel(x, y);
                n += qAlpha(c) == 255 && qBlue(c) > 200 && qRed(c) < 60 && qGreen(c) < 60;
            }
        return n;
    };
    QVERIFY2(bluePixels(0, 32) > 150, qPrintable(QString::number(bluePixels(0, 32))));
    QVERIFY2(bluePixels(32, 64) > 150, qPrintable(QString::number(bluePixels(32, 64))));
    QCOMPARE(qRed(image.pixel(32, 33)), 192);  // the tile between the two words
}

QTEST_MAIN(TestIcons)
#include "tst_icons.moc"
