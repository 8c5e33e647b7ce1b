#include "url_launcher_plugin.h"

#include <QDesktopServices>

namespace tolvana::plugins {

QCoro::Task<bool> DesktopUrlLauncher::launch(QUrl url, Mode)
{
    // On the desktop every URL opens outside the application, so both modes are the same.
    co_return QDesktopServices::openUrl(url);
}

} // namespace tolvana::plugins
