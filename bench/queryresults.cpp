// Speed of showing a large query result: 200,000 rows (a text, an integer, a number and a
// date) in the result grid and in a pivot with one row field and one data field. The anchor
// is the open alone (the same statement, fetched by the same query class); each round
// measures the three sides in turn, starting with a different one, and the medians are
// printed with their ratio to the anchor.
//
// Runs by hand against the server the PG* environment variables name, for example:
//   pg_virtualenv -t build/bench/bench_queryresults [rows] [rounds]
// It needs no table of its own: the rows come from generate_series.

#include "platform/db/DatasetModel.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/PivotGrid.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTableView>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace kest;

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ui::Dialogs::enableScripting();
    const int rows = argc > 1 ? std::max(1, atoi(argv[1])) : 200000;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 5;

    db::PgConnection conn;
    try {
        conn.connect();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "cannot connect: %s\n", e.what());
        return 1;
    }
    const QString sql = QStringLiteral(
        "SELECT 'Région ' || (g % 50) AS region, g AS n, (g % 1000) / 4.0 AS amount, "
        "date '2024-01-01' + g % 365 AS day FROM generate_series(1, %1) g")
                            .arg(rows);
    db::PgQuery query(&conn);
    query.setSql(sql);
    try {
        query.open();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "the result cannot be made: %s\n", e.what());
        return 1;
    }
    if (query.recordCount() != rows) {
        std::fprintf(stderr, "%d rows instead of %d\n", query.recordCount(), rows);
        return 1;
    }

    ui::DataGrid grid;
    grid.resize(1200, 800);
    grid.setFooterVisible(true);
    grid.show();
    ui::PivotGrid pivot;
    pivot.resize(1200, 800);
    pivot.addField(QStringLiteral("region"), ui::PivotArea::Row);
    pivot.addField(QStringLiteral("amount"), ui::PivotArea::Data);
    pivot.show();

    // Each side opens the statement again, as a run does, and shows it.
    auto open = [&] { query.open(); };
    auto shownIn = [&](std::function<void(QAbstractItemModel *)> setModel) {
        return [&query, setModel] {
            query.open();
            db::DatasetModel model(&query);
            setModel(&model);
            QApplication::processEvents();
            setModel(nullptr);
        };
    };
    auto inGrid = shownIn([&grid](QAbstractItemModel *m) { grid.setModel(m); });
    auto inPivot = shownIn([&pivot](QAbstractItemModel *m) { pivot.setModel(m); });
    const std::vector<std::function<void()>> sides = {open, inGrid, inPivot};
    std::vector<std::vector<double>> times(sides.size());
    for (int round = 0; round < rounds; ++round)
        for (size_t k = 0; k < sides.size(); ++k) {
            const size_t side = (k + size_t(round)) % sides.size();
            QElapsedTimer t;
            t.start();
            sides[side]();
            times[side].push_back(double(t.nsecsElapsed()) / 1e9);
        }
    const double anchor = median(times[0]);
    std::printf("rows %d, rounds %d (medians)\n", rows, rounds);
    std::printf("open alone (anchor)      %.3f s\n", anchor);
    std::printf("open + result grid       %.3f s  (x%.2f)\n", median(times[1]), median(times[1]) / anchor);
    std::printf("open + pivot by region   %.3f s  (x%.2f)\n", median(times[2]), median(times[2]) / anchor);
    return 0;
}
