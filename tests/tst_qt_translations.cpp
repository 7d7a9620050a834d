/*
 * Checks that the texts Qt itself supplies come out in Russian after install_qt_translations has
 * run, and stay English when the folder it is given holds no catalog. Tests that need the
 * translator call install(), which keeps it in a member, and cleanup() takes it out again after
 * each row, so one row's translator never reaches the next. One test asks
 * QCoreApplication::translate directly; the message box and file dialog tests build the widget
 * after install() and read the text it shows.
 */
#include "testsupport.h"

#include "core/app/qt_translations.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

Q_DECLARE_METATYPE(QFileDialog::FileMode)
Q_DECLARE_METATYPE(QMessageBox::StandardButton)

namespace {
// One letter in the range А to я is enough: "&Да" passes through its Д, 0x0414, while an empty
// string or plain Latin text gives false.
bool is_russian(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x0410 && c.unicode() <= 0x044F)
            return true;
    }
    return false;
}
} // namespace

// The tests run with LC_ALL=C.UTF-8: Qt's texts must turn Russian whatever the locale.
class TestQtTranslations : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void a_missing_catalog_keeps_english();
    void qt_texts_turn_russian_data();
    void qt_texts_turn_russian();
    void message_box_buttons_data();
    void message_box_buttons();
    void file_dialog_texts_data();
    void file_dialog_texts();

private:
    void install();
    QTranslator *translator = nullptr;
};

// QVERIFY2 returns only from this method when the catalog is absent, so a caller has to look at
// QTest::currentTestFailed() before it goes on.
void TestQtTranslations::install()
{
    translator = install_qt_translations(*QCoreApplication::instance());
    QVERIFY2(translator, "qtbase_ru not found: install qt6-translations-l10n (scripts/install-deps.sh)");
}

void TestQtTranslations::cleanup()
{
    // This also runs after a row that failed. The pointer goes back to null so that a later row
    // that installs nothing doesn't delete the same translator twice.
    if (translator) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
        translator = nullptr;
    }
}

void TestQtTranslations::a_missing_catalog_keeps_english()
{
    QTemporaryDir empty;
    QVERIFY(empty.isValid());
    LogCapture log;
    // The log capture is already in place here, because the warning is written during this call.
    QCOMPARE(install_qt_translations(*QCoreApplication::instance(), empty.path()), nullptr);
    QCOMPARE(log.lines.size(), 1);
    QVERIFY2(log.lines.first().startsWith(QStringLiteral("⚠️ ")), qPrintable(log.lines.first()));
    QVERIFY2(log.lines.first().contains(QDir::toNativeSeparators(empty.path())), qPrintable(log.lines.first()));
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
}

void TestQtTranslations::qt_texts_turn_russian_data()
{
    QTest::addColumn<QByteArray>("context");
    QTest::addColumn<QByteArray>("source");
    // The ampersand belongs to the lookup key: "&Yes" is looked up as written, and a text with no
    // entry comes back unchanged, in English.
    QTest::newRow("Cancel") << QByteArray("QPlatformTheme") << QByteArray("Cancel");
    QTest::newRow("Yes") << QByteArray("QPlatformTheme") << QByteArray("&Yes");
    QTest::newRow("No") << QByteArray("QPlatformTheme") << QByteArray("&No");
    QTest::newRow("Look in") << QByteArray("QFileDialog") << QByteArray("Look in:");
    QTest::newRow("File name") << QByteArray("QFileDialog") << QByteArray("File &name:");
    QTest::newRow("Files of type") << QByteArray("QFileDialog") << QByteArray("Files of type:");
    QTest::newRow("Open") << QByteArray("QFileDialog") << QByteArray("&Open");
    QTest::newRow("Choose") << QByteArray("QFileDialog") << QByteArray("&Choose");
}

void TestQtTranslations::qt_texts_turn_russian()
{
    QFETCH(QByteArray, context);
    QFETCH(QByteArray, source);
    // English before install() shows that the Russian text below comes from the translator just
    // installed.
    QVERIFY(!is_russian(QCoreApplication::translate(context, source)));
    install();
    if (QTest::currentTestFailed())
        return;
    const QString text = QCoreApplication::translate(context, source);
    QVERIFY2(is_russian(text), qPrintable(text));
}

void TestQtTranslations::message_box_buttons_data()
{
    QTest::addColumn<QMessageBox::StandardButton>("button");
    QTest::newRow("Yes") << QMessageBox::Yes;
    QTest::newRow("No") << QMessageBox::No;
    QTest::newRow("Cancel") << QMessageBox::Cancel;
}

void TestQtTranslations::message_box_buttons()
{
    QFETCH(QMessageBox::StandardButton, button);
    install();
    if (QTest::currentTestFailed())
        return;
    // Title and question are Russian in any case, so the check reads only the button, whose text
    // Qt supplies.
    QMessageBox box(QMessageBox::Question, QStringLiteral("Вопрос"), QStringLiteral("Продолжить?"), button);
    const QString text = box.button(button)->text();
    QVERIFY2(is_russian(text), qPrintable(text));
}

void TestQtTranslations::file_dialog_texts_data()
{
    QTest::addColumn<QFileDialog::FileMode>("mode");
    QTest::addColumn<QString>("label");
    // Each row reads one widget: a label when the label name is set, with NoButton as filler,
    // otherwise this button of the dialog's button box.
    QTest::addColumn<QDialogButtonBox::StandardButton>("button");
    // Picking a firmware file, and the folder a download goes to.
    QTest::newRow("file: look in") << QFileDialog::ExistingFile << "lookInLabel" << QDialogButtonBox::NoButton;
    QTest::newRow("file: file name") << QFileDialog::ExistingFile << "fileNameLabel" << QDialogButtonBox::NoButton;
    QTest::newRow("file: files of type") << QFileDialog::ExistingFile << "fileTypeLabel" << QDialogButtonBox::NoButton;
    QTest::newRow("file: open") << QFileDialog::ExistingFile << QString() << QDialogButtonBox::Open;
    QTest::newRow("file: cancel") << QFileDialog::ExistingFile << QString() << QDialogButtonBox::Cancel;
    QTest::newRow("folder: folder name") << QFileDialog::Directory << "fileNameLabel" << QDialogButtonBox::NoButton;
    // The accepting button is Open in both modes; in folder mode Qt only gives it another text.
    QTest::newRow("folder: choose") << QFileDialog::Directory << QString() << QDialogButtonBox::Open;
    QTest::newRow("folder: cancel") << QFileDialog::Directory << QString() << QDialogButtonBox::Cancel;
}

void TestQtTranslations::file_dialog_texts()
{
    QFETCH(QFileDialog::FileMode, mode);
    QFETCH(QString, label);
    QFETCH(QDialogButtonBox::StandardButton, button);
    install();
    if (QTest::currentTestFailed())
        return;
    QFileDialog dialog(nullptr, QStringLiteral("Выберите файл прошивки"), QString(),
                       QStringLiteral("Файлы прошивки (*.wbfw)"));
    // The lookups below need Qt's own widgets as children of the dialog, which a native dialog
    // would not offer.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(mode);
    QString text;
    if (!label.isEmpty()) {
        const auto *widget = dialog.findChild<QLabel *>(label);
        QVERIFY(widget);
        text = widget->text();
    } else {
        const auto *box = dialog.findChild<QDialogButtonBox *>();
        QVERIFY(box);
        QVERIFY(box->button(button));
        text = box->button(button)->text();
    }
    QVERIFY2(is_russian(text), qPrintable(text));
}

QTEST_MAIN(TestQtTranslations)
#include "tst_qt_translations.moc"
