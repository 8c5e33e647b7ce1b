#pragma once

#include "TopUpChoice.h"

#include <QObject>
#include <QQmlEngine>
#include <QString>

namespace tolvana {

// The listing screen's contact sheet: whether it is up, which face it shows, the texts of that
// face, and what the user chose in it (the currency and the amount of tokens to buy). The listing
// screen's state decides what it shows and carries out its buttons.
class ContactSheetState : public tolvana::TopUpChoice {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the listing screen's state")
    Q_PROPERTY(bool open READ isOpen NOTIFY openChanged)
    Q_PROPERTY(Face face READ face NOTIFY contentChanged)
    Q_PROPERTY(QString requiredTokens READ requiredTokens NOTIFY contentChanged)
    Q_PROPERTY(QString balance READ balance NOTIFY contentChanged)
    Q_PROPERTY(bool heading READ heading NOTIFY contentChanged)
    Q_PROPERTY(QString purchaseLabel READ purchaseLabel NOTIFY contentChanged)
    Q_PROPERTY(QString name READ name NOTIFY contentChanged)
    Q_PROPERTY(QString email READ email NOTIFY contentChanged)
    Q_PROPERTY(QString phone READ phone NOTIFY contentChanged)
    Q_PROPERTY(QString country READ country NOTIFY contentChanged)
    Q_PROPERTY(QString about READ about NOTIFY contentChanged)
public:
    // The owner's contact (held), spending tokens, thanks after spending, or buying tokens.
    enum class Face { Contact, Purchase, Thanks, TopUp };
    Q_ENUM(Face)

    static inline const QString kThanksText =
        QStringLiteral("Thanks for your purchase.\n\nReopen this modal to see your info.");

    // What one face shows.
    struct Content {
        Face face = Face::TopUp;
        QString requiredTokens;
        QString balance;
        bool heading = true;
        QString purchaseLabel = QStringLiteral("Purchase");
        QString name;
        QString email;
        QString phone;
        QString country;
        QString about;
    };

    explicit ContactSheetState(QObject *parent = nullptr) : TopUpChoice(parent) { }

    bool isOpen() const { return m_open; }
    void setOpen(bool open);

    const Content &content() const { return m_content; }
    void setContent(Content content);

    Face face() const { return m_content.face; }
    QString requiredTokens() const { return m_content.requiredTokens; }
    QString balance() const { return m_content.balance; }
    bool heading() const { return m_content.heading; }
    QString purchaseLabel() const { return m_content.purchaseLabel; }
    QString name() const { return m_content.name; }
    QString email() const { return m_content.email; }
    QString phone() const { return m_content.phone; }
    QString country() const { return m_content.country; }
    QString about() const { return m_content.about; }

signals:
    void openChanged();
    void contentChanged();

private:
    bool m_open = false;
    Content m_content;
};

} // namespace tolvana
