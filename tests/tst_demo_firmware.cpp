/*
 * Runs the demo's firmware server as a child process and fetches sample firmware from it with
 * curl, then checks that odd paths are refused and that a second server on the same port fails
 * with a clear error. initTestCase() starts the one server that the tests share and learns its
 * address from its output, so the requests depend on base_url being filled there. The download
 * rows are read from bus.json, the refusal rows are a fixed table. Results are judged by exit
 * code, HTTP status and a comparison of file contents.
 */
#include "testsupport.h"

#include "core/tools/device_manager.h"
#include "core/tools/firmware_files.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {
constexpr int PROCESS_LIMIT_MS = 10000;

// A file that cannot be opened and an empty file both give an empty array. Two failed reads
// therefore compare equal, so a caller comparing files must also check that one of them is not
// empty.
QByteArray read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The firmware signatures on the demo bus, each once, in file order.
QStringList demo_signatures()
{
    // A missing or malformed bus.json parses to an empty object, the loops then run zero times,
    // and the caller sees an empty list.
    const QJsonObject bus = QJsonDocument::fromJson(read_file(QStringLiteral(DEMO_SOURCE_DIR "/bus.json"))).object();
    QStringList signatures;
    for (const QJsonValue &port : bus.value(QStringLiteral("ports")).toArray()) {
        for (const QJsonValue &device : port.toObject().value(QStringLiteral("devices")).toArray()) {
            const QString signature = device.toObject().value(QStringLiteral("firmware_signature")).toString();
            if (!signature.isEmpty() && !signatures.contains(signature))
                signatures << signature;
        }
    }
    return signatures;
}

// An exit_code of -1 stands for a run with no exit code to report: curl did not start, was killed
// at the limit, or crashed.
struct CurlRun {
    int exit_code = -1;
    QByteArray output;
};

// Runs curl as given, without a proxy from the environment between it and the loopback server.
CurlRun run_curl(const QStringList &command)
{
    QProcess curl;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
        environment.remove(QString::fromLatin1(name));
    curl.setProcessEnvironment(environment);
    // The first entry is the program and the rest its arguments, so the list must not be empty. No
    // shell is involved, and characters such as % and & reach curl unchanged.
    curl.start(command.first(), command.mid(1));
    if (!curl.waitForFinished(PROCESS_LIMIT_MS)) {
        curl.kill();
        curl.waitForFinished(PROCESS_LIMIT_MS);
        return {};
    }
    return {curl.exitStatus() == QProcess::NormalExit ? curl.exitCode() : -1, curl.readAllStandardOutput()};
}

// The demo's firmware server on a folder, on the port given (0: a free one), stopped when the object goes.
class DemoServer
{
public:
    // Blocks until the server has printed its address, has exited, or the limit has passed. It
    // reports no failure itself: the caller has to look at base_url.
    DemoServer(const QString &folder, quint16 port = 0)
    {
        process.start(QStringLiteral(DEMO_FIRMWARE_SERVER), {folder, QString::number(port)});
        static const QRegularExpression serving(QStringLiteral(R"(^Serving .* on (http://127\.0\.0\.1:\d+)\n)"));
        const QDeadlineTimer deadline(PROCESS_LIMIT_MS);
        QByteArray output;
        // Each wait gets only the time still left, which keeps the whole loop within one limit. A
        // server that exits early ends the wait at once and leaves base_url empty.
        while (!deadline.hasExpired() && process.waitForReadyRead(int(deadline.remainingTime()))) {
            output += process.readAllStandardOutput();
            const QRegularExpressionMatch match = serving.match(QString::fromUtf8(output));
            if (match.hasMatch()) {
                base_url = match.captured(1);
                break;
            }
        }
    }
    ~DemoServer()
    {
        process.terminate();
        if (!process.waitForFinished(PROCESS_LIMIT_MS)) {
            process.kill();
            process.waitForFinished(PROCESS_LIMIT_MS);
        }
    }
    DemoServer(const DemoServer &) = delete;
    DemoServer &operator=(const DemoServer &) = delete;

    QProcess process;
    // "http://127.0.0.1:PORT" once listening, else empty.
    QString base_url;
};
} // namespace

// The demo tree as ./run.sh stages it: sample firmware for every signature on its bus, served by its own
// server to curl run exactly as the program runs it.
class TestDemoFirmware : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs initTestCase() once before the other tests and cleanupTestCase() once after
    // them. A slot ending in _data fills the rows for the slot of the same name without that
    // ending.
    void initTestCase();
    void cleanupTestCase();
    void every_demo_signature_downloads_data();
    void every_demo_signature_downloads();
    void requests_outside_the_layout_are_refused_data();
    void requests_outside_the_layout_are_refused();
    void a_taken_port_is_named();

private:
    const QString served = QStringLiteral(DEMO_DIR "/firmware-server");
    std::unique_ptr<DemoServer> server;
    std::unique_ptr<QTemporaryDir> scratch;
};

