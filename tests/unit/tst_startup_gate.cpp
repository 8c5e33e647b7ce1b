// The first frame of the window comes before the desktop's services are asked anything: work
// handed to the gate waits for the window's first frame once the App has mounted its root, and
// runs at once when nothing is being waited for (as when screens are driven without a window).

#include "shell/firstframe.h"
#include "shell/preferences.h"

#include "testsupport.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

using namespace tolvana;

class TstStartupGate : public QObject {
    Q_OBJECT
private slots:
    void runsAtOnceWhenNoWindowIsAwaited()
    {
        QVERIFY(!FirstFrame::instance()->pending());
        int runs = 0;
        FirstFrame::instance()->whenShown(this, [&] { ++runs; });
        QCOMPARE(runs, 1);
        bool passed = false;
        [](bool &passed) -> QCoro::Task<> {
            co_await FirstFrame::instance()->shown();
            passed = true;
        }(passed);
        QVERIFY(passed);
    }

    // The root gets its window only once created, as the host mounts it; the work waits for that
    // window's first frame, then runs once.
    void waitsForTheFirstFrameOfTheRootsWindow()
    {
        QQuickItem root;
        FirstFrame::instance()->watch(&root);
        QVERIFY(FirstFrame::instance()->pending());
        int runs = 0;
        FirstFrame::instance()->whenShown(this, [&] { ++runs; });
        bool ranForGone = false;
        auto *context = new QObject;
        FirstFrame::instance()->whenShown(context, [&] { ranForGone = true; });
        delete context;

        QQuickWindow window;
        QSignalSpy swapped(&window, &QQuickWindow::frameSwapped);
        window.resize(200, 200);
        root.setParentItem(window.contentItem());
        QCoreApplication::processEvents();
        QCOMPARE(runs, 0);
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(swapped.count() > 0, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(runs, 1, 10000);
        QVERIFY(!FirstFrame::instance()->pending());
        QVERIFY(!ranForGone);
        window.update();
        QTRY_VERIFY_WITH_TIMEOUT(swapped.count() > 1, 10000);
        QCoreApplication::processEvents();
        QCOMPARE(runs, 1);
    }

    // The stored preferences (the credential storage among them) are read only after that frame.
    void preferencesLoadAfterTheFirstFrame()
    {
        testing::AppFixture fx;
        QQuickWindow window;
        window.resize(200, 200);
        QQuickItem root(window.contentItem());
        FirstFrame::instance()->watch(&root);
        bool loaded = false;
        [](bool &loaded) -> QCoro::Task<> {
            co_await SharedPreferences::getInstance();
            loaded = true;
        }(loaded);
        QCoreApplication::processEvents();
        QVERIFY(!loaded);
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(loaded, 10000);
        QVERIFY(!FirstFrame::instance()->pending());
    }
};

QTEST_MAIN(TstStartupGate)
#include "tst_startup_gate.moc"
