/*
 * Feeds the serial-port catalogue and the search settings group a fake port list, so the ports a
 * test sees do not depend on the machine it runs on. A test fills g_ports, or sets g_fail, before
 * it builds the manager or the group, because building the group already reads the list once.
 * After that it changes the list, presses or types into the widgets, and reads the outcome from
 * get_settings, validate_settings or the captured log. init and cleanup run around every data row,
 * so a list or failure set by one row does not reach the next.
 */
#include "testsupport.h"
#include "uisupport.h"

#include "core/platform/serial_port.h"
#include "ui/tabs/groups_device_search/search_settings.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include <stdexcept>

namespace {
// The fake enumerator reads this at call time, not when it is installed. A test can therefore swap
// the list while a settings group is alive, and the change shows at the group's next refresh.
QList<RawPort> g_ports;
bool g_fail = false;

// The failure flag is looked at first, so with g_fail set the ports in g_ports do not matter.
QList<RawPort> fake_ports()
{
    if (g_fail)
        throw std::runtime_error("access denied");
    return g_ports;
}

// Turns names into raw ports with an empty third field. /dev/ttyS0 gets no description, which
// exercises the "No description" fallback; COM3 gets "Adapter COM3" and shows as "COM3 - Adapter
// COM3".
QList<RawPort> ports(const QStringList &names)
{
    QList<RawPort> list;
    for (const QString &name : names)
        list.append({name, name == "/dev/ttyS0" ? QString() : "Adapter " + name, QString()});
    return list;
}
} // namespace

class TestSearchSettings : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void recommended_data();
    void recommended();
    void catalogue_fills_defaults_and_keeps_order();
    void first_refresh_data();
    void first_refresh();
    void previous_choice_data();
    void previous_choice();
    void validation_data();
    void validation();
    void typed_port_counts_only_when_confirmed();
    void press_refreshes_before_the_list_opens();
    void enumeration_failure_leaves_no_ports();
};

void TestSearchSettings::init()
{
    g_ports.clear();
    g_fail = false;
    SerialPortManager::set_enumerator(fake_ports);
}

void TestSearchSettings::cleanup()
{
    // The enumerator is shared by the whole process, so the fake is taken out again after each
    // row.
    SerialPortManager::set_enumerator({});
}

void TestSearchSettings::recommended_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("recommended");
    QTest::newRow("linux USB adapter") << "/dev/ttyUSB0" << true;
    QTest::newRow("linux ACM") << "/dev/ttyACM1" << true;
    QTest::newRow("mac usbmodem") << "/dev/cu.usbmodem14101" << true;
    QTest::newRow("windows COM") << "COM3" << false;
    QTest::newRow("built-in ttyS0") << "/dev/ttyS0" << false;
    // This name and the Bluetooth one below also contain USB, which alone would recommend them.
    // Both expect false, so an excluding mark has to win over an including one.
    QTest::newRow("ttyS0 beats USB") << "/dev/ttyS0USB" << false;
    QTest::newRow("Bluetooth beats USB") << "/dev/cu.Bluetooth-USB" << false;
    QTest::newRow("raspberry ttyAMA0") << "/dev/ttyAMA0" << false;
    QTest::newRow("COM10 contains COM1") << "COM10USB" << false;
    QTest::newRow("case matters") << "/dev/ttyusb0" << false;
}

void TestSearchSettings::recommended()
{
    QFETCH(QString, name);
    QFETCH(bool, recommended);
    QCOMPARE(is_recommended_port(name), recommended);
}

void TestSearchSettings::catalogue_fills_defaults_and_keeps_order()
{
    LogCapture log;
    // Three raw entries give two ports. The second /dev/ttyS0 overwrites the description with
    // "again" but keeps the first one's place at index 0, and its empty hardware id becomes
    // "Unknown".
    g_ports = {{"/dev/ttyS0", "", ""}, {"/dev/ttyUSB0", "FT232R", "USB VID:PID=0403:6001"}, {"/dev/ttyS0", "again", ""}};
    SerialPortManager manager;
    // The start-up line is logged by the constructor, before find_ports is called. The expected
    // text is built from the manager's own system_info, so it holds on any platform.
    QCOMPARE_TEXT(log.lines, QStringList{"Работаем на: " + manager.system_info.friendly_name});
    const PortCatalogue catalogue = manager.find_ports();
    QCOMPARE(catalogue.size(), size_t(2));
    QCOMPARE(catalogue[0].first, QString("/dev/ttyS0"));
    QCOMPARE(catalogue[0].second.description, QString("again"));
    QCOMPARE(catalogue[0].second.hwid, QString("Unknown"));
    QCOMPARE(catalogue[1].second.hwid, QString("USB VID:PID=0403:6001"));
    QCOMPARE(manager.get_port_names(), (QStringList{"/dev/ttyS0", "/dev/ttyUSB0"}));
    QCOMPARE(manager.get_recommended_ports(), QStringList{"/dev/ttyUSB0"});
    QCOMPARE(manager.get_port_info("/dev/ttyUSB0").description, QString("FT232R"));
    // An unlisted name gives a record with an empty name, which is how a caller tells that the
    // port was not found.
    QVERIFY(manager.get_port_info("COM9").name.isEmpty());
}