void TestDemoFirmware::initTestCase()
{
    server = std::make_unique<DemoServer>(served);
    QVERIFY2(!server->base_url.isEmpty(), server->process.readAllStandardError().constData());
}

void TestDemoFirmware::cleanupTestCase()
{
    server.reset();
}

void TestDemoFirmware::every_demo_signature_downloads_data()
{
    QTest::addColumn<QString>("signature");
    const QStringList signatures = demo_signatures();
    // An unreadable bus.json must fail here, as it would otherwise just leave no signatures to
    // test.
    QVERIFY(!signatures.isEmpty());
    for (const QString &signature : signatures)
        QTest::newRow(qPrintable(signature)) << signature;
}

void TestDemoFirmware::every_demo_signature_downloads()
{
    QFETCH(QString, signature);
    // The sample to pick by hand: one file, whose name the program takes as fitting the device.
    const QStringList samples = QDir(QStringLiteral(DEMO_DIR "/firmware"))
                                    .entryList({signature + QStringLiteral("_*.wbfw")}, QDir::Files);
    // The underscore in the pattern stops rzrelay6 from also matching a name such as
    // rzrelay60_1.0.0.wbfw. Exactly one match is needed because first() is used below.
    QCOMPARE(samples.size(), 1);
    const QString sample = QStringLiteral(DEMO_DIR "/firmware/") + samples.first();
    QVERIFY(check_firmware_compatible(signature, sample));
    QCOMPARE(read_file(sample), read_file(QStringLiteral(DEMO_SOURCE_DIR "/firmware/") + samples.first()));

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString target = DeviceManager::create_firmware_download_path(folder.path(), signature);
    const QStringList command = DeviceManager::create_download_command(
        DeviceManager::create_firmware_download_url(server->base_url, signature), target);
    QCOMPARE(run_curl(command).exit_code, 0);
    const QByteArray downloaded = read_file(target);
    // Comes before the comparison, because a missing download and an unreadable sample would both
    // read as empty and count as equal.
    QVERIFY(!downloaded.isEmpty());
    QCOMPARE(downloaded, read_file(sample));
    QVERIFY(check_firmware_compatible(signature, target));
}

void TestDemoFirmware::requests_outside_the_layout_are_refused_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("status");
    const QString sample = QStringLiteral("firmware/rzrelay6_2.5.0.wbfw");
    QTest::newRow("unknown signature") << "/fw/by-signature/rznone/main/latest.wbfw" << QByteArray("404");
    QTest::newRow("a folder") << "/fw/by-signature/rzrelay6/main/" << QByteArray("404");
    // Beside the served folder lies the demo's own firmware folder: reachable only by stepping out.
    QTest::newRow("parent step") << "/fw/../../" + sample << QByteArray("403");
    QTest::newRow("encoded parent step") << "/fw/%2e%2e/%2E%2E/" + sample << QByteArray("403");
    // Decodes to "/../firmware/...", one step up from the served folder into the demo folder. The
    // rows above start below /fw, so they need two steps to reach the same file.
    QTest::newRow("encoded separators") << "/%2e%2e%2f" + sample << QByteArray("403");
    QTest::newRow("backslash") << "/fw%5c..%5c..%5c" + sample << QByteArray("400");
}

void TestDemoFirmware::requests_outside_the_layout_are_refused()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, status);
    // The file has to exist, or a refusal could simply mean that there was nothing to find.
    QVERIFY(QFile::exists(QStringLiteral(DEMO_DIR "/firmware/rzrelay6_2.5.0.wbfw")));
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString body = folder.filePath(QStringLiteral("body"));
    // --path-as-is: curl would otherwise take the parent steps out before sending.
    const CurlRun run = run_curl({QStringLiteral("curl"), QStringLiteral("-sS"), QStringLiteral("--path-as-is"),
                                  QStringLiteral("-o"), body, QStringLiteral("-w"), QStringLiteral("%{http_code}"),
                                  server->base_url + path});
    // The body goes to the file and -w prints only the status, so the output is just three digits.
    // Without --fail, curl exits with 0 on a 4xx answer too, and a nonzero code here means the
    // request itself failed.
    QCOMPARE(run.exit_code, 0);
    QCOMPARE(run.output, status);
    QVERIFY(!read_file(body).contains("RIDOZI demo firmware"));
}

void TestDemoFirmware::a_taken_port_is_named()
{
    const QString port = server->base_url.section(QLatin1Char(':'), -1);
    QProcess second;
    second.start(QStringLiteral(DEMO_FIRMWARE_SERVER), {served, port});
    QVERIFY(second.waitForFinished(PROCESS_LIMIT_MS));
    QCOMPARE(second.exitCode(), 1);
    const QString error = QString::fromUtf8(second.readAllStandardError());
    QVERIFY2(error.contains(QStringLiteral("127.0.0.1:") + port), qPrintable(error));
    QVERIFY(second.readAllStandardOutput().isEmpty());
}

// The tests need only processes and files, so an application object without a GUI is enough.
QTEST_GUILESS_MAIN(TestDemoFirmware)
#include "tst_demo_firmware.moc"
