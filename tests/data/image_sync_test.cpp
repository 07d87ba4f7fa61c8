/*
 * Tests how local image paths in records become server addresses, first through the upload
 * functions alone and then through the sync loop that calls them in the background. The loop tests
 * replace the user interface by a queue: a request puts a tick in it, the tick starts a worker,
 * and the worker's result comes back as a further queued call that writes the record and the
 * status. Nothing moves until a test pops the queue, so the state can be checked between two
 * steps. Runtime paths must be set before an image is made, because the folder of a file decides
 * whether it may go up.
 */
#include "data/image_sync.h"
#include "data/uploads.h"

#include "data/sample_source.h"
#include "data/samples/sample_store.h"
#include "data/tech_pack_source.h"

#include "core/fileutil.h"
#include "core/paths.h"
#include "data_fixture.h"

#include <gtest/gtest.h>

#include <deque>

namespace fs = std::filesystem;
using namespace moravel;
using namespace moravel::data;

namespace {

// Makes the parent folders first, so a test can name a path in a folder that does not exist yet.
// Returns the path as a string because the records hold paths as JSON strings. The default bytes
// are no real PNG, so uploads here succeed without a valid picture.
std::string make_file(const fs::path& path, const std::string& bytes = "png-bytes") {
    fs::create_directories(path.parent_path());
    write_text_file(path, bytes);
    return path.string();
}

bool is_url(const Json& value) { return is_remote_file_reference(value); }

}  // namespace

TEST(SharedUploads, RemoteReferencesAndChangeSets) {
    // A leading space and an upper-case scheme still count as remote. Read as a local path, such a
    // value would be looked for on disk.
    EXPECT_TRUE(is_remote_file_reference(" HTTPS://x/a.png"));
    EXPECT_TRUE(is_remote_file_reference("http://x"));
    EXPECT_FALSE(is_remote_file_reference("C:/x.png"));
    // A JSON value that is not a string gives false and must not throw, since record fields can
    // hold other types.
    EXPECT_FALSE(is_remote_file_reference(5));

    Record before{{"style_code", "A1"},
                  {"bom_data", Json::array({Record{{"thumbnail_path", "a"}, {"items", Json::array({Record{{"thumbnail_path", "i"}}})}},
                                            Record{{"thumbnail_path", "b"}}})}};
    Record after = before;
    // Changes one thumbnail two levels down and leaves the second section, "b", as it was.
    after["bom_data"][0]["items"][0]["thumbnail_path"] = "http://s/i";
    Record changes = build_tech_pack_image_sync_changes(before, after);
    // The change set works on top-level fields: one changed item brings the whole bom_data list,
    // with the unchanged section "b" in it. A patch with only the item would lose the rest of the
    // list. The style_code is equal on both sides and stays out.
    EXPECT_EQ(changes, (Record{{"bom_data", after["bom_data"]}}));
    EXPECT_TRUE(build_tech_pack_image_sync_changes(before, before).empty());
    after = before;
    after["image_path"] = "http://s/c";
    after["preview_images"] = Json::array({"http://s/p"});
    // Fields that before lacks count as changed, while the equal bom_data is left out.
    EXPECT_EQ(build_tech_pack_image_sync_changes(before, after),
              (Record{{"image_path", "http://s/c"}, {"preview_images", Json::array({"http://s/p"})}}));
}

class SharedUploadSource : public test::DataServerTest {};

