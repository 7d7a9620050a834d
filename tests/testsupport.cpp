#include "testsupport.h"

#include <QCoreApplication>
#include <QEvent>

#include "core/devices/device_list_model.h"

#include "core/log/log.h"
#include "core/platform/path_file.h"
#include "core/platform/system_info.h"
#include "core/process/port_lock.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSocketNotifier>
#include <QTest>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/types.h>
#include <termios.h>
#include <unistd.h>

#include <functional>
#include <vector>
#endif

DeviceRecord test_device(std::initializer_list<FieldValue> fields)
{
    DeviceRecord device;
    device.number = QStringLiteral("1");
    device.model = QStringLiteral("RZ-RELAY6");
    device.modbus_id = QStringLiteral("12");
    device.serial_dec = QStringLiteral("4267201234");
    device.serial_hex = QStringLiteral("FE57D0D2");
    device.port = QStringLiteral("/dev/ttyUSB0");
    device.baud_rate = QStringLiteral("9600");
    for (const auto &[field, value] : fields)
        device.*field = value;
    return device;
}

QString test_data(const QString &relative_path)
{
    QFile file(QStringLiteral(TEST_SOURCE_DIR "/data/") + relative_path);
    if (!file.open(QIODevice::ReadOnly)) {
        QTest::qFail(qPrintable(QStringLiteral("cannot read ") + file.fileName()), __FILE__, __LINE__);
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

QString read_here(const QString &as_cp1251_first, const QString &as_cp866_first)
{
#ifdef Q_OS_WIN
    constexpr bool oem_page_first = true;
#else
    constexpr bool oem_page_first = false;
#endif
    return oem_page_first ? as_cp866_first : as_cp1251_first;
}

void write_stand_in(const QString &path, const QString &steps)
{
    QFile::remove(path);
    QFile::copy(QStringLiteral(TEST_CHILD_PROGRAM), path);
    QFile(path).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QString base = path;
    if (base.endsWith(QLatin1String(".exe")))
        base.chop(4);
    QFile file(base + QStringLiteral(".steps"));
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(steps.toUtf8() + '\n');
}

std::optional<qint64> read_pid(const QString &pid_file)
{
    QFile file(pid_file);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = file.readAll();
    bool ok = false;
    const qint64 pid = text.trimmed().toLongLong(&ok);
    if (!text.endsWith('\n') || !ok || pid <= 0)
        return std::nullopt;
    return pid;
}

bool process_running(qint64 pid)
{
#ifdef Q_OS_WIN
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!process)
        return false;
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
#else
    return ::kill(static_cast<pid_t>(pid), 0) == 0;
#endif
}

PathPrefix::PathPrefix(const QString &directory)
    : saved(qgetenv("PATH"))
{
    qputenv("PATH", QFile::encodeName(QDir::toNativeSeparators(directory)) + QDir::listSeparator().toLatin1() + saved);
}

PathPrefix::~PathPrefix()
{
    qputenv("PATH", saved);
}

LogCapture::LogCapture()
{
    set_log_sink([this](const QString &line) { lines.append(line); });
}

LogCapture::~LogCapture()
{
    set_log_sink({});
}

ToolFolder::ToolFolder()
{
    QDir(dir.path()).mkpath(QStringLiteral("utils/") + get_current_os());
    set_base_folder(dir.path());
}

ToolFolder::~ToolFolder()
{
    set_base_folder(QString());
}

QString ToolFolder::tools() const
{
    return get_utils_path(get_current_os());
}

void ToolFolder::install(const QString &tool_file_name, const QString &program)
{
    const QString target = QDir(tools()).filePath(tool_file_name);
    QFile::remove(target);
    QFile::copy(program, target);
    QFile(target).setPermissions(QFile(program).permissions());
}

void ToolFolder::install_simulator(const QByteArray &bus_json)
{
    for (const QString &tool_id : {TOOL_SCANNER, TOOL_FLASHER, TOOL_MODBUS_CLIENT}) {
        const QString name = tool_file_name(tool_id, get_current_os());
        install(name, QDir(QStringLiteral(SIM_BIN_DIR)).filePath(name));
    }
    QFile::remove(bus_path());
    if (bus_json.isEmpty())
        return;
    QFile bus(bus_path());
    if (bus.open(QIODevice::WriteOnly))
        bus.write(bus_json);
}

QString ToolFolder::bus_path() const
{
    return QDir(tools()).filePath(QStringLiteral("bus.json"));
}

QJsonObject ToolFolder::read_bus() const
{
    QFile bus(bus_path());
    if (!bus.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(bus.readAll()).object();
}

QJsonObject ToolFolder::bus_device(qint64 serial) const
{
    const QJsonArray ports = read_bus().value(QStringLiteral("ports")).toArray();
    for (const QJsonValue &port : ports) {
        for (const QJsonValue &device : port.toObject().value(QStringLiteral("devices")).toArray()) {
            const QJsonValue value = device.toObject().value(QStringLiteral("serial"));
            if (value.toInteger(-1) == serial || value.toString() == QString::number(serial))
                return device.toObject();
        }
    }
    return {};
}

namespace {
QString quoted_text(const QString &text)
{
    QString quoted = QStringLiteral("\"");
    for (const char32_t c : text.toUcs4()) {
        if (c == U'"' || c == U'\\')
            quoted += QLatin1Char('\\') + QString::fromUcs4(&c, 1);
        else if (c == U'\n')
            quoted += QStringLiteral("\\n");
        else if (c == U'\r')
            quoted += QStringLiteral("\\r");
        else if (c == U'\t')
            quoted += QStringLiteral("\\t");
        else if (c != U' ' && (QChar::isSpace(c) || !QChar::isPrint(c)))
            quoted += QStringLiteral("\\u%1").arg(static_cast<uint>(c), 4, 16, QLatin1Char('0'));
        else
            quoted += QString::fromUcs4(&c, 1);
    }
    return quoted + QLatin1Char('"');
}

// Both labels padded to one width, as QCOMPARE aligns them.
std::pair<QString, QString> labels(const char *actual_expression, const char *expected_expression)
{
    QString actual = QStringLiteral("Actual   (%1)").arg(QString::fromUtf8(actual_expression));
    QString expected = QStringLiteral("Expected (%1)").arg(QString::fromUtf8(expected_expression));
    const qsizetype width = std::max(actual.size(), expected.size());
    return {actual.leftJustified(width), expected.leftJustified(width)};
}
} // namespace

QByteArray text_difference(const QString &actual, const QString &expected, const char *actual_expression,
                           const char *expected_expression)
{
    if (actual == expected)
        return {};
    const auto [actual_label, expected_label] = labels(actual_expression, expected_expression);
    return QStringLiteral("Compared texts are not the same\n   %1: %2\n   %3: %4")
        .arg(actual_label, quoted_text(actual), expected_label, quoted_text(expected))
        .toUtf8();
}

QByteArray text_difference(const QStringList &actual, const QStringList &expected, const char *actual_expression,
                           const char *expected_expression)
{
    if (actual == expected)
        return {};
    qsizetype first = 0;
    while (first < actual.size() && first < expected.size() && actual[first] == expected[first])
        ++first;
    const auto [actual_label, expected_label] = labels(actual_expression, expected_expression);
    const auto items = [](const QStringList &list) {
        QString lines = QStringLiteral("%1 items").arg(list.size());
        for (qsizetype i = 0; i < list.size(); ++i)
            lines += QStringLiteral("\n      %1: %2").arg(i).arg(quoted_text(list[i]));
        return lines;
    };
    return QStringLiteral("Compared text lists differ from item %1 on\n   %2: %3\n   %4: %5")
        .arg(first)
        .arg(actual_label, items(actual), expected_label, items(expected))
        .toUtf8();
}

DeviceListModel &editable(const DeviceListModel &devices)
{
    return const_cast<DeviceListModel &>(devices);
}

int row_of_serial(const DeviceListModel &devices, const QString &port, const QString &serial)
{
    for (int row = 0; row < devices.rowCount(); ++row) {
        const DeviceRecord device = *devices.device_at(row);
        if (device.text(&DeviceRecord::port) == port && device.text(&DeviceRecord::serial_dec) == serial)
            return row;
    }
    return -1;
}

OtherProgram::OtherProgram(const QString &port)
    : process_(std::make_unique<QProcess>())
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("RIDOZI_PORT_LOCK_DIR"), port_lock_folder());
    process_->setProcessEnvironment(environment);
    process_->start(QStringLiteral(PORT_LOCK_HOLDER_PROGRAM), {port});
    if (!process_->waitForStarted(10000))
        return;
    while (!process_->canReadLine() && process_->waitForReadyRead(10000)) {
    }
    answer_ = QString::fromUtf8(process_->readLine()).trimmed();
}

