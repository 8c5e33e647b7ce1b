#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QString>

namespace tolvana {

// Argument record of "/category": the slug of the category whose listings are shown.
struct CategoryArguments {
    Q_GADGET
    QML_VALUE_TYPE(categoryArguments)
    Q_PROPERTY(QString slug MEMBER slug)
public:
    QString slug;
    bool operator==(const CategoryArguments &) const = default;
};

// Argument record of "/product": the slug of the listing shown.
struct ProductArguments {
    Q_GADGET
    QML_VALUE_TYPE(productArguments)
    Q_PROPERTY(QString slug MEMBER slug)
public:
    QString slug;
    bool operator==(const ProductArguments &) const = default;
};

// Argument record of "/search": the words the results screen opens with (empty: the recent
// searches are offered), and the category the results are kept to (its slug and name; empty: all).
struct SearchArguments {
    Q_GADGET
    QML_VALUE_TYPE(searchArguments)
    Q_PROPERTY(QString words MEMBER words)
    Q_PROPERTY(QString category MEMBER category)
    Q_PROPERTY(QString categoryName MEMBER categoryName)
public:
    QString words;
    QString category;
    QString categoryName;
    bool operator==(const SearchArguments &) const = default;
};

} // namespace tolvana

Q_DECLARE_METATYPE(tolvana::CategoryArguments)
Q_DECLARE_METATYPE(tolvana::ProductArguments)
Q_DECLARE_METATYPE(tolvana::SearchArguments)