// Checks which files may leave the machine. A refused or failed upload hands back the path it was
// given instead of throwing, so a record keeps a usable local image.
TEST_P(SharedUploadSource, OnlyOwnFoldersAndPickedFilesGoUp) {
    const RuntimePaths& paths = runtime_paths();
    std::string preview = make_file(paths.download_tech_pack_data_dir / "previews" / "A1_preview_0.png");
    std::string second = make_file(paths.download_tech_pack_data_dir / "previews" / "A1_preview_1.png");
    // This file exists but lies outside the program's folders, so only its place can be the cause
    // when it is refused.
    std::string outside = make_file(dir_.path() / "elsewhere" / "secret.png");
    UploadContext up{ctx()};

    Record prepared = prepare_single_tech_pack_record_for_source(
        up, Record{{"style_code", "a1"}, {"image_path", preview}, {"preview_images", Json::array({preview, second})}});
    ASSERT_TRUE(is_url(prepared["image_path"]));
    // Cover and first preview name the same file and must end with the same address, while the
    // second preview, a different file, must get its own.
    EXPECT_EQ(prepared["image_path"], prepared["preview_images"][0]);
    EXPECT_TRUE(is_url(prepared["preview_images"][1]));
    EXPECT_NE(prepared["preview_images"][0], prepared["preview_images"][1]);

    Record no_cover = prepare_single_tech_pack_record_for_source(
        up, Record{{"style_code", "a1"}, {"preview_images", Json::array({preview})}});
    // Without an image_path the address of the first uploaded preview becomes the cover.
    EXPECT_EQ(no_cover["image_path"], no_cover["preview_images"][0]);

    EXPECT_EQ(upload_shared_file_reference(up, outside, "sample-images"), outside);
    // A row whose file may not go up must not count as needing a sync, since an attempt would
    // leave its path as it is.
    EXPECT_FALSE(sample_row_needs_image_sync(Record{{"record_id", "r"}, {"image", outside}}, {}));
    // The permission is given for the path alone, with no context or record. From here on both the
    // row check and the upload accept the same file that they refused above.
    allow_user_picked_upload(outside);
    EXPECT_TRUE(sample_row_needs_image_sync(Record{{"record_id", "r"}, {"image", outside}}, {}));
    // The second argument holds blocked record ids. With "r" in it the row is skipped although its
    // file may now go up.
    EXPECT_FALSE(sample_row_needs_image_sync(Record{{"record_id", "r"}, {"image", outside}}, {"r"}));
    EXPECT_TRUE(is_url(upload_shared_file_reference(up, outside, "sample-images")));

    // A1 has only a remote cover, with its scheme in capitals. The one local file is the thumbnail
    // inside an item of b-1, so the library needs a sync only if the nested items are searched
    // too.
    Json library = Json::array(
        {Record{{"style_code", "A1"}, {"image_path", "HTTPS://s/a.png"}},
         Record{{"style_code", "b-1"},
                {"bom_data", Json::array({Record{{"items", Json::array({Record{{"thumbnail_path", second}}})}}})}}});
    EXPECT_TRUE(tech_pack_records_need_image_sync(library, {}));
    // Blocking "B1" also covers the record "b-1": style codes are compared without regard to case
    // or the hyphen. As A1 is already remote, nothing is left to do.
    EXPECT_FALSE(tech_pack_records_need_image_sync(library, {"B1"}));
    EXPECT_TRUE(sample_records_need_image_sync(Json::array({Record{{"record_id", "r"}, {"image", second}}}), {}));
    // The function expects a list of rows. A single record gives false, even though the same row
    // inside an array gives true one line above.
    EXPECT_FALSE(sample_records_need_image_sync(Record{{"record_id", "r"}, {"image", second}}, {}));

    // The local database is in the data folder but is never uploaded.
    std::string database = make_file(paths.db_path, "SQLite format 3");
    // SQLite's write-ahead log holds recent database content, so it must be kept back just like
    // the database file.
    std::string journal = make_file(paths.db_path.string() + "-wal", "wal");
    EXPECT_EQ(upload_shared_file_reference(up, database, "sample-images"), database);
    EXPECT_EQ(upload_shared_file_reference(up, journal, "sample-images"), journal);
    EXPECT_FALSE(sample_row_needs_image_sync(Record{{"record_id", "r"}, {"image", database}}, {}));

    // The folder is allowed but no such file exists. The path comes back unchanged and the row
    // does not count as needing a sync, otherwise a deleted image would keep the sync busy.
    std::string gone = (paths.data_dir / "gone.png").string();
    EXPECT_EQ(upload_shared_file_reference(up, gone, "sample-images"), gone);
    EXPECT_FALSE(tech_pack_row_needs_image_sync(Record{{"style_code", "A1"}, {"image_path", gone}}, {}));

    // The list mixes a record with the bare string "x". Only the record survives, which makes the
    // size 1, and the empty page_image_path does not hinder the upload of image_path.
    Record costing = prepare_costing_payload_for_source(
        up, Record{{"items", Json::array({Record{{"image_path", preview}, {"page_image_path", ""}}, "x"})}});
    ASSERT_EQ(costing["items"].size(), 1u);
    EXPECT_TRUE(is_url(costing["items"][0]["image_path"]));

    // An unreachable server: the path stays, and the note shows once per key.
    use_refused_server();
    std::vector<std::string> shown;
    // Collects the notes in shown, which must be declared first because the lambda holds a
    // reference to it.
    UploadIssueNotes notes([&](const std::string& text) { shown.push_back(text); });
    UploadContext failing{ctx(), &notes};
    // The same file and target folder fail twice. Both calls return the path, but only the first
    // may add a note, or a long outage would flood the user with messages.
    EXPECT_EQ(upload_shared_file_reference(failing, preview, "tech-pack-bom"), preview);
    EXPECT_EQ(upload_shared_file_reference(failing, preview, "tech-pack-bom"), preview);
    ASSERT_EQ(shown.size(), 1u);
    // rfind with position 0 tests for a prefix. The rest of the text is left open because it
    // depends on the connection error.
    EXPECT_EQ(shown[0].rfind("Image upload pending for tech-pack-bom: Connection failed", 0), 0u) << shown[0];

    use_no_server();
    // The context made at the start is used again after the server is gone, and the path must come
    // back as it was.
    EXPECT_EQ(upload_shared_file_reference(up, preview, "sample-images"), preview);
}

