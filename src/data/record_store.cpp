/*
 * Keeps a store's rows as an immutable snapshot and swaps in a new one at each change. Loads,
 * replacements, upserts and removals meet in commit_store_rows, which raises the version and posts
 * the change to the subscribers. A load reads and places its rows on a worker, then lands on the
 * user-interface thread, where its token tells whether it is still wanted and its mark tells which
 * local writes are newer than its read. Jobs hold the shared state weakly, so an answer that
 * arrives after the store is gone does nothing.
 */
#include "data/record_store.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <set>
#include <utility>

namespace moravel::data {

// Null when no row has the id. The pointer is borrowed: keep the snapshot as long as the record is
// used.
const Record* RecordSnapshot::find(std::string_view id) const {
    const auto at = positions.find(std::string(id));
    return at ? rows[*at].get() : nullptr;
}

struct RecordStore::State {
    Loading loading;
    Snapshot rows = std::make_shared<const RecordSnapshot>();
    bool loading_now = false;
    // Raised by each load and each replacement; an answer that carries an older number is dropped.
    std::uint64_t load_token = 0;
    std::size_t loads = 0;
    std::string error;
    // Readers that asked before a load landed; the next landing, good or failed, takes them out
    // and calls them.
    std::vector<Reader> waiting;
    // The latest write of each id with its number in the change sequence (none:
    // removed): a load whose read began before it lands under it. Kept until a
    // load that began after it lands.
    struct Written {
        std::uint64_t mark = 0;
        std::optional<StoredRecord> row;
    };
    std::map<std::string, Written> written;
    std::map<std::uint64_t, Subscriber> subscribers;
    std::uint64_t next_subscriber = 0;

