#pragma once

// What the tests of the import run share: input files in a temporary folder,
// a recorder of what a run hands its caller (records, log lines, progress
// events), scripts played by C++ functions in place of the interpreter, and
// golden files.

#include "importengine/zelImporter.h"

#include "TestDatabase.h"

#include <QFile>
#include <QHash>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <map>

/// Readable QString values in failure messages.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

inline void PrintTo(const QStringList &list, std::ostream *os)
{
    *os << "{\n";
    for (const QString &s : list)
        *os << "  \"" << s.toStdString() << "\"\n";
    *os << "}";
}

namespace runtest {

using namespace kest::importengine;

class Files
{
public:
    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return path;
    }
    QString path(const QString &name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
};

/// A value as the golden files show it: texts quoted, numbers bare, dates
/// d:yyyy-mm-dd, currency c:…, Null as null.
inline QString show(const ImpVariant &v)
{
    switch (v.type()) {
    case ImpVariant::Type::Empty: return QStringLiteral("empty");
    case ImpVariant::Type::Null: return QStringLiteral("null");
    case ImpVariant::Type::String: return QLatin1Char('"') + v.text() + QLatin1Char('"');
    case ImpVariant::Type::Date: return QStringLiteral("d:") + VariantToText(v);
    case ImpVariant::Type::Currency: return QStringLiteral("c:") + VariantToText(v);
    default: return VariantToText(v);
    }
}

/// Everything a run gives its caller, in order.
struct Recorder {
    QStringList records;   ///< "Zone #serial: field=value, …" (Null fields left out)
    QStringList log;       ///< normal lines
    QStringList detail;    ///< detail lines
    QStringList all;       ///< every line, detail ones marked "~ "
    QList<impProgressEventType> events;
    std::function<void(TImporter *, impProgressEventType)> onProgress;
    std::function<void(TImporter *, TImpZone *)> onPost;

    static QString recordOf(TImpZone *z)
    {
        QStringList parts;
        for (TImpZoneField *f : z->fFields)
            if (!f->Value.isNull())
                parts.append(f->name() + QLatin1Char('=') + show(f->Value));
        return z->fname + QStringLiteral(" #") + QString::number(z->fLevel ? z->fLevel->Serial : 0)
               + QStringLiteral(": ") + parts.join(QStringLiteral(", "));
    }

    TImporterLogCallback logCallback()
    {
        return [this](TImporter *, const QString &m, bool isDebug, int) {
            (isDebug ? detail : log).append(m);
            all.append(isDebug ? QStringLiteral("~ ") + m : m);
        };
    }
    TImporterProgressCallback progressCallback()
    {
        return [this](TImporter *imp, impProgressEventType pet) {
            events.append(pet);
            if (onProgress)
                onProgress(imp, pet);
        };
    }
    TImporterPostCallback postCallback()
    {
        return [this](TImporter *imp, TImpZone *z) {
            records.append(recordOf(z));
            if (onPost)
                onPost(imp, z);
        };
    }

    impProcessResultStatus run(TImporter &imp, bool checkOnly = false, int maxLigne = 0, bool withLog = true)
    {
        return imp.DoImport(checkOnly, maxLigne, withLog ? logCallback() : TImporterLogCallback{},
                            progressCallback(), postCallback());
    }

    /// The records, then the normal log lines, as a golden file holds them.
    QString golden() const
    {
        return QStringLiteral("# records\n") + records.join(QLatin1Char('\n')) + QStringLiteral("\n# log\n")
               + log.join(QLatin1Char('\n')) + QLatin1Char('\n');
    }
};

/// Compares with tests/fixtures/importengine/run/<name>. With the variable
/// KEST_UPDATE_GOLDEN set the file is written instead (review it before
/// committing).
inline void expectGolden(const QString &name, const QString &actual)
{
    const QString path = kest::test::fixturePath(QStringLiteral("importengine/run/") + name);
    if (qEnvironmentVariableIsSet("KEST_UPDATE_GOLDEN")) {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly)) << path.toStdString();
        out.write(actual.toUtf8());
        return;
    }
    QFile in(path);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly)) << path.toStdString();
    EXPECT_EQ(actual.toStdString(), QString::fromUtf8(in.readAll()).toStdString()) << name.toStdString();
}

// ---------------------------------------------------------------- scripts played by C++

class FakeScript;
using FakeBody = std::function<bool(FakeScript &)>;

/// A compiled script whose body is a C++ function; it holds one variable per
/// field definition known when it was compiled (typed as the interpreter
/// types them) and "value".
class FakeScript : public TImpScript
{
public:
    FakeScript(TImporter &imp, FakeBody body) : importer(imp), m_body(std::move(body))
    {
        for (TImpFieldDef *d : imp.FieldDefs)
            if (d->ftype == iftString || d->ftype == iftInteger || d->ftype == iftFloat || d->ftype == iftDate)
                m_types.insert(d->fname, d->ftype);
        m_types.insert(QStringLiteral("value"), iftNull);
    }

    bool execute() override
    {
        ++runs;
        m_error.clear();
        return m_body(*this);
    }
    QString errorText() const override { return m_error; }
    int errorProcNo() const override { return 1; }
    int errorPosition() const override { return 7; }
    bool hasVariable(const QString &name) const override { return m_types.contains(name); }
    ImpVariant variable(const QString &name) const override { return m_values.value(name); }
    void setVariable(const QString &name, const ImpVariant &value) override
    {
        switch (m_types.value(name, iftNull)) {
        case iftString: m_values[name] = ImpVariant(VariantToText(value)); break;
        case iftInteger: m_values[name] = ImpVariant(value.isNull() ? 0 : value.toInt()); break;
        case iftFloat:
        case iftDate: m_values[name] = ImpVariant(value.isNull() ? 0.0 : value.toDouble()); break;
        default: m_values[name] = value; break;
        }
    }

    /// For bodies: fail with a run-time error.
    bool fail(const QString &text)
    {
        m_error = text;
        return false;
    }

    TImporter &importer;
    int runs = 0;

private:
    FakeBody m_body;
    QHash<QString, impFieldType> m_types;
    QHash<QString, ImpVariant> m_values;
    QString m_error;
};

/// Installs a compiler that gives, for a script whose text is a registered
/// name, the registered body; any other text does not compile. Removed at
/// the end of the scope.
class FakeScripts
{
public:
    FakeScripts()
    {
        setScriptCompiler([this](TImporter &imp, const QString &name, const QString &source) {
            const QString key = source.trimmed();
            auto it = m_bodies.find(key);
            if (it == m_bodies.end())
                throw EImporterException(QStringLiteral("Erreur de compilation pour %1\r\n1: unknown\r\n").arg(name));
            auto script = std::make_unique<FakeScript>(imp, it->second);
            compiled[key] = script.get();
            return std::unique_ptr<TImpScript>(std::move(script));
        });
    }
    ~FakeScripts() { setScriptCompiler({}); }
    void add(const QString &name, FakeBody body) { m_bodies[name] = std::move(body); }

    std::map<QString, FakeScript *> compiled;

private:
    std::map<QString, FakeBody> m_bodies;
};

/// Writes a filter into the folder and loads it.
inline void loadFilter(TImporter &imp, Files &files, const QString &xml, const QString &name = QStringLiteral("f.xml"))
{
    imp.LoadFilter(files.write(name, xml.toUtf8()));
}

} // namespace runtest
