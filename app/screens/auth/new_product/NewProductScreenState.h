#pragma once

#include "models/cataloguemodels.h"
#include "navigation/screenstate.h"

#include <QStringList>

namespace tolvana {

// The form for a new listing (an offer to sell or a request to buy), with the categories loaded
// for its Category control.
class NewProductScreenState : public tolvana::ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY formChanged)
    Q_PROPERTY(QString currency READ currency WRITE setCurrency NOTIFY formChanged)
    Q_PROPERTY(QString market READ market WRITE setMarket NOTIFY formChanged)
    Q_PROPERTY(QString price READ price WRITE setPrice NOTIFY formChanged)
    Q_PROPERTY(QString unit READ unit WRITE setUnit NOTIFY formChanged)
    Q_PROPERTY(QString body READ body WRITE setBody NOTIFY formChanged)
    Q_PROPERTY(QString selling READ selling WRITE setSelling NOTIFY formChanged)
    Q_PROPERTY(QString origin READ origin WRITE setOrigin NOTIFY formChanged)
    Q_PROPERTY(QString category READ category WRITE setCategory NOTIFY formChanged)
    Q_PROPERTY(bool originShown READ originShown NOTIFY formChanged)
    Q_PROPERTY(QStringList currencyOptions READ currencyOptions CONSTANT)
    Q_PROPERTY(QStringList kindOptions READ kindOptions CONSTANT)
    // The Category control's entries: name, and id (in its text form) as the value sent.
    Q_PROPERTY(tolvana::CategoryListModel *categories READ categories CONSTANT)
    Q_PROPERTY(bool categoriesLoaded READ categoriesLoaded NOTIFY categoriesChanged)
public:
    explicit NewProductScreenState(QObject *parent = nullptr);

    QString name() const { return m_name; }
    void setName(const QString &v) { set(m_name, v); }
    QString currency() const { return m_currency; }
    void setCurrency(const QString &v) { set(m_currency, v); }
    QString market() const { return m_market; }
    void setMarket(const QString &v) { set(m_market, v); }
    QString price() const { return m_price; }
    void setPrice(const QString &v) { set(m_price, v); }
    QString unit() const { return m_unit; }
    void setUnit(const QString &v) { set(m_unit, v); }
    QString body() const { return m_body; }
    void setBody(const QString &v) { set(m_body, v); }
    QString selling() const { return m_selling; }
    void setSelling(const QString &v) { set(m_selling, v); }
    QString origin() const { return m_origin; }
    void setOrigin(const QString &v) { set(m_origin, v); }
    QString category() const { return m_category; }
    void setCategory(const QString &v) { set(m_category, v); }
    // The Origin field belongs to a request to buy only; what it holds is kept while it is hidden.
    bool originShown() const { return m_selling == QLatin1String("Buy"); }

    static QStringList currencyOptions();
    static QStringList kindOptions();
    // The Category choices: every category the service lists (those it cannot show left out),
    // asked for once when the form is created.
    CategoryListModel *categories() const { return m_categories; }
    // The service answered with a list (possibly empty): the Category control shows.
    bool categoriesLoaded() const;
    QCoro::Task<QJsonValue> storeData(QString name, QString currency, QString market, QString price, QString unit,
                                      QString body, QString selling, QString origin, QString category);

    // "Save": storeData() with the form's values; on success the form resets, "Your product
    // stored successfully." shows for 2 seconds and the dashboard opens once it has closed.
    Q_INVOKABLE virtual void save();

    bool handleBack() override;

signals:
    void formChanged();
    void categoriesChanged();
    void stored();
    void storeFailed();

protected:
    void initState() override;
    bool usesDeferredSignIn() const override { return true; }
    // The category list has arrived: the form preselects the first one.
    virtual void categoriesArrived();

    void set(QString &member, const QString &value);
    QString firstCategory() const;
    // The nine members of "products/new", from the form's values, in their order.
    FormFields formFields() const;

private:
    void resetForm();

protected:
    QString m_name;
    QString m_currency;
    QString m_market;
    QString m_price;
    QString m_unit;
    QString m_body;
    QString m_selling;
    QString m_origin;
    QString m_category;
    CategoryListModel *m_categories;
};

} // namespace tolvana
