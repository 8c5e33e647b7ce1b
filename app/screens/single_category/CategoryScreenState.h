#pragma once

#include "global/product.h"
#include "global/screenstate.h"

namespace tolvana {

// The listings of one category as a grid. The screen needs no sign-in: it sends no token and
// never leads to "/login".
class CategoryScreenState : public ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString categoryName READ categoryName NOTIFY categoryNameChanged)
    Q_PROPERTY(tolvana::PendingResult *products READ products NOTIFY productsChanged)
    Q_PROPERTY(Body body READ body NOTIFY bodyChanged)
    Q_PROPERTY(tolvana::ProductListModel *model READ model CONSTANT)
public:
    enum class Body { Spinner, Error, Grid, Empty };
    Q_ENUM(Body)

    explicit CategoryScreenState(QObject *parent = nullptr);

    QString categoryName() const { return m_categoryName; }
    // The latest request's pending result.
    PendingResult *products() const { return m_latest; }
    Body body() const { return m_body; }
    ProductListModel *model() const { return m_model; }

    // GET "categories/<slug>": sets categoryName from "data"."name" and yields "data"."products".
    QCoro::Task<QJsonValue> categoryProductsApi(QString slug);

    Q_INVOKABLE void openProduct(const QString &slug);

signals:
    void categoryNameChanged();
    void productsChanged();
    void bodyChanged();

protected:
    void initState() override;
    void startRequest() override;

private:
    void show(PendingResult *result);
    void onTopmostChanged();

    QString m_categoryName = QStringLiteral("Category");
    QPointer<PendingResult> m_latest;
    Body m_body = Body::Spinner;
    ProductListModel *m_model;
    bool m_complete = false;
    bool m_wasTop = false;
};

} // namespace tolvana
