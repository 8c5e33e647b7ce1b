#pragma once

#include <QObject>
#include <QQmlEngine>

namespace tolvana {

// How the screens size themselves in a desktop window. Up to a phone's width they keep a phone's
// proportions (two listing tiles to a row, each as tall as half the window's width); wider, forms
// and text stand in a centred column of a readable width, the dashboard and the listing grids in
// a wider one, and a grid takes as many columns of tiles of a desktop size as fit. Every screen
// reads its sizes here, so that they agree.
class DesktopLayout : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(int phoneWidth READ phoneWidth CONSTANT)
    Q_PROPERTY(int readableWidth READ readableWidth CONSTANT)
    Q_PROPERTY(int narrowWidth READ narrowWidth CONSTANT)
    Q_PROPERTY(int wideWidth READ wideWidth CONSTANT)
    Q_PROPERTY(int scrollBarRoom READ scrollBarRoom CONSTANT)
    Q_PROPERTY(int endRoom READ endRoom CONSTANT)
    Q_PROPERTY(int minimumTitlePixels READ minimumTitlePixels CONSTANT)
public:
    // A window this wide or narrower is laid out as a phone.
    static constexpr int kPhoneWidth = 600;
    // Forms and running text.
    static constexpr int kReadableWidth = 720;
    // The short forms of signing in, signing up and resetting a password.
    static constexpr int kNarrowWidth = 420;
    // The dashboard and the listing grids.
    static constexpr int kWideWidth = 1400;
    // Tiles of a desktop grid: about this wide, never narrower than the least (unless only two
    // columns would be left).
    static constexpr int kPreferredTile = 260;
    static constexpr int kLeastTile = 220;
    // Kept free beside a grid's tiles for its scroll bar (the toolkit's is at most 15 px wide).
    static constexpr int kScrollBarRoom = 16;
    // Kept free at the end of a page that a floating button stands over ("New").
    static constexpr int kEndRoom = 88;
    // A tile's title is scaled down to fit, but not below this size; past it, it is elided.
    static constexpr int kMinimumTitlePixels = 11;

    int phoneWidth() const { return kPhoneWidth; }
    int readableWidth() const { return kReadableWidth; }
    int narrowWidth() const { return kNarrowWidth; }
    int wideWidth() const { return kWideWidth; }
    int scrollBarRoom() const { return kScrollBarRoom; }
    int endRoom() const { return kEndRoom; }
    int minimumTitlePixels() const { return kMinimumTitlePixels; }

    // Whether a window of this width is laid out as a phone.
    Q_INVOKABLE static bool isPhone(qreal windowWidth) { return windowWidth <= kPhoneWidth; }
    // The width of a centred column of content: all of `available`, up to `maximum`.
    Q_INVOKABLE static qreal columnWidth(qreal available, qreal maximum);
    // The columns of a listing grid whose tiles share `tilesWidth` (the grid less its scroll bar's
    // room) in a window `windowWidth` wide: two on a phone, otherwise as many as fit.
    Q_INVOKABLE static int gridColumns(qreal tilesWidth, qreal windowWidth);
    // The height of a grid cell `cellWidth` wide: half the window's width on a phone, otherwise
    // as tall as wide.
    Q_INVOKABLE static qreal gridCellHeight(qreal cellWidth, qreal windowWidth);
};

} // namespace tolvana
