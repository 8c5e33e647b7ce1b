/*
 * Reads the user's record with two readers of different strictness: text accepts JSON strings
 * only, any takes the text form of whatever is there. The order of the assignments matters,
 * because an early return leaves the later members unset.
 */
#include "userprofile.h"

#include <QJsonObject>

namespace tolvana {

UserProfile UserProfile::fromJson(const QJsonValue &data)
{
    UserProfile p;
    if (!data.isObject())
        return p;
    const QJsonObject o = data.toObject();
    const auto text = [&o](const char *key) -> std::optional<QString> {
        const QJsonValue v = o.value(QLatin1String(key));
        if (!v.isString())
            return std::nullopt;
        return v.toString();
    };
    const auto any = [&o](const char *key) { return textForm(o.value(QLatin1String(key))); };

    // Read apart from the form's members: only a true or false counts (older services send none).
    const QJsonValue verified = o.value(QLatin1String("email_verified"));
    if (verified.isBool())
        p.emailVerified = verified.toBool();
    // An empty string passes, since the test asks whether the optional holds a value, not what the
    // text is.
    if (!(p.name = text("name")))
        return p;
    if (!(p.username = text("username")))
        return p;
    p.phone = any("phone");
    p.about = any("about");
    p.latitude = any("latitude");
    p.longitude = any("longitude");
    p.country = any("country");
    p.email = text("email");
    return p;
}

} // namespace tolvana
