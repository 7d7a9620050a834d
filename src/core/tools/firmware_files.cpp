#include "core/tools/firmware_files.h"

#include "core/records/device_record.h"
#include "core/platform/system_info.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <filesystem>
#include <system_error>

bool is_signature_available(const QString &signature)
{
    return !signature.isEmpty() && signature != NOT_AVAILABLE;
}

namespace {
// The file's own name: what follows the last separator (a backslash too where Windows names the file).
QString file_name_of(const QString &path, bool windows_separators)
{
    qsizetype cut = path.lastIndexOf(QLatin1Char('/'));
    if (windows_separators)
        cut = std::max(cut, path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}
} // namespace

bool check_firmware_compatible(const QString &signature, const QString &path, bool windows_separators)
{
    if (!is_signature_available(signature) || path.isEmpty())
        return false;
    return file_name_of(path, windows_separators).contains(signature, Qt::CaseSensitive);
}

bool firmware_file_is_for(const QString &signature, const QString &path, bool windows_separators)
{
    if (!is_signature_available(signature) || path.isEmpty())
        return false;
    const QString name = file_name_of(path, windows_separators);
    const QString prefix = signature + QLatin1Char('_');
    static const QString extension = QStringLiteral(".wbfw");
    if (!name.startsWith(prefix, Qt::CaseSensitive) || !name.endsWith(extension, Qt::CaseInsensitive))
        return false;
    const QString version = name.mid(prefix.size(), name.size() - prefix.size() - extension.size());
    static const QRegularExpression dotted(QStringLiteral(R"(^(\d+(\.\d+)*|latest)$)"));
    return dotted.match(version).hasMatch();
}

std::optional<QString> firmware_file_signature(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    const qsizetype underscore = name.lastIndexOf(QLatin1Char('_'));
    if (underscore <= 0)
        return std::nullopt;
    const QString signature = name.left(underscore);
    return firmware_file_is_for(signature, name, false) ? std::optional<QString>(signature) : std::nullopt;
}

std::optional<QString> served_firmware_version(const QString &signature, const QByteArray &headers,
                                               const QString &final_url)
{
    const auto version_of = [&signature](QString name) -> std::optional<QString> {
        name = name.trimmed();
        // The name alone: a server's path in it must not take the file anywhere else.
        name = name.mid(std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\'))) + 1);
        const std::optional<QString> named_for = firmware_file_signature(name);
        if (!named_for || *named_for != signature)
            return std::nullopt;
        static const QRegularExpression dotted(QStringLiteral(R"(_(\d+(?:\.\d+)*)\.wbfw$)"),
                                               QRegularExpression::CaseInsensitiveOption);
        const QRegularExpressionMatch match = dotted.match(name);
        return match.hasMatch() ? std::optional<QString>(match.captured(1)) : std::nullopt;
    };
    // The last answer's headers: each answer's block starts with its status line.
    const QString text = QString::fromLatin1(headers).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const qsizetype last = text.lastIndexOf(QRegularExpression(QStringLiteral("(^|\n)HTTP/")));
    static const QRegularExpression disposition(
        QStringLiteral(R"re(\ncontent-disposition:[^\n]*filename\s*=\s*"?([^";\n]+)"?)re"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch named = disposition.match(QStringLiteral("\n") + text.mid(std::max<qsizetype>(last, 0)));
    if (named.hasMatch()) {
        if (const std::optional<QString> version = version_of(named.captured(1)))
            return version;
    }
    const QString path = QUrl(final_url.trimmed()).path();
    return path.isEmpty() ? std::nullopt : version_of(QUrl::fromPercentEncoding(path.toUtf8()));
}

bool firmware_file_is_for(const QString &signature, const QString &path)
{
    return firmware_file_is_for(signature, path, is_windows());
}

bool check_firmware_compatible(const QString &signature, const QString &path)
{
    return check_firmware_compatible(signature, path, is_windows());
}

bool is_signature_usable_for_download(const QString &signature, bool windows_names)
{
    if (!is_signature_available(signature) || signature.contains(QLatin1Char('/'))
        || signature.contains(QLatin1Char('\\')) || signature == QLatin1String(".") || signature == QLatin1String(".."))
        return false;
    if (!windows_names)
        return true;
    // Windows: ':' would name a stream of another file, the others are no part of a file name there.
    static const QString forbidden = QStringLiteral("<>:\"|?*");
    for (const QChar c : signature) {
        if (c.unicode() < 0x20 || forbidden.contains(c))
            return false;
    }
    return !signature.endsWith(QLatin1Char('.')) && !signature.endsWith(QLatin1Char(' '));
}

bool is_signature_usable_for_download(const QString &signature)
{
    return is_signature_usable_for_download(signature, is_windows());
}

std::optional<QString> move_file_into_place(const QString &from, const QString &to)
{
    // Unlike QFile::rename, this replaces an existing target in one step.
    std::error_code error;
    std::filesystem::rename(std::filesystem::path(from.toStdU16String()), std::filesystem::path(to.toStdU16String()),
                            error);
    if (error)
        return QString::fromLocal8Bit(error.message().c_str());
    return std::nullopt;
}
