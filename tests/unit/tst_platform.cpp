// The platform layer and the desktop's native services: registry, preferences and credentials,
// the Firebase stand-in and the options of each platform.

#include "testsupport.h"

#include "firebase_options.h"
#include "firebase_plugins.h"
#include "generated_plugin_registrant.h"
#include "preferences_plugin.h"

#include <QDirIterator>
#include <QEventLoop>
#include <QTimer>
#include <QStandardPaths>

using namespace tolvana;
using namespace tolvana::testing;

namespace {

QStringList g_messages;
void collect(QtMsgType, const QMessageLogContext &, const QString &msg) { g_messages.append(msg); }

template <typename T> T await(QCoro::Task<T> task)
{
    std::optional<T> result;
    QEventLoop loop;
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    [](QCoro::Task<T> task, std::optional<T> *out, QEventLoop *loop) -> QCoro::Task<> {
        *out = co_await std::move(task);
        loop->quit();
    }(std::move(task), &result, &loop);
    if (!result)
        loop.exec();
    if (!result)
        qFatal("task did not finish");
    return *result;
}

// Every file under the test's home, searched for a secret.
QStringList filesContaining(const QByteArray &secret)
{
    QStringList hits;
    QDirIterator it(QDir::homePath(), QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.size() < 10 * 1024 * 1024 && f.open(QIODevice::ReadOnly) && f.readAll().contains(secret))
            hits.append(f.fileName());
    }
    return hits;
}

platform::FirebaseOptions validOptions()
{
    return {QStringLiteral("AIzaSyDevTolvanaLinux000000000000000000"),
            QStringLiteral("1:100000000001:web:0123456789abcdef012348"),
            QStringLiteral("100000000001"),
            QStringLiteral("tolvana-marketplace"),
            QStringLiteral("tolvana-marketplace.appspot.com"),
            QString(),
            QString()};
}

} // namespace

class TestPlatform : public QObject {
    Q_OBJECT
private slots:
    void hostRegistersTheFourServicesInOrder();
    void missingServiceFailsClearly();
    void preferencesKeepBooleansInTheSettingsFile();
    void tokenWithoutCredentialStorageStaysInMemory();
    void firebaseStandInChecksTheOptions_data();
    void firebaseStandInChecksTheOptions();
    void secondInitialisationWithOtherOptionsFails();
    void optionsOfEachPlatform();
};

void TestPlatform::hostRegistersTheFourServicesInOrder()
{
    auto &registry = platform::PluginRegistry::instance();
    registry.reset();
    plugins::registerGeneratedPlugins(registry);
    QCOMPARE(registry.registeredPlugins(),
             (QStringList {QStringLiteral("tolvana.firebase_analytics"), QStringLiteral("tolvana.firebase_core"),
                           QStringLiteral("tolvana.preferences"), QStringLiteral("tolvana.url_launcher")}));
    QVERIFY(registry.find<platform::Analytics>());
    QVERIFY(registry.find<platform::FirebaseCore>());
    QVERIFY(registry.find<platform::PreferencesStore>());
    QVERIFY(registry.find<platform::UrlLauncher>());
    QVERIFY(!registry.find<platform::ImagePicker>());
    QVERIFY(!registry.find<platform::BannerAds>());
    QVERIFY(registry.usedPlugins().isEmpty());
    registry.require<platform::FirebaseCore>("Firebase core");
    QCOMPARE(registry.usedPlugins(), QStringList {QStringLiteral("tolvana.firebase_core")});
    registry.reset();
}

void TestPlatform::missingServiceFailsClearly()
{
    auto &registry = platform::PluginRegistry::instance();
    registry.reset();
    plugins::registerGeneratedPlugins(registry);
    try {
        registry.require<platform::ImagePicker>("image picker");
        QFAIL("the image picker is not on the desktop");
    } catch (const platform::ServiceUnavailable &e) {
        QCOMPARE(e.service(), QStringLiteral("image picker"));
        QVERIFY(QString::fromUtf8(e.what()).contains(QStringLiteral("image picker")));
    }
    registry.reset();
}

void TestPlatform::preferencesKeepBooleansInTheSettingsFile()
{
    QSettings().clear();
    {
        plugins::DesktopPreferences prefs;
        prefs.persist(QStringLiteral("logged"), true);
    }
    plugins::DesktopPreferences next; // the next start
    const QVariantMap entries = await(next.loadAll());
    QCOMPARE(entries.value(QStringLiteral("logged")).typeId(), QMetaType::Bool);
    QCOMPARE(entries.value(QStringLiteral("logged")).toBool(), true);
}