MORAVEL_STORE_TEST_SUITE(SharedUploadSource);

namespace {

// A user-interface thread of the test: scheduled calls wait in a queue.
struct FakeUi {
    // Holds each call with its delay in milliseconds. The calls run in the order in which they
    // were added; the delay is kept but not waited for, so back-off times cost the test nothing.
    std::deque<std::pair<int, std::function<void()>>> queue;
    std::vector<int> delays;
    std::string status = "Ready.";

    // The binding is a copy, so fn stays alive after pop_front destroys the entry, and fn may add
    // new calls to the queue while it runs. The queue must not be empty, as front() has no defined
    // result then.
    void run_next() {
        auto [ms, fn] = queue.front();
        queue.pop_front();
        fn();
    }
};

// Runs ImageSync with neither a server nor threads. The two lists play the data on screen, and the
// put hooks are the way changes get back into them. A test adds the prepare and save hooks it
// needs and then builds ImageSync, after which it drives everything through ui.
struct SyncFixture : public ::testing::Test {
    void SetUp() override {
        // The paths are global state, so each test points them at its own temporary folder.
        // local_image reads them and therefore works only after this line.
        init_runtime_paths(make_runtime_paths(dir_.path() / "program", dir_.path() / "root"));
        hooks.server_in_use = [] { return true; };
        hooks.schedule_after = [this](int ms, std::function<void()> fn) {
            // Calls without a wait are queued but not recorded, so delays holds only the timed
            // waits that the tests compare.
            if (ms > 0) ui.delays.push_back(ms);
            ui.queue.emplace_back(ms, std::move(fn));
        };
        // Runs the worker inside the tick. When run_next returns from the tick, the work is done
        // and only its finish is still queued.
        hooks.start_worker = [](std::function<void()> fn) { fn(); };
        // Returns a copy of the list, so the sync works on a snapshot and cannot change the rows
        // behind the put hooks.
        hooks.tech_pack_library = [this] { return library; };
        hooks.sample_rows = [this] { return samples; };
        hooks.put_tech_pack = [this](const Record& r) {
            // Replaces the row with the same key and ignores a record that is not in the list, so
            // the list never grows here.
            for (auto& row : library)
                if (row["style_code"] == r["style_code"]) row = r;
        };
        hooks.put_sample = [this](const Record& r) {
            for (auto& row : samples)
                if (row["record_id"] == r["record_id"]) row = r;
        };
        hooks.status_text = [this] { return ui.status; };
        hooks.set_status = [this](const std::string& t) { ui.status = t; };
    }
    std::string local_image(const std::string& name) {
        return make_file(runtime_paths().data_dir / "images" / name);
    }

    test::TempDir dir_;
    FakeUi ui;
    ImageSyncHooks hooks;
    RecordList library;
    RecordList samples;
    // Filled by the hooks of the tests in the order of the calls, which shows both the sequence
    // and any repeated attempt.
    std::vector<std::string> handled;
};

}  // namespace

