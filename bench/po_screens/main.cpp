// Prints two ratios against floors measured in the same run:
//  - the purchase-order list page filled with 20,000 rows and sorted by a column, shown
//    in the data table, against std::stable_sort of the same rows by the same key
//    (the keys of the sort in force come with the rows, made by the load's worker);
//  - a heading click that sorts the shown rows by another column, keys made then;
//  - the report export of 1,000 ticked rows with 100 pictures against a bare
//    write_xlsx of the same cells and (already scaled) pictures.
#include "docs/xlsx/xlsx_writer.h"
#include "domain/orders/list_state.h"
#include "domain/orders/report_rows.h"
#include "domain/orders/report_workbook.h"
#include "gui/orders/po_module.h"
#include "gui/widgets/data_table.h"
#include "gui/widgets/list_page.h"

#include <QApplication>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include <unistd.h>

using namespace moravel;
using namespace moravel::domain::orders;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

Records make_versions(int orders) {
    Records rows;
    rows.reserve(static_cast<std::size_t>(orders));
    for (int n = 0; n < orders; ++n) {
        Json items = Json::array();
        for (int s = 0; s < 2; ++s)
            items.push_back(Record{{"sku", std::to_string(100000 + n * 2 + s)},
                                   {"mfg_style", "ST-" + std::to_string((n * 7919) % 900) + (s ? "B" : "A")},
                                   {"size_desc", s ? "S" : "M"}, {"cost_unit", "$12.50"}, {"total_units", "60"}});
        Record raw = {{"po_number", std::to_string(4500000000LL + (n * 7919) % 100000)}, {"items", items}};
        rows.push_back(Record{{"id", n + 1}, {"po_number", raw["po_number"]}, {"po_date", "03/05/2024"},
                              {"vendor_name", "Vendor " + std::to_string((n * 31) % 97)},
                              {"total_qty", std::to_string((n * 37) % 5000)}, {"created_at", "2026-01-01 00:00:00"},
                              {"raw_json", raw.dump()}});
    }
    return rows;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    constexpr int kRounds = 3;

    // ---- list model
    EnrichLookups lookups{[](const std::string&) { return std::string(); },
                          [](std::int64_t) { return std::string("-"); }};
    const OrderLists lists = build_order_lists(make_versions(10000), lookups, [](const std::string&) { return ""; });
    const OrderSortKeys vendor_keys = make_order_sort_keys(lists.display_rows, "vendor");
    std::printf("display rows: %zu\n", lists.display_rows.size());

    const fs::path page_dir = fs::temp_directory_path() / ("bench_po_page_" + std::to_string(::getpid()));
    gui::WidgetHost host;
    host.data_dir = page_dir;
    OrderListState state;
    data::orders::OrderNumberDigits digits;
    TaskRunner frees(1);
    state.free_on(TaskLane(frees, LIST_FREE_LANE));
    gui::ListPageOptions page_options = gui::purchase_order_list_options(&digits);
    page_options.bar.initial_sort = {"vendor", "asc"};
    gui::ListPage page(host, nullptr, std::move(page_options));
    page.resize(1400, 800);
    page.show();
    QCoreApplication::processEvents();
    auto source = [&state](std::size_t row) -> const Record& { return state.all_orders()[row]; };

    double fill = 1e9, floor = 1e9, click = 1e9, click_floor = 1e9;
    std::array<double, 3> steps{};  // of the best round
    for (int round = 0; round < kRounds; ++round) {
        OrderLists copy = lists;
        OrderSortKeys keys_copy = vendor_keys;
        state.wait_replaced_freed();
        page.bar()->set_sort({"vendor", "asc"});
        auto start = Clock::now();
        state.set_lists(std::move(copy));
        const double set_at = seconds_since(start);
        page.set_row_source(state.all_orders().size(), source, {{keys_copy.sort_key, std::move(keys_copy.keys)}});
        state.free_replaced();
        const double shown_at = seconds_since(start);
        page.table()->viewport()->repaint();
        const double took = seconds_since(start);
        if (took < fill) steps = {set_at * 1e3, (shown_at - set_at) * 1e3, (took - shown_at) * 1e3};
        fill = std::min(fill, took);

        // A heading click on another column: its keys are made now.
        start = Clock::now();
        page.bar()->on_heading_click(QStringLiteral("po_number"));
        page.table()->viewport()->repaint();
        click = std::min(click, seconds_since(start));

        // The floors run once the replaced lists are freed.
        state.wait_replaced_freed();
        Records rows = lists.display_rows;
        start = Clock::now();
        std::vector<std::pair<SortKey, std::size_t>> keys;
        keys.reserve(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) keys.emplace_back(po_sort_value(rows[i], "vendor"), i);
        std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        Records sorted;
        sorted.reserve(rows.size());
        for (const auto& key : keys) sorted.push_back(std::move(rows[key.second]));
        floor = std::min(floor, seconds_since(start));

        rows = lists.display_rows;
        start = Clock::now();
        keys.clear();
        for (std::size_t i = 0; i < rows.size(); ++i) keys.emplace_back(po_sort_value(rows[i], "po_number"), i);
        std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        sorted.clear();
        for (const auto& key : keys) sorted.push_back(std::move(rows[key.second]));
        click_floor = std::min(click_floor, seconds_since(start));
    }
    std::printf("list model fill+sort+paint: %.1f ms, stable_sort floor: %.1f ms, ratio %.2f (target <= 3)\n",
                fill * 1e3, floor * 1e3, fill / floor);
    std::printf("  lists %.1f ms, index filter and sort with the model %.1f ms, paint %.1f ms\n", steps[0], steps[1],
                steps[2]);
    std::printf("heading click, keys made then: %.1f ms, stable_sort floor: %.1f ms, ratio %.2f\n", click * 1e3,
                click_floor * 1e3, click / click_floor);

    // ---- export
    const fs::path dir = fs::temp_directory_path() / ("bench_po_screens_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::vector<fs::path> pictures;
    for (int i = 0; i < 100; ++i) {
        cv::Mat image(220, 160, CV_8UC3, cv::Scalar(i, 255 - i, 128));
        cv::circle(image, {80, 110}, 20 + i % 50, cv::Scalar(0, 0, 0), 3);
        std::string name(1, 'p');
        name += std::to_string(i);
        name += ".png";
        pictures.push_back(dir / name);
        cv::imwrite(pictures.back().string(), image);
    }
    std::vector<Record> report;
    for (int i = 0; i < 1000; ++i) {
        Record row = {{"po_number", std::to_string(4500000000LL + i)}, {"vendor_name", "Vendor " + std::to_string(i % 97)},
                      {"order_date", "05-Mar-2024"}, {"total_cost", "$1,185.00"}, {"total_qty", "120"},
                      {"image", i % 10 == 0 ? pictures[static_cast<std::size_t>(i / 10)].string() : "-"}};
        report.push_back(row);
    }
    const std::vector<std::string> fields = {"po_number", "vendor_name", "order_date", "total_cost", "total_qty", "image"};
    const std::vector<std::string> headers = {"PO Number", "Vendor", "Order Date", "Total Cost", "Total Qty", "Image"};
    auto resolve = [](std::string_view value) -> std::optional<fs::path> {
        fs::path path{std::string(value)};
        if (fs::exists(path)) return path;
        return std::nullopt;
    };
    // The floor's workbook: the same cells and the pictures already scaled,
    // made from copies of the pictures so that the export's first round finds
    // none of them decoded yet.
    fs::create_directories(dir / "floor");
    for (const fs::path& picture : pictures) fs::copy_file(picture, dir / "floor" / picture.filename());
    auto resolve_copy = [&dir](std::string_view value) -> std::optional<fs::path> {
        fs::path path = dir / "floor" / fs::path(std::string(value)).filename();
        if (fs::exists(path)) return path;
        return std::nullopt;
    };
    // The export runs as one job of the application's runner, whose free workers help decode.
    TaskRunner pool(4);
    const docs::Workbook bare = build_report_workbook(report, fields, headers, "PO Report", resolve_copy);
    double export_time = 1e9, write_floor = 1e9, first_export = 0;
    for (int round = 0; round < kRounds; ++round) {
        auto start = Clock::now();
        write_report_workbook(dir / "report.xlsx", report, fields, headers, "PO Report", resolve, &pool);
        const double took = seconds_since(start);
        if (round == 0) first_export = took;
        export_time = std::min(export_time, took);
        start = Clock::now();
        docs::write_xlsx(bare, dir / "bare.xlsx");
        write_floor = std::min(write_floor, seconds_since(start));
    }
    std::printf("export 1000 rows, 100 pictures: %.1f ms, bare write_xlsx floor: %.1f ms, ratio %.2f (target <= 1.5)\n",
                export_time * 1e3, write_floor * 1e3, export_time / write_floor);
    std::printf("  first export, no picture decoded before: %.1f ms, ratio %.2f\n", first_export * 1e3,
                first_export / write_floor);
    fs::remove_all(dir);
    fs::remove_all(page_dir);
    return 0;
}
