#include "ProfileScreenState.h"

#include "navigation/router.h"
#include "api/pictureupload.h"
#include "records/userprofile.h"

#include "tolvana/platform/pluginregistry.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

Q_LOGGING_CATEGORY(lcProfile, "tolvana.profile", QtInfoMsg)

namespace tolvana {

namespace {

// The field of the update form that the current password goes in.
const QString kCurrentPassword = QStringLiteral("current_password");

// The inputs that tell the user when they are left empty, and what they say.
const QList<QPair<QString, QString>> &requiredInputs()
{
    // Each key has to match both a property name, since messages() reads the value through
    // property(), and the key that the setter puts into m_edited. With a misspelled key the value
    // would read as empty.
    static const QList<QPair<QString, QString>> inputs = {
        {QStringLiteral("name"), QStringLiteral("Please enter your name.")},
        {QStringLiteral("username"), QStringLiteral("Please enter your username.")},
        {QStringLiteral("phone"), QStringLiteral("Please enter your phone number with country code.")},
        {QStringLiteral("country"), QStringLiteral("Please enter your country name.")},
        {QStringLiteral("email"), QStringLiteral("Please enter your email address.")},
        {QStringLiteral("password"), QStringLiteral("Please enter your password.")},
        {QStringLiteral("confirmPassword"), QStringLiteral("Please confirm your password.")},
    };
    return inputs;
}

} // namespace

void ProfileScreenState::edit(QString &member, const QString &value, const QString &key)
{
    const bool firstEdit = !m_edited.contains(key);
    m_edited.insert(key);
    // The first edit is announced even when the value stays the same, because it changes
    // messages(): setting an empty name to empty makes its message appear. A second identical edit
    // returns here.
    if (member == value && !firstEdit)
        return;
    member = value;
    emit formChanged();
}

void ProfileScreenState::setPhone(const QString &v)
{
    QString digits;
    digits.reserve(v.size());
    for (const QChar c : v) {
        // An explicit range, because QChar::isDigit() also accepts digits of other scripts. "+12
        // (34) 5" becomes "12345".
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits.append(c);
    }
    // Always announced, so an input that just received a dropped character shows the digits again.
    m_edited.insert(QStringLiteral("phone"));
    m_phone = digits;
    emit formChanged();
}

void ProfileScreenState::setCurrentPassword(const QString &v)
{
    // A new attempt: what was said about the last one no longer applies.
    m_currentPasswordMessage.clear();
    edit(m_currentPassword, v, QStringLiteral("currentPassword"));
}

QVariantMap ProfileScreenState::messages() const
{
    QVariantMap map;
    for (const auto &[key, message] : requiredInputs()) {
        const QString value = property(key.toLatin1().constData()).toString();
        // Inputs without a complaint still get an entry, an empty string, so QML finds text under
        // every required key.
        map.insert(key, m_edited.contains(key) && value.isEmpty() ? message : QString());
    }
    return map;
}

bool ProfileScreenState::canPickImages()
{
    return platform::PluginRegistry::instance().find<platform::ImagePicker>() != nullptr;
}

QString ProfileScreenState::convertIntoBase64(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        throw ApiError(ApiError::Kind::Refused,
                       QStringLiteral("The picked picture cannot be read: ") + f.errorString());
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError)
        throw ApiError(ApiError::Kind::Refused,
                       QStringLiteral("The picked picture cannot be read: ") + f.errorString());
    return base64Of(bytes);
}

QString ProfileScreenState::base64Of(const QByteArray &bytes)
{
    // The service reads the picture's real format from its bytes; the prefix always says PNG.
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
}

void ProfileScreenState::choosePicture(bool cover, const QUrl &file)
{
    if (!file.isLocalFile())
        return;
    [](QPointer<ProfileScreenState> self, bool cover, QString path) -> QCoro::Task<> {
        PreparedPicture ready = co_await PreparedPicture::fromFile(path);
        if (!self)
            co_return;
        if (!ready.ok()) {
            self->m_pictureMessage = ready.error;
            emit self->filesChanged();
            co_return;
        }
        const QByteArray bytes = ready.body->readAll();
        self->m_pictureMessage.clear();
        (cover ? self->m_coverBytes : self->m_photoBytes) = bytes;
        (cover ? self->m_coverFile : self->m_photoFile) = path;
        emit self->filesChanged();
    }(QPointer<ProfileScreenState>(this), cover, file.toLocalFile());
}

void ProfileScreenState::startRequest()
{
    [](QPointer<ProfileScreenState> self) -> QCoro::Task<> {
        try {
            // The task starts running at once, so the screen still exists at this first use of
            // self, before anything has suspended.
            co_await self->getUserInfo();
        } catch (const std::exception &) {
            // The form stays as it is; a 401 has already signed the user out.
        }
    }(QPointer<ProfileScreenState>(this));
}

QCoro::Task<QJsonValue> ProfileScreenState::getUserInfo()
{
    QPointer<ProfileScreenState> self(this);
    const api::ProfileReply reply = co_await api::profile(askingSession(), token(), caller());
    if (self)
        self->fill(reply);
    co_return reply.data;
}