TEST_F(SyncFixture, TechPacksGoFirstAndUploadedRecordsLeave) {
    library = {Record{{"style_code", "A1"}, {"image_path", local_image("a.png")}}};
    samples = {Record{{"record_id", "s1"}, {"image", local_image("s.png")}}};
    hooks.prepare_tech_pack = [&](const Record& r) {
        handled.push_back("tech:" + r["style_code"].get<std::string>());
        Record copy = r;
        copy["image_path"] = "http://s/a.png";
        return copy;
    };
    hooks.save_tech_pack_patch = [&](const std::string& style, const Record& changes) {
        // The answer holds the style code and the changed fields. For A1, which has just these two
        // fields, that is the complete record.
        Record saved{{"style_code", style}};
        saved.update(changes);
        return saved;
    };
    hooks.save_sample_with_uploads = [&](const Record& r) {
        handled.push_back("sample:" + r["record_id"].get<std::string>());
        Record copy = r;
        copy["image"] = "https://s/s.png";
        return copy;
    };
    ImageSync sync(hooks);
    // Samples are named first, yet tech packs are handled first, so the order of the request does
    // not count. "other" is no known scope and is dropped.
    sync.request_background_image_sync({"samples", "tech_pack", "other"});
    EXPECT_EQ(sync.pending_scopes(), (std::set<std::string>{"samples", "tech_pack"}));
    EXPECT_EQ(ui.delays, std::vector<int>{IMAGE_SYNC_REQUEST_DELAY_MS});
    sync.request_background_image_sync({"samples"});
    EXPECT_EQ(ui.delays.size(), 1u);  // a tick is already scheduled
    // The limit of 6 ends the loop even though the sync goes on scheduling ticks for itself.
    for (int i = 0; i < 6 && !ui.queue.empty(); ++i) ui.run_next();
    EXPECT_EQ(handled, (std::vector<std::string>{"tech:A1", "sample:s1"}));
    EXPECT_EQ(library[0]["image_path"], "http://s/a.png");
    EXPECT_EQ(samples[0]["image"], "https://s/s.png");
    EXPECT_TRUE(sync.pending_scopes().empty());
    // With both records done, the last timed wait is the idle one and no longer the short request
    // delay.
    EXPECT_EQ(ui.delays.back(), IMAGE_SYNC_IDLE_DELAY_MS);
}

TEST_F(SyncFixture, TooLargeBlocksAndFailingUploadsBackOff) {
    samples = {Record{{"record_id", "big"}, {"image", local_image("big.png")}},
               Record{{"record_id", "stuck"}, {"image", local_image("stuck.png")}},
               Record{{"record_id", "fine"}, {"image", local_image("fine.png")}}};
    // Plays three outcomes. "big" throws the 413 error and is blocked, "stuck" comes back with its
    // local path and has to wait, and "fine" gets an address. The two bad rows stand in front, so
    // "fine" is reached only if they do not hold up the list.
    hooks.save_sample_with_uploads = [&](const Record& r) -> Record {
        std::string id = r["record_id"];
        handled.push_back(id);
        if (id == "big") throw std::runtime_error("HTTP 413: Request Entity Too Large");
        if (id == "stuck") return r;  // the upload failed: the path stays local
        Record copy = r;
        copy["image"] = "https://s/" + id;
        return copy;
    };
    ImageSync sync(hooks);
    sync.request_background_image_sync({"samples"});
    ui.run_next();  // the tick and its worker
    ui.run_next();  // the finish
    EXPECT_EQ(sync.blocked_sample_ids(), std::set<std::string>{"big"});
    EXPECT_EQ(ui.status, "Image sync skipped for big: HTTP 413: Request Entity Too Large");
    // Four more calls are a tick and a finish for "stuck", then the same for "fine".
    for (int i = 0; i < 4 && !ui.queue.empty(); ++i) ui.run_next();
    // "stuck" was tried once, then waited while "fine" went up.
    EXPECT_EQ(handled, (std::vector<std::string>{"big", "stuck", "fine"}));
    EXPECT_EQ(samples[2]["image"], "https://s/fine");
    // After a successful upload the skip message gives way to the text that stood there before the
    // sync.
    EXPECT_EQ(ui.status, "Ready.");

    sync.shutdown();
    EXPECT_TRUE(sync.pending_scopes().empty());
    EXPECT_TRUE(sync.blocked_sample_ids().empty());
    // A tick may still be queued after the shutdown. The count shows that running it calls no save
    // hook.
    std::size_t before = handled.size();
    while (!ui.queue.empty()) ui.run_next();  // cancelled ticks do nothing
    EXPECT_EQ(handled.size(), before);
}

