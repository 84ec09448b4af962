#include "tasks/supportbundle.h"

#include "app/dialog.h"
#include "app/logfile.h"
#include "history/historystore.h"
#include "service/network.h"
#include "service/setting.h"
#include "sim/devicesimulator.h"
#include "tests/support/messageboxcloser.h"
#include "tests/support/testfiles.h"

#include <QCryptographicHash>
#include <QLineEdit>
#include <QMutexLocker>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>

class tst_SupportBundle : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void nothingOfThePasswordAfterAFailedSignIn();
    void oldestLinesGoFirstAboveTheLimit();

private:
    static QMap<QString, QByteArray> unzipped(const QString &path);
    SupportBundle::Sources sources() const;

    QTemporaryDir m_configHome;
    QTemporaryDir m_dir;
    DeviceSimulator m_sim;
};

void tst_SupportBundle::initTestCase()
{
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_configHome.path()));
    QVERIFY(TestFiles::settingsAreIsolated(Setting().fileName(), m_configHome.path()));
    QVERIFY(m_sim.start(0));
    Network *network = Network::getInstance("defalut");
    QMutexLocker locker(&network->mutex);
    network->rootUrl = m_sim.rootUrl();
}

QMap<QString, QByteArray> tst_SupportBundle::unzipped(const QString &path)
{
    QMap<QString, QByteArray> entries;
    QuaZip zip(path);
    if (!zip.open(QuaZip::mdUnzip))
        return entries;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        QuaZipFile file(&zip);
        if (file.open(QIODevice::ReadOnly))
            entries.insert(zip.getCurrentFileName(), file.readAll());
    }
    return entries;
}

SupportBundle::Sources tst_SupportBundle::sources() const
{
    SupportBundle::Sources sources;
    sources.programFolder = m_dir.path();
    sources.logFolder = m_dir.filePath("log");
    sources.iniFile = m_dir.filePath("quillet.ini");
    sources.historyFolder = m_dir.filePath("history");
    sources.serviceRoot = "http://svc:rootpw@127.0.0.1:18080/?site=7";
    return sources;
}

void tst_SupportBundle::nothingOfThePasswordAfterAFailedSignIn()
{
    const QString password = "Geheim-77";
    const QByteArray md5 = QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Md5).toHex();
    Setting().setValue("username", "demo");
    Setting().setValue("password", password);
    Setting().setValue("isChecked", true);

    LogFile log(m_dir.filePath("log/quillet.log"));
    log.install();
    // As a build that logged its requests left them.
    log.write("info: GET http://tech:pw@127.0.0.1/user/login/demo/" + md5 + "?x=1");
    log.write("debug: digest " + md5.toUpper());
    log.write("info: fetched http://files.example.com/a.zip;jsessionid=SESSIONSECRET from the plant");
    {
        Dialog dialog;
        dialog.show();
        MessageBoxCloser closer;
        QTest::mouseClick(dialog.findChild<QPushButton *>("loginBtn"), Qt::LeftButton);
        QTRY_COMPARE(closer.seen.size(), 1);
        QVERIFY(closer.seen.first().startsWith("fail|"));
    }
    QVERIFY(TestFiles::write(m_dir.filePath("quillet.ini"),
        "serverRoot=http://tech:inipw@example.com/api/?k=1\npassword=" + password.toUtf8()
            + "\nadminToken=t0k\npw=hunter2\nauth=Basic QWxhZGRpbjpvcGVu\n; old pw hunter3\n"
              "caFile=ca.pem password=c4pw;x=1\nplantHistory=host=db.plant dbname=quillet user=st01\n"
              ";plantHistory=host=db.plant user=st01 password='pg pw9'\n"));
    QVERIFY(TestFiles::write(m_dir.filePath("nc/T-1/O1000.nc"), "G0 X0\n"));
    QVERIFY(TestFiles::write(m_dir.filePath("pdf/T-1.pdf"), "%PDF"));
    HistoryEntry entry;
    entry.time = QDateTime::currentDateTime();
    entry.action = HistoryEntry::fetchAction;
    entry.kind = "nc";
    entry.source = "https://op:histpw@files.example.com/nc/T-1.zip?token=abc";
    QVERIFY(HistoryStore(sources().historyFolder).add(entry));

    SupportBundle::Sources with = sources();
    with.passwords = SupportBundle::rememberedPasswords();
    SupportBundle bundle(with);
    QVERIFY2(bundle.write(m_dir.filePath("bundle.zip")), qPrintable(bundle.errorString()));

    const QMap<QString, QByteArray> entries = unzipped(m_dir.filePath("bundle.zip"));
    QVERIFY(entries.contains("log/quillet.log") && entries.contains("history-newest.csv"));
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        QVERIFY2(entries.value("README.txt").contains(it.key().toUtf8() + ":"), qPrintable(it.key()));
        QVERIFY2(!it.key().endsWith(".nc") && !it.key().endsWith(".pdf"), qPrintable(it.key()));
        for (const QByteArray &secret : { password.toUtf8(), md5, md5.toUpper(), QByteArray("pw@"),
                 QByteArray("token=abc"), QByteArray("site=7"), QByteArray("t0k"), QByteArray("hunter"),
                 QByteArray("QWxh"), QByteArray("SESSIONSECRET"), QByteArray("c4pw"), QByteArray("pw9") })
            QVERIFY2(!it.value().contains(secret), qPrintable(it.key() + ": " + secret));
    }
    QVERIFY(entries.value("log/quillet.log").contains("sign-in demo failed"));
    QCOMPARE(QString::fromUtf8(entries.value("quillet.ini")),
        QString("serverRoot=http://example.com/api/\r\npassword=（已隐去）\r\nadminToken=（已隐去）\r\n"
                "pw=（已隐去）\r\nauth=（已隐去）\r\ncaFile=ca.pem x=1\r\n"
                "plantHistory=host=db.plant dbname=quillet user=st01\r\n"));
    QVERIFY(entries.value("log/quillet.log").contains("http://files.example.com/a.zip from the plant"));
    QVERIFY(entries.value("history-newest.csv").contains("https://files.example.com/nc/T-1.zip,"));
    QVERIFY(entries.value("system.txt").contains("service root: http://127.0.0.1:18080/\r\n"));
    QVERIFY(entries.value("system.txt")
                .contains("plant history: host=db.plant dbname=quillet user=st01, 1 rows "
                          "waiting since"));
}

