#pragma once

#include <QJsonValue>
#include <QString>

#include <optional>

namespace tolvana {

// The plain text form in which a value from the service is shown or sent back: a text as it is,
// a whole number as its decimal digits, other numbers in their shortest exact form, true/false,
// objects and arrays as compact JSON; null or a missing value gives the empty text.
QString jsonTextForm(const QJsonValue &value);

// The signed-in user's record as "auth/user" hands it to the profile form. The members come in
// the order the form fills them. "name", "username" and "email" must be text: at the first one
// that is not, reading stops and that member and every later one stay unset, so the form keeps
// what those inputs held. The other five take the text form of whatever the service sent.
struct UserProfile {
    std::optional<QString> name;
    std::optional<QString> username;
    std::optional<QString> phone;
    std::optional<QString> about;
    std::optional<QString> latitude;
    std::optional<QString> longitude;
    std::optional<QString> country;
    std::optional<QString> email;

    static UserProfile fromJson(const QJsonValue &data);
};

} // namespace tolvana
