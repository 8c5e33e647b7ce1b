// The "authorization" header goes to the API's own origin (scheme, host and port of the API base
// URL) and nowhere else, whatever a redirect says: every redirect status, another port, another
// scheme on the same host and port (up to TLS and down from it), another name for the same
// machine, user information that dresses another host up as ours, and a chain that leaves the
// origin and comes back.

#include "testsupport.h"

#include "shell/appconfig.h"
#include "wire/backend.h"

#include <QPointer>
#include <QProcess>
#include <QSocketNotifier>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>

#include <sys/socket.h>

using namespace tolvana;
using namespace tolvana::testing;

namespace {

constexpr char kToken[] = "17|secret-token-value";

// A loopback server that speaks plain HTTP and HTTP over TLS on the same port: it looks at the
// first byte a client sends (0x16 opens a TLS handshake) before anything is read, so a redirect
// can change the scheme alone. It records each request's raw bytes and its scheme, and answers
// from `routes` (path -> status, extra header, body), 404 otherwise.
class DualServer : public QTcpServer {
public:
    struct Seen {
        bool tls = false;
        QByteArray raw;
        QByteArray path;
    };
    struct Answer {
        int status = 200;
        QByteArray location;
        QByteArray body = "{\"data\":\"ok\"}";
    };

    QSslConfiguration tls;
    QHash<QByteArray, Answer> routes;
    QList<Seen> seen;
    int open = 0;

protected:
    void incomingConnection(qintptr fd) override
    {
        ++open;
        auto *notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, [this, notifier, fd] {
            char first = 0;
            const ssize_t n = ::recv(int(fd), &first, 1, MSG_PEEK);
            notifier->setEnabled(false);
            notifier->deleteLater();
            auto *socket = new QSslSocket(this);
            socket->setSocketDescriptor(fd);
            const bool overTls = n == 1 && first == 0x16;
            connect(socket, &QSslSocket::readyRead, this, [this, socket, overTls] { onData(socket, overTls); });
            connect(socket, &QSslSocket::disconnected, this, [this, socket] {
                --open;
                socket->deleteLater();
            });
            if (overTls) {
                socket->setSslConfiguration(tls);
                socket->startServerEncryption();
            } else if (socket->bytesAvailable() > 0) {
                onData(socket, false);
            }
        });
    }

private:
    void onData(QSslSocket *socket, bool overTls)
    {
        QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
        socket->setProperty("buffer", buffer);
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        qsizetype length = 0;
        for (const QByteArray &line : buffer.left(end).split('\n')) {
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        if (buffer.size() < end + 4 + length)
            return;
        const QByteArray path = buffer.left(buffer.indexOf('\n')).split(' ').value(1);
        seen.append({overTls, buffer, path});
        const Answer answer = routes.value(path, Answer {404, {}, "{}"});
        QByteArray reply = "HTTP/1.1 " + QByteArray::number(answer.status) + " " + reasonPhrase(answer.status) + "\r\n";
        if (!answer.location.isEmpty())
            reply += "Location: " + answer.location + "\r\n";
        reply += "Content-Type: application/json\r\nConnection: close\r\nContent-Length: "
            + QByteArray::number(answer.body.size()) + "\r\n\r\n" + answer.body;
        socket->write(reply);
        socket->disconnectFromHost();
    }
};

struct Outcome {
    bool ok = false;
    ApiReply reply;
    QString error;
    ApiError::Kind kind = ApiError::Kind::Status;
};

Outcome run(ApiRequest request)
{
    Outcome out;
    bool done = false;
    [](ApiRequest request, Outcome *out, bool *done) -> QCoro::Task<> {
        try {
            out->reply = co_await Backend::call(std::move(request), nullptr);
            out->ok = true;
        } catch (const ApiError &e) {
            out->error = e.message();
            out->kind = e.kind();
        }
        *done = true;
    }(std::move(request), &out, &done);
    if (!QTest::qWaitFor([&] { return done; }, 15000))
        qFatal("backend call did not finish");
    return out;
}

bool carriesToken(const QByteArray &raw)
{
    // Ours goes out in lower case; the value is distinctive enough to be found anywhere.
    return raw.contains("\r\nauthorization:") || raw.contains(kToken);
}

} // namespace

