#pragma once

#include "backend.h"

#include <QCoroTask>

namespace tolvana {

class ScreenState;

// The start check of the screens a signed-out user sees (login, registration): a user counts as
// signed in unless "logged" holds false, and is then forwarded to the dashboard.
QCoro::Task<> checkLoggedUser(ScreenState *screen);

// After a 200 sign-in or registration reply: "logged" true, then the reply's top-level "token"
// (which must be text) stored exactly as received. Throws when the token is missing.
QCoro::Task<> storeSignIn(const ApiReply &reply);

// The back guard of the login and registration screens: refused, with a red "You must login."
// for 4 seconds.
bool refuseBackMustLogin();

} // namespace tolvana