void TestSearchSettings::first_refresh_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("current_text");
    QTest::newRow("no ports") << QStringList{} << "Порты не найдены!";
    // Two names here are recommended, and list order decides between them: /dev/ttyS0 is passed
    // over and /dev/ttyACM0 comes before /dev/ttyUSB0.
    QTest::newRow("first recommended port") << QStringList{"/dev/ttyS0", "/dev/ttyACM0", "/dev/ttyUSB0"}
                                            << "/dev/ttyACM0 - Adapter /dev/ttyACM0";
    QTest::newRow("no recommended port: the first") << QStringList{"COM3", "COM4"} << "COM3 - Adapter COM3";
    QTest::newRow("empty description") << QStringList{"/dev/ttyS0"} << "/dev/ttyS0 - No description";
}

void TestSearchSettings::first_refresh()
{
    QFETCH(QStringList, names);
    QFETCH(QString, current_text);
    g_ports = ports(names);
    LogCapture log;
    GroupSearchSettings settings;
    QCOMPARE(child<QComboBox>(&settings, "cmb_serial_port")->currentText(), current_text);
    // With no ports the box still holds one entry, the placeholder text, so the expected count is
    // max(1, 0) = 1 and not 0.
    QCOMPARE(child<QComboBox>(&settings, "cmb_serial_port")->count(), std::max<int>(1, names.size()));
    QCOMPARE(child<QComboBox>(&settings, "cmb_baud_rate")->currentText(), QString("9600"));
    QCOMPARE(child<QComboBox>(&settings, "cmb_baud_rate")->count(), 5);
}

// The rows follow the order in which a refresh picks a port: the old choice if still listed, then
// an entry whose text contains the old name, then the first recommended port, then the first port.
void TestSearchSettings::previous_choice_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QString>("port");
    QTest::newRow("still listed") << QStringList{"COM1", "COM2"} << "COM2" << QStringList{"COM3", "COM2"} << "COM2";
    // COM1 is gone, but "COM10 - Adapter COM10" contains it, so COM10 is taken although COM3
    // stands first.
    QTest::newRow("gone: text containing the old name") << QStringList{"COM1", "COM2"} << "COM1"
                                                        << QStringList{"COM3", "COM10"} << "COM10";
    QTest::newRow("gone: first recommended") << QStringList{"COM7"} << "COM7"
                                             << QStringList{"/dev/ttyS0", "/dev/ttyUSB1"} << "/dev/ttyUSB1";
    QTest::newRow("gone: first port") << QStringList{"COM7"} << "COM7" << QStringList{"COM3", "COM4"} << "COM3";
    // A choice that is still listed stays, even when the list also offers a recommended port.
    QTest::newRow("listed first, a recommended port elsewhere")
        << QStringList{"/dev/ttyS0", "/dev/ttyUSB0"} << "/dev/ttyS0" << QStringList{"/dev/ttyS0", "/dev/ttyUSB0"}
        << "/dev/ttyS0";
}

void TestSearchSettings::previous_choice()
{
    QFETCH(QStringList, before);
    QFETCH(QString, chosen);
    QFETCH(QStringList, after);
    QFETCH(QString, port);
    LogCapture log;
    g_ports = ports(before);
    GroupSearchSettings settings;
    // The press below is aimed by the box's width and height, which the layout settles when the
    // group is shown.
    settings.show();
    child<QComboBox>(&settings, "cmb_serial_port")->setCurrentIndex(child<QComboBox>(&settings, "cmb_serial_port")->findData(chosen));
    // Confirms that the choice took hold before the list changes; otherwise the final comparison
    // could pass without any earlier choice.
    QCOMPARE(settings.get_settings().serial_port, chosen);
    g_ports = ports(after);
    // A press on the combo box refreshes the list before it opens.
    QTest::mousePress(child<QComboBox>(&settings, "cmb_serial_port"), Qt::LeftButton, {},
                      QPoint(child<QComboBox>(&settings, "cmb_serial_port")->width() - 5, child<QComboBox>(&settings, "cmb_serial_port")->height() / 2));
    child<QComboBox>(&settings, "cmb_serial_port")->hidePopup();
    QCOMPARE(settings.get_settings().serial_port, port);
    QVERIFY(log.lines.size() == 1); // only the catalogue's start-up line
}

