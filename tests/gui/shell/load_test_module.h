#pragma once
// A module of the tests with data: its loader's traits are chosen by the test,
// its read waits at a gate the test opens, and it records every payload it
// applies. Its list is a plain vector of rows with a selected position.
#include "gui/shell/moravel_app.h"
#include "gui/shell/shell_module.h"

#include <QLabel>
#include <QVBoxLayout>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>

namespace moravel::test {

// Held by the test and by every read the module hands out; outlives both.
struct ReadGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = true;
    std::atomic<int> reads{0};
    std::atomic<int> forced_reads{0};
    Record result = Record{{"rows", Json::array()}};
    std::string failure;  // non-empty: the read throws this
    std::atomic<bool> fail_ui_load{false};  // a user-interface load throws before it reads
    std::vector<std::string>* apply_order = nullptr;  // where modules note their applies

    void close() {
        std::lock_guard lock(mutex);
        open = false;
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        changed.notify_all();
    }
    void set_rows(const Json& rows) {
        std::lock_guard lock(mutex);
        result = Record{{"rows", rows}};
    }
};

inline gui::LoaderTraits worker_traits(std::optional<int> timeout_ms = gui::MODULE_LOAD_TIMEOUT_MS) {
    gui::LoaderTraits traits;
    traits.thread = gui::LoadThread::Worker;
    traits.unforced_read = gui::UnforcedRead::PayloadEntry;
    traits.timeout_ms = timeout_ms;
    return traits;
}

class TestLoadModule : public gui::ShellModule {
public:
    TestLoadModule(std::string key, gui::LoaderTraits traits, std::shared_ptr<ReadGate> gate)
        : key_(std::move(key)), traits_(std::move(traits)), gate_(std::move(gate)) {}

    std::string_view key() const override { return key_; }
    // As the program's module of that key declares it: the start-up preload
    // takes the list modules, and the picture lists draw thumbnails under its limit.
    gui::ModuleDescriptor descriptor() const override {
        static const std::set<std::string> preloaded = {"hr",        "bom",       "costing",    "history",
                                                        "samples",   "tech_pack", "warehouse",  "production",
                                                        "purchasing", "purchase_order"};
        static const std::set<std::string> thumbnails = {"costing", "samples", "tech_pack", "production"};
        gui::ModuleDescriptor described;
        described.preload = preloaded.count(key_) > 0;
        described.startup_thumbnail_limit = thumbnails.count(key_) > 0;
        return described;
    }
    void build_page(QWidget* content) override {
        auto* column = new QVBoxLayout(content);
        label = new QLabel(content);
        column->addWidget(label);
    }
    void translate() override {}

    std::optional<gui::LoaderTraits> loader() const override { return traits_; }

    Record capture_load_scope(const gui::LoadRequest&) override {
        ++scopes_captured;
        if (gate_->fail_ui_load && traits_.thread == gui::LoadThread::UiThread) throw std::runtime_error("page broke");
        return Record{{"shown_rows", static_cast<int>(rows.size())}};
    }

    gui::ModuleRead module_read() const override {
        return [gate = gate_](const gui::LoadInput& input) -> Record {
            ++gate->reads;
            if (input.request.force) ++gate->forced_reads;
            std::unique_lock lock(gate->mutex);
            gate->changed.wait(lock, [&] { return gate->open; });
            if (!gate->failure.empty()) throw std::runtime_error(gate->failure);
            return gate->result;
        };
    }

    void apply_module_data(const Record& payload) override {
        applied.push_back(payload);
        if (gate_->apply_order) gate_->apply_order->push_back(key_);
        if (!apply_failure.empty()) throw std::runtime_error(apply_failure);
        rows.clear();
        const char* field = payload.contains("cached_rows") ? "cached_rows" : "rows";
        if (payload.contains(field) && payload[field].is_array())
            for (const Json& row : payload[field]) rows.push_back(row);
        if (label) label->setText(QString::number(rows.size()));
    }

    bool view_blank() const override { return rows.empty(); }
    void hydrate_view(const std::optional<Record>& cached) override {
        ++hydrations;
        if (cached && cached->contains("rows"))
            for (const Json& row : (*cached)["rows"]) rows.push_back(row);
    }

    std::optional<Record> cache_snapshot() const override {
        if (rows.empty()) return std::nullopt;
        Json list = Json::array();
        for (const Record& row : rows) list.push_back(row);
        return Record{{"rows", list}};
    }

    // A filtered list: the rows whose "status" is "open", in order.
    bool is_filtered_for_manual_refresh() const override { return filtered; }
    std::vector<Record> shown_rows() const {
        std::vector<Record> shown;
        for (const Record& row : rows)
            if (!filtered || record_trimmed(row, "status") == "open") shown.push_back(row);
        return shown;
    }
    Json capture_selection() const override {
        const std::vector<Record> shown = shown_rows();
        if (!selected || *selected >= shown.size()) return Json();
        return gui::row_identity(shown[*selected], identity_keys);
    }
    void restore_selection(const Json& identity) override {
        selected = gui::find_row_by_identity(shown_rows(), identity_keys, identity);
    }

    std::vector<std::string> identity_keys = {"record_id", "request_number"};
    std::vector<Record> rows;
    std::optional<std::size_t> selected;
    bool filtered = false;
    std::vector<Record> applied;
    std::string apply_failure;
    int scopes_captured = 0;
    int hydrations = 0;
    QLabel* label = nullptr;

private:
    std::string key_;
    gui::LoaderTraits traits_;
    std::shared_ptr<ReadGate> gate_;
};

}  // namespace moravel::test
