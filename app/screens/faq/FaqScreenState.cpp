/*
 * Supplies the text of the questions page and remembers which panels are open. The two text lists
 * are built from one table in one order, so an index names the same panel in both of them and in
 * m_open, which the constructor sizes from that table. toggle() flips one flag and emits
 * openChanged(), after which bindings on the open property read the whole list again.
 */
#include "FaqScreenState.h"

namespace tolvana {

namespace {

// Both pointers refer to string literals, which last as long as the program, so an entry owns
// nothing and the table can be constexpr.
struct Entry {
    const char *question;
    const char *answer;
};

// The page's content, in the order shown.
constexpr Entry kEntries[] = {
    {"What is Tolvana?",
     "Tolvana is an app for selling and buying industrial products. It connects sellers and buyers "
     "from around the world: you buy a seller's or a buyer's contact information and take it from there."},
    {"How does Tolvana work?",
     "You search the listings for the products you need, view the contact information of the sellers and "
     "buyers behind them, and negotiate with them directly. Tolvana does not process payments for products "
     "and does not guarantee their quality."},
    {"How do I create an account on Tolvana?",
     "Tap \"Sign Up\" on the sign-in screen and give your name, your e-mail address and a password. "
     "That is all it takes."},
    {"Is my information safe on Tolvana?",
     "We take reasonable measures to protect the information you give us, but no system can be fully "
     "secure and we cannot guarantee it. Please take your own precautions too, such as choosing a strong "
     "password and sharing only what a deal needs."},
    {"How do I buy a product on Tolvana?",
     "Find the product, contact its seller through Tolvana and agree with them on the terms, the payment "
     "and the delivery. Tolvana does not process any payment for the product itself."},
    {"How do I sell a product on Tolvana?",
     "Post a listing with the product's details and your contact information. Interested buyers contact "
     "you to negotiate."},
    {"Can I report a seller or buyer on Tolvana?",
     "Yes. If you suspect a seller or a buyer of fraudulent or illegal activity, report them to us and "
     "we will look into it."},
    {"How do I delete my account on Tolvana?",
     "Contact our customer support team and they will delete your account for you."},
    {"What should I do if I have a problem with a transaction on Tolvana?",
     "Settle it directly with the seller or the buyer. Tolvana is not a party to the deals made between "
     "its users and is not responsible for disputes between them."},
    {"How often does Tolvana update its product listings?",
     "Listings are updated in real time: products appear as they are listed and disappear as they are sold."},
    {"How to buy token?",
     "Choose a currency and the amount of tokens you want. Tolvana then takes you to the PayPal website, "
     "where you pay the token fee."},
    {"Is having PayPal account required?",
     "No. On the PayPal website you can pay the token fee as a guest, without a PayPal account."},
    {"Can I pay with Credit Card/Visa Card?", "Yes. PayPal accepts both credit cards and Visa cards."},
    {"Do you collect my card info?",
     "No. Tolvana stores no card information at all: the payment takes place on the PayPal website and "
     "we only learn whether it succeeded. PayPal's privacy page (paypal.com/privacy) explains how PayPal "
     "handles your details."},
};

// Taken from the table, so a new entry gets its own closed panel with no other change here; the
// fourteen entries above give 14.
constexpr int kCount = int(std::size(kEntries));

} // namespace

// The parentheses matter: they make kCount flags, each false, whereas braces would ask for a list
// of those two values.
FaqScreenState::FaqScreenState(QObject *parent) : QObject(parent), m_open(kCount, false) { }

QStringList FaqScreenState::questions()
{
    QStringList list;
    for (const Entry &e : kEntries)
        list.append(QString::fromUtf8(e.question));
    return list;
}

// Must walk the table in the same order as questions(), since question and answer are matched by
// position alone.
QStringList FaqScreenState::answers()
{
    QStringList list;
    for (const Entry &e : kEntries)
        list.append(QString::fromUtf8(e.answer));
    return list;
}

// Copies the flags into a list of variants that QML can read. It is a snapshot: changing the
// returned list leaves m_open as it was.
QVariantList FaqScreenState::open() const
{
    QVariantList list;
    for (const bool o : m_open)
        list.append(o);
    return list;
}

// The range is tested first because QList::at() must not be given an index outside the list. With
// fourteen panels, -1 and 14 both read as closed.
bool FaqScreenState::isOpen(int index) const { return index >= 0 && index < m_open.size() && m_open.at(index); }

void FaqScreenState::toggle(int index)
{
    // An index that names no panel changes nothing and sends no signal; the last valid one is
    // m_open.size() - 1, here 13.
    if (index < 0 || index >= m_open.size())
        return;
    m_open[index] = !m_open.at(index);
    // One signal covers all panels. It reruns bindings on the open property, but not a binding
    // that only calls isOpen(), because QML does not track function calls.
    emit openChanged();
}

} // namespace tolvana
