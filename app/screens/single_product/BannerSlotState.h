#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QQuickItem>
#include <QString>

namespace tolvana {

// The listing screen's banner slot: the banner for this platform, loaded once after the screen's
// first frame and released with the screen.
class BannerSlotState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the listing screen's state")
    Q_PROPERTY(bool loaded READ loaded NOTIFY changed)
    Q_PROPERTY(int ad READ ad NOTIFY changed)
    Q_PROPERTY(AdsStatus adsStatus READ adsStatus NOTIFY changed)
public:
    // The ad service's start-up, as the banner slot follows it.
    enum class AdsStatus { AdsPending, AdsFailed, AdsReady };
    Q_ENUM(AdsStatus)

    explicit BannerSlotState(QObject *parent = nullptr) : QObject(parent) { }
    ~BannerSlotState() override;

    bool loaded() const { return m_loaded; }
    int ad() const { return m_ad; }
    AdsStatus adsStatus() const { return m_adsStatus; }

    // After the first frame: the banner for this platform; on the desktop this ends at once
    // with "Unsupported platform" in the log.
    Q_INVOKABLE void prepare();
    // Runs prepare() once the page's window has drawn its next frame.
    Q_INVOKABLE void prepareAfterFirstFrame(QQuickItem *page);
    // Creates and loads the banner of the given ad unit through the banner service.
    void load(const QString &adUnitId);

signals:
    void changed();

private:
    bool m_loaded = false;
    int m_ad = -1;
    AdsStatus m_adsStatus = AdsStatus::AdsPending;
    bool m_prepared = false;
};

} // namespace tolvana
