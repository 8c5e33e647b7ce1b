/*
 * Loads one banner into the listing screen's slot after the page's window has drawn a frame.
 * Control runs from prepareAfterFirstFrame() through a one-time frame connection to prepare(),
 * which picks the ad unit, and on to load(), which hands a listener to the banner service. The
 * handle reaches m_ad once the banner has loaded, and from then on the destructor releases it.
 */
#include "BannerSlotState.h"

#include "shell/ad_helper.h"

#include "tolvana/platform/pluginregistry.h"

#include <QQuickWindow>

#include <memory>

namespace tolvana {

namespace {
using platform::PluginRegistry;

platform::BannerAds *bannerService() { return PluginRegistry::instance().find<platform::BannerAds>(); }
} // namespace

BannerSlotState::~BannerSlotState()
{
    // Leaving the screen releases its banner.
    if (m_ad >= 0) {
        if (auto *ads = bannerService())
            ads->dispose(m_ad);
    }
}

void BannerSlotState::prepare()
{
    if (m_prepared)
        return;
    // Set before the attempt, so a failed lookup of the ad unit is not tried again either.
    m_prepared = true;
    QString adUnitId;
    try {
        adUnitId = AdManager::bannerAdUnitId();
    } catch (const UnsupportedOperation &e) {
        // No banners here: the slot stays empty and the screen carries on.
        qCWarning(lcAds, "%s", e.what());
        return;
    }
    load(adUnitId);
}

void BannerSlotState::prepareAfterFirstFrame(QQuickItem *page)
{
    if (!page)
        return;
    QPointer<BannerSlotState> self(this);
    auto whenShown = [self](QQuickWindow *window) {
        if (!window || !self)
            return;
        // frameSwapped comes from the render thread; the state runs on the UI thread.
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = connect(
            window, &QQuickWindow::frameSwapped, self.data(),
            [self, connection] {
                // One frame is enough. A frame already queued before this disconnect does no harm,
                // because m_prepared stops a second load.
                QObject::disconnect(*connection);
                if (self)
                    self->prepare();
            },
            Qt::QueuedConnection);
    };
    if (page->window()) {
        whenShown(page->window());
        return;
    }
    // A page not yet placed in a window has no frames to wait for, so its first non-null window is
    // awaited instead.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(page, &QQuickItem::windowChanged, this, [whenShown, connection](QQuickWindow *window) {
        if (!window)
            return;
        QObject::disconnect(*connection);
        whenShown(window);
    });
}

void BannerSlotState::load(const QString &adUnitId)
{
    platform::BannerAds *ads = nullptr;
    try {
        ads = &PluginRegistry::instance().require<platform::BannerAds>("banner ads");
    } catch (const platform::ServiceUnavailable &e) {
        qCWarning(lcAds, "%s", e.what());
        return;
    }
    // The service may answer before load() has returned the handle.
    struct Slot {
        // Stays -1 until load() returns, which tells the listener whether it was called early.
        int handle = -1;
        bool settled = false;
        bool loaded = false;
    };
    auto slot = std::make_shared<Slot>();
    QPointer<BannerSlotState> self(this);
    auto settleLoaded = [self, slot] {
        // Until this point m_ad is still -1 and the destructor has nothing to release, so a late
        // banner must be disposed of here.
        if (!self) {
            // The screen is gone: nobody will show this banner.
            if (auto *service = bannerService())
                service->dispose(slot->handle);
            return;
        }
        self->m_ad = slot->handle;
        self->m_loaded = true;
        self->m_adsStatus = bannerService() ? AdsStatus::AdsReady : AdsStatus::AdsFailed;
        emit self->changed();
    };
    platform::BannerAds::Listener listener;
    listener.onLoaded = [slot, settleLoaded] {
        slot->settled = true;
        slot->loaded = true;
        if (slot->handle >= 0)
            settleLoaded();
    };
    listener.onFailedToLoad = [slot](const platform::BannerAds::LoadError &error) {
        slot->settled = true;
        qCInfo(lcAds).noquote()
            << QStringLiteral("Ad load failed (code=%1 message=%2)").arg(error.code).arg(error.message);
        if (slot->handle >= 0) {
            if (auto *service = bannerService())
                service->dispose(slot->handle);
        }
    };
    slot->handle = ads->load(adUnitId, QSize(320, 50), listener);
    // Finishes an answer that came during the call. If onLoaded ran while the handle was -1 and
    // load() then returned 7, the banner is published here with m_ad = 7; an early failure
    // disposes of 7 instead.
    if (slot->settled) {
        if (slot->loaded)
            settleLoaded();
        else
            ads->dispose(slot->handle);
    }
}

} // namespace tolvana
