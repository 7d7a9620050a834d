/*
 * Checks that slow work leaves the window usable: queries and downloads that get no answer end at
 * their limits while the event loop keeps turning, and closing the window asks about a running
 * address change but not about a query or a download. Scripted tools and a local HTTP server play
 * the outside world, so each test sets its scripts and time limits before it starts the work.
 * Message boxes are caught or answered by the test itself, and log lines show which steps were
 * taken and in what order.
 */
#include "testsupport.h"
#include "uisupport.h"
#include "helpers/http_server.h"

#include "core/platform/path_file.h"
#include "core/platform/serial_port.h"
#include "core/platform/system_info.h"
#include "main_window.h"
#include "ui/tabs/device_search.h"
#include "ui/tabs/groups_device_search/device_components/device_update_group.h"
#include "ui/tabs/groups_device_search/found_devices.h"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>


using namespace std::chrono_literals;

namespace {
const QString PORT = "/dev/ttyUSB0";

QString tool(const ToolFolder &folder, const QString &tool_id)
{
    return QDir(folder.tools()).filePath(tool_file_name(tool_id, get_current_os()));
}

// For n = 2 this gives model RZ-2, address 2 and serial 1002. An empty signature is stored as no
// value rather than as an empty text.
DeviceRecord numbered_device(int n, const QString &signature = {})
{
    return test_device({{&DeviceRecord::number, QString::number(n)},
                        {&DeviceRecord::model, "RZ-" + QString::number(n)},
                        {&DeviceRecord::modbus_id, QString::number(n)},
                        {&DeviceRecord::serial_dec, QString::number(1000 + n)},
                        {&DeviceRecord::signature, signature.isEmpty() ? std::nullopt : std::optional(signature)}});
}

// Shows the window and asks for an address change of its one device; the scanner plays the tool.
GroupFoundDevices *start_address_change(MainWindow &window)
{
    window.show();
    GroupFoundDevices *panel = window.device_search_tab->devices_panel();
    panel->session().add_device(numbered_device(1));
    child<QTableView>(panel, "table_devices")->selectRow(0);
    child<QSpinBox>(panel, "spin_new_address")->setValue(30);
    child<QPushButton>(panel, "btn_change_address")->click();
    return panel;
}

// The longest time the event loop went without running a 10 ms timer, while it lives.
class Heartbeat : public QObject
{
public:
    Heartbeat()
    {
        // A coarse timer may fire several percent off its interval; the precise type keeps such
        // drift out of the measured gaps.
        timer_.setTimerType(Qt::PreciseTimer);
        // restart() returns the milliseconds since the last tick and sets the clock to zero, so
        // ticks after 10, 250 and 11 ms leave longest_ at 250.
        connect(&timer_, &QTimer::timeout, this, [this] {
            longest_ = std::max(longest_, clock_.restart());
        });
        clock_.start();
        timer_.start(10);
    }
    // A stall counts only once the timer has run again, so read this after control has come back
    // through the event loop.
    qint64 longest() const { return longest_; }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 longest_ = 0;
};
} // namespace

class TestResponsive : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void details_refresh_of_silent_devices_leaves_the_window_free();
#if defined(RIDOZI_TEST_DOWNLOADS) // a local HTTP server and curl
    void download_from_a_silent_server_ends_at_its_limit();
    void a_row_selected_during_a_download_gets_its_own_verdict();
#endif
    void close_question_names_the_running_operation_after_a_refused_request();
    void no_keeps_the_window_when_the_operation_ended_meanwhile();
#if defined(RIDOZI_TEST_DOWNLOADS) // a local HTTP server and curl
    void closing_during_a_query_or_a_download_asks_nothing();
#endif
};

void TestResponsive::init()
{
    SerialPortManager::set_enumerator([] { return QList<RawPort>{{PORT, "USB adapter", ""}}; });
}

void TestResponsive::cleanup()
{
    SerialPortManager::set_enumerator({});
}

