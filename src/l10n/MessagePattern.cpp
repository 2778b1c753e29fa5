/*
 * Fills a pattern in one pass from left to right, writing to a separate string so that inserted
 * arguments are not scanned again.
 */
#include "l10n/MessagePattern.h"

namespace kest::l10n {

QString FillPattern(const QString &pattern, const QString *args, int count)
{
    qsizetype length = pattern.size();
    for (int i = 0; i < count; ++i)
        length += args[i].size();
    QString out;
    out.reserve(length);
    int next = 0;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c == u'%' && i + 1 < pattern.size()) {
            const QChar k = pattern.at(i + 1);
            if (k == u'%') {
                out += u'%';
                ++i;
                continue;
            }
            // With the arguments "3" and "a", "%d/%s %s" gives "3/a %s": once next reaches count,
            // the placeholder is copied as ordinary characters.
            if ((k == u's' || k == u'd') && next < count) {
                out += args[next++];
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

} // namespace kest::l10n