    std::string id_of(const Record& record) const { return record_id_in(record, loading.id_field); }
    // Gives an empty id for a record that is no object or whose id field is missing or null;
    // upsert passes over such records.
    static std::string record_id_in(const Record& record, const std::string& field) {
        if (!record.is_object()) return {};
        const auto it = record.find(field);
        return it == record.end() || it->is_null() ? std::string() : json_text(*it);
    }
};

namespace {

std::atomic<std::uint64_t> store_changes{0};
// Set by ReadSince and read by replace_prepared. It is per thread, so a mark set on one thread has
// no effect on another.
thread_local std::optional<std::uint64_t> read_since;

std::uint64_t next_change_mark() { return ++store_changes; }

using StoreStatePtr = std::shared_ptr<RecordStore::State>;

// Places every row afresh after rows were erased. Each row is dereferenced, so null rows must be
// gone before this runs.
void index_store_rows(RecordSnapshot& rows, const RecordStore::State& state) {
    rows.positions.clear();
    rows.positions.reserve(rows.rows.size());
    for (std::size_t i = 0; i < rows.rows.size(); ++i) rows.positions.place(state.id_of(*rows.rows[i]), i);
}

// Sets the rows and tells the subscribers on the user-interface thread, in order.
void commit_store_rows(const StoreStatePtr& state, RecordChange change, std::shared_ptr<RecordSnapshot> next) {
    if (change.empty()) return;  // nothing changed: the version stays, so every note follows the one before
    // Version and from are both taken before the exchange: a change made at version 4 is delivered
    // with from 4 and a snapshot of version 5.
    next->version = state->rows->version + 1;
    change.from = state->rows->version;
    Snapshot before = std::exchange(state->rows, next);
    // The posted call must not keep the state alive: once the store is gone it finds nothing and
    // ends.
    std::weak_ptr<RecordStore::State> weak = state;
    state->loading.post([weak, change = std::move(change), after = Snapshot(std::move(next)),
                         before = std::move(before)]() mutable {
        // Thousands of rows held only here are freed on a worker: freeing them
        // was most of a delete's time on the user-interface thread.
        struct FreeBefore {
            Snapshot& rows;
            const std::function<void(RecordStore::Job)>& run;
            ~FreeBefore() {
                // A use count of one means no page still holds the old snapshot, so moving it to a
                // worker takes it from nobody. Smaller snapshots are freed here.
                if (rows && rows.use_count() == 1 && rows->rows.size() >= 1000 && run)
                    run([held = std::move(rows)]() mutable { held.reset(); });
            }
        };
        const StoreStatePtr live = weak.lock();
        if (!live) return;
        // Declared after live, so it is destroyed first: its run refers into the state that live
        // keeps. Being a destructor, it acts after the last subscriber has been told.
        const FreeBefore free_before{before, live->loading.run};
        // The ids are copied because a subscriber may add or end subscriptions and so change the
        // map during the loop. One added during it is not told of this change.
        std::vector<std::uint64_t> ids;
        for (const auto& [id, subscriber] : live->subscribers) ids.push_back(id);
        // A subscriber may end another's subscription: each is looked up when its turn comes.
        for (std::uint64_t id : ids) {
            const auto it = live->subscribers.find(id);
            if (it == live->subscribers.end()) continue;
            // Called through a copy: a subscriber that ends its own subscription erases the
            // function in the map while it is running.
            const RecordStore::Subscriber subscriber = it->second;
            subscriber(change, after);
        }
    });
}

void call_store_readers(const StoreStatePtr& state) {
    // The list is emptied before the calls, so a reader that asks again while it runs joins a new
    // list, not the one being walked.
    std::vector<RecordStore::Reader> readers = std::exchange(state->waiting, {});
    const Snapshot rows = state->rows;
    for (auto& reader : readers)
        if (reader) reader(rows);
}

// True when nothing was laid over the rows.
// The rows by id, the last of an id kept in the first one's place. Reads no state
// but the id field, which never changes: a worker makes it.
std::shared_ptr<RecordSnapshot> snapshot_of(const std::string& id_field, std::vector<StoredRecord> rows) {
    auto next = std::make_shared<RecordSnapshot>();
    next->loaded = true;
    next->rows.reserve(rows.size());
    next->positions.reserve(rows.size());
    for (StoredRecord& stored : rows) {
        // A null entry is left out, so the rows that land can be dereferenced.
        if (!stored) continue;
        const std::string id = RecordStore::State::record_id_in(*stored, id_field);
        // For the ids A, B, A the second A takes place 0 and two rows remain, the later A first
        // and then B.
        if (const auto at = next->positions.find(id)) {
            next->rows[*at] = std::move(stored);
            continue;
        }
        next->positions.place(id, next->rows.size());
        next->rows.push_back(std::move(stored));
    }
    return next;
}

// Lands one answer of a load, or a replacement, in this order: drop it if outdated, note a
// failure, lay newer local writes over the rows, commit, call the readers. A cached answer comes
// with last false, so the load still counts as running and the written entries stay for the
// server's answer. False means outdated, failed or overlaid.
bool land_store_load(const StoreStatePtr& state, std::uint64_t token, std::shared_ptr<RecordSnapshot> next, bool last,
                     const std::string& error, std::uint64_t mark) {
    if (token != state->load_token) return false;  // an older load's answer
    if (last) state->loading_now = false;
    // A failure leaves the rows held as they are; the waiting readers get those once no further
    // answer is to come.
    if (!error.empty()) {
        state->error = error;
        if (last) call_store_readers(state);
        return false;
    }
    if (last) state->error.clear();
    bool removed = false, laid_over = false;
    for (auto it = state->written.begin(); it != state->written.end();) {
        const auto& [id, written] = *it;
        // The mark is the number of the last write before the read began. With mark 5, write 5 is
        // already in the rows, while write 6 came later and must go over them, or the store would
        // fall back to the older record.
        if (written.mark <= mark) {
            // The read saw this write: a later load needs it no more.
            it = last ? state->written.erase(it) : std::next(it);
            continue;
        }
        laid_over = true;
        const auto at = next->positions.find(id);
        if (!written.row) {
            // The place is only set to null here: erasing at once would shift the rows behind it
            // and make the positions wrong for the writes still to come.
            if (at) next->rows[*at] = nullptr, removed = true;
        } else if (at) {
            next->rows[*at] = *written.row;
        } else {
            // A record added since the read began is not in the answer, so it goes to the end.
            next->positions.place(id, next->rows.size());
            next->rows.push_back(*written.row);
        }
        ++it;
    }
    if (removed) {
        // Erasing moves the later rows up, so the positions are built anew from the rows that
        // stay.
        std::erase(next->rows, nullptr);
        index_store_rows(*next, *state);
    }
    RecordChange change;
    change.reloaded = true;
    commit_store_rows(state, std::move(change), std::move(next));
    // The commit has already set the new rows, so the readers get these. When the cache answers
    // first, they are served by it and do not wait for the server.
    call_store_readers(state);
    return !laid_over;
}

std::vector<StoredRecord> shared_store_rows(std::vector<Record> rows) {
    std::vector<StoredRecord> shared;
    shared.reserve(rows.size());
    for (Record& row : rows) shared.push_back(std::make_shared<const Record>(std::move(row)));
    return shared;
}

void start_store_load(const StoreStatePtr& state) {
    // One load runs at a time: a second request joins it and gets its answer.
    if (state->loading_now) return;
    state->loading_now = true;
    ++state->loads;
    // Taken before the job is queued, not when it runs: a write made while the job waits is then
    // laid over the rows, though the read may have seen it already, which does no harm.
    const std::uint64_t mark = store_changes.load();
    const std::uint64_t token = ++state->load_token;
    std::weak_ptr<RecordStore::State> weak = state;
    const RecordStore::Loading& loading = state->loading;
    // The job gets copies of the functions and of the id field, since the state they come from may
    // be gone while it runs.
    loading.run([weak, token, mark, read = loading.read, cached = loading.cached, post = loading.post,
                 id_field = loading.id_field] {
        auto landed = [&](RecordStore::Rows rows, bool last, std::string error) {
            // The rows are shared and placed by id here, not on the user-interface thread.
            std::shared_ptr<RecordSnapshot> next = snapshot_of(id_field, shared_store_rows(std::move(rows)));
            post([weak, token, mark, next = std::move(next), last, error = std::move(error)]() mutable {
                if (const StoreStatePtr live = weak.lock())
                    land_store_load(live, token, std::move(next), last, error, mark);
            });
        };
        if (cached) {
            std::optional<RecordStore::Rows> rows;
            try {
                rows = cached();
            } catch (const std::exception&) {
                rows.reset();  // a cache that cannot be read is no answer; the server's follows
            }
            // Lands with the same token and mark as the server's answer, so that answer still
            // passes the token check and replaces these rows.
            if (rows) landed(std::move(*rows), false, {});
        }
        try {
            landed(read(), true, {});
        } catch (const std::exception& error) {
            // A failed read lands as text with no rows, so the load ends and its readers are
            // called.
            landed({}, true, error.what());
        }
    });
}

}  // namespace

RecordStore::RecordStore(Loading loading) : state_(std::make_shared<State>()) {
    state_->loading = std::move(loading);
}

RecordStore::~RecordStore() = default;

Snapshot RecordStore::snapshot() const { return state_->rows; }
bool RecordStore::loading() const { return state_->loading_now; }
std::size_t RecordStore::load_count() const { return state_->loads; }
const std::string& RecordStore::load_error() const { return state_->error; }
std::string RecordStore::id_of(const Record& record) const { return state_->id_of(record); }

void RecordStore::read(Reader then) {
    // When rows are held the reader runs before this call returns, so the caller must be ready for
    // it at once.
    if (state_->rows->loaded) {
        if (then) then(state_->rows);
        return;
    }
    state_->waiting.push_back(std::move(then));
    start_store_load(state_);
}

void RecordStore::load() { start_store_load(state_); }

bool RecordStore::replace(Rows rows) { return replace_shared(shared_store_rows(std::move(rows))); }

bool RecordStore::replace_shared(std::vector<StoredRecord> rows) { return replace_prepared(prepare(std::move(rows))); }

RecordStore::Prepared RecordStore::prepare(std::vector<StoredRecord> rows) const { return preparer()(std::move(rows)); }

RecordStore::Preparer RecordStore::preparer() const {
    return [id_field = state_->loading.id_field](std::vector<StoredRecord> rows) {
        return Prepared{snapshot_of(id_field, std::move(rows))};
    };
}

bool RecordStore::replace_prepared(Prepared rows) {
    // Raising the token outdates a load still running: its answer no longer matches and is dropped
    // when it lands.
    const std::uint64_t token = ++state_->load_token;
    // A Prepared without a snapshot counts as an empty list and clears the store.
    if (!rows.rows) rows = prepare({});
    // Outside a ReadSince the mark is the present one, so each write so far counts as seen: the
    // rows land as given and the written entries are dropped.
    return land_store_load(state_, token, std::move(rows.rows), true, {}, read_since.value_or(store_changes.load()));
}

std::uint64_t RecordStore::change_mark() { return store_changes.load(); }

// Keeps the mark that was set before and puts it back at the end, so nested ones must end in
// reverse order, as scopes do.
RecordStore::ReadSince::ReadSince(std::uint64_t mark) : outer_(std::exchange(read_since, mark)) {}

RecordStore::ReadSince::~ReadSince() { read_since = outer_; }

void RecordStore::upsert(std::vector<Record> records) {
    // Copies the row pointers, not the records; snapshots already handed out stay as they were.
    auto next = std::make_shared<RecordSnapshot>(*state_->rows);
    RecordChange change;
    std::set<std::string> added;
    for (Record& record : records) {
        const std::string id = state_->id_of(record);
        if (id.empty()) continue;
        auto stored = std::make_shared<const Record>(std::move(record));
        // Noted under a new number even when a load is running, so that load lays this record over
        // its older rows.
        state_->written[id] = {next_change_mark(), stored};
        if (const auto at = next->positions.find(id)) {
            next->rows[*at] = std::move(stored);
            // An id added earlier in the same call stays an addition: with X new and B held, the
            // records X, X, B give added X and changed B.
            if (!added.contains(id)) change.changed.push_back(id);
            continue;
        }
        // Only a new id copies the places the snapshot before holds.
        next->positions.place(id, next->rows.size());
        next->rows.push_back(std::move(stored));
        added.insert(id);
        change.added.push_back(id);
    }
    // The same id may come twice in one call; sorting brings the repeats together so that each is
    // told once. The added ids keep the order of their rows.
    std::sort(change.changed.begin(), change.changed.end());
    change.changed.erase(std::unique(change.changed.begin(), change.changed.end()), change.changed.end());
    commit_store_rows(state_, std::move(change), std::move(next));
}

void RecordStore::remove(const std::vector<std::string>& ids) {
    const RecordSnapshot& before = *state_->rows;
    RecordChange change;
    std::vector<char> gone(before.rows.size(), 0);
    for (const std::string& id : ids) {
        // Noted even for an id not held now: a load that is already reading may still bring the
        // row, and this keeps it out.
        state_->written[id] = {next_change_mark(), std::nullopt};
        const auto at = before.positions.find(id);
        // An id given twice is reported once, as its place is already marked.
        if (!at || gone[*at]) continue;
        gone[*at] = 1;
        change.removed.push_back(id);
    }
    if (change.removed.empty()) return;
    // The rows that stay keep their order; their places move up past the
    // removed ones in the places held, not read from every row's id again.
    auto next = std::make_shared<RecordSnapshot>();
    // Carried over, or a removal would make a loaded store look unloaded and its next read would
    // start a load.
    next->loaded = before.loaded;
    next->rows.reserve(before.rows.size() - change.removed.size());
    for (std::size_t i = 0; i < before.rows.size(); ++i)
        if (!gone[i]) next->rows.push_back(before.rows[i]);
    next->positions = before.positions;
    next->positions.remove_rows(gone);
    commit_store_rows(state_, std::move(change), std::move(next));
}

RecordStore::Subscription RecordStore::subscribe(Subscriber subscriber) {
    Subscription subscription;
    subscription.state_ = state_;
    // Numbers start at 1, so 0 stands for a Subscription that holds nothing.
    subscription.id_ = ++state_->next_subscriber;
    state_->subscribers[subscription.id_] = std::move(subscriber);
    return subscription;
}

RecordStore::Subscription::Subscription(Subscription&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

RecordStore::Subscription& RecordStore::Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        // Ends the subscription held until now before taking the other's; without it the old
        // subscriber would stay in the map with no owner.
        reset();
        state_ = std::move(other.state_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

RecordStore::Subscription::~Subscription() { reset(); }

void RecordStore::Subscription::reset() {
    // The store may be gone before its subscriptions; then there is nothing to erase. Calling this
    // again has no effect.
    if (const StoreStatePtr state = state_.lock()) state->subscribers.erase(id_);
    state_.reset();
    id_ = 0;
}

}  // namespace moravel::data