// Three devices whose flasher never answers: each query ends at its limit with N/A, one after another at its
// due time, and the window keeps answering throughout.
void TestResponsive::details_refresh_of_silent_devices_leaves_the_window_free()
{
    ToolFolder folder;
    write_stand_in(tool(folder, TOOL_FLASHER), "sleep 30000");
    LogCapture log;
    PanelFixture p;
    // With 100 ms between due times and 400 ms for each query, the second and third fall due while
    // the first still runs, which is the case the log order below checks.
    p.timings.details_query_spacing = 100ms;
    p.timings.details_query_timeout = 400ms;
    p.apply_timings();
    for (int n = 1; n <= 3; ++n)
        p.add(numbered_device(n));
    QElapsedTimer clock;
    Heartbeat heartbeat;
    clock.start();
    p.panel.get_devices_additional_info(PORT);
    QTRY_VERIFY_WITH_TIMEOUT(log.lines.count(QStringLiteral("⏰ Таймаут получения информации устройства 3")) == 1, 10000);
    const qint64 elapsed = clock.elapsed();

    // Each query waits for the one before it: three limits, one after another.
    QVERIFY2(elapsed >= 3 * 400, qPrintable(QString::number(elapsed)));
    // A blocking query would hold the loop for its whole limit.
    QVERIFY2(heartbeat.longest() < 300, qPrintable(QString::number(heartbeat.longest())));
    // Three lines per device, so device n starts at index 3 * (n - 1): 0 to 2 for the first, 3 to
    // 5 for the second, 6 to 8 for the third. Within a device come the line written when the query
    // falls due, the one when it starts and the one when it times out.
    QStringList expected;
    for (int n = 1; n <= 3; ++n)
        expected << QString("🔍 Получаем информацию для устройства %1 на порту %2").arg(n).arg(PORT)
                 << QString("🔍 Получаем информацию об устройстве %1...").arg(n)
                 << QString("⏰ Таймаут получения информации устройства %1").arg(n);
    QStringList seen;
    for (const QString &line : log.lines) {
        if (line.startsWith("🔍 Получаем") || line.startsWith("⏰"))
            seen << line;
    }
    // The second and third queries fell due while the first ran: each starts right after the one before.
    QCOMPARE_TEXT(seen, (QStringList{expected[0], expected[1], expected[3], expected[6], expected[2], expected[4],
                                     expected[5], expected[7], expected[8]}));
    for (int row = 0; row < 3; ++row) {
        for (int column : {COLUMN_BOOTLOADER, COLUMN_FIRMWARE, COLUMN_SIGNATURE})
            QCOMPARE(p.cell(row, column), QString("N/A"));
    }
}

#if defined(RIDOZI_TEST_DOWNLOADS)
void TestResponsive::download_from_a_silent_server_ends_at_its_limit()
{
    TestHttpServer server(TestHttpServer::Mode::Hang);
    QVERIFY(!server.base_url().isEmpty());
    QTemporaryDir downloads;
    BoxCatcher boxes;
    PanelFixture p;
    p.timings.download_timeout = 500ms;
    p.apply_timings();
    p.session.set_firmware_server(server.base_url());
    p.select(numbered_device(1, "rzrelay6"));
    p.update()->set_download_folder_chooser([&] { return downloads.path(); });
    LogCapture log;
    Heartbeat heartbeat;

    child<QPushButton>(p.update(), "btn_download_firmware")->click();
    QTRY_COMPARE_WITH_TIMEOUT(boxes.boxes.size(), 1, 10000);
    // Waiting in a blocking call for the 500 ms limit would show up here as a gap of about 500 ms.
    QVERIFY2(heartbeat.longest() < 300, qPrintable(QString::number(heartbeat.longest())));
    QCOMPARE_TEXT(boxes.boxes[0].title, QString("Ошибка скачивания"));
    QCOMPARE_TEXT(boxes.boxes[0].text, QString("Не удалось скачать прошивку:\n\nТаймаут при скачивании прошивки"));
    QVERIFY(log.contains("❌ Таймаут при скачивании прошивки"));
    QVERIFY(QDir(downloads.path()).entryList(QDir::Files).isEmpty());
    QVERIFY(p.update_idle());
}

// The download applies to the device it was started for; the verdict, once it has come, is for the row
// selected then.
void TestResponsive::a_row_selected_during_a_download_gets_its_own_verdict()
{
    const QByteArray body = "image";
    // The path holds the first device's signature, so the file is the one for device 1 even though
    // device 2 is selected by the time it arrives.
    TestHttpServer server(TestHttpServer::Mode::Answer, "/fw/by-signature/rzrelay6/main/latest.wbfw", body);
    QTemporaryDir downloads;
    BoxCatcher boxes;
    PanelFixture p;
    p.session.set_firmware_server(server.base_url());
    p.select(numbered_device(1, "rzrelay6"));
    p.add(numbered_device(2, "rztemp4"));
    bool selected_meanwhile = false;
    p.update()->set_download_folder_chooser([&] {
        // While the download starts, the user moves on to the other device.
        p.table()->selectRow(1);
        // The result is kept for a check after the wait, since QVERIFY returns without a value and
        // can't stand in a lambda that returns a path.
        selected_meanwhile = p.panel.get_selected_device()->serial_dec == QString("1002");
        return downloads.path();
    });
    child<QPushButton>(p.update(), "btn_download_firmware")->click();
    QTRY_COMPARE_WITH_TIMEOUT(boxes.boxes.size(), 1, 10000);
    QVERIFY(selected_meanwhile);
    const QString target = downloads.path() + "/rzrelay6_latest.wbfw";
    QCOMPARE_TEXT(boxes.boxes[0].text, "Прошивка успешно скачана!\n\n" + target);
    QCOMPARE(p.update()->get_firmware_file(), target);
    // The file is for rzrelay6 and the selected row is rztemp4, so the verdict has to name the
    // second device.
    QCOMPARE_TEXT(child<QLabel>(p.update(), "lbl_compatibility")->text(),
             QString("❌ Несовместимая прошивка! Устройство: rztemp4"));
}
#endif

