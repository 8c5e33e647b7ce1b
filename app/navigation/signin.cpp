/*
 * Moves a user on from the signed-out screens unless the session answers false, and refuses back
 * there with a message.
 */
#include "signin.h"

#include "api/session.h"
#include "navigation/router.h"
#include "navigation/screenstate.h"
#include "shell/messenger.h"

#include <QPointer>

namespace tolvana {

QCoro::Task<> checkLoggedUser(ScreenState *screen)
{
    QPointer<ScreenState> self(screen);
    Session *session = screen->session();
    if (!session)
        co_return;
    const std::optional<bool> logged = co_await session->logged();
    if (!self)
        co_return;
    // An empty answer passes this test as true does: only a definite false stays.
    if (logged.has_value() && !*logged)
        co_return;
    self->pushIfMounted(Routes::kHome);
}

bool refuseBackMustLogin()
{
    Messenger::instance()->show(QStringLiteral("You must login."), 4000, Messenger::kRed);
    return false;
}

} // namespace tolvana
