#pragma once

#include <QQuickView>

// The main window: its size, position and title come from the window settings file. Once made,
// awakeFromNib() puts the toolkit's view in it, registers the native services and loads the App.
class MainWindow : public QQuickView {
    Q_OBJECT
public:
    // Builds the window from the settings file (a Qt resource path or a file path).
    static MainWindow *fromSettingsFile(const QString &path);

    void awakeFromNib();

    // Where the App module is found: beside the build tree's host, or in the installed layout.
    static QStringList qmlImportPaths();

private:
    MainWindow() = default;
};
