#include "diagnostics/sentry/Dsn.h"

#include "TestMain.h"

using kernwell::Dsn;

class TestDsn : public QObject {
    Q_OBJECT
public:
    explicit TestDsn(const kernwell::test::Sandbox&) { }

private slots:
    void validDsn_data()
    {
        QTest::addColumn<QString>("dsn");
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QString>("auth");

        const QString client = QStringLiteral("Sentry sentry_version=7, sentry_client=c/1, ");
        QTest::newRow("hosted") << QStringLiteral("https://abc123@o1.ingest.example.io/4505")
                                << QStringLiteral("https://o1.ingest.example.io:443/api/4505/envelope/")
                                << client + QStringLiteral("sentry_key=abc123");
        QTest::newRow("port and path prefix") << QStringLiteral("http://key@127.0.0.1:9000/relay/sub/42")
                                              << QStringLiteral("http://127.0.0.1:9000/relay/sub/api/42/envelope/")
                                              << client + QStringLiteral("sentry_key=key");
        QTest::newRow("plain http default port") << QStringLiteral("http://key@example.org/7")
                                                 << QStringLiteral("http://example.org:80/api/7/envelope/")
                                                 << client + QStringLiteral("sentry_key=key");
        QTest::newRow("secret key") << QStringLiteral("https://pub:sec@example.org/7")
                                    << QStringLiteral("https://example.org:443/api/7/envelope/")
                                    << client + QStringLiteral("sentry_key=pub, sentry_secret=sec");
        QTest::newRow("upper-case scheme, blanks") << QStringLiteral("  HTTPS://key@example.org/7 ")
                                                   << QStringLiteral("https://example.org:443/api/7/envelope/")
                                                   << client + QStringLiteral("sentry_key=key");
    }
    void validDsn()
    {
        QFETCH(QString, dsn);
        QFETCH(QString, endpoint);
        QFETCH(QString, auth);
        QString error;
        const auto parsed = Dsn::parse(dsn, &error);
        QVERIFY2(parsed, qPrintable(error));
        QCOMPARE(parsed->envelopeUrl().toString(), endpoint);
        QCOMPARE(QString::fromUtf8(parsed->authHeader(QStringLiteral("c/1"))), auth);
    }

    void malformedDsn_data()
    {
        QTest::addColumn<QString>("dsn");
        QTest::addColumn<QString>("reason");

        QTest::newRow("not a URL") << QStringLiteral("just some words") << QStringLiteral("valid URL");
        QTest::newRow("no scheme") << QStringLiteral("key@example.org/7") << QStringLiteral("scheme");
        QTest::newRow("other scheme") << QStringLiteral("ftp://key@example.org/7") << QStringLiteral("scheme");
        QTest::newRow("no host") << QStringLiteral("https://key@/7") << QStringLiteral("host");
        QTest::newRow("no key") << QStringLiteral("https://example.org/7") << QStringLiteral("public key");
        QTest::newRow("no project") << QStringLiteral("https://key@example.org/") << QStringLiteral("project id");
        QTest::newRow("no path") << QStringLiteral("https://key@example.org") << QStringLiteral("project id");
        QTest::newRow("query") << QStringLiteral("https://key@example.org/7?x=1") << QStringLiteral("query");
        QTest::newRow("bad port") << QStringLiteral("https://key@example.org:99999/7") << QStringLiteral("valid URL");
    }
    void malformedDsn()
    {
        QFETCH(QString, dsn);
        QFETCH(QString, reason);
        QString error;
        QVERIFY(!Dsn::parse(dsn, &error));
        QVERIFY2(error.contains(reason), qPrintable(error));
    }
};

KERNWELL_TEST_MAIN(TestDsn)
#include "tst_Dsn.moc"