void TestResponsive::close_question_names_the_running_operation_after_a_refused_request()
{
    ToolFolder folder;
    write_stand_in(tool(folder, TOOL_SCANNER), "sleep 30000");
    LogCapture log;
    MainWindow window;
    GroupFoundDevices *panel = start_address_change(window);
    let_jobs_begin();
    QVERIFY(panel->session().is_operation_running());
    {
        // This catcher ends with the block, so what it caught isn't counted with the boxes of the
        // close question below.
        BoxCatcher none;
        child<QComboBox>(panel, "combo_new_speed")->setCurrentText("19200");
        child<QPushButton>(panel, "btn_change_speed")->click();
        let_jobs_begin();
        QVERIFY(log.contains("❌ Не удалось запустить процесс изменения скорости"));
    }
    BoxCatcher catcher;
    catcher.answer = "Нет";
    window.close();
    QCOMPARE(catcher.boxes.size(), 1);
    // The refused speed change must not have replaced the address change as the operation the
    // question names.
    QVERIFY(catcher.boxes[0].text.startsWith("Сейчас выполняется: смена адреса."));
    QVERIFY(catcher.boxes[0].text.contains("старом, так и на новом адресе"));
    QVERIFY(window.isVisible());
    // The window stayed open and the address change still runs, so the session is shut down before
    // the window and the tool folder go away.
    panel->session().shut_down();
}

// The operation ends while the close question is open (its success box comes on top): "Нет" still keeps
// the window.
void TestResponsive::no_keeps_the_window_when_the_operation_ended_meanwhile()
{
    ToolFolder folder;
    // Unlike the long sleep of the test above, this one ends by itself while the question is open.
    write_stand_in(tool(folder, TOOL_SCANNER), "sleep 300");
    LogCapture log;
    MainWindow window;
    GroupFoundDevices *panel = start_address_change(window);
    QVERIFY(panel->session().active_operation().has_value());

    // The question stays open until the change has ended and its own box, shown on top, has been closed.
    bool question_seen = false;
    bool result_seen = false;
    // The question stays open as long as the change takes, under Wine more than half a second.
    const OwnBoxAnswers answering_here;
    QTimer answerer;
    // window.close() doesn't return while the question is open, so the answers have to come from a
    // timer that runs in the question's own event loop.
    QObject::connect(&answerer, &QTimer::timeout, &answerer, [&] {
        // The topmost modal box is the one returned here, so the result box is closed before the
        // question below it is looked at again.
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        if (box->windowTitle() == "Смена адреса") {
            result_seen = true;
            box->done(QMessageBox::Ok);
            return;
        }
        question_seen = true;
        // The question is left alone until the result box has been closed and the session reports
        // no active operation; an earlier "Нет" would answer while the change still ran.
        if (result_seen && !panel->session().active_operation()) {
            for (QAbstractButton *button : box->buttons()) {
                if (button->text() == "Нет")
                    button->click();
            }
        }
    });
    answerer.start(10);
    window.close();
    QVERIFY(question_seen);
    QVERIFY(result_seen);
    QVERIFY(window.isVisible());
    QVERIFY(!log.lines.join('\n').contains("🛑"));
}

#if defined(RIDOZI_TEST_DOWNLOADS)
void TestResponsive::closing_during_a_query_or_a_download_asks_nothing()
{
    ToolFolder folder;
    const QString pid_file = folder.base() + "/pid";
    // The script records its process id before it sleeps, which tells the test both that the query
    // has begun and which process to look for afterwards.
    write_stand_in(tool(folder, TOOL_FLASHER), "pid " + pid_file + "\nsleep 30000");
    TestHttpServer server(TestHttpServer::Mode::Hang);
    QTemporaryDir downloads;
    LogCapture log;
    MainWindow window;
    Timings timings;
    timings.details_query_spacing = 0ms;
    window.device_search_tab->set_timings(timings);
    window.show();
    GroupFoundDevices *panel = window.device_search_tab->devices_panel();
    panel->session().set_firmware_server(server.base_url());
    panel->session().add_device(numbered_device(1, "rzrelay6"));
    child<QTableView>(panel, "table_devices")->selectRow(0);
    group<DeviceUpdateGroup>(panel)->set_download_folder_chooser([&] { return downloads.path(); });
    panel->get_devices_additional_info(PORT);
    child<QPushButton>(panel, "btn_download_firmware")->click();
    // Closing before both had begun would test nothing: the pid file shows the running flasher,
    // the request path the download that waits for its answer.
    QTRY_VERIFY_WITH_TIMEOUT(read_pid(pid_file).has_value() && !server.request_paths().isEmpty(), 5000);

    BoxCatcher catcher;
    window.close();
    QVERIFY(!window.isVisible());
    QVERIFY(catcher.boxes.isEmpty());
    // Closing has to end the flasher process as well, not only hide the window.
    QVERIFY(!process_running(*read_pid(pid_file)));
    QVERIFY(QDir(downloads.path()).entryList(QDir::Files).isEmpty());
}
#endif

QTEST_MAIN(TestResponsive)
#include "tst_responsive.moc"
