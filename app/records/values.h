#pragma once

#include <QJsonValue>
#include <QString>
#include <QUrl>

#include <optional>

namespace tolvana {

// How the records read one value the service sent. Every record's fromJson and the category's
// one-pass reader go through these, so a value reads the same whichever way its reply was read.

// The plain text form in which a value is shown or sent back: a text as it is; a whole number that
// fits in 64 bits as its exact decimal digits (9007199254740993, not a neighbour rounded through a
// double; 100000000000000000, not 1e+17; -0 as 0); any other number in its shortest form that reads
// back as the same number (0.1, 12.5, 1e+21); true/false; objects and arrays as compact JSON; null
// or a missing value gives the empty text.
QString textForm(const QJsonValue &value);

// The number, when the value is a JSON number; nothing for every other kind (a text "0" included).
std::optional<double> numberOf(const QJsonValue &value);

// Only the JSON true counts (not 1, not the text "true").
bool isTrue(const QJsonValue &value);

// A picture the service names by URL that may be loaded (https, or http on a loopback host); empty
// for any other text, and for a value that is not text.
QUrl loadablePicture(const QString &text);
QUrl loadablePicture(const QJsonValue &value);

// Reads text as a decimal integer: an optional sign and the digits 0-9 only (leading zeros are
// fine), within 64 bits. Nothing otherwise.
std::optional<qint64> parseDecimalInteger(const QString &text);

} // namespace tolvana
