// The release's version and date wherever the build writes them down: the man pages, the
// AppStream metainfo, NEWS, each taken against debian/changelog read here on its own, and the
// changelog's newest entry against the build's version.

#include <QDate>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

namespace {

// Comes from the build and not from the changelog, so that a disagreement between the two can be
// noticed.
const QString kVersion = QStringLiteral(VRK_VERSION);

// A file that cannot be opened reads as empty text, so callers must test for that or compare
// against something that is not empty.
QString readText(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll());
}

struct Release {
    QString version;
    // The day as written in the entry's own time zone: a stamp of 00:30 +0100 keeps its day,
    // though in UTC it is still the day before.
    QDate date;
};

// Every entry of a Debian changelog, newest first: "<source> (<version>) …" then, after its
// lines, " -- <maintainer>  <RFC 2822 date>".
QList<Release> changelogReleases(const QString& text)
{
    QList<Release> out;
    static const QRegularExpression head(QStringLiteral("^\\S+ \\(([^)]+)\\)"));
    static const QRegularExpression trailer(QStringLiteral("^ -- .*>  (.+)$"));
    // Carried from the head line to the trailer. An entry is added only at its trailer, so one
    // without a trailer is left out, and the indented lines between match neither pattern.
    QString version;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (const auto m = head.match(line); m.hasMatch())
            version = m.captured(1);
        else if (const auto t = trailer.match(line); t.hasMatch())
            out.append({version, QDateTime::fromString(t.captured(1), Qt::RFC2822Date).date()});
    }
    return out;
}

}  // namespace

class TstRelease : public QObject {
    Q_OBJECT

    QList<Release> m_releases;

private slots:
    // Runs before the other slots, and a failure here keeps them from running; that is why they
    // may call first() without a check. A date that did not parse arrives as an invalid QDate and
    // is caught here.
    void initTestCase()
    {
        m_releases = changelogReleases(readText(QStringLiteral(CHANGELOG)));
        QVERIFY2(!m_releases.isEmpty(), CHANGELOG);
        for (const Release& r : m_releases)
            QVERIFY2(r.date.isValid(), qPrintable(r.version));
    }

    void changelogBeginsWithTheBuildsVersion()
    {
        QCOMPARE(m_releases.first().version, kVersion);
        // Starts at 1 because each entry is compared with the newer one before it. Equal dates
        // pass: two releases may share a day.
        for (qsizetype i = 1; i < m_releases.size(); ++i) {
            QVERIFY2(m_releases[i].version != kVersion, "two entries for one version");
            QVERIFY(m_releases[i].date <= m_releases[i - 1].date);
        }
    }

    void manPageHeader_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::newRow("keyreg") << QStringLiteral(BUILD_DIR "/keyreg/keyreg.1") << "KEYREG";
        QTest::newRow("launchpanel") << QStringLiteral(BUILD_DIR "/launchpanel/launchpanel.1")
                                     << "LAUNCHPANEL";
        QTest::newRow("modulesim") << QStringLiteral(BUILD_DIR "/tools/modulesim/modulesim.1") << "MODULESIM";
    }

    // .TH NAME 1 "date" "program version" "User Commands": the newest release's date.
    void manPageHeader()
    {
        QFETCH(QString, path);
        QFETCH(QString, name);
        const QString text = readText(path);
        QVERIFY2(!text.isEmpty(), qPrintable(path));
        // One arg() call with four values fills all places in a single pass, so a percent sign
        // inside a value is not expanded again. For keyreg the line begins with .TH KEYREG 1,
        // while the program name before the version is in lower case.
        const QString expected =
            QStringLiteral(".TH %1 1 \"%2\" \"%3 %4\" \"User Commands\"")
                .arg(name, m_releases.first().date.toString(Qt::ISODate), name.toLower(), kVersion);
        QCOMPARE(text.section(QLatin1Char('\n'), 0, 0), expected);
    }

    void appStreamReleases_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("keyreg") << QStringLiteral(BUILD_DIR "/keyreg/com.vornak.keyreg.metainfo.xml");
        QTest::newRow("launchpanel") << QStringLiteral(BUILD_DIR
                                                       "/launchpanel/com.vornak.launchpanel.metainfo.xml");
    }

    // One <release> per changelog entry, in the same order, with the same dates.
    void appStreamReleases()
    {
        QFETCH(QString, path);
        const QString text = readText(path);
        QVERIFY2(!text.isEmpty(), qPrintable(path));
        // Any @ fails, even one in a mail address, so the metainfo text has to do without the
        // character.
        QVERIFY2(!text.contains(QLatin1Char('@')), "a placeholder was left unfilled");
        // Matches only self-closing elements with version before date; one written differently is
        // not found and makes the lists differ.
        static const QRegularExpression release(
            QStringLiteral("<release version=\"([^\"]+)\" date=\"([0-9-]+)\"/>"));
        QStringList found;
        for (auto it = release.globalMatch(text); it.hasNext();) {
            const auto m = it.next();
            found << m.captured(1) + QLatin1Char(' ') + m.captured(2);
        }
        QStringList expected;
        for (const Release& r : m_releases)
            expected << r.version + QLatin1Char(' ') + r.date.toString(Qt::ISODate);
        QCOMPARE(found, expected);
        // The space after "<release " keeps the second search from matching "<releases>" itself.
        QVERIFY(text.indexOf(QLatin1String("<releases>")) < text.indexOf(QLatin1String("<release ")));
    }

    void newsBeginsWithTheRelease()
    {
        const QString news = readText(QStringLiteral(NEWS));
        QCOMPARE(
            news.section(QLatin1Char('\n'), 0, 0),
            QStringLiteral("vrktools %1 (%2)").arg(kVersion, m_releases.first().date.toString(Qt::ISODate)));
        // The leading line break demands that the heading starts a line. The first line of NEWS
        // has none before it, so the build's version is let through here; the comparison above has
        // already checked it.
        for (const Release& r : m_releases)
            QVERIFY2(news.contains(QStringLiteral("\nvrktools %1 (").arg(r.version)) || r.version == kVersion,
                     qPrintable(r.version + QStringLiteral(" has no section in NEWS")));
    }
};

QTEST_GUILESS_MAIN(TstRelease)
#include "tst_release.moc"