OtherProgram::~OtherProgram()
{
    end();
}

qint64 OtherProgram::pid() const
{
    return process_->processId();
}

void OtherProgram::crash()
{
    process_->kill();
    process_->waitForFinished(10000);
}

void OtherProgram::end()
{
    if (process_->state() == QProcess::NotRunning)
        return;
    process_->closeWriteChannel();
    if (!process_->waitForFinished(10000))
        crash();
}

#ifndef _WIN32
Terminal::Terminal()
    : master_(::posix_openpt(O_RDWR | O_NOCTTY))
{
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        QTest::qFail("no pseudo-terminal", __FILE__, __LINE__);
        return;
    }
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(master_, F_SETFL, O_NONBLOCK);
    slave_path_ = ::ptsname(master_);
    // Read all along: a terminal whose output nobody reads makes the program's writes wait.
    reader_ = new QSocketNotifier(master_, QSocketNotifier::Read);
    QObject::connect(reader_, &QSocketNotifier::activated, reader_, [this] {
        char buffer[4096];
        const ssize_t size = ::read(master_, buffer, sizeof buffer);
        if (size > 0)
            written_.append(buffer, size);
        else
            reader_->setEnabled(false);
    });
}

Terminal::~Terminal()
{
    close();
}

void Terminal::attach(QProcess &process) const
{
    const char *slave = slave_path_.constData();
    // In the child between fork and exec.
    process.setChildProcessModifier([slave] {
        ::setsid();
        const int fd = ::open(slave, O_RDWR);
        if (fd < 0)
            ::_exit(127);
        // Linux makes the first terminal a session leader opens its controlling one by itself, macOS on asking.
        ::ioctl(fd, TIOCSCTTY, 0);
        ::dup2(fd, STDIN_FILENO);
        ::dup2(fd, STDERR_FILENO);
        if (fd > STDERR_FILENO)
            ::close(fd);
    });
}

