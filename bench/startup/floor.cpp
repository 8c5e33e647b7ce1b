// tolvana-bench-floor: the least a Qt Quick window can do — one QQuickView showing one Rectangle,
// with the main window's size and position. The start-up benchmark measures Tolvana against it.
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QQuickView view;
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setGeometry(120, 80, 1000, 700);
    // The colour the benchmark watches for: Tolvana's accent, which its login screen's "Sign In"
    // button shows on its first frame.
    QQmlComponent component(view.engine());
    component.setData("import QtQuick\nRectangle { color: \"#53677D\" }\n", QUrl(QStringLiteral("floor.qml")));
    auto *root = qobject_cast<QQuickItem *>(component.create());
    if (!root) {
        qWarning().noquote() << component.errorString();
        return 1;
    }
    view.setContent(component.url(), &component, root);
    view.show();
    return app.exec();
}
