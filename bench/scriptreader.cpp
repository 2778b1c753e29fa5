// Speed of the streamed script reader on the shape that once made it quadratic: one literal left
// open over many lines. The anchor is a script of the same size made of short statements, read in
// the same run, the two sides alternated; the figure that matters is the ratio, and how it moves
// as the number of lines doubles (a linear reader keeps it flat).
// Run by hand: build/bench/bench_scriptreader [lines]

#include "platform/db/PgScript.h"

#include <QBuffer>
#include <QByteArray>

#include <chrono>
#include <cstdio>

using namespace kest::db;

namespace {

// Seconds to read a script to its end; the statements read in count.
double readAll(const QByteArray &script, int &count)
{
    QBuffer buffer;
    buffer.setData(script);
    buffer.open(QIODevice::ReadOnly);
    const auto start = std::chrono::steady_clock::now();
    ScriptReader reader(buffer);
    ScriptStatement st;
    count = 0;
    while (reader.next(st))
        ++count;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char **argv)
{
    const int top = argc > 1 ? QByteArray(argv[1]).toInt() : 40000;
    std::printf("%8s %14s %14s %8s\n", "lines", "open quote s", "anchor s", "ratio");
    for (int lines = 5000; lines <= top; lines *= 2) {
        QByteArray open = "SELECT '";
        QByteArray anchor;
        for (int k = 0; k < lines; ++k) {
            open += "line of an open literal\n";
            anchor += "SELECT 'a short one';\n";
        }
        open += "';\n";
        double openSeconds = 0;
        double anchorSeconds = 0;
        for (int round = 0; round < 6; ++round) {
            int openCount = 0;
            int anchorCount = 0;
            if (round % 2 == 0) {
                openSeconds += readAll(open, openCount);
                anchorSeconds += readAll(anchor, anchorCount);
            } else {
                anchorSeconds += readAll(anchor, anchorCount);
                openSeconds += readAll(open, openCount);
            }
            if (openCount != 1 || anchorCount != lines) {
                std::fprintf(stderr, "unexpected statements: %d and %d\n", openCount, anchorCount);
                return 1;
            }
        }
        std::printf("%8d %14.4f %14.4f %8.2f\n", lines, openSeconds / 6, anchorSeconds / 6, openSeconds / anchorSeconds);
    }
    return 0;
}
