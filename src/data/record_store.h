#pragma once
// One entity's records in the client, shared by every page and window that
// shows them. Rows are immutable and shared: a snapshot of the whole store is
// a pointer, kept by a page as long as it draws from it. The store takes the
// records the server answered after a save, an import or a delete (upsert and
// remove by id) and tells its subscribers which ids changed. It holds no Qt:
// its owner hands it a way to run a job on the runner and a way to post back
// onto the user-interface thread. Every call but the load's job is made on
// the user-interface thread.
#include "core/id_positions.h"
#include "core/record.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace moravel::data {

using StoredRecord = std::shared_ptr<const Record>;

// Each row's place by id, shared by the snapshots that place their rows alike:
// a save that changes rows without adding or removing one keeps the places
// of the snapshot before it rather than copying 20,000 of them, and a delete
// moves the others up without renumbering every id.
using RecordPositions = IdPositions;

// The rows at one moment; never changed once made.
struct RecordSnapshot {
    std::vector<StoredRecord> rows;  // in the loaded order, new ids after
    RecordPositions positions;
    std::uint64_t version = 0;  // one more at each change
    bool loaded = false;        // a load (the cache's or the server's answer) has landed
    const Record* find(std::string_view id) const;
};
using Snapshot = std::shared_ptr<const RecordSnapshot>;

// What one change did, from the snapshot of version `from` to the one delivered with it.
struct RecordChange {
    std::uint64_t from = 0;
    bool reloaded = false;  // every row replaced by a load
    std::vector<std::string> added, changed, removed;
    bool empty() const { return !reloaded && added.empty() && changed.empty() && removed.empty(); }
};

class RecordStore {
public:
    using Rows = std::vector<Record>;
    using Job = std::function<void()>;
    struct Loading {
        std::function<void(Job)> run;   // runs a job on a worker (the app's runner)
        std::function<void(Job)> post;  // from anywhere: runs a call on the user-interface thread
        std::function<Rows()> read;     // on the worker: the server's rows; throws with a text for the user
        // On the worker, before the read: the cache's answer, shown until the read lands (none: no cache).
        std::function<std::optional<Rows>()> cached;
        std::string id_field = "id";
    };
    using Subscriber = std::function<void(const RecordChange& change, const Snapshot& after)>;
    using Reader = std::function<void(const Snapshot& rows)>;
    struct State;

    explicit RecordStore(Loading loading);
    ~RecordStore();
    RecordStore(const RecordStore&) = delete;
    RecordStore& operator=(const RecordStore&) = delete;

    Snapshot snapshot() const;
    bool loaded() const { return snapshot()->loaded; }
    bool loading() const;
    std::size_t load_count() const;       // loads started
    const std::string& load_error() const;  // the last load's failure, empty after a good one
    std::string id_of(const Record& record) const;

    // With the rows once they are loaded: at once when they are, else after the
    // load this asks for (one load for every reader waiting meanwhile); a failed
    // load calls the readers too, with the rows held (load_error() says why).
    void read(Reader then);
    // Reads the rows again (F5, a change from elsewhere); joins a load running.
    void load();

    // Rows a load made elsewhere (the shell's module loader): they replace every
    // row, as the store's own load does, and a load of its own still running is
    // outdated by them. Inside a ReadSince, the writes this store took after that
    // read began go over them. True when the rows were kept as given.
    bool replace(Rows rows);
    // The same with rows the caller shares (the records its own list rows point at).
    bool replace_shared(std::vector<StoredRecord> rows);
    // The same in two steps: prepare() places the rows by id and may run on a worker
    // (a module's load, so that 20,000 rows are not placed on the user-interface thread).
    struct Prepared {
        std::shared_ptr<RecordSnapshot> rows;
    };
    Prepared prepare(std::vector<StoredRecord> rows) const;
    // prepare() for a worker that may outlive the store: it holds only the id field.
    using Preparer = std::function<Prepared(std::vector<StoredRecord> rows)>;
    Preparer preparer() const;
    bool replace_prepared(Prepared rows);

    // Every store's writes are numbered in one sequence: a load takes the mark
    // before it reads, and the rows it lands are older than any write after it.
    static std::uint64_t change_mark();
    // While one lives on this thread, replace() lays the writes since the mark
    // over the rows it is given (a module load's read ran on a worker meanwhile).
    class ReadSince {
    public:
        explicit ReadSince(std::uint64_t mark);
        ~ReadSince();
        ReadSince(const ReadSince&) = delete;
        ReadSince& operator=(const ReadSince&) = delete;

    private:
        std::optional<std::uint64_t> outer_;
    };

    // Records the server answered: each replaces the row of its id or is added.
    void upsert(std::vector<Record> records);
    void remove(const std::vector<std::string>& ids);

    // Told of every change after the snapshot taken now, in order, on the
    // user-interface thread; ends with the Subscription.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription&& other) noexcept;
        Subscription& operator=(Subscription&& other) noexcept;
        ~Subscription();
        void reset();

    private:
        friend class RecordStore;
        std::weak_ptr<State> state_;
        std::uint64_t id_ = 0;
    };
    [[nodiscard]] Subscription subscribe(Subscriber subscriber);

private:
    std::shared_ptr<State> state_;
};

}  // namespace moravel::data
