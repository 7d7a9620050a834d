#include "json_schema.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

namespace {
bool has_type(const QJsonValue &value, const QString &type)
{
    if (type == QLatin1String("null"))
        return value.isNull();
    if (type == QLatin1String("string"))
        return value.isString();
    if (type == QLatin1String("boolean"))
        return value.isBool();
    if (type == QLatin1String("number"))
        return value.isDouble();
    if (type == QLatin1String("integer"))
        return value.isDouble() && std::floor(value.toDouble()) == value.toDouble();
    if (type == QLatin1String("object"))
        return value.isObject();
    if (type == QLatin1String("array"))
        return value.isArray();
    return false;
}
} // namespace

JsonSchema::JsonSchema(const QString &path)
    : path_(path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error_ = QStringLiteral("schema not readable: ") + path;
        return;
    }
    QJsonParseError parse;
    root_ = QJsonDocument::fromJson(file.readAll(), &parse).object();
    if (parse.error != QJsonParseError::NoError)
        error_ = QStringLiteral("schema not JSON: ") + parse.errorString();
}

const JsonSchema &JsonSchema::beside(const QString &file) const
{
    std::shared_ptr<JsonSchema> &other = others_[file];
    if (!other)
        other = std::make_shared<JsonSchema>(QFileInfo(path_).dir().filePath(file));
    return *other;
}

QStringList JsonSchema::problems(const QJsonValue &value) const
{
    return problems(value, root_);
}

QJsonObject JsonSchema::resolved(const QJsonObject &schema) const
{
    const QString reference = schema.value(QStringLiteral("$ref")).toString();
    if (!reference.startsWith(QLatin1String("#/$defs/")))
        return schema;
    return root_.value(QStringLiteral("$defs")).toObject().value(reference.mid(8)).toObject();
}

QStringList JsonSchema::problems(const QJsonValue &value, const QJsonObject &given, const QString &path) const
{
    if (!error_.isEmpty())
        return {error_};
    // Another file's definition is checked there: its own references are to that file.
    const QString reference = given.value(QStringLiteral("$ref")).toString();
    if (const qsizetype hash = reference.indexOf(QLatin1Char('#')); hash > 0)
        return beside(reference.left(hash)).problems(value, QJsonObject{{QStringLiteral("$ref"), reference.mid(hash)}}, path);
    const QJsonObject schema = resolved(given);
    if (schema.isEmpty())
        return {path + QStringLiteral(": the schema names no definition ") + given.value(QStringLiteral("$ref")).toString()};
    QStringList found;
    if (schema.contains(QStringLiteral("type"))) {
        const QJsonValue types = schema.value(QStringLiteral("type"));
        QStringList allowed = types.isArray() ? types.toVariant().toStringList() : QStringList{types.toString()};
        bool fits = false;
        for (const QString &type : allowed)
            fits = fits || has_type(value, type);
        if (!fits)
            return {path + QStringLiteral(": not of type ") + allowed.join(QLatin1Char('|'))};
    }
    if (schema.contains(QStringLiteral("enum")) && !schema.value(QStringLiteral("enum")).toArray().contains(value))
        found << path + QStringLiteral(": not one of the listed values: ") + value.toVariant().toString();
    if (schema.contains(QStringLiteral("const")) && schema.value(QStringLiteral("const")) != value)
        found << path + QStringLiteral(": not ") + schema.value(QStringLiteral("const")).toVariant().toString();
    for (const QJsonValue &part : schema.value(QStringLiteral("allOf")).toArray())
        found << problems(value, part.toObject(), path);
    if (schema.contains(QStringLiteral("if"))) {
        const bool fits = problems(value, schema.value(QStringLiteral("if")).toObject(), path).isEmpty();
        const QString branch = fits ? QStringLiteral("then") : QStringLiteral("else");
        if (schema.contains(branch))
            found << problems(value, schema.value(branch).toObject(), path);
    }
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        const QJsonObject properties = schema.value(QStringLiteral("properties")).toObject();
        for (const QJsonValue &name : schema.value(QStringLiteral("required")).toArray()) {
            if (!object.contains(name.toString()))
                found << path + QStringLiteral(": no ") + name.toString();
        }
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (properties.contains(it.key()))
                found << problems(it.value(), properties.value(it.key()).toObject(), path + QLatin1Char('.') + it.key());
            else if (schema.value(QStringLiteral("additionalProperties")) == QJsonValue(false))
                found << path + QStringLiteral(": unknown ") + it.key();
        }
    }
    if (value.isArray() && schema.contains(QStringLiteral("items"))) {
        const QJsonArray items = value.toArray();
        for (qsizetype i = 0; i < items.size(); ++i)
            found << problems(items[i], schema.value(QStringLiteral("items")).toObject(), QStringLiteral("%1[%2]").arg(path).arg(i));
    }
    return found;
}

QStringList JsonSchema::rows_problems(const QJsonValue &rows, const QString &definition) const
{
    const QJsonObject array{{QStringLiteral("type"), QStringLiteral("array")},
                            {QStringLiteral("items"), QJsonObject{{QStringLiteral("$ref"), QStringLiteral("#/$defs/") + definition}}}};
    return problems(rows, array);
}
