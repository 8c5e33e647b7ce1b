#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

namespace tolvana {

class Session;

// tolvana:// links: what a link from outside (the browser, the launcher, a second start) may ask of
// the App. Only the forms below are taken; anything else is ignored with a log line. A link is
// outside input: its parts are checked here, and what it says about a payment is never believed
// (the service is asked).
struct AppLink {
    enum class Kind { Listing, Payment };
    Kind kind = Kind::Listing;
    QString slug;         // tolvana://listing/SLUG
    qint64 paymentId = 0; // tolvana://payment/ID

    // The link, or nothing when it is not one of ours or any part of it is out of shape.
    static std::optional<AppLink> parse(const QString &text);
    // The link that opens the listing `slug` (empty for a slug the App would not take).
    static QString forListing(const QString &slug);
    // A listing's slug as the App takes it in a link: letters, digits, "-" and "_", starting with a
    // letter or digit, at most 128 characters (the service's slugs are lower-case words joined by
    // "-", with a number after a taken one).
    static bool isValidSlug(const QString &slug);
};

// Carries out the links handed to the running App: a listing opens once the user is past the
// sign-in (a link that came before waits for it); a payment's link asks the service what came of
// the payment, tells the user in the message bar and has the screens that show the balance ask
// again.
class AppLinks : public QObject {
    Q_OBJECT
public:
    explicit AppLinks(Session *session, QObject *parent = nullptr);

    // Takes a link as it came; returns whether it was one of ours.
    bool handle(const QString &text);
    // Picks up the links the host delivered before the App started, and follows the ones to come.
    void followIncomingLinks();

    // What the message bar says of a payment in the state the service reports ("" for none).
    static QString paymentMessage(const QString &status, std::optional<qint64> tokens);

private:
    bool pastSignIn() const;
    void openWaiting();
    void checkPayment(qint64 id);

    QPointer<Session> m_session;
    std::optional<AppLink> m_waiting; // the last link that came before the sign-in
};

} // namespace tolvana
