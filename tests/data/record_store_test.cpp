// The record store without a window: the runner's jobs and the posts onto the
// user-interface thread are queues the test runs when it chooses, so a load can
// be held in flight while records are written.
#include "data/record_store.h"

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>

using namespace moravel;
using namespace moravel::data;

namespace {

Record store_row(const std::string& id, const std::string& buyer) { return {{"id", id}, {"buyer", buyer}}; }

// The store with queues for its jobs and posts, the server's rows, and the notes its subscriber got.
struct HeldStore {
    std::deque<RecordStore::Job> jobs, posts;
    std::vector<Record> server = {store_row("1", "Harbor"), store_row("2", "Alder"), store_row("3", "Cobalt")};
    std::optional<std::vector<Record>> cache;
    bool fail = false;
    int reads = 0;
    std::vector<RecordChange> notes;
    RecordStore store{RecordStore::Loading{
        [this](RecordStore::Job job) { jobs.push_back(std::move(job)); },
        [this](RecordStore::Job job) { posts.push_back(std::move(job)); },
        [this] {
            ++reads;
            if (fail) throw std::runtime_error("The server did not answer.");
            return server;
        },
        [this]() -> std::optional<std::vector<Record>> { return cache; }}};
    RecordStore::Subscription subscription =
        store.subscribe([this](const RecordChange& change, const Snapshot&) { notes.push_back(change); });

    void run_jobs() {
        while (!jobs.empty()) {
            auto job = std::move(jobs.front());
            jobs.pop_front();
            job();
        }
    }
    void run_posts() {
        while (!posts.empty()) {
            auto post = std::move(posts.front());
            posts.pop_front();
            post();
        }
    }
    void load_now() {
        store.load();
        run_jobs();
        run_posts();
        notes.clear();
    }
    std::string shown() const {
        std::string text;
        for (const auto& row : store.snapshot()->rows) text += json_text((*row)["id"]) + "=" + json_text((*row)["buyer"]) + " ";
        return text;
    }
};

}  // namespace