void TestSearchSettings::validation_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("message");
    QTest::newRow("a port") << QStringList{"/dev/ttyUSB0"} << "" << true << "Настройки корректны";
    QTest::newRow("no ports") << QStringList{} << "" << false << "Не выбран корректный serial порт";
    // The typed text differs from the placeholder in case and lacks its exclamation mark, yet it
    // is still refused. Validation therefore has to match more loosely than by equality.
    QTest::newRow("typed text naming no ports") << QStringList{} << "порты не найдены" << false
                                                << "Не выбран корректный serial порт";
    // A typed name is accepted with an empty port list, so validation does not require the port to
    // be listed.
    QTest::newRow("typed port") << QStringList{} << "/dev/ttyX" << true << "Настройки корректны";
}

void TestSearchSettings::validation()
{
    QFETCH(QStringList, names);
    QFETCH(QString, typed);
    QFETCH(bool, valid);
    QFETCH(QString, message);
    LogCapture log;
    g_ports = ports(names);
    GroupSearchSettings settings;
    // An empty cell means the box stays as the first refresh left it. Otherwise the entries are
    // cleared first, so just the typed text can supply the port.
    if (!typed.isEmpty()) {
        child<QComboBox>(&settings, "cmb_serial_port")->clear();
        child<QComboBox>(&settings, "cmb_serial_port")->setEditText(typed);
    }
    const auto [ok, text] = settings.validate_settings();
    QCOMPARE(ok, valid);
    QCOMPARE(text, message);

    // With the speed box emptied, rows with a usable port must fail on the speed. Rows that
    // already failed on the port are left out, as their message is about the port.
    child<QComboBox>(&settings, "cmb_baud_rate")->clear();
    if (valid)
        QCOMPARE_TEXT(settings.validate_settings().second, QString("Не выбрана скорость соединения"));
}

void TestSearchSettings::typed_port_counts_only_when_confirmed()
{
    LogCapture log;
    g_ports = ports({"/dev/ttyUSB0"});
    GroupSearchSettings settings;
    QLineEdit *edit = child<QComboBox>(&settings, "cmb_serial_port")->lineEdit();
    // Selecting the old text makes the typed keys replace it instead of being added to it.
    edit->selectAll();
    QTest::keyClicks(edit, "/dev/ttyTyped");
    // Typing alone changes the visible text but not the settings; the port switches over when
    // Return confirms it below.
    QCOMPARE(settings.get_settings().serial_port, QString("/dev/ttyUSB0"));
    QTest::keyClick(edit, Qt::Key_Return);
    QCOMPARE(settings.get_settings().serial_port, QString("/dev/ttyTyped"));
    QVERIFY(!settings.get_settings().debug_mode);
    QVERIFY(!settings.get_settings().legacy_mode);
}

void TestSearchSettings::press_refreshes_before_the_list_opens()
{
    LogCapture log;
    g_ports = ports({"COM3"});
    GroupSearchSettings settings;
    settings.show();
    // The list grows behind the group's back. The press is the sole trigger for a refresh, and the
    // count is read while the popup is still open.
    g_ports = ports({"COM3", "COM4"});
    // A point 5 pixels from the right edge falls on the arrow of the editable box, not on its text
    // field.
    QTest::mousePress(child<QComboBox>(&settings, "cmb_serial_port"), Qt::LeftButton, {},
                      QPoint(child<QComboBox>(&settings, "cmb_serial_port")->width() - 5, child<QComboBox>(&settings, "cmb_serial_port")->height() / 2));
    QCOMPARE(child<QComboBox>(&settings, "cmb_serial_port")->count(), 2);
    QCOMPARE(settings.get_settings().serial_port, QString("COM3"));
    child<QComboBox>(&settings, "cmb_serial_port")->hidePopup();
}

void TestSearchSettings::enumeration_failure_leaves_no_ports()
{
    LogCapture log;
    // The flag has to be set before the group is built, since the constructor does the first
    // refresh. The exception must end there as a log line carrying its text, leaving the
    // placeholder and failing validation.
    g_fail = true;
    GroupSearchSettings settings;
    QVERIFY(log.contains("❌ Ошибка поиска портов: access denied"));
    QCOMPARE_TEXT(child<QComboBox>(&settings, "cmb_serial_port")->currentText(), QString("Порты не найдены!"));
    QVERIFY(!settings.validate_settings().first);
}

// The macro makes the application object that widgets need. The moc include below is required
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestSearchSettings)
#include "tst_search_settings.moc"
