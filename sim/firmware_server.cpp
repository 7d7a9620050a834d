// Demo firmware server: serves the files of one folder over HTTP on 127.0.0.1, under the same paths as the
// firmware-release server, so that downloading firmware works in the demo without a network.
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>
#include <memory>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

// A request still without its closing blank line is answered with 431 once more than 16384 bytes
// have come in; at exactly 16384 the server goes on waiting.
constexpr qsizetype REQUEST_LIMIT = 16 * 1024;
// The timer is started once per connection and arriving data does not restart it, so this bounds
// the whole connection, sending the reply included, at ten seconds.
constexpr int IDLE_LIMIT_MS = 10000;

// Flushed after the line, so that a script reading through a pipe gets it at once rather than when
// the C buffer fills.
void print(std::FILE *stream, const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

// One answer: its status for the server's own log line, and its bytes.
struct Reply {
    int status;
    QByteArray bytes;
};

// Content-Length is taken from the body even when the body is left out, so a HEAD request learns
// the size that GET would send. "Connection: close" matches serve(), which closes the socket after
// one answer.
Reply reply(int status, const QByteArray &reason, const QByteArray &body, bool with_body)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
    head += status == 200 ? "Content-Type: application/octet-stream\r\n" : "Content-Type: text/plain; charset=utf-8\r\n";
    head += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n";
    return {status, with_body ? head + body : head};
}

// The body repeats the reason as a line of text. with_body stays true for refusals made before the
// method is known to be HEAD.
Reply error(int status, const QByteArray &reason, bool with_body = true)
{
    return reply(status, reason, reason + '\n', with_body);
}

// Holds nothing but the folder's path, and answer() opens the file anew for each request, so a
// file replaced in the folder is served in its new form without a restart.
class FirmwareServer
{
public:
    explicit FirmwareServer(const QString &root)
        : root_(QFileInfo(root).canonicalFilePath())
    {
        // answer() tests paths with startsWith(root_), and the closing slash makes that a test of
        // folders: without it a root of /srv/fw would also match /srv/fw-old/x.
        if (!root_.endsWith(QLatin1Char('/')))
            root_ += QLatin1Char('/');
    }

    // The answer to a request line: "GET /path HTTP/1.1".
    Reply answer(const QByteArray &request_line) const
    {
        // Split at single spaces, so two spaces in a row give an empty fourth word and the request
        // is refused with 400.
        const QList<QByteArray> words = request_line.split(' ');
        if (words.size() != 3 || !words[2].startsWith("HTTP/") || !words[1].startsWith('/'))
            return error(400, "Bad Request");
        if (words[0] != "GET" && words[0] != "HEAD")
            return error(405, "Method Not Allowed");
        const bool with_body = words[0] == "GET";
        QByteArray target = words[1];
        // The query is cut off before decoding, so that an encoded %3F stays part of the file
        // name.
        const qsizetype query = target.indexOf('?');
        if (query >= 0)
            target.truncate(query);
        // Decoded before the checks below, so that they see what the file system would see:
        // "/a%2F..%2Fb" becomes "a/../b" and is refused for its ".." segment. mid(1) drops the
        // leading slash, since root_ already ends in one.
        const QByteArray path = QByteArray::fromPercentEncoding(target).mid(1);
        // Only names below the folder: no parent steps, no other separator, no way out through a link.
        if (path.contains('\0') || path.contains('\\'))
            return error(400, "Bad Request", with_body);
        for (const QByteArray &segment : path.split('/')) {
            if (segment == "..")
                return error(403, "Forbidden", with_body);
        }
        const QFileInfo file(root_ + QString::fromUtf8(path));
        // "GET /" leaves an empty path, which names the folder itself and so ends here with 404;
        // folders are not listed.
        if (!file.isFile())
            return error(404, "Not Found", with_body);
        // The canonical path has its links resolved, so a link inside the folder that points
        // outside it no longer starts with root_.
        if (!file.canonicalFilePath().startsWith(root_))
            return error(403, "Forbidden", with_body);
        QFile content(file.filePath());
        if (!content.open(QIODevice::ReadOnly))
            return error(403, "Forbidden", with_body);
        return reply(200, "OK", content.readAll(), with_body);
    }

private:
    QString root_;
};