class TestHardeningRedirects : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void everyRedirectStatusToAnotherPort_data();
    void everyRedirectStatusToAnotherPort();
    void schemeChangeOnTheSameHostAndPort_data();
    void schemeChangeOnTheSameHostAndPort();
    void hostChange_data();
    void hostChange();
    void leavingAndComingBack();

private:
    QTemporaryDir m_dir;
    QSslConfiguration m_serverTls;
};

void TestHardeningRedirects::initTestCase()
{
    // A throwaway certificate for 127.0.0.1 and localhost, trusted by this process only: the
    // client checks it like any other (TLS errors are never ignored).
    QVERIFY(m_dir.isValid());
    const QString key = m_dir.filePath(QStringLiteral("key.pem"));
    const QString cert = m_dir.filePath(QStringLiteral("cert.pem"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost"), QStringLiteral("-keyout"), key,
                   QStringLiteral("-out"), cert});
    QVERIFY2(openssl.waitForFinished(30000) && openssl.exitCode() == 0, openssl.readAllStandardError().constData());
    QFile certFile(cert), keyFile(key);
    QVERIFY(certFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly));
    const QSslCertificate certificate(&certFile, QSsl::Pem);
    const QSslKey privateKey(&keyFile, QSsl::Ec, QSsl::Pem);
    QVERIFY(!certificate.isNull() && !privateKey.isNull());
    m_serverTls = QSslConfiguration::defaultConfiguration();
    m_serverTls.setLocalCertificate(certificate);
    m_serverTls.setPrivateKey(privateKey);
    QSslConfiguration client = QSslConfiguration::defaultConfiguration();
    client.addCaCertificate(certificate);
    QSslConfiguration::setDefaultConfiguration(client);
}

void TestHardeningRedirects::everyRedirectStatusToAnotherPort_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("post");
    for (int status : {301, 302, 303, 307, 308}) {
        QTest::addRow("%d GET", status) << status << false;
        QTest::addRow("%d POST", status) << status << true;
    }
}

void TestHardeningRedirects::everyRedirectStatusToAnotherPort()
{
    QFETCH(int, status);
    QFETCH(bool, post);
    AppFixture fx;
    ScriptedServer other;
    QVERIFY(other.listen());
    const QByteArray method = post ? "POST" : "GET";
    fx.server.on(method, "/api/auth/user", ScriptedReply::redirect(status, other.baseUrl().toEncoded() + "elsewhere"));
    other.setFallback(ScriptedReply::json(json(R"({"data":"elsewhere"})")));
    const ApiRequest request = post ? ApiRequest::post(QStringLiteral("auth/user"), QString::fromLatin1(kToken),
                                                       FormFields {{QStringLiteral("a"), QStringLiteral("b")}})
                                    : ApiRequest::get(QStringLiteral("auth/user"), QString::fromLatin1(kToken));
    const Outcome out = run(request);
    QVERIFY2(out.ok, qPrintable(out.error));
    QCOMPARE(out.reply.data().toString(), QStringLiteral("elsewhere"));
    // The API saw the token; the other origin did not.
    QVERIFY(carriesToken(fx.server.requests().constFirst().raw));
    QCOMPARE(other.requests().size(), 1);
    QVERIFY2(!carriesToken(other.requests().constFirst().raw), other.requests().constFirst().raw.constData());
}

void TestHardeningRedirects::schemeChangeOnTheSameHostAndPort_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::newRow("up to https") << QStringLiteral("http") << QStringLiteral("https");
    QTest::newRow("down to http") << QStringLiteral("https") << QStringLiteral("http");
}

