#pragma once

#include "navigation/screenstate.h"

#include <QLoggingCategory>
#include <QSet>
#include <QUrl>
#include <QVariantMap>

#include <QCoroTask>

Q_DECLARE_LOGGING_CATEGORY(lcProfile)

namespace tolvana {

// The profile form: filled from "auth/user", sent back with "auth/update" together with a photo
// and a cover picture picked from the gallery where the platform has an image picker.
class ProfileScreenState : public tolvana::ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY formChanged)
    Q_PROPERTY(QString username READ username WRITE setUsername NOTIFY formChanged)
    Q_PROPERTY(QString phone READ phone WRITE setPhone NOTIFY formChanged)
    Q_PROPERTY(QString about READ about WRITE setAbout NOTIFY formChanged)
    Q_PROPERTY(QString latitude READ latitude WRITE setLatitude NOTIFY formChanged)
    Q_PROPERTY(QString longitude READ longitude WRITE setLongitude NOTIFY formChanged)
    Q_PROPERTY(QString country READ country WRITE setCountry NOTIFY formChanged)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY formChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY formChanged)
    Q_PROPERTY(QString confirmPassword READ confirmPassword WRITE setConfirmPassword NOTIFY formChanged)
    // Asked for while the e-mail address differs from the stored one or a new password is typed:
    // the service changes those two only with the account's password as it is now.
    Q_PROPERTY(QString currentPassword READ currentPassword WRITE setCurrentPassword NOTIFY formChanged)
    Q_PROPERTY(bool needsCurrentPassword READ needsCurrentPassword NOTIFY formChanged)
    // What the service said about the current password on the last "Update"; empty otherwise.
    Q_PROPERTY(QString currentPasswordMessage READ currentPasswordMessage NOTIFY formChanged)
    // The message under each input that has one, by property name; empty while it is fine.
    Q_PROPERTY(QVariantMap messages READ messages NOTIFY formChanged)
    Q_PROPERTY(QString tokensLine READ tokensLine NOTIFY tokensLineChanged)
    Q_PROPERTY(QString photoFile READ photoFile NOTIFY filesChanged)
    Q_PROPERTY(QString coverFile READ coverFile NOTIFY filesChanged)
    Q_PROPERTY(QUrl photoUrl READ photoUrl NOTIFY filesChanged)
    Q_PROPERTY(QUrl coverUrl READ coverUrl NOTIFY filesChanged)
    Q_PROPERTY(bool canPickImages READ canPickImages CONSTANT)
    // Why the chosen picture cannot be used; empty otherwise.
    Q_PROPERTY(QString pictureMessage READ pictureMessage NOTIFY filesChanged)
public:
    static constexpr int kPickLimit = 1800;

    explicit ProfileScreenState(QObject *parent = nullptr) : ScreenState(parent) { }

    // The setters are the user's edits: each marks its input as edited, which lets its message
    // show. Filling from the service does not.
    QString name() const { return m_name; }
    void setName(const QString &v) { edit(m_name, v, QStringLiteral("name")); }
    QString username() const { return m_username; }
    void setUsername(const QString &v) { edit(m_username, v, QStringLiteral("username")); }
    QString phone() const { return m_phone; }
    // Only the digits 0 to 9 are kept, whether typed or pasted.
    void setPhone(const QString &v);
    QString about() const { return m_about; }
    void setAbout(const QString &v) { edit(m_about, v, QStringLiteral("about")); }
    QString latitude() const { return m_latitude; }
    void setLatitude(const QString &v) { edit(m_latitude, v, QStringLiteral("latitude")); }
    QString longitude() const { return m_longitude; }
    void setLongitude(const QString &v) { edit(m_longitude, v, QStringLiteral("longitude")); }
    QString country() const { return m_country; }
    void setCountry(const QString &v) { edit(m_country, v, QStringLiteral("country")); }
    QString email() const { return m_email; }
    void setEmail(const QString &v) { edit(m_email, v, QStringLiteral("email")); }
    QString password() const { return m_password; }
    void setPassword(const QString &v) { edit(m_password, v, QStringLiteral("password")); }
    QString confirmPassword() const { return m_confirmPassword; }
    void setConfirmPassword(const QString &v) { edit(m_confirmPassword, v, QStringLiteral("confirmPassword")); }
    QString currentPassword() const { return m_currentPassword; }
    void setCurrentPassword(const QString &v);
    bool needsCurrentPassword() const { return m_email != m_storedEmail || !m_password.isEmpty(); }
    QString currentPasswordMessage() const { return m_currentPasswordMessage; }

    QVariantMap messages() const;
    QString tokensLine() const { return m_tokensLine; }
    QString photoFile() const { return m_photoFile; }
    QString coverFile() const { return m_coverFile; }
    // The picked pictures as the image row shows them; empty while none is picked.
    QUrl photoUrl() const { return m_photoFile.isEmpty() ? QUrl() : QUrl::fromLocalFile(m_photoFile); }
    QUrl coverUrl() const { return m_coverFile.isEmpty() ? QUrl() : QUrl::fromLocalFile(m_coverFile); }
    static bool canPickImages();

    // "data:image/png;base64," and the file's whole contents in Base64. Throws when the file
    // cannot be read.
    static QString convertIntoBase64(const QString &file);

    QCoro::Task<QJsonValue> getUserInfo();
    QCoro::Task<QJsonValue> updateUserInfo();

    // "Update": started and not waited for; a failure shows nothing.
    Q_INVOKABLE void update();
    // The image row's buttons: ask the gallery for one picture; cancelling changes nothing.
    Q_INVOKABLE void _getPhotoFromGallery();
    Q_INVOKABLE void _getCoverFromGallery();
    // "Change picture" on the desktop: a file from the file dialog for the photo or the cover,
    // made ready as a listing's picture is (upright, at most 2560 on its longest side), off the
    // GUI thread; sent with the next "Update".
    Q_INVOKABLE void choosePicture(bool cover, const QUrl &file);
    QString pictureMessage() const { return m_pictureMessage; }
    // "data:image/png;base64," and the bytes in Base64, as convertIntoBase64 makes it of a file.
    static QString base64Of(const QByteArray &bytes);

    bool handleBack() override;

signals:
    void formChanged();
    void tokensLineChanged();
    void filesChanged();
    // The outcome of each "Update" and each load, for whoever wants to know; the screen ignores it.
    void userInfoLoaded();
    void updateFinished(bool ok);

protected:
    bool usesDeferredSignIn() const override { return true; }
    void startRequest() override;

private:
    void edit(QString &member, const QString &value, const QString &key);
    void fill(const api::ProfileReply &reply);
    QCoro::Task<> pickInto(QString ProfileScreenState::*file);

    QString m_name;
    QString m_username;
    QString m_phone;
    QString m_about;
    QString m_latitude;
    QString m_longitude;
    QString m_country;
    QString m_email;
    QString m_password;
    QString m_confirmPassword;
    QString m_currentPassword;
    QString m_storedEmail; // as the service last gave or took it
    QString m_currentPasswordMessage;
    QSet<QString> m_edited;
    QString m_tokensLine = QStringLiteral("Tokens: 0");
    QString m_photoFile;
    QString m_coverFile;
    // The chosen pictures as they will be sent (files chosen on the desktop); none: the file
    // itself is read when "Update" is pressed.
    QByteArray m_photoBytes;
    QByteArray m_coverBytes;
    QString m_pictureMessage;
};

} // namespace tolvana
