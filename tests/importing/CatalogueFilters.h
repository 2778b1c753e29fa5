#pragma once

// Catalogue filters and files made by the tests: a filter of record-type
// lines whose zones and fields a test adjusts, and the file writer.

#include <QApplication>
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTimer>

#include <functional>

namespace kest::test {

/// Record-type lines: W work, H rights holder, L its line in the work, C a
/// chain row of the line, S subtitle, X complement, P recording.
struct Zones {
    QString workKey = QStringLiteral("keytype=\"primary\" codetype=\"ISWC\" allowemptypkey=\"1\"");
    QString titleAttrs;
    QString titleHelper;
    QString workExtra;        // more fields of the work zone
    QString holderAttrs;
    QString shcodeAttrs;      // of shcode1
    QString holderExtra;      // more fields of the holder zone
    QString perfHelper;
    QString lineExtra;        // more fields of the line zone
    QString more;             // more zones
    QString root;             // more elements of the filter (options)
    QString filterAttrs = QStringLiteral("type=\"csv\" delim=\";\"");

    QString xml() const
    {
        auto zone = [](const char *name, const char *level, const char *parent, const QString &fields) {
            return QStringLiteral("<zone name=\"%1\" level=\"%2\" %3 col=\"1\" isactivecol=\"1\" isactiveregex=\"^%1$\">"
                                  "%4<newrec><condition type=\"always\"/></newrec></zone>")
                .arg(QString::fromLatin1(name), QString::fromLatin1(level),
                     *parent ? QStringLiteral("parent=\"%1\"").arg(QString::fromLatin1(parent)) : QString(), fields);
        };
        return QStringLiteral("<f><filter %1/><zones>").arg(filterAttrs)
               + zone("W", "work", "",
                      QStringLiteral("<field name=\"workcode1\" col=\"2\" %1/><field name=\"title\" col=\"3\" %2>%4</field>"
                                     "<field name=\"duration\" col=\"4\"/><field name=\"score\" col=\"5\"/>"
                                     "<field name=\"wstr1\" col=\"6\"/>%3")
                          .arg(workKey, titleAttrs, workExtra, titleHelper))
               + zone("H", "shareholder", "W",
                      QStringLiteral("<field name=\"name\" col=\"2\" %1/><field name=\"lastname\" col=\"3\"/>"
                                     "<field name=\"firstname\" col=\"4\"/><field name=\"shcode1\" col=\"5\" %2/>"
                                     "<field name=\"societede\" col=\"6\"><helper type=\"code\" when=\"afterread\">"
                                     "begin value := Lookup_Get('%sprd', value); end</helper></field>%3")
                          .arg(holderAttrs, shcodeAttrs, holderExtra))
               + zone("L", "shinwork", "H",
                      QStringLiteral("<field name=\"role\" col=\"2\"/><field name=\"perfowned\" col=\"3\">%1</field>"
                                     "<field name=\"mechowned\" col=\"4\"/><field name=\"dirtychain\" col=\"5\"/>%2")
                          .arg(perfHelper, lineExtra))
               + zone("C", "shchains", "L", QStringLiteral("<field name=\"scdirtychain\" col=\"2\"/>"))
               + zone("S", "subtitles", "W", QStringLiteral("<field name=\"sttitle\" col=\"2\"/>"))
               + zone("X", "shcomplement", "W",
                      QStringLiteral("<field name=\"shcomplinkfield\" col=\"2\"/><field name=\"shcomplinkvalue\" col=\"3\"/>"
                                     "<field name=\"lastname-bis\" col=\"4\"/>"))
               + more + QStringLiteral("</zones>") + root + QStringLiteral("</f>");
    }
};

/// Two works with their rights holders, lines, subtitles and a complement.
inline const QByteArray kTwoWorks =
    "W;000;Song A;00:03:25;5;scratch\n"
    "H;;Dupont;Jean; 0042 ;58\n"
    "L;C;40;10;\n"
    "H;Kept Name;Martin;Paul;;\n"
    "L;A;60;10;\n"
    "S;Sub one\n"
    "S;Sub one\n"
    "X;shcode1;0042;Durand\n"
    "W; 0042 ;Song B;0.5;9;\n"
    "H;;Solo;;;\n"
    "L;C;100;0;\n"
    "S;Sub one\n";

/// Writes bytes to path; returns the path.
inline QString writeCatalogueFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

/// Runs fn on the first modal window of class T as soon as one shows.
template <class T>
void whenModal(std::function<void(T *)> fn)
{
    auto *poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, fn] {
        if (auto *w = qobject_cast<T *>(QApplication::activeModalWidget())) {
            poll->stop();
            poll->deleteLater();
            fn(w);
        }
    });
    poll->start();
}

} // namespace kest::test
