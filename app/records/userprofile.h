#pragma once

#include "records/values.h"

#include <QJsonValue>
#include <QString>

#include <optional>

namespace tolvana {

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
    // Whether the user confirmed the e-mail address; unknown when the service did not say.
    std::optional<bool> emailVerified;

    static UserProfile fromJson(const QJsonValue &data);
};

} // namespace tolvana
