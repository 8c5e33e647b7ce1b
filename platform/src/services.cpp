/*
 * Gives a missing service its error text, leaves debug messages off by default in the platform
 * log, and defines Service's destructor.
 */
#include "tolvana/platform/services.h"

Q_LOGGING_CATEGORY(lcPlatform, "tolvana.platform", QtInfoMsg)

namespace tolvana::platform {

ServiceUnavailable::ServiceUnavailable(const QString &service)
    : std::runtime_error(QStringLiteral("No implementation found for %1 on this platform").arg(service).toStdString()),
      m_service(service)
{ }

Service::~Service() = default;

} // namespace tolvana::platform