void TestHardeningRedirects::schemeChangeOnTheSameHostAndPort()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    AppFixture fx;
    DualServer server;
    server.tls = m_serverTls;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    const QByteArray port = QByteArray::number(server.serverPort());
    AppConfig::setApiBaseUrl(
        QUrl(from + QStringLiteral("://127.0.0.1:") + QString::fromLatin1(port) + QStringLiteral("/api/")));
    server.routes.insert("/api/purchases", {302, to.toLatin1() + "://127.0.0.1:" + port + "/landing", {}});
    server.routes.insert("/landing", {200, {}, "{\"data\":\"landed\"}"});
    const Outcome out = run(ApiRequest::get(QStringLiteral("purchases"), QString::fromLatin1(kToken)));
    QVERIFY2(out.ok, qPrintable(out.error));
    QCOMPARE(out.reply.data().toString(), QStringLiteral("landed"));
    QCOMPARE(server.seen.size(), 2);
    QCOMPARE(server.seen[0].tls, from == QLatin1String("https"));
    QCOMPARE(server.seen[1].tls, to == QLatin1String("https"));
    QVERIFY(carriesToken(server.seen[0].raw));
    QVERIFY2(!carriesToken(server.seen[1].raw), server.seen[1].raw.constData());
    QTRY_COMPARE(server.open, 0);
}

void TestHardeningRedirects::hostChange_data()
{
    QTest::addColumn<QString>("baseHost");
    QTest::addColumn<QByteArray>("location"); // PORT stands for the server's port
    QTest::newRow("127.0.0.1 to localhost")
        << QStringLiteral("127.0.0.1") << QByteArray("http://localhost:PORT/landing");
    QTest::newRow("localhost to 127.0.0.1")
        << QStringLiteral("localhost") << QByteArray("http://127.0.0.1:PORT/landing");
    QTest::newRow("no scheme, another host") << QStringLiteral("127.0.0.1") << QByteArray("//localhost:PORT/landing");
    QTest::newRow("our origin as user information")
        << QStringLiteral("127.0.0.1") << QByteArray("http://127.0.0.1:PORT@localhost:PORT/landing");
}

void TestHardeningRedirects::hostChange()
{
    // The same machine under another name is another origin: the token stays behind.
    QFETCH(QString, baseHost);
    QFETCH(QByteArray, location);
    AppFixture fx;
    const QByteArray port = QByteArray::number(fx.server.port());
    AppConfig::setApiBaseUrl(QUrl(QStringLiteral("http://") + baseHost + QLatin1Char(':') + QString::fromLatin1(port)
                                  + QStringLiteral("/api/")));
    fx.server.on("GET", "/api/purchases", ScriptedReply::redirect(307, location.replace("PORT", port)));
    fx.server.on("GET", "/landing", ScriptedReply::json(json(R"({"data":"landed"})")));
    const Outcome out = run(ApiRequest::get(QStringLiteral("purchases"), QString::fromLatin1(kToken)));
    QVERIFY2(out.ok, qPrintable(out.error));
    const auto requests = fx.server.requests();
    QCOMPARE(requests.size(), 2);
    QVERIFY(carriesToken(requests[0].raw));
    QCOMPARE(requests[1].path(), QByteArray("/landing"));
    QVERIFY2(!carriesToken(requests[1].raw), requests[1].raw.constData());
}

void TestHardeningRedirects::leavingAndComingBack()
{
    // API -> another origin -> back to the API: only the API's hops carry the token.
    AppFixture fx;
    ScriptedServer other;
    QVERIFY(other.listen());
    fx.server.on("GET", "/api/purchases", ScriptedReply::redirect(302, other.baseUrl().toEncoded() + "bounce"));
    other.on("GET", "/bounce", ScriptedReply::redirect(302, fx.server.apiBaseUrl().toEncoded() + "purchases2"));
    fx.server.on("GET", "/api/purchases2", ScriptedReply::json(json(R"({"data":[]})")));
    QVERIFY(run(ApiRequest::get(QStringLiteral("purchases"), QString::fromLatin1(kToken))).ok);
    QCOMPARE(other.requests().size(), 1);
    QVERIFY(!carriesToken(other.requests().constFirst().raw));
    const auto ours = fx.server.requests();
    QCOMPARE(ours.size(), 2);
    QVERIFY(carriesToken(ours[0].raw));
    QVERIFY(carriesToken(ours[1].raw));
}

QTEST_MAIN(TestHardeningRedirects)
#include "tst_hardening_redirects.moc"
