#pragma once

#include <QCoroTask>

namespace tolvana {

class ScreenState;

// The start check of the screens a signed-out user sees (login, registration): a user counts as
// signed in unless "logged" holds false, and is then forwarded to the dashboard.
QCoro::Task<> checkLoggedUser(ScreenState *screen);

// The back guard of the login and registration screens: refused, with a red "You must login."
// for 4 seconds.
bool refuseBackMustLogin();

} // namespace tolvana
