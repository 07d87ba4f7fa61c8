// Tech-pack attachment references: what the Attachments tab shows for them
// and which ones may be opened (web addresses in the browser, documents and
// the system's own files locally; programs and desktop entries never).
#include "core/fileutil.h"
#include "core/text.h"
#include "domain/techpack/attachment_rules.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

using namespace moravel;
using namespace moravel::domain::techpack;
namespace fs = std::filesystem;

// Checks what may be opened from a tech pack's attachments, what the tables show for them, and
// which edits a change or removal produces. The opening cases use real files in a temporary folder
// because they differ in content, execute bit, link target and location as well as name. The later
// tests read rows or lists from a record and pass positions or rows on to the functions that build
// edits. Those edits only describe a change; the last test applies one and checks the resulting
// record.
TEST(AttachmentRules, OpenOrRefuse) {
    test::TempDir dir;
    const fs::path outside = dir.path() / "elsewhere";
    const fs::path own = dir.path() / "data";
    fs::create_directories(outside);
    fs::create_directories(own);
    // The execute bit is set after the write because permissions() needs an existing file, and the
    // add option keeps the read and write bits that the default mode would replace.
    auto make = [](const fs::path& path, const std::string& text, bool executable = false) {
        write_text_file(path, text);
        if (executable) fs::permissions(path, fs::perms::owner_exec, fs::perm_options::add);
        return path.string();
    };
    const std::string pdf = make(outside / "spec sheet.pdf", "%PDF-1.4");
    // The literal is split because a hex escape takes every hex digit after it, so an unbroken
    // spelling would swallow the E of ELF.
    const std::string program = make(outside / "tool", "\x7f" "ELF", true);
    const std::string desktop = make(outside / "open.desktop", "[Desktop Entry]\nExec=sh\n");
    const std::string script = make(outside / "run.sh", "#!/bin/sh\n", true);
    const std::string notes = make(own / "notes.dat", "plain");
    const std::string own_program = make(own / "helper", "#!/bin/sh\n", true);
    const std::string own_desktop = make(own / "x.desktop", "[Desktop Entry]\n");
    const std::string fake_pdf = (outside / "looks.pdf").string();
    fs::create_symlink(desktop, fake_pdf);  // the link's target decides

    // The address already ends in shared/, and so do references begin with it; the expected
    // targets hold that segment once, not twice.
    const AttachmentOpenPlaces places{"http://files.test/shared/", {own}};
    struct Case {
        std::string source;
        AttachmentOpenKind kind;
        std::string target;
    };
    // The scheme is matched whatever its case, and a web address goes to the browser even when it
    // ends in .exe. Backslashes count as slashes in a shared reference. An existing folder is
    // refused, whereas a file that is not there is Missing.
    const std::vector<Case> cases = {
        {"   ", AttachmentOpenKind::Empty, ""},
        {"https://files.test/a.pdf", AttachmentOpenKind::Browser, "https://files.test/a.pdf"},
        {"HTTP://files.test/run.exe", AttachmentOpenKind::Browser, "HTTP://files.test/run.exe"},
        {"shared/tech-pack-attachments/x.pdf", AttachmentOpenKind::Browser,
         "http://files.test/shared/tech-pack-attachments/x.pdf"},
        {"\\shared\\a.pdf", AttachmentOpenKind::Browser, "http://files.test/shared/a.pdf"},
        {pdf, AttachmentOpenKind::Local, pdf},
        {"file://" + pdf, AttachmentOpenKind::Local, pdf},
        {"file://" + replace_all(pdf, " ", "%20"), AttachmentOpenKind::Local, pdf},
        {notes, AttachmentOpenKind::Local, notes},  // own folder: any type
        {program, AttachmentOpenKind::Refused, program},
        {desktop, AttachmentOpenKind::Refused, desktop},
        {script, AttachmentOpenKind::Refused, script},
        {fake_pdf, AttachmentOpenKind::Refused, fake_pdf},
        {"file://" + desktop, AttachmentOpenKind::Refused, "file://" + desktop},
        {"file://localhost" + program, AttachmentOpenKind::Refused, "file://localhost" + program},
        {own_program, AttachmentOpenKind::Refused, own_program},
        {own_desktop, AttachmentOpenKind::Refused, own_desktop},
        {"javascript:alert(1)", AttachmentOpenKind::Refused, "javascript:alert(1)"},
        {"smb://host/share/a.pdf", AttachmentOpenKind::Refused, "smb://host/share/a.pdf"},
        {(outside / "gone.pdf").string(), AttachmentOpenKind::Missing, (outside / "gone.pdf").string()},
        {dir.path().string(), AttachmentOpenKind::Refused, dir.path().string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const AttachmentOpenDecision decision = decide_tech_pack_attachment_open(c.source, places);
        EXPECT_EQ(static_cast<int>(decision.kind), static_cast<int>(c.kind));
        EXPECT_EQ(decision.target, c.target);
    }
    // Without a shared-files address a shared reference stays as it is and is not found here.
    EXPECT_EQ(decide_tech_pack_attachment_open("shared/x.pdf", {}).kind, AttachmentOpenKind::Missing);
    EXPECT_EQ(resolve_tech_pack_attachment_target("shared/x.pdf", ""), "shared/x.pdf");
}

TEST(AttachmentRules, RowsOfTheAttachmentPagesTable) {
    const Record record = {{"attachments_data",
                            {{{"page_number", 3}, {"title", "Attachments"}},
                             {{"note", "no title"}},
                             "not a map",
                             {{"title", "x.pdf"}, {"file_name", "x.pdf"}, {"source_file", "/tmp/x.pdf"}},
                             {{"title", "Comment: c.pdf"}, {"file_name", "c.pdf"}, {"url", "https://h/c.pdf"}},
                             {{"title", "T"}, {"attachment_path", "C:\\docs\\scan 1.png"}, {"description", " mine "},
                              {"page_number", "2a"}}}}};
    struct Expected {
        std::string file_name, description, source;
    };
    // The plain string entry gives no row, so six entries make five rows. A title equal to the
    // file name is not repeated as description (x.pdf), a different one is shown, and a stored
    // description wins over the title (mine over T). Page numbers are appended whether stored as
    // number or text.
    const std::vector<Expected> expected = {
        {"-", "Attachments - Page 3", ""},
        {"-", "Attachment 2", ""},
        {"x.pdf", "", "/tmp/x.pdf"},
        {"c.pdf", "Comment: c.pdf", "https://h/c.pdf"},
        {"scan 1.png", "mine - Page 2a", "C:\\docs\\scan 1.png"},
    };
    const auto rows = tech_pack_attachment_rows(record);
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].index, static_cast<int>(i));
        EXPECT_EQ(rows[i].file_name, expected[i].file_name);
        EXPECT_EQ(rows[i].description, expected[i].description);
        EXPECT_EQ(rows[i].source, expected[i].source);
    }
    EXPECT_EQ(rows[4].stored_description, "mine");
    // list_position counts the skipped string entry too, while index counts rows only, so the last
    // row has index 4 but position 5.
    EXPECT_EQ(rows[4].list_position, 5);

    // A description travels as one cell, the entry's identity as unchanged cells beside it.
    const RecordEdits edit = tech_pack_attachment_description_edit(rows[2], "Cover sheet");
    ASSERT_EQ(edit.cells.size(), 5u);
    // The path holds the position in the stored list, 3, and not the row number, 2, which would
    // address the skipped string entry.
    EXPECT_EQ(edit.cells[0].path, Json::array({"attachments_data", 3, "title"}));
    EXPECT_EQ(edit.cells[0].base, "x.pdf");
    EXPECT_EQ(edit.cells[0].value, "x.pdf");
    EXPECT_TRUE(edit.cells[3].base.is_null() && edit.cells[3].value.is_null());  // no page_number
    EXPECT_EQ(edit.cells[4].path, Json::array({"attachments_data", 3, "description"}));
    EXPECT_TRUE(edit.cells[4].base.is_null());
    EXPECT_EQ(edit.cells[4].value, "Cover sheet");
    const RecordEdits removal = tech_pack_attachment_removals({rows[3]});
    ASSERT_EQ(removal.entries.size(), 1u);
    EXPECT_EQ(removal.entries[0].match, record["attachments_data"][4]);
}

