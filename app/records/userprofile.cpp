#include "userprofile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <cmath>

namespace tolvana {

QString jsonTextForm(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double: {
        const double d = value.toDouble();
        // Ids, prices and phone numbers usually arrive as whole numbers: no exponent, no ".0".
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9007199254740992.0)
            return QString::number(qint64(d));
        return QString::number(d, 'g', QLocale::FloatingPointShortest);
    }
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return {};
}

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
    const auto any = [&o](const char *key) { return jsonTextForm(o.value(QLatin1String(key))); };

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