void tst_SupportBundle::oldestLinesGoFirstAboveTheLimit()
{
    QTemporaryDir dir;
    QByteArray older, newer;
    for (int i = 0; i < 2000; ++i) {
        older += "older line " + QByteArray::number(i) + "\n";
        newer += "newer line " + QByteArray::number(i) + "\n";
    }
    QVERIFY(TestFiles::write(dir.filePath("log/quillet.log.1"), older));
    QVERIFY(TestFiles::write(dir.filePath("log/quillet.log"), newer));
    SupportBundle::Sources within = sources();
    within.logFolder = dir.filePath("log");
    const qint64 limit = 40000;
    // A history with more rows than the limit leaves room for: its check and the other
    // entries stay whole, its oldest rows go.
    within.historyFolder = dir.filePath("history");
    QList<HistoryEntry> rows;
    for (int i = 0; i < SupportBundle::historyRows; ++i) {
        HistoryEntry entry;
        entry.time = QDateTime::currentDateTime();
        entry.action = HistoryEntry::openAction;
        entry.task = "T" + QString::number(i);
        rows << entry;
    }
    QVERIFY(HistoryStore(within.historyFolder).add(rows));
    QVERIFY(SupportBundle(within, limit).write(dir.filePath("bundle.zip")));

    const QMap<QString, QByteArray> entries = unzipped(dir.filePath("bundle.zip"));
    qint64 total = 0;
    for (const QByteArray &content : entries)
        total += content.size();
    QVERIFY2(total <= limit && total > limit - 8000, qPrintable(QString::number(total)));
    QVERIFY(entries.value("log/quillet.log.1").isEmpty() && entries.value("log/quillet.log").isEmpty());
    QVERIFY(entries.value("README.txt").contains("log/quillet.log.1: its "));
    QVERIFY(entries.value("history-check.txt").startsWith("the history holds; head "));
    QVERIFY(entries.value("system.txt").contains("service root: "));
    QVERIFY(entries.value("history-newest.csv").contains(",T999,"));
    QVERIFY(!entries.value("history-newest.csv").contains(",T0,"));
}

QTEST_MAIN(tst_SupportBundle)
#include "tst_supportbundle.moc"