// Sets up one connection and returns; the rest happens in the signal handlers. The server is
// captured by reference, so it must outlive the sockets: main() declares it before the listener,
// which owns them.
void serve(QTcpSocket *socket, const FirmwareServer &server)
{
    // A request may arrive in several pieces. The handler shares ownership of this buffer, so it
    // lives from one readyRead to the next and goes when the connection does.
    auto request = std::make_shared<QByteArray>();
    auto *idle = new QTimer(socket);
    idle->setSingleShot(true);
    QObject::connect(idle, &QTimer::timeout, socket, &QTcpSocket::abort);
    idle->start(IDLE_LIMIT_MS);
    // abort() from the timer also ends in disconnected, so a connection that ran out of time is
    // freed the same way, along with its child timer.
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, request, &server] {
        request->append(socket->readAll());
        const bool complete = request->contains("\r\n\r\n") || request->contains("\n\n");
        if (!complete && request->size() <= REQUEST_LIMIT)
            return;
        // Bytes that arrive after the answer was chosen must not produce a second one.
        QObject::disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
        const QByteArray request_line = request->left(request->indexOf('\n')).trimmed();
        const Reply answer = complete ? server.answer(request_line) : error(431, "Request Header Fields Too Large");
        // One arg() call: a request's own "%2" must stay as it came.
        print(stdout, QStringLiteral("%1 %2").arg(QString::fromLatin1(request_line.left(200)), QString::number(answer.status)));
        socket->write(answer.bytes);
        // Closes only after the bytes written above have gone out; abort() here would drop them.
        socket->disconnectFromHost();
    });
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    bool port_ok = false;
    // value(1) gives an empty string when the argument is absent, so the count can be checked
    // afterwards, together with the port.
    const uint port = args.value(1).toUInt(&port_ok);
    if (args.size() != 2 || !port_ok || port > 65535) {
        print(stderr, QStringLiteral("Usage: %1 FOLDER PORT  (PORT 0: any free port)").arg(QFileInfo(argv[0]).fileName()));
        return 2;
    }
    if (!QFileInfo(args[0]).isDir()) {
        print(stderr, QStringLiteral("Error: %1 is not a folder").arg(args[0]));
        return 2;
    }
    const FirmwareServer firmware(args[0]);
    QTcpServer listener;
    // Loopback only: the demo's server is reachable from this machine alone.
    if (!listener.listen(QHostAddress::LocalHost, static_cast<quint16>(port))) {
        print(stderr, QStringLiteral("Error: cannot listen on 127.0.0.1:%1: %2").arg(QString::number(port), listener.errorString()));
        return 1;
    }
    // One signal can stand for several waiting connections, so the queue is emptied until it gives
    // null.
    QObject::connect(&listener, &QTcpServer::newConnection, &listener, [&listener, &firmware] {
        while (QTcpSocket *socket = listener.nextPendingConnection())
            serve(socket, firmware);
    });
#ifdef Q_OS_UNIX
    // Gone with the script that started it, even when that script could not stop it.
    const pid_t parent = getppid();
    // When the parent ends, the system hands this process to another one and getppid() changes;
    // checking once a second notices it soon enough.
    QTimer parent_watch;
    QObject::connect(&parent_watch, &QTimer::timeout, &app, [parent] {
        if (getppid() != parent)
            QCoreApplication::exit(0);
    });
    parent_watch.start(1000);
#endif
    // Printed once the listener is up, with the port really in use, so that a caller who asked for
    // port 0 can read it here.
    print(stdout, QStringLiteral("Serving %1 on http://127.0.0.1:%2")
                      .arg(QDir::toNativeSeparators(QFileInfo(args[0]).absoluteFilePath()),
                           QString::number(listener.serverPort())));
    return app.exec();
}