void ProfileScreenState::fill(const api::ProfileReply &reply)
{
    const UserProfile &p = reply.profile;
    // In the form's order; filling stops where the record stops being usable.
    const std::optional<QString> UserProfile::*sources[] = {
        &UserProfile::name,     &UserProfile::username,  &UserProfile::phone,   &UserProfile::about,
        &UserProfile::latitude, &UserProfile::longitude, &UserProfile::country, &UserProfile::email};
    QString *targets[] = {&m_name, &m_username, &m_phone, &m_about, &m_latitude, &m_longitude, &m_country, &m_email};
    for (int i = 0; i < 8; ++i) {
        const std::optional<QString> &v = p.*sources[i];
        if (!v)
            break;
        *targets[i] = *v;
        if (targets[i] == &m_email)
            m_storedEmail = *v;
    }
    emit formChanged();

    // The balance the service reports beside the record; without one the line reads 0.
    const QJsonValue &tokens = reply.unusedTokens;
    const QString count = tokens.isDouble() || tokens.isString() ? textForm(tokens) : QString();
    const QString line = QStringLiteral("Tokens: ") + (count.isEmpty() ? QStringLiteral("0") : count);
    if (line != m_tokensLine) {
        m_tokensLine = line;
        emit tokensLineChanged();
    }
    emit userInfoLoaded();
}

QCoro::Task<QJsonValue> ProfileScreenState::updateUserInfo()
{
    // Pictures are read whole now; one that has gone missing ends the update before it is sent.
    // A picture chosen on the desktop was made ready when it was chosen.
    const QString photo = !m_photoBytes.isEmpty() ? base64Of(m_photoBytes)
        : m_photoFile.isEmpty()                   ? QString()
                                                  : convertIntoBase64(m_photoFile);
    const QString cover = !m_coverBytes.isEmpty() ? base64Of(m_coverBytes)
        : m_coverFile.isEmpty()                   ? QString()
                                                  : convertIntoBase64(m_coverFile);
    FormFields fields = {
        {QStringLiteral("name"), m_name},           {QStringLiteral("username"), m_username},
        {QStringLiteral("email"), m_email},         {QStringLiteral("phone"), m_phone},
        {QStringLiteral("password"), m_password},   {QStringLiteral("confirm_password"), m_confirmPassword},
        {QStringLiteral("about"), m_about},         {QStringLiteral("latitude"), m_latitude},
        {QStringLiteral("longitude"), m_longitude}, {QStringLiteral("country"), m_country},
        {QStringLiteral("photo"), photo},           {QStringLiteral("cover"), cover},
    };
    // Only when filled in: every other update goes out exactly as before.
    if (!m_currentPassword.isEmpty())
        fields.append({kCurrentPassword, m_currentPassword});
    const QString sentEmail = m_email;
    if (!m_currentPasswordMessage.isEmpty()) {
        m_currentPasswordMessage.clear();
        emit formChanged();
    }
    QPointer<ProfileScreenState> self(this);
    QJsonValue data;
    try {
        data = co_await api::updateProfile(askingSession(), fields, token(), caller());
    } catch (const ApiError &e) {
        if (self && e.kind() == ApiError::Kind::Validation && e.fieldErrors().contains(kCurrentPassword)) {
            const QString said = e.fieldError(kCurrentPassword);
            self->m_currentPasswordMessage =
                said.isEmpty() ? QStringLiteral("The current password is not correct.") : said;
            emit self->formChanged();
        }
        throw;
    }
    qCInfo(lcProfile).noquote() << QStringLiteral("data success: ") + textForm(data);
    if (self && self->m_storedEmail != sentEmail) {
        // The service now has this address: the current password is asked for again only for
        // another change.
        self->m_storedEmail = sentEmail;
        emit self->formChanged();
    }
    co_return data;
}

void ProfileScreenState::update()
{
    [](QPointer<ProfileScreenState> self) -> QCoro::Task<> {
        bool ok = false;
        try {
            co_await self->updateUserInfo();
            ok = true;
        } catch (const std::exception &) {
            // Nothing is shown; the form keeps what was typed.
        }
        // Sent after success and failure alike, unless the screen has gone.
        if (self)
            emit self->updateFinished(ok);
    }(QPointer<ProfileScreenState>(this));
}

QCoro::Task<> ProfileScreenState::pickInto(QString ProfileScreenState::*file)
{
    QPointer<ProfileScreenState> self(this);
    std::optional<QString> picked;
    try {
        auto &picker = platform::PluginRegistry::instance().require<platform::ImagePicker>("image picker");
        picked = co_await picker.pickImage(QSize(kPickLimit, kPickLimit));
    } catch (const std::exception &e) {
        qCWarning(lcProfile) << "no picture picked:" << e.what();
        co_return;
    }
    if (!self || !picked)
        co_return;
    self->*file = *picked;
    // The gallery's picture is read as it is when "Update" is pressed.
    (file == &ProfileScreenState::m_photoFile ? self->m_photoBytes : self->m_coverBytes).clear();
    emit self->filesChanged();
}

void ProfileScreenState::_getPhotoFromGallery() { pickInto(&ProfileScreenState::m_photoFile); }

void ProfileScreenState::_getCoverFromGallery() { pickInto(&ProfileScreenState::m_coverFile); }

bool ProfileScreenState::handleBack()
{
    // Back leads to the dashboard, pushed over the profile.
    pushIfMounted(Routes::kHome);
    return false;
}

} // namespace tolvana
