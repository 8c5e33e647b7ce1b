#pragma once

#include <QQuickView>

// The main window: its size, position and title come from the window settings file, or from
// where the user left the window last time when that still fits a screen. Once made,
// awakeFromNib() puts the toolkit's view in it, registers the native services and loads the App.
// The App's quit (Ctrl+Q) closes it as the title bar's close button does.
class MainWindow : public QQuickView {
    Q_OBJECT
public:
    // Builds the window from the settings file (a Qt resource path or a file path).
    static MainWindow *fromSettingsFile(const QString &path);

    void awakeFromNib();

    // Where the App module is found: beside the build tree's host, or in the installed layout.
    static QStringList qmlImportPaths();

    // Whether a frame saved in an earlier run may be used again: it lies within the part of a
    // screen that windows may take (a screen since unplugged, or a smaller one, leaves it out).
    static bool fitsAScreen(const QRect &frame, const QList<QRect> &availableScreens);

protected:
    bool event(QEvent *event) override;

private:
    // The frame of the last run, from the preferences store, where it fits a screen.
    void restoreSavedFrame();
    void saveFrame() const;

    MainWindow() = default;
};