void Terminal::type_ctrl_c()
{
    [[maybe_unused]] const ssize_t written = ::write(master_, "\x03", 1);
}

void Terminal::hang_up()
{
    if (master_ < 0)
        return;
    const pid_t foreground = ::tcgetpgrp(master_);
    close();
    // The kernel tells the session's leader alone; the shell that leads a real terminal's session hands the
    // hang-up on to its jobs, each to its whole process group.
    if (foreground > 0)
        ::kill(-foreground, SIGHUP);
}

void Terminal::close()
{
    delete std::exchange(reader_, nullptr);
    if (master_ >= 0)
        ::close(std::exchange(master_, -1));
}

void start_ignoring(QProcess &process, const QList<int> &signal_numbers)
{
    const std::function<void()> before = process.childProcessModifier();
    const std::vector<int> ignored(signal_numbers.cbegin(), signal_numbers.cend());
    // In the child between fork and exec, after the terminal's own steps: signal() alone, nothing that allocates.
    process.setChildProcessModifier([before, ignored] {
        if (before)
            before();
        for (int number : ignored)
            ::signal(number, SIG_IGN);
    });
}
#endif

void let_jobs_begin()
{
    // A job's begin may start sub-jobs, whose own begins are posted meanwhile: a few rounds reach them all.
    for (int round = 0; round < 8; ++round)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}
