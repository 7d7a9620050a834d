#pragma once

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <memory>

// Checks a JSON value against a schema of the repository, within what those schemas use: "type" (one or a
// list, "integer" among them), "enum", "const", "properties", "required", "additionalProperties": false,
// "items", "allOf", "if" with "then" and "else", and "$ref" to "#/$defs/NAME" or to "FILE#/$defs/NAME" (a
// schema file beside this one). Other keywords ("format", "description") are notes and check nothing. Each
// problem comes back as "PATH: what is wrong"; none when the value fits.
class JsonSchema
{
public:
    // Reads the schema file; a file that cannot be read or parsed gives a schema every value fails.
    explicit JsonSchema(const QString &path);
    // The value against the whole schema file.
    QStringList problems(const QJsonValue &value) const;
    QStringList problems(const QJsonValue &value, const QJsonObject &schema, const QString &path = QStringLiteral("$")) const;
    // The array of rows against the named definition.
    QStringList rows_problems(const QJsonValue &rows, const QString &definition) const;

private:
    QJsonObject resolved(const QJsonObject &schema) const;
    // The schema file a reference names, read once.
    const JsonSchema &beside(const QString &file) const;
    QString path_;
    QJsonObject root_;
    QString error_;
    mutable QHash<QString, std::shared_ptr<JsonSchema>> others_;
};