void TestPlatform::tokenWithoutCredentialStorageStaysInMemory()
{
    // This test runs with no session bus, so no Secret Service can answer.
    const QByteArray secret = "SECRET-token-5f1e2d";
    QSettings().clear();
    g_messages.clear();
    auto previous = qInstallMessageHandler(collect);
    {
        plugins::DesktopPreferences prefs;
        await(prefs.loadAll());
        prefs.persist(QStringLiteral("logged"), true);
        prefs.persist(QStringLiteral("token"), QString::fromLatin1(secret));
        QTRY_VERIFY(prefs.credentialsInMemoryOnly());
        // Kept for this run.
        QCOMPARE(await(prefs.loadAll()).value(QStringLiteral("token")).toString(), QString::fromLatin1(secret));
    }
    qInstallMessageHandler(previous);
    QSettings().sync();
    const QStringList warnings = g_messages.filter(QStringLiteral("credential storage unavailable"));
    QCOMPARE(warnings.size(), 1);
    for (const QString &m : std::as_const(g_messages))
        QVERIFY2(!m.contains(QString::fromLatin1(secret)), qPrintable(m));
    QCOMPARE(filesContaining(secret), QStringList());
    // Not there at the next start: the user signs in again.
    plugins::DesktopPreferences next;
    QVERIFY(!await(next.loadAll()).contains(QStringLiteral("token")));
}

void TestPlatform::firebaseStandInChecksTheOptions_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::newRow("valid") << QString() << QString();
    QTest::newRow("short API key") << QStringLiteral("apiKey") << QStringLiteral("AIza");
    QTest::newRow("app id of another sender")
        << QStringLiteral("appId") << QStringLiteral("1:100000000002:web:0123456789abcdef012348");
    QTest::newRow("bucket of another project")
        << QStringLiteral("storageBucket") << QStringLiteral("other-project-00000.appspot.com");
    QTest::newRow("upper-case project id") << QStringLiteral("projectId") << QStringLiteral("Tolvana-Marketplace");
}

void TestPlatform::firebaseStandInChecksTheOptions()
{
    QFETCH(QString, field);
    QFETCH(QString, value);
    platform::FirebaseOptions o = validOptions();
    if (field == QLatin1String("apiKey"))
        o.apiKey = value;
    if (field == QLatin1String("appId"))
        o.appId = value;
    if (field == QLatin1String("storageBucket"))
        o.storageBucket = value;
    if (field == QLatin1String("projectId"))
        o.projectId = value;
    QCOMPARE(plugins::DesktopFirebaseCore::invalidField(o), field);
}

void TestPlatform::secondInitialisationWithOtherOptionsFails()
{
    plugins::DesktopFirebaseCore core;
    bool failed = false;
    auto init = [&](platform::FirebaseOptions o) {
        bool done = false;
        failed = false;
        [](plugins::DesktopFirebaseCore *core, platform::FirebaseOptions o, bool *failed, bool *done) -> QCoro::Task<> {
            try {
                co_await core->initializeApp(o);
            } catch (const std::exception &) {
                *failed = true;
            }
            *done = true;
        }(&core, o, &failed, &done);
        QVERIFY(QTest::qWaitFor([&] { return done; }, 5000));
    };
    init(validOptions());
    QVERIFY(!failed);
    QVERIFY(core.defaultApp().has_value());
    init(validOptions()); // the same options again are fine
    QVERIFY(!failed);
    platform::FirebaseOptions other = validOptions();
    other.apiKey[10] = QLatin1Char('X');
    init(other);
    QVERIFY(failed);
    QCOMPARE(core.defaultApp()->apiKey, validOptions().apiKey);
}

void TestPlatform::optionsOfEachPlatform()
{
    using P = DefaultFirebaseOptions::Platform;
    const auto none = std::optional<platform::FirebaseOptions>();
    QCOMPARE(DefaultFirebaseOptions::forPlatform(P::Android, none, none).appId.section(QLatin1Char(':'), 2, 2),
             QStringLiteral("android"));
    QCOMPARE(DefaultFirebaseOptions::forPlatform(P::IOS, none, none).appId.section(QLatin1Char(':'), 2, 2),
             QStringLiteral("ios"));
    QCOMPARE(DefaultFirebaseOptions::forPlatform(P::MacOS, none, none).apiKey, DefaultFirebaseOptions::ios().apiKey);
    QVERIFY(DefaultFirebaseOptions::ios().appId != DefaultFirebaseOptions::macos().appId);
    for (const auto &[p, word] : {std::pair {P::Windows, "windows"}, std::pair {P::Linux, "linux"}}) {
        try {
            DefaultFirebaseOptions::forPlatform(p, none, none);
            QFAIL("an unconfigured desktop platform has no options");
        } catch (const UnsupportedError &e) {
            QVERIFY(QString::fromUtf8(e.what()).startsWith(
                QStringLiteral(
                    "DefaultFirebaseOptions have not been configured for %1 - you can reconfigure this by running the")
                    .arg(QLatin1String(word))));
        }
    }
    try {
        DefaultFirebaseOptions::forPlatform(P::Other, none, none);
        QFAIL("no options elsewhere");
    } catch (const UnsupportedError &e) {
        QCOMPARE(QString::fromUtf8(e.what()),
                 QStringLiteral("DefaultFirebaseOptions are not supported for this platform."));
    }
    // The development build supplies a Linux record that the stand-in accepts.
    QVERIFY(DefaultFirebaseOptions::linux().has_value());
    QCOMPARE(plugins::DesktopFirebaseCore::invalidField(*DefaultFirebaseOptions::linux()), QString());
    QCOMPARE(DefaultFirebaseOptions::forPlatform(P::Linux, none, validOptions()), validOptions());
}

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("TolvanaTest"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_platform"));
    TestPlatform t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_platform.moc"
