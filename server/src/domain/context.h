// What every part of the marketplace's rules works with: the database, the settings and the clock.
#pragma once

#include <cstdint>
#include <functional>

#include "settings.h"
#include "store/db.h"
#include "store/records.h"

namespace tolvana {

class Outbox;
class CodeKeeper;
class Alerts;

struct Context {
    using Clock = std::function<std::int64_t()>; // seconds since the epoch

    db::Database &db;
    Settings settings;
    Clock clock;
    Outbox *outbox = nullptr;   // set by the service: e-mail goes through it
    CodeKeeper *keys = nullptr; // set by the service: the server's key for codes and sealed text
    Alerts *alerts = nullptr;   // set by the service: saved searches are matched when a listing is published

    std::int64_t now() const { return clock(); }
};

} // namespace tolvana