TEST_F(SyncFixture, AWorkerThatEndsAfterShutdownChangesNothing) {
    samples = {Record{{"record_id", "s1"}, {"image", local_image("s.png")}}};
    hooks.save_sample_with_uploads = [&](const Record& r) {
        Record copy = r;
        copy["image"] = "https://s/s.png";
        return copy;
    };
    std::function<void()> worker;
    // Keeps the worker instead of running it, so that the shutdown can fall between its start and
    // its end.
    hooks.start_worker = [&](std::function<void()> fn) { worker = std::move(fn); };
    ImageSync sync(hooks);
    sync.request_background_image_sync({"samples"});
    ui.run_next();  // the tick starts the worker, which is still running
    ASSERT_TRUE(worker);
    EXPECT_TRUE(sync.running());
    sync.shutdown();
    // The save still runs and returns an address, but its result belongs to a sync that has ended.
    // It must not reach the list, and no new tick may follow from it.
    worker();
    while (!ui.queue.empty()) ui.run_next();
    EXPECT_FALSE(is_url(samples[0]["image"]));
    EXPECT_FALSE(sync.tick_scheduled());
    // A shutdown is final for this object: a later request schedules nothing.
    sync.request_background_image_sync({"samples"});
    EXPECT_TRUE(ui.queue.empty());
}

// The row has a local image that would otherwise go up, so the missing server alone stops the
// sync. Both ways in are checked, the request and a tick called by hand.
TEST_F(SyncFixture, NoServerMeansNoSync) {
    hooks.server_in_use = [] { return false; };
    samples = {Record{{"record_id", "s"}, {"image", local_image("s.png")}}};
    ImageSync sync(hooks);
    sync.request_background_image_sync({"samples"});
    EXPECT_TRUE(ui.queue.empty());
    sync.run_background_image_sync_tick();
    EXPECT_TRUE(ui.queue.empty());
}

class ImageSyncSource : public test::DataServerTest {};