TEST(AttachmentRules, SourceFilesAndTheirSignatures) {
    // Blank entries drop out and the others are trimmed, but duplicates stay, so index 2 still
    // means the second a.pdf. The signatures lose their blank too, leaving s1 and s2.
    const Record record = {{"source_files", {" a.pdf", "", "dir\\b.pdf", "a.pdf"}},
                           {"source_file_signatures", {"s1", " ", "s2"}}};
    EXPECT_EQ(tech_pack_source_files(record), (std::vector<std::string>{"a.pdf", "dir\\b.pdf", "a.pdf"}));
    // Two files, two signatures: an older record's lists pair by place.
    EXPECT_EQ(tech_pack_source_file_signature(record, 1), "s2");
    // Pairing counts distinct files, so the second a.pdf shares s1 with the first. An index past
    // the end gives an empty signature.
    EXPECT_EQ(tech_pack_source_file_signature(record, 2), "s1");
    EXPECT_EQ(tech_pack_source_file_signature(record, 3), "");
    EXPECT_EQ(tech_pack_attachment_display_name("dir\\b.pdf"), "b.pdf");

    // A file leaves by its reference with its own signature, once however often it was ticked.
    const RecordEdits removal = tech_pack_source_file_removals(record, {2, 0, 1, 9});
    // Ticks 2 and 0 both name a.pdf and merge into one removal, 1 gives the second, and 9 lies
    // outside the list and is ignored.
    ASSERT_EQ(removal.entries.size(), 2u);
    EXPECT_EQ(removal.entries[0].kind, EntryEdit::Kind::Remove);
    EXPECT_EQ(removal.entries[0].path, Json::array({"source_files"}));
    EXPECT_EQ(removal.entries[0].match, "a.pdf");
    EXPECT_EQ(removal.entries[0].also, (Json{{"source_file_signatures", {{"source_file", "a.pdf"}}}}));
    EXPECT_EQ(removal.entries[1].match, "dir\\b.pdf");
    EXPECT_EQ(removal.entries[1].also, (Json{{"source_file_signatures", {{"source_file", "dir\\b.pdf"}}}}));
    EXPECT_TRUE(removal.cells.empty() && removal.changes.empty());

    std::vector<std::string> names;
    for (int i = 1; i <= 10; ++i) names.push_back("f" + std::to_string(i) + ".pdf");
    const std::string question = tech_pack_source_files_delete_question(names);
    // The question takes 35 characters, two line breaks make 37, and the first bullet with its
    // break adds 9, which gives 46. Eight names are listed and the remaining two only counted.
    EXPECT_EQ(question.substr(0, 46), "Delete 10 imported file references?\n\n- f1.pdf\n");
    EXPECT_NE(question.find("- f8.pdf\n- ... and 2 more"), std::string::npos);
    EXPECT_EQ(question.find("f9.pdf"), std::string::npos);
}

TEST(AttachmentRules, ARemovedSourceFileTakesOnlyItsOwnSignature) {
    // A was imported twice from its path (its signature replaced), then B.
    const Record record = Json::parse(R"({"source_files": ["A.pdf", "B.pdf"], "source_file_signatures": [
        {"source_file": "A.pdf", "signature": "A2"}, {"source_file": "B.pdf", "signature": "B1"}]})");
    // Index 1 selects B.pdf. The signatures here are maps naming their source_file, so B1 goes
    // with its file and A2 stays.
    const AppliedRecordEdits applied = apply_record_cell_edits(record, tech_pack_source_file_removals(record, {1}));
    ASSERT_TRUE(applied.conflicts.empty());
    EXPECT_EQ(applied.record["source_files"], Json::array({"A.pdf"}));
    EXPECT_EQ(applied.record["source_file_signatures"],
              Json::parse(R"([{"source_file": "A.pdf", "signature": "A2"}])"));
}
