#include "NewProductScreenState.h"

#include "navigation/router.h"
#include "records/category.h"
#include "records/userprofile.h"
#include "shell/messenger.h"

namespace tolvana {

namespace {
constexpr int kStoredMessageMs = 2000;
}

NewProductScreenState::NewProductScreenState(QObject *parent)
    : ScreenState(parent), m_currency(QStringLiteral("USD")), m_selling(QStringLiteral("Sell")),
      m_categories(new CategoryListModel(this))
{
    connect(m_categories, &RemoteListModel::statusChanged, this, [this] {
        emit categoriesChanged();
        if (categoriesLoaded())
            categoriesArrived();
    });
}

void NewProductScreenState::categoriesArrived()
{
    // The first category is preselected once the list is there; an empty list leaves nothing to
    // preselect, so the control stays empty and "category" too.
    set(m_category, firstCategory());
}

FormFields NewProductScreenState::formFields() const
{
    return {
        {QStringLiteral("name"), m_name},         {QStringLiteral("currency"), m_currency},
        {QStringLiteral("market"), m_market},     {QStringLiteral("price"), m_price},
        {QStringLiteral("unit"), m_unit},         {QStringLiteral("body"), m_body},
        {QStringLiteral("selling"), m_selling},   {QStringLiteral("origin"), m_origin},
        {QStringLiteral("category"), m_category},
    };
}

QStringList NewProductScreenState::currencyOptions()
{
    return {QStringLiteral("USD"), QStringLiteral("EUR"), QStringLiteral("GBP"), QStringLiteral("CHF")};
}

QStringList NewProductScreenState::kindOptions() { return {QStringLiteral("Sell"), QStringLiteral("Buy")}; }

void NewProductScreenState::set(QString &member, const QString &value)
{
    if (member == value)
        return;
    member = value;
    emit formChanged();
}

void NewProductScreenState::initState()
{
    // The categories load as soon as the form exists; nobody waits for them. When they fail
    // there is no Category control, and "category" goes out empty.
    m_categories->reload();
    ScreenState::initState();
}

bool NewProductScreenState::categoriesLoaded() const
{
    const RemoteListModel::Status status = m_categories->status();
    return status == RemoteListModel::Ready || status == RemoteListModel::Empty;
}

QString NewProductScreenState::firstCategory() const
{
    const Category *first = m_categories->at(0);
    return first ? first->id : QString();
}

QCoro::Task<QJsonValue> NewProductScreenState::storeData(QString name, QString currency, QString market, QString price,
                                                         QString unit, QString body, QString selling, QString origin,
                                                         QString category)
{
    // Without a token (signed out, or the sign-in step has not run yet) nothing is sent.
    if (!token())
        throw ApiError(ApiError::Kind::Refused, QStringLiteral("No token to store the listing with"));
    const FormFields fields = {
        {QStringLiteral("name"), name},         {QStringLiteral("currency"), currency},
        {QStringLiteral("market"), market},     {QStringLiteral("price"), price},
        {QStringLiteral("unit"), unit},         {QStringLiteral("body"), body},
        {QStringLiteral("selling"), selling},   {QStringLiteral("origin"), origin},
        {QStringLiteral("category"), category},
    };
    co_return co_await api::storeListing(askingSession(), fields, token(), caller());
}

void NewProductScreenState::resetForm()
{
    m_name.clear();
    m_currency = QStringLiteral("USD");
    m_market.clear();
    m_price.clear();
    m_unit.clear();
    m_body.clear();
    m_selling = QStringLiteral("Sell");
    m_origin.clear();
    m_category = firstCategory();
    emit formChanged();
}

void NewProductScreenState::save()
{
    [](QPointer<NewProductScreenState> self) -> QCoro::Task<> {
        try {
            co_await self->storeData(self->m_name, self->m_currency, self->m_market, self->m_price, self->m_unit,
                                     self->m_body, self->m_selling, self->m_origin, self->m_category);
        } catch (const std::exception &) {
            // Nothing is shown, nothing is reset; Save may be pressed again.
            if (self)
                emit self->storeFailed();
            co_return;
        }
        if (!self)
            co_return;
        self->resetForm();
        Messenger *messenger = Messenger::instance();
        const int message = messenger->show(QStringLiteral("Your product stored successfully."), kStoredMessageMs);
        // The dashboard opens once the message has closed: after its time, or at once when the
        // user dismisses it.
        messenger->whenClosed(message, self.data(), [self] {
            if (self)
                self->pushIfMounted(Routes::kHome);
        });
        emit self->stored();
    }(QPointer<NewProductScreenState>(this));
}

bool NewProductScreenState::handleBack()
{
    // Back leads to the dashboard, pushed over the form.
    pushIfMounted(Routes::kHome);
    return false;
}

} // namespace tolvana