// One tick at a time against the real server: the uploads, the patch of a tech
// pack and the sample save that follow, tech packs first.
TEST_P(ImageSyncSource, TicksUploadAndSaveOneRecordEach) {
    const RuntimePaths& paths = runtime_paths();
    std::string cover = make_file(paths.data_dir / "images" / "cover.png");
    std::string thumb = make_file(paths.data_dir / "images" / "thumb.png");
    std::string photo = make_file(paths.data_dir / "images" / "photo.png");
    UploadContext up{ctx()};

    // Saved without upload hooks, so the records enter the store with local paths; the check below
    // confirms it. The library keeps what the save returned, as later patches build on that
    // record.
    RecordList library = {save_tech_pack_record_to_source(
        ctx(), Record{{"style_code", "AB1"},
                      {"style_name", "Tee"},
                      {"image_path", cover},
                      {"bom_data", Json::array({Record{{"section", "Fabric"},
                                                       {"items", Json::array({Record{{"thumbnail_path", thumb}}})}}})}})};
    RecordList samples = {save_sample_record_to_source(
        ctx(), Record{{"record_id", "s1"}, {"request_number", "REQ-1"}, {"image", photo}})};
    ASSERT_FALSE(is_url(library[0]["image_path"]));

    FakeUi ui;
    ImageSyncHooks hooks;
    hooks.server_in_use = [&] { return ctx().should_use_server_data_source(); };
    hooks.schedule_after = [&](int ms, std::function<void()> fn) { ui.queue.emplace_back(ms, std::move(fn)); };
    hooks.start_worker = [](std::function<void()> fn) { fn(); };
    hooks.tech_pack_library = [&] { return library; };
    hooks.sample_rows = [&] { return samples; };
    hooks.put_tech_pack = [&](const Record& r) {
        for (auto& row : library)
            if (row["style_code"] == r["style_code"]) row = r;
    };
    hooks.put_sample = [&](const Record& r) {
        for (auto& row : samples)
            if (row["record_id"] == r["record_id"]) row = r;
    };
    hooks.status_text = [&] { return ui.status; };
    hooks.set_status = [&](const std::string& t) { ui.status = t; };
    // A tech pack takes two steps: its files go up here, and then only the changed fields are sent
    // by the patch hook below.
    hooks.prepare_tech_pack = [&](const Record& r) { return prepare_single_tech_pack_record_for_source(up, r); };
    hooks.save_tech_pack_patch = [&](const std::string& style, const Record& changes) {
        return save_tech_pack_record_patch_to_source(ctx(), style, changes);
    };
    // A sample takes one step: the save uploads the image itself through prepare_record and then
    // stores the row.
    hooks.save_sample_with_uploads = [&](const Record& r) {
        SampleSourceHooks sample_hooks;
        sample_hooks.prepare_record = [&](const Record& row) { return prepare_single_sample_record_for_source(up, row); };
        SampleSaveOptions options;
        options.upload_images = true;
        // This save is already made by the sync, so it must not ask for another one.
        options.queue_image_sync = false;
        return save_sample_record_to_source(ctx(), r, sample_hooks, options);
    };
    ImageSync sync(hooks);
    sync.request_background_image_sync({"samples", "tech_pack"});

    ui.run_next();  // tick: the tech pack's worker
    ui.run_next();  // finish
    EXPECT_TRUE(is_url(library[0]["image_path"]));
    // One run handles all images of a record, the cover as well as the nested thumbnail. The name
    // was not part of the patch and must survive it.
    EXPECT_TRUE(is_url(library[0]["bom_data"][0]["items"][0]["thumbnail_path"]));
    EXPECT_EQ(library[0]["style_name"], "Tee");
    EXPECT_FALSE(is_url(samples[0]["image"]));  // one record per run
    // Reads the record back from the source, because a correct list in memory does not prove that
    // the patch was stored.
    auto stored = load_tech_pack_library_from_source(ctx()).rows;
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["image_path"], library[0]["image_path"]);

    while (!ui.queue.empty() && !is_url(samples[0]["image"])) ui.run_next();
    EXPECT_TRUE(is_url(samples[0]["image"]));
    auto stored_samples = samples::SampleStore::read_records(ctx());
    ASSERT_EQ(stored_samples.size(), 1u);
    EXPECT_EQ(stored_samples[0]["image"], samples[0]["image"]);
    while (!ui.queue.empty() && !sync.pending_scopes().empty()) ui.run_next();
    EXPECT_TRUE(sync.pending_scopes().empty());
}

// A library load that may sync writes the server's list back once with a sync request.
TEST_P(ImageSyncSource, LibraryLoadAsksForTheSyncOfLocalImages) {
    std::string cover = make_file(runtime_paths().data_dir / "images" / "cover.png");
    save_tech_pack_record_to_source(ctx(), Record{{"style_code", "AB1"}, {"image_path", cover}});
    std::vector<std::string> requested;
    TechPackSourceHooks hooks;
    hooks.needs_image_sync = [](const Record& r) { return tech_pack_row_needs_image_sync(r, {}); };
    hooks.request_image_sync = [&](const std::string& scope) { requested.push_back(scope); };
    // The hooks are passed but the third argument is left out, so the load returns the rows and
    // asks for nothing.
    EXPECT_EQ(load_tech_pack_library_from_source(ctx(), hooks).rows.size(), 1u);
    EXPECT_TRUE(requested.empty());
    auto read = load_tech_pack_library_from_source(ctx(), hooks, true);
    ASSERT_EQ(read.rows.size(), 1u);
    EXPECT_EQ(requested, std::vector<std::string>{"tech_pack"});

    // A failed read asks for nothing and says so.
    use_refused_server();
    // Drops the earlier request, so that the last check sees only what the failed read does.
    requested.clear();
    // The failure must come out as an exception. An empty result would look like a library without
    // records.
    EXPECT_THROW(load_tech_pack_library_from_source(ctx(), hooks, true), std::exception);
    EXPECT_TRUE(requested.empty());
}

MORAVEL_STORE_TEST_SUITE(ImageSyncSource);