TEST(RecordStore, UpsertsAndRemovesGiveTheirNotes) {
    struct Case {
        const char* name;
        std::vector<Record> upsert;
        std::vector<std::string> remove;
        std::string shown;
        std::vector<std::string> added, changed, removed;
        bool noted = true;
    };
    const std::vector<Case> cases = {
        {"a saved record replaces its row in place", {store_row("2", "Marlin")}, {}, "1=Harbor 2=Marlin 3=Cobalt ",
         {}, {"2"}, {}},
        {"a new id comes last", {store_row("9", "Orca")}, {}, "1=Harbor 2=Alder 3=Cobalt 9=Orca ", {"9"}, {}, {}},
        {"an import of new and known ids", {store_row("3", "Orca"), store_row("7", "Pike"), store_row("3", "Ray")},
         {}, "1=Harbor 2=Alder 3=Ray 7=Pike ", {"7"}, {"3"}, {}},
        {"a delete keeps the others' order", {}, {"1", "8"}, "2=Alder 3=Cobalt ", {}, {}, {"1"}},
        {"a record without an id is no row", {Record{{"buyer", "Nobody"}}}, {}, "1=Harbor 2=Alder 3=Cobalt ", {}, {}, {},
         false},
        {"an unknown id removed changes nothing", {}, {"8"}, "1=Harbor 2=Alder 3=Cobalt ", {}, {}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeldStore held;
        held.load_now();
        const Snapshot before = held.store.snapshot();
        if (!c.upsert.empty()) held.store.upsert(c.upsert);
        if (!c.remove.empty()) held.store.remove(c.remove);
        EXPECT_EQ(held.shown(), c.shown);
        // Each row is found by its id at its place.
        const Snapshot after = held.store.snapshot();
        EXPECT_EQ(after->positions.size(), after->rows.size());
        for (std::size_t at = 0; at < after->rows.size(); ++at)
            EXPECT_EQ(after->find(json_text((*after->rows[at])["id"])), after->rows[at].get());
        for (const std::string& id : c.removed) EXPECT_EQ(after->find(id), nullptr);
        EXPECT_TRUE(held.notes.empty());  // notes go through the post, never from inside the call
        held.run_posts();
        ASSERT_EQ(held.notes.size(), c.noted ? 1u : 0u);
        EXPECT_EQ(held.store.snapshot()->version, before->version + (c.noted ? 1 : 0));
        if (!c.noted) continue;
        EXPECT_EQ(held.notes[0].from, before->version);
        EXPECT_FALSE(held.notes[0].reloaded);
        EXPECT_EQ(held.notes[0].added, c.added);
        EXPECT_EQ(held.notes[0].changed, c.changed);
        EXPECT_EQ(held.notes[0].removed, c.removed);
        // The snapshot taken before is untouched, and unchanged rows are shared, not copied.
        EXPECT_EQ(before->rows.size(), 3u);
        EXPECT_EQ(json_text((*before->rows[1])["buyer"]), "Alder");
        // Its places too: a new id goes into the new snapshot's places alone.
        EXPECT_EQ(before->positions.size(), 3u);
        for (const char* id : {"1", "2", "3"}) EXPECT_NE(before->find(id), nullptr);
        for (const std::string& id : c.added) EXPECT_EQ(before->find(id), nullptr);
        if (const auto at = held.store.snapshot()->positions.find("2"); at && c.changed != std::vector<std::string>{"2"})
            EXPECT_EQ(held.store.snapshot()->rows[*at].get(), before->rows[1].get());
    }
}

TEST(RecordStore, AnOlderLoadDoesNotUndoWritesMadeWhileItRan) {
    struct Case {
        const char* name;
        std::vector<Record> upsert;
        std::vector<std::string> remove;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"a save", {store_row("2", "Marlin")}, {}, "1=Harbor 2=Marlin 3=Cobalt "},
        {"an import of a new record", {store_row("9", "Orca")}, {}, "1=Harbor 2=Alder 3=Cobalt 9=Orca "},
        {"a delete", {}, {"1"}, "2=Alder 3=Cobalt "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeldStore held;
        held.load_now();
        held.store.load();
        held.run_jobs();  // the server answered its rows as they were; the answer waits for the UI thread
        ASSERT_TRUE(held.store.loading());
        if (!c.upsert.empty()) held.store.upsert(c.upsert);
        if (!c.remove.empty()) held.store.remove(c.remove);
        held.run_posts();
        EXPECT_FALSE(held.store.loading());
        EXPECT_EQ(held.shown(), c.shown);
        ASSERT_FALSE(held.notes.empty());
        EXPECT_TRUE(held.notes.back().reloaded);
        // The next load starts afresh: the server's rows again.
        held.load_now();
        EXPECT_EQ(held.shown(), "1=Harbor 2=Alder 3=Cobalt ");
    }
}

TEST(RecordStore, WaitingReadersShareOneLoadAndTheCacheAnswersFirst) {
    HeldStore held;
    held.cache = std::vector<Record>{store_row("1", "Cached")};
    std::vector<std::string> heard;
    for (const char* reader : {"a", "b", "c"})
        held.store.read([&heard, reader](const Snapshot& rows) { heard.push_back(reader + std::to_string(rows->rows.size())); });
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(held.jobs.size(), 1u);
    EXPECT_EQ(held.store.load_count(), 1u);
    held.run_jobs();
    ASSERT_EQ(held.posts.size(), 2u);  // the cache's answer, then the server's
    held.posts.front()();
    held.posts.pop_front();
    EXPECT_EQ(held.shown(), "1=Cached ");
    EXPECT_EQ(heard, (std::vector<std::string>{"a1", "b1", "c1"}));  // each once, at the first answer
    EXPECT_TRUE(held.store.loading());
    held.run_posts();
    EXPECT_EQ(held.shown(), "1=Harbor 2=Alder 3=Cobalt ");
    EXPECT_EQ(heard.size(), 3u);
    EXPECT_EQ(held.reads, 1);
    // A loaded store answers at once, without a load.
    held.store.read([&heard](const Snapshot& rows) { heard.push_back("d" + std::to_string(rows->rows.size())); });
    EXPECT_EQ(heard.back(), "d3");
    EXPECT_EQ(held.store.load_count(), 1u);

    // A failed load calls its readers too, with the rows held and the failure's text.
    HeldStore failing;
    failing.fail = true;
    int called = 0;
    failing.store.read([&called](const Snapshot& rows) { called += rows->loaded ? 10 : 1; });
    failing.run_jobs();
    failing.run_posts();
    EXPECT_EQ(called, 1);
    EXPECT_EQ(failing.store.load_error(), "The server did not answer.");
    EXPECT_FALSE(failing.store.loading());
}

TEST(RecordStore, AnEndedSubscriptionHearsNothing) {
    HeldStore held;
    held.load_now();
    int heard = 0;
    auto subscription = held.store.subscribe([&heard](const RecordChange&, const Snapshot&) { ++heard; });
    held.store.upsert({store_row("2", "Marlin")});
    subscription.reset();  // a page closed before the note landed
    held.run_posts();
    EXPECT_EQ(heard, 0);
    EXPECT_EQ(held.notes.size(), 1u);
}

TEST(RecordStore, RowsLoadedElsewhereReplaceTheRowsAndOutdateARunningLoad) {
    HeldStore held;
    bool read = false;
    held.store.read([&](const Snapshot& rows) { read = rows->loaded; });
    held.run_jobs();  // the store's own load has read the server; its answer waits
    held.store.replace({store_row("7", "Kestrel"), store_row("8", "Linden")});
    EXPECT_TRUE(read) << "a reader waiting for the load is answered by the replaced rows";
    EXPECT_FALSE(held.store.loading());
    held.run_posts();
    EXPECT_EQ(held.shown(), "7=Kestrel 8=Linden ") << "the older load's answer must not land over them";
    ASSERT_EQ(held.notes.size(), 1u);
    EXPECT_TRUE(held.notes[0].reloaded);
}

// The shell's module load reads on a worker and hands its rows over later: a
// save answered meanwhile must not be undone by them, while what the read saw
// (a write before it began) is the server's to answer.
TEST(RecordStore, RowsLoadedElsewhereKeepTheWritesMadeAfterTheirReadBegan) {
    struct Case {
        const char* name;
        std::vector<Record> upsert;
        std::vector<std::string> remove;
        bool before_read;
        std::string shown;
        bool as_given;
    };
    const std::vector<Case> cases = {
        {"a save while the read ran", {store_row("2", "Marlin")}, {}, false, "1=Harbor 2=Marlin 3=Cobalt ", false},
        {"an import while the read ran", {store_row("9", "Orca")}, {}, false, "1=Harbor 2=Alder 3=Cobalt 9=Orca ",
         false},
        {"a delete while the read ran", {}, {"1"}, false, "2=Alder 3=Cobalt ", false},
        {"a save the read saw", {store_row("2", "Marlin")}, {}, true, "1=Harbor 2=Alder 3=Cobalt ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeldStore held;
        held.load_now();
        auto write = [&] {
            if (!c.upsert.empty()) held.store.upsert(c.upsert);
            if (!c.remove.empty()) held.store.remove(c.remove);
        };
        if (c.before_read) write();
        const std::uint64_t mark = RecordStore::change_mark();
        if (!c.before_read) write();
        {
            const RecordStore::ReadSince since(mark);
            EXPECT_EQ(held.store.replace(held.server), c.as_given);
        }
        EXPECT_EQ(held.shown(), c.shown);
        // Landed once, the writes are the load's: the next rows loaded elsewhere are taken as they are.
        EXPECT_TRUE(held.store.replace(held.server));
        EXPECT_EQ(held.shown(), "1=Harbor 2=Alder 3=Cobalt ");
    }
}

TEST(RecordStore, SharedRowsLoadedElsewhereAreKeptAsGivenNotCopied) {
    HeldStore held;
    held.load_now();
    const std::vector<StoredRecord> given = {std::make_shared<const Record>(store_row("7", "Kestrel")), nullptr,
                                             std::make_shared<const Record>(store_row("8", "Linden"))};
    held.store.replace_shared(given);
    const Snapshot rows = held.store.snapshot();
    ASSERT_EQ(rows->rows.size(), 2u) << "an empty entry is no row";
    EXPECT_EQ(rows->rows[0], given[0]);
    EXPECT_EQ(rows->find("8"), given[2].get());
    EXPECT_EQ(held.shown(), "7=Kestrel 8=Linden ");
    held.run_posts();
    ASSERT_EQ(held.notes.size(), 1u);
    EXPECT_TRUE(held.notes[0].reloaded);
    EXPECT_EQ(held.reads, 1) << "no load of its own";
}
