#include "testsupport.h"

#include "core/platform/serial_port.h"
#include "main_window.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

class TestAccessibility : public QObject
{
    Q_OBJECT

private slots:
    void every_control_has_a_name();
};

// Screen readers and UI automation find every input, field, table and button by its name.
void TestAccessibility::every_control_has_a_name()
{
    SerialPortManager::set_enumerator([] { return QList<RawPort>{{"/dev/ttyUSB0", "USB adapter", ""}}; });
    ToolFolder folder;
    LogCapture log;
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QStringList unnamed;
    int checked = 0;
    // Each tab in turn: the controls of a hidden tab are not visible to the window.
    for (int page = 0; page < window.tab_widget->count(); ++page) {
        window.tab_widget->setCurrentIndex(page);
        for (QWidget *widget : window.tab_widget->widget(page)->findChildren<QWidget *>()) {
            const bool control = qobject_cast<QAbstractButton *>(widget) || qobject_cast<QLineEdit *>(widget)
                || qobject_cast<QComboBox *>(widget) || qobject_cast<QAbstractSpinBox *>(widget)
                || qobject_cast<QTableView *>(widget) || qobject_cast<QProgressBar *>(widget)
                || qobject_cast<QPlainTextEdit *>(widget);
            // A spin box's own editor is announced through the spin box.
            if (!control || qobject_cast<QAbstractSpinBox *>(widget->parentWidget()))
                continue;
            if (!widget->isVisibleTo(&window) && !qobject_cast<QProgressBar *>(widget))
                continue;
            ++checked;
            // A button is named by its caption; everything else carries its name explicitly.
            QString name = widget->accessibleName();
            if (auto *button = qobject_cast<QAbstractButton *>(widget); button && name.isEmpty()) {
                QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
                name = iface ? iface->text(QAccessible::Name) : QString();
            }
            if (name.trimmed().isEmpty())
                unnamed << QString::fromLatin1(widget->metaObject()->className()) + " " + widget->objectName();
            // A field with a caption is named by it (combo boxes announce their value and point to the label).
            for (QLabel *label : window.findChildren<QLabel *>()) {
                if (label->buddy() == widget)
                    QCOMPARE(widget->accessibleName(), label->text());
            }
        }
    }
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(", ")));

    // A group box inside another is announced by its own title, not by the outer one's.
    QStringList groups;
    for (QGroupBox *group : window.findChildren<QGroupBox *>()) {
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(group);
        QVERIFY(iface);
        QCOMPARE(iface->text(QAccessible::Name), group->title());
        groups << group->title();
    }
    QCOMPARE(groups.size(), 7);
    QVERIFY(checked >= 25);
    SerialPortManager::set_enumerator({});
}

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
