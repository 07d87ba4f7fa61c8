// Which stored source files open, and how: server files are fetched with the
// session, never opened through an address that would need a token.
#include "core/fileutil.h"
#include "domain/orders/attachment.h"
#include "data/orders/attachment.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

using namespace moravel;
using namespace moravel::domain::orders;
using namespace moravel::data::orders;
namespace fs = std::filesystem;

// A name is the last part of a Windows path, a web address or a shared path; an address also loses
// its query and has %20 turned into a space. "folder/" has nothing after its last slash, so the
// whole text is shown instead.
TEST(PoAttachment, DisplayNames) {
    EXPECT_EQ(po_attachment_display_name(""), "-");
    EXPECT_EQ(po_attachment_display_name("C:\\orders\\PO 1.pdf"), "PO 1.pdf");
    EXPECT_EQ(po_attachment_display_name("https://x.test/files/a%20b.pdf?v=1"), "a b.pdf");
    EXPECT_EQ(po_attachment_display_name("shared/po/x.pdf"), "x.pdf");
    EXPECT_EQ(po_attachment_display_name("folder/"), "folder/");
}

TEST(PoAttachment, TargetsAndRefusals) {
    test::TempDir dir;
    const fs::path pdf = dir.path() / "po.pdf";
    const fs::path program = dir.path() / "run.sh";
    const fs::path desktop = dir.path() / "evil.desktop";
    // The files really exist, so a refusal of run.sh or evil.desktop cannot be put down to a path
    // that leads nowhere.
    write_text_file(pdf, "%PDF-1.4");
    write_text_file(program, "#!/bin/sh\n");
    write_text_file(desktop, "[Desktop Entry]\nExec=sh\n");
    // The link's name contains ".pdf" but ends in ".sh" and points at the script, so it must be
    // refused like the script itself.
    fs::create_symlink(program, dir.path() / "link.pdf.sh");

    // The two places differ in whether there is a server. The bare path shared/po/a.pdf is a
    // server file with one and refused without, while an /api/files address counts as a server
    // file even offline.
    AttachmentPlaces server{true, "http://127.0.0.1:8000", {}};
    AttachmentPlaces offline{false, "", {}};
    struct Case {
        std::string source;
        // Points at one of the two locals above, which have to outlive the table.
        const AttachmentPlaces* places;
        AttachmentKind kind;
        std::string value;
    };
    // For a server file the value is the plain path and not the address: "shared%2Fpo%2Fa+b.pdf"
    // becomes "shared/po/a b.pdf", and "\shared\po\a.pdf" loses its leading slash and gets forward
    // ones.
    const std::vector<Case> cases = {
        {"  ", &server, AttachmentKind::Empty, ""},
        {"https://buyer.test/po.pdf", &server, AttachmentKind::WebLink, "https://buyer.test/po.pdf"},
        {"http://127.0.0.1:8000/api/files?path=shared%2Fpo%2Fa+b.pdf", &server, AttachmentKind::ServerFile,
         "shared/po/a b.pdf"},
        {"/api/files?path=shared/po/a.pdf", &offline, AttachmentKind::ServerFile, "shared/po/a.pdf"},
        {"shared/po/a.pdf", &server, AttachmentKind::ServerFile, "shared/po/a.pdf"},
        {"\\shared\\po\\a.pdf", &server, AttachmentKind::ServerFile, "shared/po/a.pdf"},
        {"shared/po/a.pdf", &offline, AttachmentKind::Refused, "shared/po/a.pdf"},
        {pdf.string(), &server, AttachmentKind::LocalFile, pdf.string()},
        {"file://" + pdf.string(), &offline, AttachmentKind::LocalFile, pdf.string()},
        {program.string(), &server, AttachmentKind::Refused, program.string()},
        {desktop.string(), &server, AttachmentKind::Refused, desktop.string()},
        {(dir.path() / "link.pdf.sh").string(), &server, AttachmentKind::Refused, (dir.path() / "link.pdf.sh").string()},
        {dir.path().string(), &server, AttachmentKind::Refused, dir.path().string()},
        {"javascript:alert(1)", &server, AttachmentKind::Refused, "javascript:alert(1)"},
        {"smb://host/share/a.pdf", &server, AttachmentKind::Refused, "smb://host/share/a.pdf"},
    };
    for (const Case& c : cases) {
        const AttachmentTarget target = resolve_po_attachment_target(c.source, *c.places);
        EXPECT_EQ(target.kind, c.kind) << c.source;
        // A refused source comes back unchanged as the value, so the kind alone says whether it
        // may be opened. Callers must check it before they use the value.
        EXPECT_EQ(target.value, c.value) << c.source;
    }
    // Inside the system's own folders a file opens whatever its type.
    AttachmentPlaces own{false, "", {dir.path()}};
    // The table refuses this same script when no folders are listed; here its directory is among
    // them.
    EXPECT_EQ(resolve_po_attachment_target(program.string(), own).kind, AttachmentKind::LocalFile);
}
