#pragma once

#include "tolvana/platform/services.h"

namespace tolvana::plugins {

// Hands URLs to the desktop's default handlers (browser, mail composer, dialler).
class DesktopUrlLauncher : public platform::UrlLauncher {
public:
    QCoro::Task<bool> launch(QUrl url, Mode mode) override;
};

} // namespace tolvana::plugins
