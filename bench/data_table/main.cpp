// Prints how long the data table takes to load 20,000 rows, show them and
// sort them by a column, as a ratio to std::stable_sort of the same rows by
// the same key in this run.
#include "gui/widgets/data_table.h"

#include <QApplication>
#include <QScrollBar>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace moravel::gui;
using Clock = std::chrono::steady_clock;

namespace {

// Rows come from arithmetic on the index, so every run sorts the same data. Row 1 is PO-7919 with
// quantity 37 and date 2-Mar-2024. The vendor column has 5 * 97 = 485 different texts, so in
// 20,000 rows each occurs about 41 times and the sort meets many ties.
std::vector<DataTableRow> make_rows(int count) {
    const char* vendors[] = {"Sunrise Garment", "Minh Long Textile", "Blue Harbor", "Atlas Knit", "Delta Apparel"};
    std::vector<DataTableRow> rows;
    rows.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        DataTableRow row;
        row.iid = QString::number(i);
        row.values = {QStringLiteral("PO-%1").arg((i * 7919) % 100000), QString::fromLatin1(vendors[(i * 31) % 5]) +
                      QStringLiteral(" %1").arg(i % 97), QString::number((i * 37) % 5000),
                      QStringLiteral("%1-Mar-2024").arg(1 + i % 28)};
        // The stripe follows the position at creation, so it no longer fits once rows are
        // reordered.
        row.tags = {stripe_tag(i)};
        rows.push_back(std::move(row));
    }
    return rows;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Vendor text in lower case. Both sorts take their key from here, which keeps the comparison fair.
QString sort_key(const DataTableRow& row) { return row.values[1].toLower(); }

}  // namespace

int main(int argc, char** argv) {
    // Must be set before QApplication is built, which reads it. A platform chosen by the caller is
    // kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    constexpr int kRows = 20000;
    constexpr int kRounds = 5;
    const std::vector<DataTableRow> source = make_rows(kRows);

    DataTableOptions options;
    options.columns = {{"po", "PO"}, {"vendor", "Vendor"}, {"qty", "Qty"}, {"ship", "Ship"}};
    DataTable table(nullptr, options);
    table.resize(1000, 700);
    table.show();
    // Lets the show and resize events run now, so they do not fall into the first timed round.
    QApplication::processEvents();

    double table_time = 0.0;
    double baseline_time = 0.0;
    double scroll_time = 0.0;
    for (int round = 0; round < kRounds; ++round) {
        // Baseline: the same copy of the rows, stably sorted by the same key.
        std::vector<DataTableRow> plain = source;
        auto start = Clock::now();
        std::vector<std::pair<QString, int>> keys;
        keys.reserve(plain.size());
        // Keys are made once per row instead of at every comparison, and the index leads back to
        // the row.
        for (std::size_t i = 0; i < plain.size(); ++i) keys.emplace_back(sort_key(plain[i]), static_cast<int>(i));
        // Compares the text alone; rows with equal keys stay in their original order because the
        // sort is stable.
        std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<DataTableRow> sorted;
        sorted.reserve(plain.size());
        // Each index occurs once, so no row is moved from twice.
        for (const auto& key : keys) sorted.push_back(std::move(plain[static_cast<std::size_t>(key.second)]));
        baseline_time += seconds_since(start);

        // Copied before the clock starts, as for the baseline, so neither side pays for the copy.
        std::vector<DataTableRow> rows = source;
        start = Clock::now();
        table.table_model()->set_rows(std::move(rows));
        table.repaint();
        table.table_model()->sort_by_key(sort_key, false);
        // Comes after the sort and before the repaint, since the tags moved along with their rows.
        table.table_model()->restripe();
        table.repaint();
        table_time += seconds_since(start);
        // Compares the vendor of the first row on both sides; a difference ends the run with 1, as
        // the times would then describe different work.
        if (table.table_model()->row(0).values[1] != sorted.front().values[1]) {
            std::fprintf(stderr, "sorted rows differ\n");
            return 1;
        }

        start = Clock::now();
        QScrollBar* bar = table.verticalScrollBar();
        for (int step = 0; step < 50; ++step) {
            // Goes from the top to 98% of the range in 50 steps, each followed by a full repaint.
            bar->setValue(bar->maximum() * step / 50);
            table.repaint();
        }
        scroll_time += seconds_since(start);
    }
    std::printf("data_table load+sort %d rows: %.2f ms (std::stable_sort %.2f ms), ratio %.2f\n", kRows,
                1000.0 * table_time / kRounds, 1000.0 * baseline_time / kRounds, table_time / baseline_time);
    std::printf("data_table scroll: %.2f ms per repaint at 20,000 rows\n", 1000.0 * scroll_time / (kRounds * 50));
    return 0;
}
